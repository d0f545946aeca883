#pragma once
// What the render benchmarks share: the headless shell driven line by line, PNG fixtures made with the
// bundled encoder, and the start_render request they send.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "json.hpp"
#include "platform.hpp"
#include "process.hpp"
#include "shot_record.hpp"

extern "C" char** environ;

namespace srl::bench {

using fs::path;
using Clock = std::chrono::steady_clock;

inline const path kBuild = SRL_BENCH_BUILD_DIR;

inline double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// The fastest round: the one least disturbed by anything else on the machine.
inline double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// A fresh folder /tmp/srl-bench-NAME-XXXXXX; empty when it couldn't be made.
inline path temp_folder(const std::string& name) {
  std::string tmpl = "/tmp/srl-bench-" + name + "-XXXXXX";
  if (!::mkdtemp(tmpl.data())) return {};
  return tmpl;
}

// The bytes of every file under a folder; what goes while it is counted is skipped.
inline std::uintmax_t folder_bytes(const path& folder) {
  std::uintmax_t total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code file_ec;
    if (!it->is_regular_file(file_ec)) continue;
    const std::uintmax_t size = it->file_size(file_ec);
    if (!file_ec) total += size;
  }
  return total;
}

// The most a folder holds while it is watched, looked at every few milliseconds from a thread of its own.
class PeakSize {
 public:
  explicit PeakSize(path folder) : folder_(std::move(folder)), thread_([this] { watch(); }) {}
  ~PeakSize() { stop(); }
  PeakSize(const PeakSize&) = delete;
  PeakSize& operator=(const PeakSize&) = delete;

  std::uintmax_t stop() {
    if (thread_.joinable()) {
      done_ = true;
      thread_.join();
    }
    return peak_;
  }

 private:
  void watch() {
    while (!done_) {
      peak_ = std::max(peak_, folder_bytes(folder_));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  path folder_;
  std::atomic<bool> done_{false};
  std::uintmax_t peak_ = 0;
  std::thread thread_;  // last, so it starts once the rest is there
};

// `frames` pictures from a lavfi `source` written to `target` (a file, or a %04d-style pattern).
inline bool make_pictures(const std::string& source, int frames, const path& target) {
  auto made = srl::run_child_status(
      srl::child_command(kBuild / "ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                             source, "-frames:v", std::to_string(frames), target.string()}));
  return made && made->success();
}

// A PNG sequence f_<pad digits>.png numbered 1 to `last`, complete.
inline SequenceInfo png_sequence(const path& dir, std::uint64_t pad, std::uint64_t last, std::uint32_t width,
                                 std::uint32_t height) {
  SequenceInfo s;
  s.dir = dir.string();
  s.prefix = "f_";
  s.pad = pad;
  s.ext = "png";
  s.start = 1;
  s.end = last;
  s.count = last;
  s.width = width;
  s.height = height;
  return s;
}

// The `opts` of a start_render request for one cell at 24 frames per second, without sound.
inline std::string render_options(const SequenceInfo& cell, const path& output, int crf, std::uint32_t width,
                                  std::uint32_t height) {
  std::string opts = "{\"cells\":[";
  srl::sequence_info_to_json(cell, opts);
  opts += "],\"fpsNum\":24,\"fpsDen\":1,\"crf\":" + std::to_string(crf) +
          ",\"outWidth\":" + std::to_string(width) + ",\"outHeight\":" + std::to_string(height) +
          ",\"output\":";
  srl::json_append_string(opts, output.string());
  return opts + ",\"audio\":null,\"retime\":false,\"spherical\":false}";
}

inline std::string start_render_line(const std::string& opts) {
  return "{\"id\":1,\"cmd\":\"start_render\",\"args\":{\"opts\":" + opts + "}}";
}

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
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  bool started() const { return pid_ > 0; }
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

// One render through a fresh shell; seconds from sending start_render to reading render-done, or < 0.
// `before_end`, when given, runs on the shell once the render has ended, before the shell is closed.
template <typename BeforeEnd>
double render_through_shell(const std::string& opts, BeforeEnd&& before_end) {
  Shell shell;
  if (!shell.started()) return -1;
  const auto start = Clock::now();
  double elapsed = -1;
  if (shell.send(start_render_line(opts))) {
    for (std::string l = shell.next(); !l.empty(); l = shell.next()) {
      if (l.find("\"event\":\"render-done\"") != std::string::npos) {
        elapsed = seconds_since(start);
        break;
      }
      if (l.find("\"event\":\"render-error\"") != std::string::npos ||
          l.find("\"event\":\"render-cancelled\"") != std::string::npos ||
          l.find("\"err\"") != std::string::npos) {
        std::fprintf(stderr, "render failed: %s\n", l.c_str());
        break;
      }
    }
  }
  before_end(shell);
  return elapsed;
}

inline double render_through_shell(const std::string& opts) {
  return render_through_shell(opts, [](Shell&) {});
}

}  // namespace srl::bench
