// The process layer: start failures, exit statuses, draining both pipes, null input, no leaked pipes, and
// children that die with whoever started them.
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "process.hpp"
#include "test_support.hpp"

namespace srl {
namespace {

using test::TempDir;

Result<ChildOutput> sh(const std::string& script) {
  return run_child_output(child_command("/bin/sh", {"-c", script}));
}

TEST(Process, ProgramsThatCannotStartAreStartFailuresNotExitCodes) {
  TempDir dir;
  test::write_bytes(dir / "plain", "#!/bin/sh\nexit 0\n");  // not executable
  fs::create_directory(dir / "folder");
  test::write_bytes(dir / "noformat", "just text, no interpreter line\n");
  fs::permissions(dir / "noformat", fs::perms::owner_all);
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  struct Case {
    fs::path program;
    const char* text;
  };
  const Case cases[] = {
      {dir / "missing", "No such file or directory (os error 2)"},
      {dir / "dangling", "No such file or directory (os error 2)"},
      {dir / "plain", "Permission denied (os error 13)"},
      {dir / "folder", "Permission denied (os error 13)"},
      {dir / "noformat", "Exec format error (os error 8)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program.string());
    auto out = run_child_output(child_command(c.program, {"-i", "x"}));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), c.text);
    auto status = run_child_status(child_command(c.program, {}));
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), c.text);
  }
}

TEST(Process, ExitStatusesAndArgumentsArriveUnchanged) {
  auto out = sh("printf '%s|' \"$0\" \"$@\"; exit 3");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->status.code(), 3);
  EXPECT_FALSE(out->status.success());

  out = run_child_output(child_command(
      "/bin/sh", {"-c", "printf '[%s]' \"$@\"", "zero", "", "it's \"q\"", "sp ace", "-y", "b\xff\xfe"}));
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->status.success());
  EXPECT_EQ(out->out, "[][it's \"q\"][sp ace][-y][b\xff\xfe]");

  out = sh("kill -9 $$");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->status.signal(), SIGKILL);
  EXPECT_FALSE(out->status.code().has_value());

  auto status = run_child_status(child_command("/bin/sh", {"-c", "exit 0"}));
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
}

TEST(Process, AChattyChildOnBothPipesDoesNotDeadlock) {
  // Far more than a pipe buffer on each stream, interleaved, so a reader of one pipe at a time would hang.
  const char* script =
      "i=0; while [ $i -lt 4000 ]; do "
      "echo \"out line $i 0123456789012345678901234567890123456789\"; "
      "echo \"err line $i 0123456789012345678901234567890123456789\" >&2; "
      "i=$((i+1)); done";
  auto out = sh(script);
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->status.success());
  EXPECT_EQ(std::count(out->out.begin(), out->out.end(), '\n'), 4000);
  EXPECT_EQ(std::count(out->err.begin(), out->err.end(), '\n'), 4000);
  EXPECT_EQ(out->out.rfind("out line 3999 ", std::string::npos) != std::string::npos, true);
  EXPECT_EQ(out->err.find("out line"), std::string::npos);

  // Only stderr, in one burst much larger than the pipe.
  out = sh("head -c 3000000 /dev/zero | tr '\\0' e >&2");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->err.size(), 3000000u);
  EXPECT_TRUE(out->out.empty());

  // Discarded output never blocks either.
  auto status = run_child_status(child_command("/bin/sh", {"-c",
                                                           "head -c 3000000 /dev/zero; "
                                                           "head -c 3000000 /dev/zero >&2"}));
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
}

TEST(Process, StandardInputIsNull) {
  // A reader of standard input sees its end at once instead of waiting for the test's terminal.
  auto out = run_child_output(child_command("/bin/cat", {}));
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->status.success());
  EXPECT_EQ(out->out, "");
  out = sh("readlink /proc/$$/fd/0");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->out, "/dev/null\n");
}

