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
#include "render.hpp"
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

// The partial file as the render records it: by the folder it was made in.
FileInFolder recorded(const fs::path& partial) {
  auto folder = open_parent_folder(partial);
  EXPECT_TRUE(folder) << folder.error();
  return FileInFolder{UniqueFd(folder ? *folder : -1), partial.filename().string()};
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

// The process ends with the close, before the render's worker could clean up: the handler does it.
TEST_F(CloseWindow, KillsTheRecordedEncoderAndRemovesWhatTheRenderLeft) {
  const struct {
    const char* what;
    bool final_encode;  // else a slideshow picture is being prepared
  } cases[] = {{"during the final encode", true}, {"while a picture is prepared", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir out;
    const fs::path partial = out / "film.mp4.partial", other = out / "film.mp4";
    test::write_bytes(partial, "half a video");
    test::write_bytes(other, "the user's own file");
    test::write_bytes(render_folder_path() / "s0" / "0001.png", "png");
    test::write_bytes(tmp_ / "stillreel-1-render" / "gaps0.txt", "another process's");
    RecordingApp app;
    auto state = std::make_shared<RenderState>();
    app.manage_state(state);
    state->child = spawn_sleep();
    if (c.final_encode) state->child_output = recorded(partial);
    state->running = true;
    on_close_requested(app);
    EXPECT_EQ(app.exits, std::vector<int>{0});
    EXPECT_TRUE(app.events.empty());
    // Still recorded, with the status the worker will find; the flags are the worker's.
    ASSERT_TRUE(state->child.has_value());
    ASSERT_TRUE(state->child->status.has_value());
    EXPECT_EQ(state->child->status->signal(), SIGKILL);
    EXPECT_TRUE(state->running);
    EXPECT_FALSE(state->cancel_requested);
    EXPECT_FALSE(fs::exists(render_folder_path()));
    EXPECT_EQ(fs::exists(partial), !c.final_encode);
    EXPECT_EQ(test::read_bytes(other), "the user's own file");
    EXPECT_TRUE(fs::exists(tmp_ / "stillreel-1-render" / "gaps0.txt"));
  }
}

// The partial file exists a moment before its encoder is recorded; a close then still removes it.
TEST_F(CloseWindow, RemovesAPartialFileMadeBeforeItsEncoderStarted) {
  TempDir out;
  const fs::path partial = out / "film.mp4.partial";
  test::write_bytes(partial, "");
  state_->child_output = recorded(partial);
  state_->running = true;
  on_close_requested(app_);
  EXPECT_EQ(app_.exits, std::vector<int>{0});
  EXPECT_FALSE(state_->child.has_value());
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_FALSE(fs::exists(render_folder_path()));
}

// The output's folder was moved and a link to another folder put in its place: the partial file goes from
// the folder it was made in, and a file of that name behind the link stays.
TEST_F(CloseWindow, RemovesThePartialFileFromTheFolderItWasMadeIn) {
  TempDir top;
  const fs::path made_in = top / "out", moved = top / "moved", elsewhere = top / "documents";
  test::write_bytes(made_in / "film.mp4.partial", "half a video");
  test::write_bytes(elsewhere / "film.mp4.partial", "the user's own file");
  state_->child_output = recorded(made_in / "film.mp4.partial");
  fs::rename(made_in, moved);
  fs::create_directory_symlink(elsewhere, made_in);
  on_close_requested(app_);
  EXPECT_EQ(app_.exits, std::vector<int>{0});
  EXPECT_FALSE(fs::exists(moved / "film.mp4.partial"));
  EXPECT_EQ(test::read_bytes(elsewhere / "film.mp4.partial"), "the user's own file");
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

TEST_F(CloseWindow, LeavesAThumbnailsFolderNameHeldBySomeoneElse) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting files as another user needs root";
  // Held by another uid: a folder of theirs with a file in it, or a link of theirs to a folder.
  const fs::path folder = thumbnail_folder();
  for (bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link" : "a folder");
    const fs::path theirs = tmp_ / "theirs";
    test::write_bytes(theirs / "keep.txt", "theirs");
    if (link) {
      fs::create_directory_symlink(theirs, folder);
    } else {
      fs::rename(theirs, folder);
    }
    ASSERT_EQ(::lchown(folder.c_str(), 12345, 12345), 0);
    on_close_requested(app_);
    EXPECT_TRUE(fs::exists(fs::symlink_status(folder)));
    EXPECT_EQ(test::read_bytes(folder / "keep.txt"), "theirs");
    fs::remove_all(folder);  // a link itself, not what it points to
    fs::remove_all(theirs);
  }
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
