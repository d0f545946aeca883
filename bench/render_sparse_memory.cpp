// Peak memory of the headless shell rendering a sparse sequence (two frames numbered 1 and 99999999, held
// over the whole range) against its peak rendering two frames numbered 1 and 2, both in this run. The
// sparse render runs for a few seconds and is then cancelled; the time to its "render-cancelled" is
// printed too.
//   bench_render_sparse_memory [seconds=5]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "json.hpp"
#include "platform.hpp"
#include "process.hpp"
#include "shot_record.hpp"

extern char** environ;

namespace {

using srl::fs::path;
using Clock = std::chrono::steady_clock;

const path kBuild = SRL_BENCH_BUILD_DIR;

// The shell driven line by line.
class Shell {
 public:
  Shell() {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::string program = (kBuild / "stillreel-harness").string();
    char* argv[] = {program.data(), nullptr};
    if (::posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Shell() {
    ::close(to_);
    while (!next().empty()) {
    }
    ::close(from_);
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
  }
  pid_t pid() const { return pid_; }

  bool send(const std::string& line) {
    std::string l = line + "\n";
    return ::write(to_, l.data(), l.size()) == static_cast<ssize_t>(l.size());
  }
  // The next output line; empty at the end of the output.
  std::string next() {
    for (;;) {
      auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      char chunk[4096];
      ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) return {};
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // Reads up to the first line holding `text`; false when the output ends first.
  bool until(const std::string& text) {
    for (;;) {
      std::string line = next();
      if (line.empty()) return false;
      if (line.find(text) != std::string::npos) return true;
    }
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string buffer_;
};

// A figure in kB from /proc/PID/status ("VmRSS", "VmHWM").
long status_kb(pid_t pid, const std::string& key) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
  }
  return -1;
}

std::string start_line(const srl::SequenceInfo& cell, const path& output) {
  std::string opts = "{\"cells\":[";
  srl::sequence_info_to_json(cell, opts);
  opts += "],\"fpsNum\":24,\"fpsDen\":1,\"crf\":28,\"outWidth\":64,\"outHeight\":36,\"output\":";
  srl::json_append_string(opts, output.string());
  return "{\"id\":1,\"cmd\":\"start_render\",\"args\":{\"opts\":" + opts +
         ",\"audio\":null,\"retime\":false,\"spherical\":false}}}";
}

srl::SequenceInfo sequence(const path& dir, std::uint64_t last) {
  srl::SequenceInfo s;
  s.dir = dir.string();
  s.prefix = "f_";
  s.pad = 8;
  s.ext = "png";
  s.start = 1;
  s.end = last;
  s.count = 2;
  s.missing = last - 2;
  s.width = 64;
  s.height = 36;
  return s;
}

bool make_frame(const path& file) {
  auto made = srl::run_child_status(
      srl::child_command(kBuild / "ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                             "testsrc2=s=64x36", "-frames:v", "1", file.string()}));
  return made && made->success();
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = std::max(1, argc > 1 ? std::atoi(argv[1]) : 5);
  char tmpl[] = "/tmp/srl-bench-sparse-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const path dir = tmpl;
  const path sparse = dir / "sparse", dense = dir / "dense";
  (void)srl::create_folders(sparse);
  (void)srl::create_folders(dense);
  std::printf("making the frames…\n");
  std::fflush(stdout);
  if (!make_frame(sparse / "f_00000001.png") || !make_frame(sparse / "f_99999999.png") ||
      !make_frame(dense / "f_00000001.png") || !make_frame(dense / "f_00000002.png")) {
    std::fprintf(stderr, "couldn't make the frames\n");
    return 1;
  }

  long dense_peak = -1;
  {
    Shell shell;
    if (!shell.send(start_line(sequence(dense, 2), dir / "dense.mp4")) || !shell.until("\"render-done\"")) {
      std::fprintf(stderr, "the two-frame render failed\n");
      return 1;
    }
    dense_peak = status_kb(shell.pid(), "VmHWM");
  }

  long sparse_peak = -1;
  double cancel_ms = -1;
  {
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
  }
  (void)srl::remove_folder_tree(dir);

  std::printf(
      "peak memory rendering a sparse sequence (frames 1 and 99999999, %d s, then cancelled): %.3f "
      "(%.1f MB / %.1f MB rendering frames 1 and 2); cancel answered in %.0f ms\n",
      seconds, static_cast<double>(sparse_peak) / static_cast<double>(dense_peak), sparse_peak / 1024.0,
      dense_peak / 1024.0, cancel_ms);
  return 0;
}
