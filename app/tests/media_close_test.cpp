// Closing the window: the render's encoder is killed if still unwaited, the thumbnails folder goes, exit 0.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "app.hpp"
#include "commands.hpp"
#include "encoder.hpp"
#include "render_state.hpp"
#include "test_support.hpp"

namespace srl {
namespace {

using test::TempDir;

class RecordingApp : public App {
 public:
  void emit_event(const std::string& name, const Json&) override { events.push_back(name); }
  void exit_app(int code) override { exits.push_back(code); }
  std::vector<std::string> events;
  std::vector<int> exits;
};

Child spawn_sleep() {
  auto child = spawn_child(child_command("/bin/sleep", {"60"}));
  EXPECT_TRUE(child) << child.error();
  return std::move(*child);
}

bool still_running(pid_t pid) {
  int raw = 0;
  return ::waitpid(pid, &raw, WNOHANG) == 0;
}

class CloseWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", tmp_.path().c_str(), 1);
    app_.manage_state(state_);
  }
  void TearDown() override {
    if (old_) {
      ::setenv("TMPDIR", old_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  TempDir tmp_;
  std::optional<std::string> old_;
  RecordingApp app_;
  std::shared_ptr<RenderState> state_ = std::make_shared<RenderState>();
};

TEST_F(CloseWindow, KillsARecordedEncoderAndLeavesTheRecordAndFlagsAlone) {
  state_->child = spawn_sleep();
  state_->running = true;
  on_close_requested(app_);
  EXPECT_EQ(app_.exits, std::vector<int>{0});
  EXPECT_TRUE(app_.events.empty());
  ASSERT_TRUE(state_->child.has_value());  // not taken out, not waited for
  EXPECT_FALSE(state_->child->status.has_value());
  EXPECT_TRUE(state_->running);
  EXPECT_FALSE(state_->cancel_requested);
  auto status = wait_child(*state_->child);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal(), SIGKILL);
}

TEST_F(CloseWindow, AnEncoderAlreadyWaitedForIsNotSignalled) {
  // The record's id now belongs to a live process that is not the render's: it must be left alone.
  Child other = spawn_sleep();
  Child done;
  done.pid = other.pid;
  done.status = ExitStatus{0};
  state_->child = std::move(done);
  on_close_requested(app_);
  EXPECT_EQ(app_.exits, std::vector<int>{0});
  EXPECT_TRUE(still_running(other.pid));
  ASSERT_TRUE(kill_child(other));
  auto status = wait_child(other);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal(), SIGKILL);
}

TEST_F(CloseWindow, RemovesTheThumbnailsFolderWithEverythingInIt) {
  const fs::path folder = thumbnail_folder();
  test::write_bytes(folder / "0.jpg", "jpeg");
  test::write_bytes(folder / "deeper" / "1.jpg", "jpeg");
  test::write_bytes(tmp_ / "stillreel-1-thumbs" / "0.jpg", "another process's");
  on_close_requested(app_);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::exists(tmp_ / "stillreel-1-thumbs" / "0.jpg"));
  EXPECT_EQ(app_.exits, std::vector<int>{0});
}

TEST_F(CloseWindow, NothingToCleanOrAFailedRemovalStillExitsWithZero) {
  on_close_requested(app_);  // no folder, no render
  test::write_bytes(tmp_ / "file", "x");
  ::setenv("TMPDIR", (tmp_ / "file").c_str(), 1);  // the folder's path can't even be looked at
  on_close_requested(app_);
  EXPECT_EQ(app_.exits, (std::vector<int>{0, 0}));
}

}  // namespace
}  // namespace srl
