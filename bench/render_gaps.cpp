// A render of a 1080p sequence with every tenth frame missing (filled through a gap list) against the
// render of the same sequence complete, both through the headless shell in this run. Prints the ratio;
// no target: it shows what the gap list costs.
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
  const path complete_dir = dir / "complete", gaps_dir = dir / "gaps";
  (void)srl::create_folders(complete_dir);
  (void)srl::create_folders(gaps_dir);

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
  for (int r = 0; r < rounds; ++r) {
    // The order alternates, so neither side always meets a warmer cache or a quieter machine.
    double c = -1, g = -1;
    if (r % 2 == 0) {
      c = render_through_shell(complete_opts);
      g = render_through_shell(gapped_opts);
    } else {
      g = render_through_shell(gapped_opts);
      c = render_through_shell(complete_opts);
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
  (void)srl::remove_folder_tree(dir);
  return 0;
}