TEST(Process, PipesOfOneChildAreNotInheritedByAnother) {
  auto first = spawn_child([] {
    auto c = child_command("/bin/sleep", {"30"});
    c.pipe_stdout = c.pipe_stderr = true;
    return c;
  }());
  ASSERT_TRUE(first) << first.error();
  std::vector<std::string> pipes;
  for (int fd : {first->out.get(), first->err.get()}) {
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    pipes.push_back("pipe:[" + std::to_string(st.st_ino) + "]");
  }
  auto listing = sh("for f in /proc/$$/fd/*; do readlink \"$f\"; done");
  ASSERT_TRUE(listing) << listing.error();
  for (const auto& p : pipes) EXPECT_EQ(listing->out.find(p), std::string::npos) << listing->out;

  ASSERT_TRUE(kill_child(*first));
  auto status = wait_child(*first);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal(), SIGKILL);
  // Once waited for, the child is never signalled again (its id may belong to another process by now).
  EXPECT_TRUE(kill_child(*first));
  auto again = wait_child(*first);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->raw, status->raw);
}

TEST(Process, ChildrenGetDefaultSignalHandling) {
  // The parent ignoring SIGPIPE (as GUI toolkits do) must not make the encoder ignore it, nor a signal the
  // parent takes in a thread of its own leave it blocked in the encoder.
  const struct {
    const char* field;  // of /proc/PID/status
    int signal;
    bool block;  // else ignored
  } cases[] = {{"SigIgn", SIGPIPE, false}, {"SigBlk", SIGTERM, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    sigset_t one, old_mask;
    sigemptyset(&one);
    sigaddset(&one, c.signal);
    if (c.block) {
      ::pthread_sigmask(SIG_BLOCK, &one, &old_mask);
    } else {
      ::sigaction(c.signal, &ignore, &old);
    }
    // Read by the started program itself: a shell blocks signals of its own while it starts others.
    auto out = run_child_output(child_command(
        "/bin/sed", {"-n", std::string("s/^") + c.field + ":[[:space:]]*//p", "/proc/self/status"}));
    if (c.block) {
      ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    } else {
      ::sigaction(c.signal, &old, nullptr);
    }
    ASSERT_TRUE(out) << out.error();
    const unsigned long long set = std::stoull(out->out, nullptr, 16);
    EXPECT_EQ(set & (1ull << (c.signal - 1)), 0u) << out->out;
  }
}

// True once the process has ended (gone, or a zombie whoever its parent is now) within the time.
bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::string stat = test::read_bytes("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST(Process, AChildDiesWithTheProcessOrThreadThatStartedIt) {
  // A process that starts a child, reports its id and waits to be killed.
  {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
      ::close(fds[0]);
      auto child = spawn_child(child_command("/bin/sleep", {"60"}));
      const pid_t pid = child ? child->pid : -1;
      if (::write(fds[1], &pid, sizeof pid) != sizeof pid) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    pid_t child = -1;
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    ASSERT_EQ(::read(fds[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    ::close(fds[0]);
    ASSERT_GT(child, 0);
    ASSERT_FALSE(ends_within(child, std::chrono::milliseconds(200))) << "the child ended by itself";
    ::kill(parent, SIGKILL);
    int raw = 0;
    ::waitpid(parent, &raw, 0);
    EXPECT_TRUE(ends_within(child, std::chrono::seconds(5))) << "the child outlived its killed parent";
    if (!ends_within(child, std::chrono::milliseconds(0))) ::kill(child, SIGKILL);
  }
  // A thread that waits for its child sees it through (as a render's worker does); one that ends first
  // takes it along.
  for (bool waits : {true, false}) {
    SCOPED_TRACE(waits ? "the thread waits for its child" : "the thread ends first");
    Result<Child> child = fail("not started");
    std::optional<ExitStatus> seen;
    std::thread([&] {
      child = spawn_child(child_command("/bin/sh", {"-c", "sleep 0.5; exit 7"}));
      if (waits && child) {
        auto status = wait_child(*child);
        if (status) seen = *status;
      }
    }).join();
    ASSERT_TRUE(child) << child.error();
    if (waits) {
      ASSERT_TRUE(seen.has_value());
      EXPECT_EQ(seen->code(), 7);
    } else {
      auto status = wait_child(*child);
      ASSERT_TRUE(status);
      EXPECT_EQ(status->signal(), SIGKILL);
    }
  }
}

}  // namespace
}  // namespace srl
