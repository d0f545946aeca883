#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#ifndef SRL_ENCODER_MAJOR
#define SRL_ENCODER_MAJOR 7
#endif

extern char** environ;

namespace srl {

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) reset(o.release());
  return *this;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

ChildCommand child_command(fs::path program, std::vector<std::string> args) {
  return ChildCommand{std::move(program), std::move(args), false, false, {}};
}

bool ExitStatus::success() const { return WIFEXITED(raw) && WEXITSTATUS(raw) == 0; }

std::optional<int> ExitStatus::code() const {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  return std::nullopt;
}

std::optional<int> ExitStatus::signal() const {
  if (WIFSIGNALED(raw)) return WTERMSIG(raw);
  return std::nullopt;
}

std::vector<std::string> encoder_argument_form(const std::vector<std::string>& args, int encoder_major) {
  if (encoder_major >= 7) return args;
  std::vector<std::string> out;
  out.reserve(args.size());
  for (const auto& a : args) {
    out.push_back(a == "-/filter_complex" ? "-filter_complex_script" : a);
  }
  return out;
}

namespace {

struct SpawnActions {
  posix_spawn_file_actions_t actions{};
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

// Both ends above the standard streams: with one of those closed when the program started, an end could
// take its number, and the child's own streams would replace it.
Result<std::pair<UniqueFd, UniqueFd>> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(last_system_error());
  auto read_end = above_standard_streams(fds[0]);
  auto write_end = above_standard_streams(fds[1]);
  if (!read_end || !write_end) {
    if (read_end) ::close(*read_end);
    if (write_end) ::close(*write_end);
    return fail(read_end ? write_end.error() : read_end.error());
  }
  return std::pair<UniqueFd, UniqueFd>(UniqueFd(*read_end), UniqueFd(*write_end));
}

}  // namespace

Result<Child> spawn_child(const ChildCommand& command) {
  std::vector<std::string> args = encoder_argument_form(command.args, SRL_ENCODER_MAJOR);
  // The child would see an argument only up to a NUL byte, which can name another file.
  for (const auto& a : args) {
    if (a.find('\0') != std::string::npos) return fail("an argument contained an unexpected NUL byte");
  }
  if (command.program.native().find('\0') != std::string::npos) {
    return fail("file name contained an unexpected NUL byte");
  }
  std::vector<char*> argv;
  std::string program = command.program.native();
  argv.push_back(program.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  SpawnActions fa;
  posix_spawn_file_actions_addopen(&fa.actions, 0, "/dev/null", O_RDONLY, 0);
  Child child;
  UniqueFd out_write, err_write;
  if (command.pipe_stdout) {
    auto p = make_pipe();
    if (!p) return std::move(p).take_error();
    child.out = std::move(p->first);
    out_write = std::move(p->second);
    posix_spawn_file_actions_adddup2(&fa.actions, out_write.get(), 1);
  } else {
    posix_spawn_file_actions_addopen(&fa.actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (command.pipe_stderr) {
    auto p = make_pipe();
    if (!p) return std::move(p).take_error();
    child.err = std::move(p->first);
    err_write = std::move(p->second);
    posix_spawn_file_actions_adddup2(&fa.actions, err_write.get(), 2);
  } else {
    posix_spawn_file_actions_addopen(&fa.actions, 2, "/dev/null", O_WRONLY, 0);
  }

  // A descriptor duplicated onto itself loses its close-on-exec flag in the child only.
  for (int fd : command.pass_fds) posix_spawn_file_actions_adddup2(&fa.actions, fd, fd);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal handling whatever this process ignores.
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &fa.actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(system_error_text(rc));
  child.pid = pid;
  return child;
}

Result<ExitStatus> wait_child(Child& child) {
  if (child.status) return *child.status;
  int raw = 0;
  for (;;) {
    pid_t r = ::waitpid(child.pid, &raw, 0);
    if (r == child.pid) break;
    if (r < 0 && errno == EINTR) continue;
    return fail(last_system_error());
  }
  child.status = ExitStatus{raw};
  return *child.status;
}

Result<void> kill_child(Child& child) {
  if (child.status || child.pid <= 0) return {};
  if (::kill(child.pid, SIGKILL) != 0) return fail(last_system_error());
  return {};
}

Result<void> read_pipe(int fd, std::string& chunk, std::size_t most) {
  chunk.resize(most);
  for (;;) {
    ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n >= 0) {
      chunk.resize(static_cast<std::size_t>(n));
      return {};
    }
    if (errno == EINTR) continue;
    chunk.clear();
    return fail(last_system_error());
  }
}

Result<std::string> read_pipe_to_end(int fd) {
  std::string all, chunk;
  for (;;) {
    auto r = read_pipe(fd, chunk);
    if (!r) return std::move(r).take_error();
    if (chunk.empty()) return all;
    all += chunk;
  }
}

Result<ChildOutput> run_child_output(ChildCommand command) {
  command.pipe_stdout = true;
  command.pipe_stderr = true;
  auto started = spawn_child(command);
  if (!started) return std::move(started).take_error();
  Child& child = *started;
  ChildOutput result;
  pollfd fds[2] = {{child.out.get(), POLLIN, 0}, {child.err.get(), POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  std::string chunk;
  Error read_error{};
  bool read_failed = false;
  while (open_count > 0) {
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      read_error = fail(last_system_error());
      read_failed = true;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      auto r = read_pipe(fds[i].fd, chunk);
      if (!r || chunk.empty()) {
        if (!r) {
          read_error = std::move(r).take_error();
          read_failed = true;
        }
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      *sinks[i] += chunk;
    }
    if (read_failed) break;
  }
  if (read_failed) {
    (void)kill_child(child);
    (void)wait_child(child);
    return read_error;
  }
  auto status = wait_child(child);
  if (!status) return std::move(status).take_error();
  result.status = *status;
  return result;
}

Result<ExitStatus> run_child_status(ChildCommand command) {
  command.pipe_stdout = false;
  command.pipe_stderr = false;
  auto started = spawn_child(command);
  if (!started) return std::move(started).take_error();
  return wait_child(*started);
}

}  // namespace srl
