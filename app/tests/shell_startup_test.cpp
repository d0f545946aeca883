// Start-up: its steps in order against a recording shell, the context thread, and the exits with 101.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "commands.hpp"
#include "process.hpp"
#include "render_state.hpp"
#include "startup.hpp"
#include "test_support.hpp"

namespace srl {
namespace {

// Runs start-up with a shell that only notes what is done to it. recording() supplies the factory,
// run_with drives the shell through its steps, and each step adds an entry to the vector behind
// g_log, which a test then compares in order. g_log must point to a live vector before run_with is
// called and is cleared afterwards, as the vector is a local of the test. Other tests sweep a
// prepared temporary folder, and the death tests check the exit code and message of each failure.
std::vector<std::string>* g_log = nullptr;

// Acts as builder and as app at once: app() hands back the same object. Handlers are compared by
// address, so the log shows whether start-up installed dispatch_command and on_close_requested
// themselves.
class RecordingShell : public ShellBuilder, public App {
 public:
  explicit RecordingShell(Result<int> outcome = 0) : outcome_(std::move(outcome)) {}
  void emit_event(const std::string&, const Json&) override {}
  void exit_app(int) override {}
  void add_dialog_addon() override { g_log->push_back("dialog"); }
  void add_opener_addon() override { g_log->push_back("opener"); }
  App& app() override {
    g_log->push_back("app");
    return *this;
  }
  void set_command_handler(CommandHandler handler) override {
    g_log->push_back(handler == &dispatch_command ? "commands:dispatch_command" : "commands:other");
  }
  void set_close_handler(CloseHandler handler) override {
    g_log->push_back(handler == &on_close_requested ? "close:on_close_requested" : "close:other");
  }
  Result<int> run_shell(AppContext context) override {
    // The render state is there before any command can arrive.
    RenderState& state = managed_state<RenderState>();
    g_log->push_back(std::string("run:") + context.config.product_name +
                     (state.running ? ":running" : ":idle") + (state.child ? ":child" : ":nochild"));
    return outcome_;
  }

 private:
  Result<int> outcome_;
};

// The returned factory keeps its own copy of outcome, makes a new shell on each call and gives
// ownership to the caller.
ShellFactory recording(Result<int> outcome = 0) {
  return [outcome]() -> Result<std::unique_ptr<ShellBuilder>> {
    return std::unique_ptr<ShellBuilder>(new RecordingShell(outcome));
  };
}

TEST(Startup, StepsInOrderAndContextOnItsOwnThread) {
  std::vector<std::string> log;
  g_log = &log;
  pthread_t main_thread = pthread_self();
  std::size_t stack = 0;
  bool other_thread = false;
  // 7 is neither 0 nor the 101 used for failures, so it has to come from the shell. The builder
  // writes to these locals from another thread; they are read after run_with has returned.
  int code = run_with(recording(7), [&]() -> Result<AppContext> {
    log.push_back("context");
    other_thread = !pthread_equal(pthread_self(), main_thread);
    pthread_attr_t attr;
    // pthread_getattr_np is a GNU extension that reads the attributes of a running thread; what it
    // fills in has to be destroyed again.
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &stack);
      pthread_attr_destroy(&attr);
    }
    return build_context();
  });
  g_log = nullptr;
  EXPECT_EQ(code, 7) << "the shell's exit code is the process's";
  EXPECT_EQ(log,
            (std::vector<std::string>{"dialog", "opener", "app", "commands:dispatch_command",
                                      "close:on_close_requested", "context", "run:Stillreel:idle:nochild"}));
  EXPECT_TRUE(other_thread);
  // At least, because the system may give more than was asked for. The constant is 8 * 1024 * 1024
  // bytes.
  EXPECT_GE(stack, kContextStackSize);
  EXPECT_EQ(kContextStackSize, 8388608u);
}

