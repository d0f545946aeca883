// A render of a 1080p sequence with every tenth frame missing (filled through a gap list) against the
// render of the same sequence complete, both through the headless shell in this run. Prints the ratio;
// no target: it shows what the gap list costs. Prints too the most the render's temporary files held
// (the shell's temporary folder, watched while each render runs), with the gap list and without.
//   bench_render_gaps [frames=240] [rounds=3]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "bench_support.hpp"
#include "platform.hpp"
#include "shot_record.hpp"
#include "shots.hpp"

using namespace srl::bench;

int main(int argc, char** argv) {
  const int frames = std::max(10, argc > 1 ? std::atoi(argv[1]) : 240);
  const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 3);
  const path dir = temp_folder("gaps");
  if (dir.empty()) return 1;
  const path complete_dir = dir / "complete", gaps_dir = dir / "gaps", temp = dir / "tmp";
  (void)srl::create_folders(complete_dir);
  (void)srl::create_folders(gaps_dir);
  (void)srl::create_folders(temp);
  // The shells keep their render folder here, where it can be watched.
  ::setenv("TMPDIR", temp.c_str(), 1);

  std::printf("making %d PNG frames at 1920x1080…\n", frames);
  std::fflush(stdout);
  if (!make_pictures("testsrc2=s=1920x1080:r=24", frames, complete_dir / "f_%04d.png")) {
    std::fprintf(stderr, "couldn't make the frames\n");
    return 1;
  }
  // The same pictures with every tenth one gone (5, 15, 25, …): the first and last stay, so the range holds.
  std::uint64_t missing = 0;
  for (int n = 1; n <= frames; ++n) {
    std::string name = srl::frame_file_name("f_", 4, static_cast<std::uint64_t>(n), "png");
    if (n % 10 == 5) {
      ++missing;
      continue;
    }
    std::error_code ec;
    srl::fs::create_hard_link(complete_dir / name, gaps_dir / name, ec);
    if (ec) {
      std::fprintf(stderr, "couldn't link %s: %s\n", name.c_str(), ec.message().c_str());
      return 1;
    }
  }

  const srl::SequenceInfo complete =
      png_sequence(complete_dir, 4, static_cast<std::uint64_t>(frames), 1920, 1080);
  srl::SequenceInfo gapped = complete;
  gapped.dir = gaps_dir.string();
  gapped.count = complete.count - missing;
  gapped.missing = missing;
  const std::string complete_opts = render_options(complete, dir / "complete.mp4", 19, 1920, 1080);
  const std::string gapped_opts = render_options(gapped, dir / "gaps.mp4", 19, 1920, 1080);

  std::vector<double> complete_times, gapped_times;
  std::uintmax_t complete_peak = 0, gapped_peak = 0;
  auto render = [&](const std::string& opts, std::uintmax_t& peak) {
    PeakSize watched(temp);
    const double seconds = render_through_shell(opts);
    peak = std::max(peak, watched.stop());
    return seconds;
  };
  for (int r = 0; r < rounds; ++r) {
    // The order alternates, so neither side always meets a warmer cache or a quieter machine.
    double c = -1, g = -1;
    if (r % 2 == 0) {
      c = render(complete_opts, complete_peak);
      g = render(gapped_opts, gapped_peak);
    } else {
      g = render(gapped_opts, gapped_peak);
      c = render(complete_opts, complete_peak);
    }
    if (c < 0 || g < 0) {
      std::fprintf(stderr, "a render failed\n");
      return 1;
    }
    complete_times.push_back(c);
    gapped_times.push_back(g);
    std::printf("round %d: complete %.2f s, with gaps %.2f s\n", r + 1, c, g);
    std::fflush(stdout);
  }

  double c = fastest(complete_times), g = fastest(gapped_times);
  std::printf(
      "render_gaps: %d frames 1080p, every tenth missing (%llu) vs complete: %.2f s / %.2f s, ratio %.3f\n",
      frames, static_cast<unsigned long long>(missing), g, c, g / c);
  std::printf(
      "render_gaps: peak size of the render folder with the gap list vs complete: %ju B / %ju B, ratio "
      "%.3f\n",
      gapped_peak, complete_peak,
      static_cast<double>(gapped_peak) / static_cast<double>(std::max<std::uintmax_t>(1, complete_peak)));
  (void)srl::remove_folder_tree(dir);
  return 0;
}
