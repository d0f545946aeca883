// Admitting, refusing and cancelling renders.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app.hpp"
#include "commands.hpp"
#include "dispatcher.hpp"
#include "render.hpp"
#include "test_support.hpp"

namespace srl {
namespace {

using test::TempDir;

// Records events. Never destroyed: a render's detached worker may still be returning from emit_event.
class RecordingApp : public App {
 public:
  void emit_event(const std::string& name, const Json& payload) override {
    std::lock_guard<std::mutex> lock(mu_);
    events_.emplace_back(name, payload);
    cv_.notify_all();
  }
  void exit_app(int) override {}

  // Waits for the render's last event; the bound only keeps a broken render from hanging the suite.
  std::optional<std::pair<std::string, Json>> wait_final() {
    std::unique_lock<std::mutex> lock(mu_);
    std::optional<std::pair<std::string, Json>> found;
    cv_.wait_for(lock, std::chrono::minutes(4), [&] {
      for (const auto& e : events_) {
        if (e.first == "render-done" || e.first == "render-error" || e.first == "render-cancelled") {
          found = e;
          return true;
        }
      }
      return false;
    });
    events_.clear();
    return found;
  }

  RenderState& state() { return managed_state<RenderState>(); }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, Json>> events_;
};

// Apps live to the end of the program, as the shell does: a render's worker may still use one.
RecordingApp& new_app() {
  static auto* kept = new std::vector<std::unique_ptr<RecordingApp>>;
  auto* app = kept->emplace_back(std::make_unique<RecordingApp>()).get();
  app->manage_state(std::make_shared<RenderState>());
  return *app;
}

class StartRender : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(frames_);
    ASSERT_TRUE(test::ffmpeg("-f lavfi -i testsrc=s=64x48:r=10 -frames:v 3 " +
                             test::shell_quote((frames_ / "shot_%04d.jpg").string())));
  }

  RenderOptions valid() const {
    SequenceInfo s;
    s.dir = frames_.string();
    s.prefix = "shot_";
    s.pad = 4;
    s.ext = "jpg";
    s.start = 1;
    s.end = 3;
    s.count = 3;
    RenderOptions o;
    o.cells = {s};
    o.fpsNum = 10;
    o.fpsDen = 1;
    o.crf = 30;
    o.outWidth = 64;
    o.outHeight = 48;
    o.output = (out_.path() / "v.mp4").string();
    return o;
  }

  TempDir tmp_;
  TempDir out_;
  fs::path frames_ = out_.path() / "frames";
  // The render folder lies in the temporary folder; give this test its own. Put back before the folders
  // go, so the next test's folders are made where the run began.
  test::ScopedEnv tmpdir_{"TMPDIR", tmp_.path().string()};
};

TEST_F(StartRender, RefusalsLeaveNothingBehind) {
  const struct {
    const char* what;
    bool already_running;
    void (*change)(RenderOptions&);
    const char* error;
  } cases[] = {
      {"a render is running", true, [](RenderOptions&) {}, "A render is already running."},
      {"numerator 0, no cells: the rate is looked at first", false,
       [](RenderOptions& o) {
         o.fpsNum = 0;
         o.cells.clear();
       },
       "Invalid frame rate."},
      {"denominator 0", false, [](RenderOptions& o) { o.fpsDen = 0; }, "Invalid frame rate."},
      {"no cells", false, [](RenderOptions& o) { o.cells.clear(); }, "There is nothing to render."},
      {"width 0", false, [](RenderOptions& o) { o.outWidth = 0; }, "Invalid output size."},
      {"height 0", false, [](RenderOptions& o) { o.outHeight = 0; }, "Invalid output size."},
      {"width that can't be made even", false, [](RenderOptions& o) { o.outWidth = 4294967295U; },
       "Invalid output size."},
      {"height that can't be made even", false, [](RenderOptions& o) { o.outHeight = 4294967295U; },
       "Invalid output size."},
      {"empty output", false, [](RenderOptions& o) { o.output.clear(); },
       "There is no output file to write."},
  };
  for (const auto& c : cases) {
    RenderState state;
    state.running = c.already_running;
    state.cancel_requested = true;
    RenderOptions o = valid();
    c.change(o);
    auto r = start_render(new_app(), state, o);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
    EXPECT_EQ(state.running.load(), c.already_running) << c.what;
    // A refused newcomer leaves a running render's cancellation alone; an admitted one starts afresh.
    EXPECT_EQ(state.cancel_requested.load(), c.already_running) << c.what;
    EXPECT_FALSE(fs::exists(render_folder_path())) << c.what;
    EXPECT_FALSE(fs::exists(out_.path() / "v.mp4.partial")) << c.what;
  }
}

