#pragma once
// Shared test helpers: temporary folders, files from bytes, the harness and the real encoder.
#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "json.hpp"
#include "shot_record.hpp"

extern "C" char** environ;

namespace srl::test {

namespace fs = std::filesystem;

inline const fs::path kBuildDir = SRL_TEST_BUILD_DIR;
inline const fs::path kHarness = SRL_TEST_HARNESS;
inline const fs::path kFfmpeg = SRL_TEST_FFMPEG;
inline const fs::path kRepoRoot = SRL_TEST_REPO_ROOT;

// A fresh folder removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "srl-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Sets an environment variable for its own lifetime and puts back what was there before.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A picture sequence's record: its folder, name parts and frame range, every frame there.
inline SequenceInfo picture_sequence(const fs::path& dir, std::string prefix, std::uint64_t pad,
                                     std::string ext, std::uint64_t start, std::uint64_t end) {
  SequenceInfo s;
  s.dir = dir.string();
  s.prefix = std::move(prefix);
  s.pad = pad;
  s.ext = std::move(ext);
  s.start = start;
  s.end = end;
  s.count = end - start + 1;
  return s;
}

// What others may enter, read and run: 0755.
inline constexpr fs::perms kReachable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec;

// Copies of the harness and of the encoder beside it (where the program looks for it) in `folder`, made
// 0755, for runs as another user: the build folder may lie where only its owner can enter. `folder`
// and the folders above it must be reachable by that user. Returns the harness copy.
inline fs::path copy_harness_for_others(const fs::path& folder) {
  fs::create_directories(folder);
  fs::permissions(folder, kReachable);
  for (const fs::path& program : {kHarness, kFfmpeg}) {
    const fs::path copy = folder / program.filename();
    fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, kReachable);
  }
  return folder / kHarness.filename();
}

// Runs `fn` without root's right to read every file: as root, in a child process that has become the
// unprivileged user "nobody" (its text comes back through a pipe); otherwise right here. Paths `fn`
// uses must be reachable by others.
inline std::string as_unprivileged(const std::function<std::string()>& fn) {
  if (::geteuid() != 0) return fn();
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string out = ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0
                          ? fn()
                          : "couldn't become an unprivileged user";
    for (std::size_t done = 0; done < out.size();) {
      ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  return out;
}

inline void write_bytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_bytes(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The child processes of a process that still exist, as the kernel lists them; none when it is gone.
inline std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::istringstream ids(read_bytes(task.path() / "children"));
    for (pid_t child = 0; ids >> child;) out.push_back(child);
  }
  return out;
}

// Runs a shell command line and returns its standard output; exit status in *status when given.
inline std::string run_shell(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) throw std::runtime_error("popen failed");
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = ::pclose(p);
  if (status) *status = rc;
  return out;
}

inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// A copy of the harness that copy_harness_for_others made in `run`, put in `bin` beside an "ffmpeg" (made
// `mode`) that runs these shell lines and then the encoder in `run`. Returns the harness copy.
inline fs::path harness_with_wrapped_encoder(const fs::path& run, const fs::path& bin,
                                             const std::string& lines, fs::perms mode = kReachable) {
  fs::create_directories(bin);
  fs::permissions(bin, kReachable);
  const fs::path harness = bin / kHarness.filename();
  fs::copy_file(run / kHarness.filename(), harness);
  fs::permissions(harness, kReachable);
  write_bytes(bin / kFfmpeg.filename(), "#!/bin/sh\n" + lines + "\nexec " +
                                            shell_quote((run / kFfmpeg.filename()).string()) + " \"$@\"\n");
  fs::permissions(bin / kFfmpeg.filename(), mode);
  return harness;
}

// Runs the real encoder with the given arguments (after -hide_banner -loglevel error -y); true on success.
inline bool ffmpeg(const std::string& args) {
  int status = 0;
  run_shell(shell_quote(kFfmpeg.string()) + " -hide_banner -loglevel error -y " + args + " 2>&1", &status);
  return status == 0;
}

// Every frame of a video decoded to raw RGB (three bytes a pixel), after the filters `vf` when given; empty
// when the video can't be read.
inline std::string rgb_frames(const fs::path& video, const std::string& vf = "") {
  int status = 0;
  std::string bytes =
      run_shell(shell_quote(kFfmpeg.string()) + " -v error -i " + shell_quote(video.string()) +
                    (vf.empty() ? "" : " -vf " + shell_quote(vf)) + " -f rawvideo -pix_fmt rgb24 -",
                &status);
  return status == 0 ? bytes : std::string();
}

// Runs the harness (or a copy of it) with JSON request lines and returns its output lines. A harness
// still running after two minutes is stopped and the call throws.
inline std::vector<std::string> run_harness(const std::vector<std::string>& requests,
                                            const fs::path& harness = kHarness, int* status = nullptr) {
  char tmpl[] = "/tmp/srl-harness-in-XXXXXX";
  int fd = ::mkstemp(tmpl);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  std::string in;
  for (const auto& r : requests) in += r + "\n";
  if (::write(fd, in.data(), in.size()) != static_cast<ssize_t>(in.size())) throw std::runtime_error("write");
  ::close(fd);
  int rc = 0;
  std::string out = run_shell("timeout -k 5 120 " + shell_quote(harness.string()) + " < " + tmpl, &rc);
  ::unlink(tmpl);
  if (WIFEXITED(rc) && (WEXITSTATUS(rc) == 124 || WEXITSTATUS(rc) == 137)) {
    throw std::runtime_error("the harness didn't end within 120 s; its output:\n" + out);
  }
  if (status) *status = rc;
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < out.size()) {
    auto nl = out.find('\n', pos);
    if (nl == std::string::npos) nl = out.size();
    lines.push_back(out.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return lines;
}

// A program started with its input and output on pipes and with TMPDIR set to `temp`, so its render
// folder lies where the test can see it.
struct PipedChild {
  pid_t pid = -1;
  int to = -1;    // its input
  int from = -1;  // its output
};

// `args[0]` is the program's path.
inline PipedChild spawn_piped(std::vector<std::string> args, const fs::path& temp) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    if (std::string(*e).rfind("TMPDIR=", 0) != 0) env_text.emplace_back(*e);
  }
  env_text.push_back("TMPDIR=" + temp.string());
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  PipedChild child;
  const int rc = ::posix_spawn(&child.pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    throw std::runtime_error("posix_spawn failed");
  }
  child.to = in[1];
  child.from = out[0];
  return child;
}

// The harness at `harness`, started by `launcher` (a program and its arguments) when given, for instance as
// another user.
inline PipedChild spawn_harness(const fs::path& harness, const fs::path& temp,
                                std::vector<std::string> launcher = {}) {
  launcher.push_back(harness.string());
  return spawn_piped(std::move(launcher), temp);
}

}  // namespace srl::test
