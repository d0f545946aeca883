// Inputs that must not hold up the dispatcher, through a live harness with the real encoder: pipes named
// like clips, sounds or pictures, and frame numbers the page can't hold exactly.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "json.hpp"
#include "live_harness.hpp"
#include "shot_record.hpp"
#include "test_support.hpp"

namespace srl {
namespace {

using test::LiveHarness;
using test::request;
using test::scan;
using test::summary;
using test::TempDir;
using test::thumbnail;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr const char* kUnreadable = "Couldn't read that video. Is it a normal MP4 or MOV file?";
constexpr const char* kNoAudio =
    "That file doesn't contain any audio I can use. Try a WAV, MP3, M4A/AAC, AIFF, FLAC or OGG file.";
constexpr const char* kNoSequence =
    "No image sequence found there. Looking for PNG, JPEG, TIFF or TGA files with frame numbers.";
// This is 9007199254740991. Up to here a double holds every whole number exactly; from 2^53 on,
// neighbours start to share a value.
constexpr std::uint64_t kLargestExact = (std::uint64_t{1} << 53) - 1;

// The two source files are made once and shared through proto_, while each test gets empty media_
// and temp_ folders of its own to arrange.
class OddInputs : public ::testing::Test {
 protected:
  // The clip runs 0.4 s at 25 frames a second, which is the 10 in the expected "cells video/10".
  static void SetUpTestSuite() {
    proto_ = new TempDir();
    const std::string d = proto_->path().string() + "/";
    ASSERT_TRUE(
        test::ffmpeg("-f lavfi -i testsrc=size=32x32:rate=25:duration=0.4 -c:v libx264 -pix_fmt yuv420p " +
                     test::shell_quote(d + "clip.mp4")));
    ASSERT_TRUE(
        test::ffmpeg("-f lavfi -i color=c=red:size=16x16 -frames:v 1 " + test::shell_quote(d + "pic.png")));
  }
  static void TearDownTestSuite() {
    delete proto_;
    proto_ = nullptr;
  }

