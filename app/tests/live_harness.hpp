#pragma once
// A harness kept running between requests, so a test can time each answer and look at its children. Every
// read has a time limit of its own.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "json.hpp"
#include "shot_record.hpp"
#include "test_support.hpp"

namespace srl::test {

class LiveHarness {
 public:
  using Clock = std::chrono::steady_clock;

  // TMPDIR is `temp`; `launcher` (a program and its arguments) starts `harness` when given, for instance
  // as another user (who needs a copy it can reach: copy_harness_for_others).
  explicit LiveHarness(const fs::path& temp, const std::vector<std::string>& launcher = {},
                       const fs::path& harness = kHarness) {
    const PipedChild child = spawn_harness(harness, temp, launcher);
    pid_ = child.pid;
    to_ = child.to;
    from_ = child.from;
  }
  LiveHarness(const LiveHarness&) = delete;
  LiveHarness& operator=(const LiveHarness&) = delete;

  ~LiveHarness() {
    // An encoder left waiting on a pipe would outlive the harness: end it first, by its id.
    for (pid_t child : children()) ::kill(child, SIGKILL);
    ::close(to_);
    for (int i = 0; i < 500 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) ::usleep(10000);
    if (::waitpid(pid_, nullptr, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(from_);
  }

  // Sends one request and waits at most `limit` for the answer line; nothing when none came in time.
  std::optional<Json> ask(const std::string& request, std::chrono::milliseconds limit) {
    const std::string line = request + "\n";
    if (::write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return std::nullopt;
    return next(limit);
  }

  // The next output line, waiting at most `limit`; nothing when none came in time.
  std::optional<Json> next(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      const auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        Json answer = Json::parse(buffer_.substr(0, nl));
        buffer_.erase(0, nl + 1);
        return answer;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      const ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // The harness's child processes that still exist (an encoder left running would be one).
  std::vector<pid_t> children() const { return children_of(pid_); }

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string buffer_;
};

// Request lines for the harness.
inline std::string request(int id, const std::string& cmd, const Json& args) {
  return R"({"id":)" + std::to_string(id) + R"(,"cmd":")" + cmd + R"(","args":)" + json_write(args) + "}";
}

inline std::string scan(int id, const std::vector<std::string>& paths) {
  return request(id, "scan_sequence", Json{{"paths", paths}});
}

inline std::string thumbnail(int id, const std::string& mode, const std::string& first,
                             const std::vector<std::string>& files) {
  SequenceInfo cell;
  cell.dir = "/d";
  cell.mode = mode;
  cell.firstFrame = first;
  cell.files = files;
  cell.duration = 0.4;  // the real clip's length
  std::string text;
  sequence_info_to_json(cell, text);
  return request(id, "thumbnail", Json{{"cell", Json::parse(text)}});
}

// An answer in few words: "err <text>", "ok <string>", or the shots' modes, counts and skipped sentences.
inline std::string summary(const Json& answer) {
  if (answer.contains("err")) return "err " + answer["err"].get<std::string>();
  const Json& ok = answer.at("ok");
  if (ok.is_string()) return "ok";
  if (!ok.contains("cells")) return "ok " + json_write(ok);
  std::string out = "cells";
  for (const auto& cell : ok["cells"]) {
    out += " " + cell["mode"].get<std::string>() + "/" + std::to_string(cell["count"].get<std::uint64_t>());
  }
  return out + " skipped " + json_write(ok["skipped"]);
}

}  // namespace srl::test
