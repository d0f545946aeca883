// A render of a 1,000-frame JPEG sequence whose second half is stored on its side with an Exif orientation
// (one change of orientation: two parts merged in slot order) against the render of the same pictures stored
// upright, both through the headless shell in this run. Both show the same frames. Prints the ratio; no
// target: it shows what a change of orientation costs.
//   bench_render_turns [frames=1000] [rounds=3]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "bench_support.hpp"
#include "platform.hpp"
#include "shot_record.hpp"
#include "shots.hpp"

using namespace srl::bench;

namespace {

// An Exif block that asks for the picture to be turned a quarter clockwise (orientation 6).
std::string exif_turned_clockwise() {
  const std::string tiff("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 26);
  const std::string body = std::string("Exif\0\0", 6) + tiff;
  const std::size_t length = body.size() + 2;
  return std::string("\xFF\xE1", 2) + static_cast<char>(length >> 8) + static_cast<char>(length & 0xFF) +
         body;
}

std::string read_bytes(const path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool run_encoder(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-hide_banner", "-loglevel", "error", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  auto made = srl::run_child_status(srl::child_command(kBuild / "ffmpeg", all));
  return made && made->success();
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = std::max(10, argc > 1 ? std::atoi(argv[1]) : 1000);
  const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 3);
  const int half = frames / 2;
  const path dir = temp_folder("turns");
  if (dir.empty()) return 1;
  const path upright_dir = dir / "upright", turned_dir = dir / "turned", temp = dir / "tmp";
  (void)srl::create_folders(upright_dir);
  (void)srl::create_folders(turned_dir);
  (void)srl::create_folders(temp);
  ::setenv("TMPDIR", temp.c_str(), 1);

  std::printf("making %d JPEG frames at 640x360…\n", frames);
  std::fflush(stdout);
  if (!make_pictures("testsrc2=s=640x360:r=24", frames, upright_dir / "f_%04d.jpg")) {
    std::fprintf(stderr, "couldn't make the frames\n");
    return 1;
  }
  // The first half the same files; the second half stored turned a quarter counter-clockwise, with the
  // orientation that shows it upright again.
  const std::string first_turned = std::to_string(half + 1);
  if (!run_encoder({"-start_number", first_turned, "-i", (upright_dir / "f_%04d.jpg").string(), "-vf",
                    "transpose=cclock", "-q:v", "2", "-start_number", first_turned,
                    (turned_dir / "f_%04d.jpg").string()})) {
    std::fprintf(stderr, "couldn't make the turned frames\n");
    return 1;
  }
  const std::string exif = exif_turned_clockwise();
  for (int n = 1; n <= frames; ++n) {
    const std::string name = srl::frame_file_name("f_", 4, static_cast<std::uint64_t>(n), "jpg");
    if (n <= half) {
      std::error_code ec;
      srl::fs::create_hard_link(upright_dir / name, turned_dir / name, ec);
      if (ec) {
        std::fprintf(stderr, "couldn't link %s: %s\n", name.c_str(), ec.message().c_str());
        return 1;
      }
      continue;
    }
    const std::string bytes = read_bytes(turned_dir / name);
    if (bytes.size() < 2) {
      std::fprintf(stderr, "couldn't read %s\n", name.c_str());
      return 1;
    }
    const std::string with_exif = bytes.substr(0, 2) + exif + bytes.substr(2);
    if (!srl::write_file(turned_dir / name, with_exif)) {
      std::fprintf(stderr, "couldn't write %s\n", name.c_str());
      return 1;
    }
  }

  srl::SequenceInfo upright = png_sequence(upright_dir, 4, static_cast<std::uint64_t>(frames), 640, 360);
  upright.ext = "jpg";
  srl::SequenceInfo turned = upright;
  turned.dir = turned_dir.string();
  const std::string upright_opts = render_options(upright, dir / "upright.mp4", 19, 640, 360);
  const std::string turned_opts = render_options(turned, dir / "turned.mp4", 19, 640, 360);

  std::vector<double> upright_times, turned_times;
  for (int r = 0; r < rounds; ++r) {
    // The order alternates, so neither side always meets a warmer cache or a quieter machine.
    double u = -1, t = -1;
    if (r % 2 == 0) {
      u = render_through_shell(upright_opts);
      t = render_through_shell(turned_opts);
    } else {
      t = render_through_shell(turned_opts);
      u = render_through_shell(upright_opts);
    }
    if (u < 0 || t < 0) {
      std::fprintf(stderr, "a render failed\n");
      return 1;
    }
    upright_times.push_back(u);
    turned_times.push_back(t);
    std::printf("round %d: upright %.2f s, one change %.2f s\n", r + 1, u, t);
    std::fflush(stdout);
  }

  const double u = fastest(upright_times), t = fastest(turned_times);
  std::printf(
      "render_turns: %d JPEG frames 640x360, one change of orientation (frame %d on) vs none: %.2f s / %.2f "
      "s, "
      "ratio %.3f\n",
      frames, half + 1, t, u, t / u);
  (void)srl::remove_folder_tree(dir);
  return 0;
}
