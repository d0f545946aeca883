// Peak memory of the headless shell rendering a sparse sequence (two frames numbered 1 and 99999999, held
// over the whole range) against its peak rendering two frames numbered 1 and 2, both in this run. The
// sparse render runs for a few seconds and is then cancelled; the time to its "render-cancelled" is
// printed too, and the most the render's temporary files held in either render (the shell's temporary
// folder, watched while it runs): the sparse one's gap list holds one entry an hour.
//   bench_render_sparse_memory [seconds=5]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "bench_support.hpp"
#include "platform.hpp"
#include "shot_record.hpp"

using namespace srl::bench;

namespace {

// A figure in kB from /proc/PID/status ("VmRSS", "VmHWM").
long status_kb(pid_t pid, const std::string& key) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
  }
  return -1;
}

srl::SequenceInfo sequence(const path& dir, std::uint64_t last) {
  srl::SequenceInfo s = png_sequence(dir, 8, last, 64, 36);
  s.count = 2;
  s.missing = last - 2;
  return s;
}

std::string start_line(const srl::SequenceInfo& cell, const path& output) {
  return start_render_line(render_options(cell, output, 28, 64, 36));
}

bool make_frame(const path& file) { return make_pictures("testsrc2=s=64x36", 1, file); }

}  // namespace

int main(int argc, char** argv) {
  const int seconds = std::max(1, argc > 1 ? std::atoi(argv[1]) : 5);
  const path dir = temp_folder("sparse");
  if (dir.empty()) return 1;
  const path sparse = dir / "sparse", dense = dir / "dense", temp = dir / "tmp";
  (void)srl::create_folders(sparse);
  (void)srl::create_folders(dense);
  (void)srl::create_folders(temp);
  // The shells keep their render folder here, where it can be watched.
  ::setenv("TMPDIR", temp.c_str(), 1);
  std::printf("making the frames…\n");
  std::fflush(stdout);
  if (!make_frame(sparse / "f_00000001.png") || !make_frame(sparse / "f_99999999.png") ||
      !make_frame(dense / "f_00000001.png") || !make_frame(dense / "f_00000002.png")) {
    std::fprintf(stderr, "couldn't make the frames\n");
    return 1;
  }

  long dense_peak = -1;
  std::uintmax_t dense_bytes = 0, sparse_bytes = 0;
  {
    PeakSize watched(temp);
    Shell shell;
    if (!shell.send(start_line(sequence(dense, 2), dir / "dense.mp4")) || !shell.until("\"render-done\"")) {
      std::fprintf(stderr, "the two-frame render failed\n");
      return 1;
    }
    dense_peak = status_kb(shell.pid(), "VmHWM");
    dense_bytes = watched.stop();
  }

  long sparse_peak = -1;
  double cancel_ms = -1;
  {
    PeakSize watched(temp);
    Shell shell;
    if (!shell.send(start_line(sequence(sparse, 99999999), dir / "sparse.mp4")) ||
        !shell.until("\"render-progress\"")) {
      std::fprintf(stderr, "the sparse render didn't get under way\n");
      return 1;
    }
    std::printf("round 1: rendering for %d s…\n", seconds);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    sparse_peak = status_kb(shell.pid(), "VmHWM");
    const auto asked = Clock::now();
    if (!shell.send("{\"id\":2,\"cmd\":\"cancel_render\",\"args\":{}}") ||
        !shell.until("\"render-cancelled\"")) {
      std::fprintf(stderr, "the sparse render wasn't cancelled\n");
      return 1;
    }
    cancel_ms = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
    sparse_bytes = watched.stop();
  }
  (void)srl::remove_folder_tree(dir);

  std::printf(
      "peak memory rendering a sparse sequence (frames 1 and 99999999, %d s, then cancelled): %.3f "
      "(%.1f MB / %.1f MB rendering frames 1 and 2); cancel answered in %.0f ms\n",
      seconds, static_cast<double>(sparse_peak) / static_cast<double>(dense_peak), sparse_peak / 1024.0,
      dense_peak / 1024.0, cancel_ms);
  std::printf(
      "peak size of the render folder rendering the sparse sequence: %.3f (%ju B / %ju B rendering frames 1 "
      "and 2)\n",
      static_cast<double>(sparse_bytes) / static_cast<double>(std::max<std::uintmax_t>(1, dense_bytes)),
      sparse_bytes, dense_bytes);
  return 0;
}
