// Real renders of every shape of shot list: the video has exactly the planned frames, progress ends at the
// total, and the sound lasts as long as the picture.
#include <gtest/gtest.h>

#include "render.hpp"
#include "render_plan.hpp"
#include "render_run.hpp"
#include "render_run_support.hpp"

namespace srl {
namespace {

using test::shell_quote;
using test::TempDir;

// One AAC frame at 48 kHz.
constexpr double kAacFrameSeconds = 1024.0 / 48000.0;

struct Streams {
  bool ok = false;
  long frames = -1;
  double video_seconds = -1;
  double audio_seconds = -1;  // -1: no sound track
  std::string video_codec;
};

Streams probe_streams(const fs::path& file) {
  Streams s;
  int status = 0;
  const std::string out = test::run_shell("/usr/bin/ffprobe -v error -count_frames -show_streams -of json " +
                                              shell_quote(file.string()) + " 2>/dev/null",
                                          &status);
  if (status != 0) return s;
  const Json j = Json::parse(out, nullptr, false);
  if (!j.is_object() || !j.contains("streams")) return s;
  s.ok = true;
  for (const auto& stream : j["streams"]) {
    const std::string type = stream.value("codec_type", "");
    const double seconds = std::stod(stream.value("duration", "-1"));
    if (type == "video") {
      s.frames = std::stol(stream.value("nb_read_frames", "-1"));
      s.video_seconds = seconds;
      s.video_codec = stream.value("codec_name", "");
    } else if (type == "audio") {
      s.audio_seconds = seconds;
    }
  }
  return s;
}

// Fixtures shared by every case: small pictures, sounds and clips, made once with the real encoder.
class RenderLengths : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    auto make = [](const std::string& args) {
      if (!test::ffmpeg(args)) setup_error_ += "couldn't make a fixture: " + args + "\n";
    };
    auto at = [](const std::string& name) { return shell_quote(path(name).string()); };
    fs::create_directories(path("seq"));
    make("-f lavfi -i testsrc2=size=160x90:rate=24 -frames:v 48 " + at("seq/f_%04d.jpg"));
    fs::create_directories(path("png"));
    make("-f lavfi -i testsrc2=size=160x90:rate=24 -frames:v 30 " + at("png/p_%04d.png"));
    for (int k = 1; k <= 4; ++k) {
      make("-f lavfi -i color=c=0x" + std::to_string(k * 22) + "4080:size=200x100 -frames:v 1 " +
           at("pic" + std::to_string(k) + ".png"));
    }
    make("-f lavfi -i sine=frequency=330:sample_rate=44100:duration=10 -c:a libmp3lame " + at("long.mp3"));
    make("-f lavfi -i sine=frequency=220:sample_rate=22050:duration=1 " + at("short.wav"));
    // A clip with sound as long as its picture.
    make(
        "-f lavfi -i testsrc2=size=160x90:rate=24:duration=1 -f lavfi -i sine=frequency=440:duration=1 "
        "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest " +
        at("clip.mp4"));
    // A clip whose picture ends a second before its sound does.
    make(
        "-f lavfi -i testsrc2=size=160x90:rate=25:duration=2 -f lavfi -i sine=duration=3 -c:v libx264 "
        "-preset ultrafast -pix_fmt yuv420p -c:a aac " +
        at("short_picture.mp4"));
  }
  static void TearDownTestSuite() { delete dir_; }

  void SetUp() override { ASSERT_TRUE(setup_error_.empty()) << setup_error_; }

  static fs::path path(const std::string& name) { return dir_->path() / name; }

  static SequenceInfo sequence(const std::string& folder, const std::string& prefix, const std::string& ext,
                               std::uint64_t frames) {
    return test::sequence_cell(path(folder), prefix, ext, 1, frames);
  }

  static SequenceInfo slideshow(int pictures, double hold) {
    std::vector<fs::path> files;
    for (int k = 1; k <= pictures; ++k) files.push_back(path("pic" + std::to_string(k) + ".png"));
    return test::slideshow_cell(files, hold);
  }

  static SequenceInfo clip(const std::string& name, std::uint32_t rate, double duration) {
    SequenceInfo s;
    s.mode = "video";
    s.files = {path(name).string()};
    s.fpsNum = rate;
    s.fpsDen = 1;
    s.duration = duration;
    s.hasAudio = true;
    s.width = 160;
    s.height = 90;
    return s;
  }

  static TempDir* dir_;
  static inline std::string setup_error_;
};

TempDir* RenderLengths::dir_ = nullptr;

struct Shape {
  const char* what;
  std::vector<SequenceInfo> cells;
  std::string soundtrack;  // a fixture's name; empty: the clips' own sound or none
  std::uint32_t fps_num = 24, fps_den = 1;
  bool spherical = false;
  long frames;  // the plan's count, spelled out so a change in the counting shows here too
};

