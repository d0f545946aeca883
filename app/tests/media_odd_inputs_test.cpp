// Inputs that must not hold up the dispatcher, through a live harness with the real encoder: pipes named
// like clips, sounds or pictures, and frame numbers the page can't hold exactly.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "json.hpp"
#include "shot_record.hpp"
#include "test_support.hpp"

namespace srl {
namespace {

using test::TempDir;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr const char* kUnreadable = "Couldn't read that video. Is it a normal MP4 or MOV file?";
constexpr const char* kNoAudio =
    "That file doesn't contain any audio I can use. Try a WAV, MP3, M4A/AAC, AIFF, FLAC or OGG file.";
constexpr const char* kNoSequence =
    "No image sequence found there. Looking for PNG, JPEG, TIFF or TGA files with frame numbers.";
constexpr std::uint64_t kLargestExact = (std::uint64_t{1} << 53) - 1;

// The harness kept running between requests, so a test can time each answer and look at its children.
class LiveHarness {
 public:
  explicit LiveHarness(const fs::path& temp) {
    const test::PipedChild child = test::spawn_piped({test::kHarness.string()}, temp);
    pid_ = child.pid;
    to_ = child.to;
    from_ = child.from;
  }

  ~LiveHarness() {
    // An encoder left waiting on a pipe would outlive the harness: end it first, by its id.
    for (pid_t child : children()) ::kill(child, SIGKILL);
    ::close(to_);
    for (int i = 0; i < 500 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) ::usleep(10000);
    if (::waitpid(pid_, nullptr, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(from_);
  }

  // Sends one request and waits at most `limit` for the answer line; nothing when none came in time.
  std::optional<Json> ask(const std::string& request, std::chrono::milliseconds limit) {
    const std::string line = request + "\n";
    if (::write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return std::nullopt;
    const auto deadline = Clock::now() + limit;
    for (;;) {
      const auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        Json answer = Json::parse(buffer_.substr(0, nl));
        buffer_.erase(0, nl + 1);
        return answer;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      const ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // The harness's child processes that still exist (an encoder left running would be one).
  std::vector<pid_t> children() const {
    std::vector<pid_t> out;
    const fs::path tasks = "/proc/" + std::to_string(pid_) + "/task";
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(tasks, ec)) {
      std::string text = test::read_bytes(task.path() / "children");
      std::size_t pos = 0;
      while (pos < text.size()) {
        std::size_t end = text.find(' ', pos);
        if (end == std::string::npos) end = text.size();
        if (end > pos) out.push_back(static_cast<pid_t>(std::stol(text.substr(pos, end - pos))));
        pos = end + 1;
      }
    }
    return out;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string buffer_;
};

std::string request(int id, const std::string& cmd, const Json& args) {
  return R"({"id":)" + std::to_string(id) + R"(,"cmd":")" + cmd + R"(","args":)" + json_write(args) + "}";
}

std::string scan(int id, const std::vector<std::string>& paths) {
  return request(id, "scan_sequence", Json{{"paths", paths}});
}

std::string thumbnail(int id, const std::string& mode, const std::string& first,
                      const std::vector<std::string>& files) {
  SequenceInfo cell;
  cell.dir = "/d";
  cell.mode = mode;
  cell.firstFrame = first;
  cell.files = files;
  cell.duration = 0.4;  // the real clip's length
  std::string text;
  sequence_info_to_json(cell, text);
  return request(id, "thumbnail", Json{{"cell", Json::parse(text)}});
}

// An answer in few words: "err <text>", "ok <string>", or the shots' modes, counts and skipped sentences.
std::string summary(const Json& answer) {
  if (answer.contains("err")) return "err " + answer["err"].get<std::string>();
  const Json& ok = answer.at("ok");
  if (ok.is_string()) return "ok";
  if (!ok.contains("cells")) return "ok " + json_write(ok);
  std::string out = "cells";
  for (const auto& cell : ok["cells"]) {
    out += " " + cell["mode"].get<std::string>() + "/" + std::to_string(cell["count"].get<std::uint64_t>());
  }
  return out + " skipped " + json_write(ok["skipped"]);
}

class OddInputs : public ::testing::Test {
 protected:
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
  std::string copy(const std::string& from, const std::string& name) {
    fs::create_directories((media_ / name).parent_path());
    fs::copy_file(proto_->path() / from, media_ / name);
    return at(name);
  }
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
      auto answer = harness.ask(c.request, std::chrono::seconds(5));
      const auto took = Clock::now() - started;
      ASSERT_TRUE(answer.has_value()) << "no answer within 5 s";
      EXPECT_EQ(summary(*answer), c.expected);
      EXPECT_LT(took, std::chrono::seconds(3));
      EXPECT_EQ(harness.children(), std::vector<pid_t>{});
      answers_.push_back(*answer);
    }
  }

  static inline TempDir* proto_ = nullptr;
  TempDir media_, temp_;
  std::vector<Json> answers_;
};

TEST_F(OddInputs, PipesNamedLikeMediaAreRefusedWithoutStartingTheEncoder) {
  const std::string clip = copy("clip.mp4", "real.mp4");
  pipe("pipe.mp4");
  fs::create_symlink(at("pipe.mp4"), at("linked.mov"));
  pipe("clips/only.mp4");
  pipe("song.wav");
  pipe("a.png");
  pipe("f_0001.png");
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
  // The last answer is a real picture made after all the refusals.
  ASSERT_EQ(answers_.size(), 8u);
  EXPECT_GT(fs::file_size(answers_.back()["ok"].get<std::string>()), 0u);
}

TEST_F(OddInputs, FrameNumbersThePageCantHoldMakeNoSequence) {
  const char* big[] = {"f9007199254740997.png", "f9007199254740993.png", "f9007199254740995.png"};
  for (const char* name : big) copy("pic.png", std::string("big/") + name);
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
    EXPECT_EQ(cell["files"], Json({at("big/f9007199254740993.png"), at("big/f9007199254740995.png"),
                                   at("big/f9007199254740997.png")}));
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