// What a program killed outright left in the temporary folder goes at the next start; nothing else does.
TEST(Startup, SweepsOnlyOwnFoldersOfProcessesThatNoLongerRun) {
  test::TempDir parent;
  auto gone = spawn_child(child_command("/bin/true", {}));
  ASSERT_TRUE(gone) << gone.error();
  // Waiting reaps the child; an ended process that nobody waited for still holds its number.
  ASSERT_TRUE(wait_child(*gone));
  auto running = spawn_child(child_command("/bin/sleep", {"30"}));
  ASSERT_TRUE(running) << running.error();
  // Numbers no process can have, beyond the system's largest.
  long most = std::stol(test::read_bytes("/proc/sys/kernel/pid_max"));
  auto never = [&](int k) { return std::to_string(most + k); };
  const std::string dead = std::to_string(gone->pid);
  enum Kind { Folder, File, Link, ForeignFolder };
  // Accepted names are "stillreel-", a process number, optionally "." and a second number, then
  // "-render" or "-thumbs". An empty number or one with a leading 0 is refused, as is text in
  // front. Even a matching name stays when it is a plain file, a link or a folder of another
  // owner.
  const struct {
    std::string name;
    Kind kind;
    bool removed;
  } cases[] = {
      {"stillreel-" + dead + "-render", Folder, true},
      {"stillreel-" + never(1) + "-thumbs", Folder, true},
      {"stillreel-" + std::to_string(running->pid) + "-render", Folder, false},
      {"stillreel-" + std::to_string(::getpid()) + "-thumbs", Folder, false},
      {"stillreel-" + never(2) + "-other", Folder, false},
      {"stillreel-0" + never(3) + "-render", Folder, false},
      {"stillreel--render", Folder, false},
      {"my-stillreel-" + never(4) + "-render", Folder, false},
      {"stillreel-" + never(5) + "-render", File, false},
      {"stillreel-" + never(6) + "-thumbs", Link, false},
      {"stillreel-" + never(7) + "-render", ForeignFolder, false},
      // Made in another PID namespace: a process with that number here says nothing, the lock decides.
      {"stillreel-" + std::to_string(running->pid) + ".4026532999-render", Folder, true},
      {"stillreel-" + std::to_string(::getpid()) + ".4026532999-thumbs", Folder, true},
      {"stillreel-" + never(8) + ".04026532999-render", Folder, false},
      {"stillreel-" + never(9) + ".-render", Folder, false},
      {"stillreel-" + never(10) + ".12.3-thumbs", Folder, false},
  };
  const bool root = ::geteuid() == 0;
  for (const auto& c : cases) {
    const fs::path path = parent / c.name;
    if (c.kind == File) {
      test::write_bytes(path, "a file");
    } else if (c.kind == Link) {
      // The link's target holds a file, so a sweep that followed the link would show by its loss.
      test::write_bytes(parent / "elsewhere" / "keep.jpg", "kept");
      fs::create_directory_symlink(parent / "elsewhere", path);
    } else {
      test::write_bytes(path / "deeper" / "0.jpg", "jpeg");
      // Giving a folder to another user needs root. Without it the folder stays the test's own and
      // would be swept, so the check further down passes over it.
      if (c.kind == ForeignFolder && root) {
        ASSERT_EQ(::lchown(path.c_str(), 12345, 12345), 0);
      }
    }
  }
  sweep_leftover_folders(parent.path());
  for (const auto& c : cases) {
    if (c.kind == ForeignFolder && !root) continue;
    // symlink_status looks at the link itself; plain exists would follow it and report on the
    // target.
    EXPECT_EQ(fs::exists(fs::symlink_status(parent / c.name)), !c.removed) << c.name;
  }
  EXPECT_EQ(test::read_bytes(parent / "elsewhere" / "keep.jpg"), "kept");
  ASSERT_TRUE(kill_child(*running));
  ASSERT_TRUE(wait_child(*running));

  // Start-up sweeps the temporary folder.
  test::write_bytes(parent / ("stillreel-" + dead + "-thumbs") / "0.jpg", "jpeg");
  // Points start-up's sweep at parent, where a folder of the ended process has just been made
  // again.
  test::ScopedEnv tmpdir("TMPDIR", parent.path().string());
  std::vector<std::string> log;
  g_log = &log;
  EXPECT_EQ(run_with(recording(0), [] { return build_context(); }), 0);
  g_log = nullptr;
  EXPECT_FALSE(fs::exists(parent / ("stillreel-" + dead + "-thumbs")));
  EXPECT_TRUE(fs::exists(parent / ("stillreel-" + std::to_string(::getpid()) + "-thumbs")));
}

using StartupDeathTest = ::testing::Test;

TEST_F(StartupDeathTest, ContextThatCantBeBuiltExits101) {
  // The threadsafe style runs the test program afresh for each death test; a plain fork is
  // unreliable once threads exist, and run_with starts one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<std::string> log;
  g_log = &log;
  // The statement runs in a child process, and the pattern is looked for in what that child wrote
  // to standard error.
  EXPECT_EXIT(run_with(recording(),
                       [] {
                         ContextSettings settings;
                         settings.version = "0.6";
                         return build_context(settings);
                       }),
              ::testing::ExitedWithCode(101),
              "failed to create the generated application context: \"0.6\" is not");
  EXPECT_EXIT(run_with(recording(),
                       [] {
                         ContextSettings settings;
                         settings.window_pattern = "";
                         return build_context(settings);
                       }),
              ::testing::ExitedWithCode(101),
              "failed to create the generated application context: invalid window");
  // A builder that throws ends its thread abnormally: still the 101 failure, whatever was thrown.
  EXPECT_EXIT(
      run_with(recording(), []() -> Result<AppContext> { throw std::runtime_error("no memory left"); }),
      ::testing::ExitedWithCode(101), "failed to create the generated application context: no memory");
  // An int carries no message, so only the fixed beginning is expected.
  EXPECT_EXIT(run_with(recording(), []() -> Result<AppContext> { throw 42; }), ::testing::ExitedWithCode(101),
              "failed to create the generated application context");
  g_log = nullptr;
}

TEST_F(StartupDeathTest, ShellFailuresExit101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<std::string> log;
  g_log = &log;
  ShellFactory no_random = []() -> Result<std::unique_ptr<ShellBuilder>> {
    return fail("the system's random source failed: broken");
  };
  EXPECT_EXIT(run_with(no_random, [] { return build_context(); }), ::testing::ExitedWithCode(101),
              "failed to create the shell: the system's random source failed");
  // The factory and the context both succeed here, so the failure comes from run_shell and has its
  // own message.
  EXPECT_EXIT(run_with(recording(fail("no display")), [] { return build_context(); }),
              ::testing::ExitedWithCode(101), "error while running application: no display");
  g_log = nullptr;
}

}  // namespace
}  // namespace srl
