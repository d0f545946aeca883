// Start-up: its steps in order against a recording shell, the context thread, and the exits with 101.
#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "commands.hpp"
#include "render_state.hpp"
#include "startup.hpp"

namespace srl {
namespace {

std::vector<std::string>* g_log = nullptr;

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
  int code = run_with(recording(7), [&]() -> Result<AppContext> {
    log.push_back("context");
    other_thread = !pthread_equal(pthread_self(), main_thread);
    pthread_attr_t attr;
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
  EXPECT_GE(stack, kContextStackSize);
  EXPECT_EQ(kContextStackSize, 8388608u);
}

using StartupDeathTest = ::testing::Test;

TEST_F(StartupDeathTest, ContextThatCantBeBuiltExits101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<std::string> log;
  g_log = &log;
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
  EXPECT_EXIT(run_with(recording(fail("no display")), [] { return build_context(); }),
              ::testing::ExitedWithCode(101), "error while running application: no display");
  g_log = nullptr;
}

}  // namespace
}  // namespace srl
