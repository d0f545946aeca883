#pragma once
// The one place that starts child processes: a clone that shares memory until exec, as posix_spawn does, with
// close-on-exec pipes, null standard input, and children that die with the program.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform.hpp"
#include "result.hpp"

namespace srl {

// An owned file descriptor, closed when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

struct ChildCommand {
  fs::path program;
  std::vector<std::string> args;
  bool pipe_stdout = false;   // else /dev/null
  bool pipe_stderr = false;   // else /dev/null
  std::vector<int> pass_fds;  // open descriptors the child keeps under the same numbers
};

ChildCommand child_command(fs::path program, std::vector<std::string> args);

struct ExitStatus {
  int raw = 0;  // as waitpid reports it
  bool success() const;
  std::optional<int> code() const;    // exit code when the child exited
  std::optional<int> signal() const;  // signal when the child was killed
};

// A started child. Its pipes' read ends are owned here.
struct Child {
  pid_t pid = -1;
  std::optional<ExitStatus> status;  // set once waited for
  UniqueFd out;                      // stdout read end, when piped
  UniqueFd err;                      // stderr read end, when piped
};

// Starts the child; a program that can't be started is an error (the system's text), never an exit code.
// An encoder older than version 7 gets "-/filter_complex F" as "-filter_complex_script F".
// The child gets SIGKILL when the thread that started it ends, so a thread waits for its children first.
Result<Child> spawn_child(const ChildCommand& command);

// Waits for the child (once) and records its status.
Result<ExitStatus> wait_child(Child& child);

// SIGKILL, unless the child has been waited for already.
Result<void> kill_child(Child& child);

// Reads what is there, at most `most` bytes, from a pipe into `chunk` (replacing it); an empty chunk means
// end of file.
Result<void> read_pipe(int fd, std::string& chunk, std::size_t most = 65536);

// Reads a pipe to its end.
Result<std::string> read_pipe_to_end(int fd);

struct ChildOutput {
  ExitStatus status;
  std::string out;  // bytes as written
  std::string err;
};

// Runs to completion with both outputs piped and drained together.
Result<ChildOutput> run_child_output(ChildCommand command);

// Runs to completion with both outputs discarded.
Result<ExitStatus> run_child_status(ChildCommand command);

// The argument list as the bundled encoder takes it (the "-/" rewrite for older encoders).
std::vector<std::string> encoder_argument_form(const std::vector<std::string>& args, int encoder_major);

}  // namespace srl