TEST_F(RenderLengths, EveryShotGivesItsPlannedFramesAndTheSoundLastsAsLong) {
  const std::vector<Shape> shapes = {
      {"slideshow alone, hold 3 s, soundtrack longer", {slideshow(2, 3.0)}, "long.mp3", 24, 1, false, 144},
      {"slideshow alone, hold 1 s, soundtrack longer", {slideshow(3, 1.0)}, "long.mp3", 24, 1, false, 72},
      {"sequence then a slideshow, soundtrack shorter",
       {sequence("seq", "f_", "jpg", 48), slideshow(2, 3.0)},
       "short.wav",
       24,
       1,
       false,
       192},
      {"slideshow first, then a PNG sequence, soundtrack shorter",
       {slideshow(2, 1.0), sequence("png", "p_", "png", 30)},
       "short.wav",
       24,
       1,
       false,
       78},
      {"JPEG sequence alone, soundtrack longer",
       {sequence("seq", "f_", "jpg", 48)},
       "long.mp3",
       24,
       1,
       false,
       48},
      {"clip sound, then a slideshow", {clip("clip.mp4", 24, 1.0), slideshow(2, 1.0)}, "", 24, 1, false, 72},
      {"slideshow, then a clip with sound, then a sequence",
       {slideshow(1, 1.0), clip("clip.mp4", 24, 1.0), sequence("seq", "f_", "jpg", 12)},
       "",
       24,
       1,
       false,
       60},
      {"29.97 fps, slideshow then a sequence, soundtrack longer",
       {slideshow(2, 1.0), sequence("seq", "f_", "jpg", 30)},
       "long.mp3",
       30000,
       1001,
       false,
       90},
      {"29.97 fps, clip sound then a slideshow",
       {clip("clip.mp4", 24, 1.0), slideshow(1, 3.0)},
       "",
       30000,
       1001,
       false,
       114},
      {"360°, sequence then a slideshow, soundtrack shorter",
       {sequence("seq", "f_", "jpg", 24), slideshow(2, 1.0)},
       "short.wav",
       24,
       1,
       true,
       72},
      {"360°, clip sound then a PNG sequence",
       {clip("clip.mp4", 24, 1.0), sequence("png", "p_", "png", 12)},
       "",
       24,
       1,
       true,
       36},
      // 2 s of picture in a 3 s file: the last picture holds for the third second.
      {"clip whose picture ends early, alone", {clip("short_picture.mp4", 25, 3.0)}, "", 25, 1, false, 75},
      {"clip whose picture ends early, then a sequence",
       {clip("short_picture.mp4", 25, 3.0), sequence("seq", "f_", "jpg", 48)},
       "",
       24,
       1,
       false,
       123},
  };

  for (const auto& s : shapes) {
    SCOPED_TRACE(s.what);
    TempDir work;
    test::RecordingApp app;
    const fs::path folder = work / "render";
    fs::create_directories(folder);
    RenderOptions o;
    o.cells = s.cells;
    o.fpsNum = s.fps_num;
    o.fpsDen = s.fps_den;
    o.crf = 30;
    o.outWidth = 160;
    o.outHeight = s.spherical ? 80 : 90;
    o.spherical = s.spherical;
    if (!s.soundtrack.empty()) o.audio = path(s.soundtrack).string();
    o.output = (work / "out.mp4").string();
    ASSERT_EQ(static_cast<long>(total_frames(o)), s.frames);

    test::admit(app.state());
    run_render(RenderJob{&app, folder, o, o.output + ".partial", o.output});
    const auto events = app.events();
    ASSERT_FALSE(events.empty());
    ASSERT_EQ(events.back().name, "render-done") << events.back().payload;

    std::uint64_t last_progress = 0;
    for (const auto& e : events) {
      if (e.name != "render-progress") continue;
      EXPECT_EQ(e.payload["total"], s.frames);
      last_progress = e.payload["frame"].get<std::uint64_t>();
    }
    EXPECT_EQ(last_progress, static_cast<std::uint64_t>(s.frames));

    const Streams out = probe_streams(o.output);
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(out.video_codec, s.spherical ? "hevc" : "h264");
    EXPECT_EQ(out.frames, s.frames);
    const double planned_seconds = static_cast<double>(s.frames) * s.fps_den / s.fps_num;
    EXPECT_NEAR(out.video_seconds, planned_seconds, 0.001);
    ASSERT_GE(out.audio_seconds, 0.0) << "no sound track";
    EXPECT_NEAR(out.audio_seconds, out.video_seconds, kAacFrameSeconds);
  }
}

}  // namespace
}  // namespace srl
