// Scanning a drop of 20 clips against 20 bare "ffmpeg -i" runs of the same clips.
// Prints both times and their ratio (target: at most 1.1). Not a test: run it by hand or from bench/.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "commands.hpp"
#include "encoder.hpp"
#include "process.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kClips = 20;
// Odd on purpose: median() of 5 samples takes index 5 / 2 = 2, the true middle. An even count
// would give the upper of the two middle values.
constexpr int kRounds = 5;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes its argument by value, so sorting leaves the caller's samples in round order. The vector
// must not be empty, as index 0 would then be out of range.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  auto encoder = srl::find_encoder();
  if (!encoder) {
    std::fprintf(stderr, "%s\n", encoder.error().c_str());
    return 1;
  }
  // mkdtemp overwrites the X's in place, so this has to be a writable string, and dir can be set
  // only after the call.
  std::string tmpl = (fs::temp_directory_path() / "srl-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;

  // A 2-second 640x360 clip with sound, copied under 20 names.
  const fs::path first = dir / "clip01.mp4";
  auto made = srl::run_child_status(srl::child_command(
      *encoder, {"-hide_banner", "-loglevel", "error",   "-y",
                 "-f",           "lavfi",     "-i",      "testsrc=size=640x360:rate=30000/1001:duration=2",
                 "-f",           "lavfi",     "-i",      "sine=duration=2",
                 "-shortest",    "-c:v",      "libx264", "-pix_fmt",
                 "yuv420p",      "-c:a",      "aac",     first.native()}));
  if (!made || !made->success()) {
    std::fprintf(stderr, "could not make the clip\n");
    fs::remove_all(dir);
    return 1;
  }
  std::vector<std::string> paths = {first.string()};
  // Starts at 2 because clip01 is the encode itself.
  for (int i = 2; i <= kClips; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "clip%02d.mp4", i);
    fs::copy_file(first, dir / name);
    paths.push_back((dir / name).string());
  }

  std::vector<double> scans, bares;
  for (int round = 0; round < kRounds; ++round) {
    // Alternate which goes first so that warm caches favour neither.
    for (int turn = 0; turn < 2; ++turn) {
      // Round 0 scans first, round 1 runs the bare commands first, and so on; each round adds one
      // sample to both vectors.
      if ((round + turn) % 2 == 0) {
        auto start = Clock::now();
        auto result = srl::scan_sequence(paths);
        scans.push_back(seconds_since(start));
        // Checked after the clock is read, so the check costs no measured time. A scan that
        // dropped clips would do less work and spoil the ratio.
        if (!result || result->cells.size() != static_cast<std::size_t>(kClips)) {
          std::fprintf(stderr, "the scan did not find %d clips\n", kClips);
          fs::remove_all(dir);
          return 1;
        }
      } else {
        auto start = Clock::now();
        // Given an input but no output, ffmpeg prints the stream details and exits with an error,
        // so a failing status is expected here and the result is dropped.
        for (const auto& p : paths) (void)srl::run_child_output(srl::child_command(*encoder, {"-i", p}));
        bares.push_back(seconds_since(start));
      }
    }
  }
  fs::remove_all(dir);

  const double scan = median(scans), bare = median(bares);
  std::printf(
      "scan_sequence of %d clips / %d bare \"ffmpeg -i\" runs: ratio %.3f (%.3f s / %.3f s, medians of %d; "
      "target <= 1.1)\n",
      kClips, kClips, scan / bare, scan, bare, kRounds);
  // Reached whatever the ratio is: missing the target shows only in the printed line, not in the
  // exit status.
  return 0;
}
