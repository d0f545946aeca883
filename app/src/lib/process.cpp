#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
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

Result<std::pair<UniqueFd, UniqueFd>> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(last_system_error());
  return std::pair<UniqueFd, UniqueFd>(UniqueFd(fds[0]), UniqueFd(fds[1]));
}

// Everything the child needs, made before it starts: the child shares this process's memory until its exec,
// runs on a stack of its own and makes only async-signal-safe calls (and no sanitizer's bookkeeping).
struct ExecPlan {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int stdio[3] = {-1, -1, -1};  // what becomes 0, 1 and 2; -1 for /dev/null
  const int* pass_fds = nullptr;
  std::size_t pass_count = 0;
  pid_t parent = -1;
  int report = -1;  // close-on-exec pipe: an errno written here means the exec failed
};

[[noreturn, gnu::no_sanitize_address]] void child_fails(const ExecPlan& plan) {
  const int error = errno;
  ssize_t n;
  do {
    n = ::write(plan.report, &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  ::_exit(127);
}

[[noreturn, gnu::no_sanitize_address]] void exec_in_child(const ExecPlan& plan) {
  // Handlers would run the parent's code here; ignored signals would stay ignored in the program.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) (void)::sigaction(sig, &dfl, nullptr);

  // Killed with the thread that started it (so with the process): an encoder must never outlive the
  // program, whatever ends it. A parent that died before this line leaves the child to init: it stops.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fails(plan);
  if (::getppid() != plan.parent) ::_exit(127);

  static const int kFlags[3] = {O_RDONLY, O_WRONLY, O_WRONLY};
  for (int fd = 0; fd < 3; ++fd) {
    int source = plan.stdio[fd];
    if (source < 0) {
      source = ::open("/dev/null", kFlags[fd] | O_CLOEXEC);
      if (source < 0) child_fails(plan);
    }
    if (source == fd) {
      if (::fcntl(fd, F_SETFD, 0) != 0) child_fails(plan);
    } else if (::dup2(source, fd) < 0) {
      child_fails(plan);
    }
  }
  // Kept under the same numbers, without their close-on-exec flag.
  for (std::size_t i = 0; i < plan.pass_count; ++i) {
    if (::fcntl(plan.pass_fds[i], F_SETFD, 0) != 0) child_fails(plan);
  }

  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan.program, plan.argv, plan.envp);
  child_fails(plan);
}

[[gnu::no_sanitize_address]] int child_main(void* plan) {
  exec_in_child(*static_cast<const ExecPlan*>(plan));
}

constexpr std::size_t kChildStack = std::size_t{256} * 1024;

// As posix_spawn does it: the calling thread waits until the child has called exec or ended, and nothing of
// this process is copied.
pid_t start_child(ExecPlan& plan) {
  void* stack =
      ::mmap(nullptr, kChildStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return -1;
  const pid_t pid =
      ::clone(child_main, static_cast<char*>(stack) + kChildStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
  const int error = errno;
  ::munmap(stack, kChildStack);
  errno = error;
  return pid;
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

  Child child;
  UniqueFd out_write, err_write;
  ExecPlan plan;
  if (command.pipe_stdout) {
    auto p = make_pipe();
    if (!p) return std::move(p).take_error();
    child.out = std::move(p->first);
    out_write = std::move(p->second);
    plan.stdio[1] = out_write.get();
  }
  if (command.pipe_stderr) {
    auto p = make_pipe();
    if (!p) return std::move(p).take_error();
    child.err = std::move(p->first);
    err_write = std::move(p->second);
    plan.stdio[2] = err_write.get();
  }
  auto report = make_pipe();
  if (!report) return std::move(report).take_error();
  plan.program = program.c_str();
  plan.argv = argv.data();
  plan.envp = environ;
  plan.pass_fds = command.pass_fds.data();
  plan.pass_count = command.pass_fds.size();
  plan.parent = ::getpid();
  plan.report = report->second.get();

  // No handler of this process may run in the child before it has put the defaults back.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = start_child(plan);
  const int start_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return fail(system_error_text(start_error));

  // The report pipe reaches its end at the exec; an errno before that is the start's failure.
  report->second.reset();
  out_write.reset();
  err_write.reset();
  int error = 0;
  std::size_t got = 0;
  while (got < sizeof error) {
    ssize_t n = ::read(report->first.get(), reinterpret_cast<char*>(&error) + got, sizeof error - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got == sizeof error) {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    return fail(system_error_text(error));
  }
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
