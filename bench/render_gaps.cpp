// A render of a 1080p sequence with every tenth frame missing (filled through a gap list) against the
// render of the same sequence complete, both through the headless shell in this run. Prints the ratio;
// no target: it shows what the gap list costs.
//   bench_render_gaps [frames=240] [rounds=3]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "json.hpp"
#include "platform.hpp"
#include "process.hpp"
#include "shot_record.hpp"
#include "shots.hpp"

extern char** environ;

namespace {

using srl::fs::path;
using Clock = std::chrono::steady_clock;

const path kBuild = SRL_BENCH_BUILD_DIR;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// One render through the shell; seconds from sending start_render to reading render-done, or < 0.
double render_through_shell(const std::string& opts) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  std::string program = (kBuild / "stillreel-harness").string();
  char* argv[] = {program.data(), nullptr};
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) return -1;

  std::string line = "{\"id\":1,\"cmd\":\"start_render\",\"args\":{\"opts\":" + opts + "}}\n";
  auto start = Clock::now();
  double elapsed = -1;
  if (::write(in[1], line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
    std::string buffer;
    char chunk[4096];
    bool finished = false;
    while (!finished) {
      ssize_t n = ::read(out[0], chunk, sizeof chunk);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(n));
      std::size_t nl;
      while ((nl = buffer.find('\n')) != std::string::npos) {
        std::string l = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        if (l.find("\"event\":\"render-done\"") != std::string::npos) {
          elapsed = seconds_since(start);
          finished = true;
        } else if (l.find("\"event\":\"render-error\"") != std::string::npos ||
                   l.find("\"event\":\"render-cancelled\"") != std::string::npos ||
                   l.find("\"err\"") != std::string::npos) {
          std::fprintf(stderr, "render failed: %s\n", l.c_str());
          finished = true;
        }
      }
    }
  }
  ::close(in[1]);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return elapsed;
}

std::string render_options(const srl::SequenceInfo& cell, const path& output) {
  std::string opts = "{\"cells\":[";
  srl::sequence_info_to_json(cell, opts);
  opts += "],\"fpsNum\":24,\"fpsDen\":1,\"crf\":19,\"outWidth\":1920,\"outHeight\":1080,\"output\":";
  srl::json_append_string(opts, output.string());
  return opts + ",\"audio\":null,\"retime\":false,\"spherical\":false}";
}

// The fastest round: the one least disturbed by anything else on the machine.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

}  // namespace

int main(int argc, char** argv) {
  const int frames = std::max(10, argc > 1 ? std::atoi(argv[1]) : 240);
  const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 3);
  char tmpl[] = "/tmp/srl-bench-gaps-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const path dir = tmpl;
  const path complete_dir = dir / "complete", gaps_dir = dir / "gaps";
  (void)srl::create_folders(complete_dir);
  (void)srl::create_folders(gaps_dir);

  std::printf("making %d PNG frames at 1920x1080…\n", frames);
  std::fflush(stdout);
  auto made = srl::run_child_status(srl::child_command(
      kBuild / "ffmpeg",
      {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=24",
       "-frames:v", std::to_string(frames), (complete_dir / "f_%04d.png").string()}));
  if (!made || !made->success()) {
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

  srl::SequenceInfo complete;
  complete.dir = complete_dir.string();
  complete.prefix = "f_";
  complete.pad = 4;
  complete.ext = "png";
  complete.start = 1;
  complete.end = static_cast<std::uint64_t>(frames);
  complete.count = complete.end;
  complete.width = 1920;
  complete.height = 1080;
  srl::SequenceInfo gapped = complete;
  gapped.dir = gaps_dir.string();
  gapped.count = complete.count - missing;
  gapped.missing = missing;
  const std::string complete_opts = render_options(complete, dir / "complete.mp4");
  const std::string gapped_opts = render_options(gapped, dir / "gaps.mp4");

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