// Paths come from the page as text, a name that isn't valid UTF-8 with U+FFFD in place of its odd bytes:
// beside a decoy named as that text, neither is written or read in the other's place.
TEST_F(StartRender, PathsThatMayStandForANameThatIsNotTextAreRefused) {
  const std::string r = "\xEF\xBF\xBD";
  fs::create_directories(out_.path() / "films\xFF");
  fs::create_directories(out_.path() / ("films" + r));
  test::write_bytes(out_.path() / "song\xFF.wav", "");
  test::write_bytes(out_.path() / ("song" + r + ".wav"), "");
  const std::string tail = " name isn't valid UTF-8; rename it to use it.";
  struct Case {
    const char* what;
    std::string output;
    std::string audio;
    std::string error;
  };
  const Case cases[] = {
      {"the output's folder", (out_.path() / ("films" + r) / "v.mp4").string(), "",
       "films" + r + ": the folder" + tail},
      {"the soundtrack", (out_.path() / "v.mp4").string(), (out_.path() / ("song" + r + ".wav")).string(),
       "song" + r + ".wav: the file" + tail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RenderState state;
    RenderOptions o = valid();
    o.output = c.output;
    if (!c.audio.empty()) o.audio = c.audio;
    auto started = start_render(new_app(), state, o);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), c.error);
    EXPECT_FALSE(state.running.load());
    EXPECT_FALSE(fs::exists(render_folder_path()));
    EXPECT_TRUE(fs::is_empty(out_.path() / ("films" + r)));
    EXPECT_TRUE(fs::is_empty(out_.path() / "films\xFF"));
  }
}

TEST_F(StartRender, FolderThatCantBeMade) {
  test::write_bytes(tmp_.path() / "file", "x");
  test::ScopedEnv unusable{"TMPDIR", (tmp_.path() / "file").string()};
  RenderState state;
  auto r = start_render(new_app(), state, valid());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Couldn't create a temporary folder: Not a directory (os error 20)");
  EXPECT_FALSE(state.running.load());
}

TEST_F(StartRender, RequestThatCantBeReadLeavesTheStateAlone) {
  RecordingApp& app = new_app();
  app.state().cancel_requested = true;
  Invocation inv;
  inv.name = "start_render";
  inv.args = Json::parse(R"({"opts":{"cells":[],"fpsNum":24}})");
  std::string answer;
  inv.answer = [&](Result<std::string> r) { answer = r ? *r : r.error(); };
  ASSERT_TRUE(dispatch_command(app, inv));
  EXPECT_EQ(answer, "invalid args `opts` for command `start_render`: missing field `fpsDen`");
  EXPECT_FALSE(app.state().running.load());
  EXPECT_TRUE(app.state().cancel_requested.load());
}

// While the test holds the child lock the render can't record its encoder, so it can't end either.
TEST_F(StartRender, AdmitsOneRenderAtATimeAndEmptiesAnOldFolder) {
  RecordingApp& app = new_app();
  RenderState& state = app.state();
  test::write_bytes(render_folder_path() / "left-over" / "0001.png", "old");
  {
    std::unique_lock<std::mutex> hold(state.child_lock);
    state.cancel_requested = true;  // from an earlier render
    auto first = start_render(app, state, valid());
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_TRUE(state.running.load());
    EXPECT_FALSE(fs::exists(render_folder_path() / "left-over"));
    EXPECT_TRUE(fs::is_directory(render_folder_path()));

    // A cancellation asked for now waits for the lock; a second request must not clear it.
    std::thread canceller([&] { cancel_render(state); });
    while (!state.cancel_requested.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto second = start_render(app, state, valid());
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "A render is already running.");
    EXPECT_TRUE(state.cancel_requested.load());
    hold.unlock();
    canceller.join();
  }
  auto end = app.wait_final();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->first, "render-cancelled");
  EXPECT_FALSE(state.running.load());
  EXPECT_FALSE(fs::exists(out_.path() / "v.mp4"));

  // Admitted again at once, with its own cancellation flag cleared; this one runs to its end.
  state.cancel_requested = true;
  {
    std::unique_lock<std::mutex> hold(state.child_lock);
    auto again = start_render(app, state, valid());
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_FALSE(state.cancel_requested.load());
  }
  end = app.wait_final();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->first, "render-done") << json_write(end->second);
  EXPECT_FALSE(state.running.load());
  EXPECT_TRUE(fs::exists(out_.path() / "v.mp4"));
}

TEST(CancelRender, OnlyARunningRenderIsAskedToStop) {
  RenderState idle;
  cancel_render(idle);
  EXPECT_FALSE(idle.cancel_requested.load());
  EXPECT_FALSE(idle.running.load());

  // Between two encoder runs there is nothing to kill: only the flag is set.
  RenderState between;
  between.running = true;
  cancel_render(between);
  EXPECT_TRUE(between.cancel_requested.load());
  EXPECT_TRUE(between.running.load());
}

TEST(CancelRender, KillsTheRecordedEncoder) {
  RenderState state;
  state.running = true;
  auto child = spawn_child(child_command("/bin/sleep", {"600"}));
  ASSERT_TRUE(child.ok()) << child.error();
  state.child = std::move(*child);
  cancel_render(state);
  EXPECT_TRUE(state.cancel_requested.load());
  EXPECT_TRUE(state.running.load());
  auto status = wait_child(*state.child);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(status->signal(), std::optional<int>(9));

  // A process already waited for is left alone; cancelling again changes nothing.
  cancel_render(state);
  EXPECT_TRUE(state.cancel_requested.load());
}

}  // namespace
}  // namespace srl