  std::string at(const std::string& name) const { return (media_ / name).string(); }
  // The name may contain a folder, such as "big/f1.png", which is made on the way. Returns the
  // full path, ready to go into a request.
  std::string copy(const std::string& from, const std::string& name) {
    fs::create_directories((media_ / name).parent_path());
    fs::copy_file(proto_->path() / from, media_ / name);
    return at(name);
  }
  // Nothing opens the other end, so reading from the pipe would block. ADD_FAILURE is used because
  // gtest's ASSERT macros can't stand in a function that returns a value.
  std::string pipe(const std::string& name) {
    fs::create_directories((media_ / name).parent_path());
    if (::mkfifo(at(name).c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo " << name;
    return at(name);
  }

  struct Case {
    const char* label;
    std::string request;
    std::string expected;  // the summary of the answer
  };

  // Each request is answered promptly, with the expected answer, and leaves no child process behind.
  void expect_answers(const std::vector<Case>& cases) {
    LiveHarness harness(temp_.path());
    for (const auto& c : cases) {
      SCOPED_TRACE(c.label);
      const auto started = Clock::now();
      // Waiting 5 s but allowing 3 s tells a slow answer from a missing one.
      auto answer = harness.ask(c.request, std::chrono::seconds(5));
      const auto took = Clock::now() - started;
      ASSERT_TRUE(answer.has_value()) << "no answer within 5 s";
      EXPECT_EQ(summary(*answer), c.expected);
      EXPECT_LT(took, std::chrono::seconds(3));
      EXPECT_EQ(harness.children(), std::vector<pid_t>{});
      // Stored in the order of the cases, so tests can look closer by index. If an answer is
      // missing, the assertion above leaves this function early and the list stays short, which is
      // why the tests check its size first.
      answers_.push_back(*answer);
    }
    if (while_running_) while_running_();
  }

  static inline TempDir* proto_ = nullptr;
  TempDir media_, temp_;
  std::vector<Json> answers_;
  // Looks at what the answers name before the harness ends: its end removes the thumbnails.
  std::function<void()> while_running_;
};

TEST_F(OddInputs, PipesNamedLikeMediaAreRefusedWithoutStartingTheEncoder) {
  const std::string clip = copy("clip.mp4", "real.mp4");
  pipe("pipe.mp4");
  // The link has a clip's name and is no pipe itself, so the file type has to be judged by what
  // the link leads to.
  fs::create_symlink(at("pipe.mp4"), at("linked.mov"));
  pipe("clips/only.mp4");
  pipe("song.wav");
  pipe("a.png");
  pipe("f_0001.png");
  while_running_ = [&] {
    // The last answer is a real picture made after all the refusals.
    ASSERT_EQ(answers_.size(), 8u);
    EXPECT_GT(fs::file_size(answers_.back()["ok"].get<std::string>()), 0u);
  };
  expect_answers({
      {"a pipe named like a clip", scan(1, {at("pipe.mp4")}), std::string("err pipe.mp4: ") + kUnreadable},
      {"a link to it, beside a real clip", scan(2, {at("linked.mov"), clip}),
       "cells video/10 skipped [\"linked.mov: " + std::string(kUnreadable) + "\"]"},
      {"a folder whose only clip is a pipe", scan(3, {at("clips")}), std::string("err ") + kNoSequence},
      {"a pipe named like a sound", request(4, "probe_audio", Json{{"path", at("song.wav")}}),
       std::string("err ") + kNoAudio},
      {"a clip's thumbnail", thumbnail(5, "video", "", {at("pipe.mp4")}), "err no thumbnail"},
      {"a slideshow's thumbnail", thumbnail(6, "slideshow", "", {at("a.png")}), "err no thumbnail"},
      {"a sequence's thumbnail", thumbnail(7, "sequence", at("f_0001.png"), {}), "err no thumbnail"},
      {"a real clip still gets one", thumbnail(8, "video", "", {clip}), "ok"},
  });
  // A failed assertion inside expect_answers ends only that helper, so the count is checked again
  // here to show that every row was reached.
  EXPECT_EQ(answers_.size(), 8u);
}

// Three ways of asking for the same oversized numbers must all give a slideshow, while numbers
// just within the limit still make a sequence.
TEST_F(OddInputs, FrameNumbersThePageCantHoldMakeNoSequence) {
  // These are 2^53 + 5, + 1 and + 3. As doubles, the names ending in 995 and 997 would both become
  // 9007199254740996, so two different frames would look like one.
  const char* big[] = {"f9007199254740997.png", "f9007199254740993.png", "f9007199254740995.png"};
  for (const char* name : big) copy("pic.png", std::string("big/") + name);
  // The two largest numbers that still fit, 2^53 - 2 and 2^53 - 1, make a run of two frames.
  copy("pic.png", "edge/f9007199254740990.png");
  copy("pic.png", "edge/f9007199254740991.png");
  const std::string slideshow_of_three = "cells slideshow/3 skipped []";
  expect_answers({
      {"the folder", scan(1, {at("big")}), slideshow_of_three},
      {"the three files",
       scan(2, {at("big/f9007199254740995.png"), at("big/f9007199254740993.png"),
                at("big/f9007199254740997.png")}),
       slideshow_of_three},
      {"one of the files", scan(3, {at("big/f9007199254740995.png")}), slideshow_of_three},
      {"the largest numbers the page holds", scan(4, {at("edge")}), "cells sequence/2 skipped []"},
  });
  ASSERT_EQ(answers_.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    const Json& cell = answers_[static_cast<std::size_t>(i)]["ok"]["cells"][0];
    // The files come back in number order although the second request listed them shuffled and the
    // third named just one of them.
    EXPECT_EQ(cell["files"], Json({at("big/f9007199254740993.png"), at("big/f9007199254740995.png"),
                                   at("big/f9007199254740997.png")}));
    // The slideshow counts its pictures from 1 to 3, so the large numbers never reach the page as
    // numbers, only inside file names.
    EXPECT_EQ(cell["start"], 1);
    EXPECT_EQ(cell["end"], 3);
  }
  const Json& edge = answers_[3]["ok"]["cells"][0];
  EXPECT_EQ(edge["start"].get<std::uint64_t>(), kLargestExact - 1);
  EXPECT_EQ(edge["end"].get<std::uint64_t>(), kLargestExact);
  // Read back as the page reads numbers, they are still the same frames.
  EXPECT_EQ(static_cast<std::uint64_t>(edge["end"].get<double>()), kLargestExact);
}

}  // namespace
}  // namespace srl
