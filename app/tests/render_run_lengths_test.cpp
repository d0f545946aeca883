// Real renders of every shape of shot list: the video has exactly the planned frames, each frame shows its
// own picture fitted like its neighbours, progress ends at the total, and the sound lasts as long as the
// picture and keeps its place against it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "render.hpp"
#include "render_plan.hpp"
#include "render_run.hpp"
#include "render_run_support.hpp"
#include "shots_fixtures.hpp"
#include "turned_photos.hpp"

namespace srl {
namespace {

using test::frame_colours;
using test::kAacFrameSeconds;
using test::probe_streams;
using test::shell_quote;
using test::Streams;
using test::TempDir;
using test::write_turned;

// What one output frame shows, read on its middle row: the grey level of its picture, and whether that
// picture stands narrower than the frame, centred between black bars.
struct Look {
  int grey;
  bool narrow = false;
};

// Each frame's middle row at the left edge, the centre and the right edge of a 160-pixel-wide video.
std::vector<std::array<int, 3>> frame_samples(const fs::path& video) {
  int status = 0;
  const std::string bytes = test::run_shell(
      test::shell_quote(test::kFfmpeg.string()) + " -v error -i " + shell_quote(video.string()) +
          " -vf crop=160:2:0:44 -f rawvideo -pix_fmt gray - 2>/dev/null",
      &status);
  EXPECT_EQ(status, 0);
  std::vector<std::array<int, 3>> out;
  for (std::size_t at = 0; at + 320 <= bytes.size(); at += 320) {
    auto px = [&](std::size_t x) { return static_cast<int>(static_cast<unsigned char>(bytes[at + x])); };
    out.push_back({px(8), px(80), px(151)});
  }
  return out;
}

// When the sound first rises above a murmur, in seconds from the start; -1 when it never does.
double first_sound(const fs::path& video) {
  const std::string bytes =
      test::run_shell(test::shell_quote(test::kFfmpeg.string()) + " -v error -i " +
                      shell_quote(video.string()) + " -map 0:a -ac 1 -ar 48000 -f s16le - 2>/dev/null");
  for (std::size_t k = 0; k + 1 < bytes.size(); k += 2) {
    const auto sample = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[k]) |
                                                  (static_cast<unsigned char>(bytes[k + 1]) << 8));
    if (sample > 3000 || sample < -3000) return static_cast<double>(k / 2) / 48000.0;
  }
  return -1;
}

// Frames numbered from 1 in a sequence are painted grey 16 + 20 × number; a clip's frame N (from 0) is
// painted grey 8 + 5 × N.
int frame_grey(int number) { return 16 + 20 * number; }
int clip_grey(int n) { return 8 + 5 * n; }

// The looks of a sequence's frames shown in this order; `narrow` frame numbers are fitted between bars.
std::vector<Look> sequence_looks(const std::vector<int>& shown, const std::vector<int>& narrow = {}) {
  std::vector<Look> out;
  for (int k : shown) {
    out.push_back({frame_grey(k), std::find(narrow.begin(), narrow.end(), k) != narrow.end()});
  }
  return out;
}

// A clip of `count` frames shown over `frames` output frames from output frame `first` on: its first frame
// holds until then and its last one after it. Frames from `narrow_from` on are fitted between bars.
std::vector<Look> clip_looks(int frames, int first, int count, int narrow_from = 1 << 30) {
  std::vector<Look> out;
  for (int k = 0; k < frames; ++k) {
    const int n = std::clamp(k - first, 0, count - 1);
    out.push_back({clip_grey(n), n >= narrow_from});
  }
  return out;
}

std::vector<Look> operator+(std::vector<Look> a, const std::vector<Look>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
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

    // Ten grey frames, each its own level, some of them of another format or size; `gone` is deleted.
    struct Odd {
      int frame;
      const char* pix_fmt;
      const char* size;
    };
    auto greys = [&](const std::string& folder, const std::string& ext, const char* pix_fmt,
                     const std::vector<Odd>& odd, int gone = 0) {
      fs::create_directories(path(folder));
      make(
          "-f lavfi -i \"color=c=black:s=160x90:r=24,format=gray,geq=lum='16+20*(N+1)'\" -frames:v 10 "
          "-pix_fmt " +
          std::string(pix_fmt) + " " + at(folder + "/f_%04d." + ext));
      for (const Odd& o : odd) {
        char name[32];
        std::snprintf(name, sizeof name, "/f_%04d.", o.frame);
        make("-f lavfi -i \"color=c=black:s=" + std::string(o.size) +
             ",format=gray,geq=lum=" + std::to_string(frame_grey(o.frame)) + "\" -frames:v 1 -pix_fmt " +
             o.pix_fmt + " " + at(folder + name + ext));
      }
      if (gone != 0) {
        char name[32];
        std::snprintf(name, sizeof name, "/f_%04d.", gone);
        fs::remove(path(folder + name + ext));
      }
    };
    greys("rgba", "png", "rgb24", {{5, "rgba", "160x90"}});
    greys("deep", "png", "rgb24", {{5, "rgb48be", "160x90"}});
    greys("large", "png", "rgb24", {{5, "rgb24", "320x180"}});
    // Every even frame of another size, the fourth of another format too.
    auto every_other = [](const char* size, const char* pix_fmt, const char* fourth_pix_fmt) {
      std::vector<Odd> odd;
      for (int k = 2; k <= 10; k += 2) odd.push_back({k, k == 4 ? fourth_pix_fmt : pix_fmt, size});
      return odd;
    };
    greys("square", "png", "rgb24", every_other("100x100", "rgb24", "rgba"));
    greys("full444", "jpg", "yuvj420p", {{5, "yuvj444p", "160x90"}});
    greys("upright", "jpg", "yuvj420p", every_other("90x160", "yuvj420p", "yuvj444p"));
    greys("gap_png", "png", "rgb24", {{5, "rgba", "160x90"}, {8, "rgb48be", "320x180"}}, 7);
    greys("gap_jpg", "jpg", "yuvj420p", every_other("90x160", "yuvj420p", "yuvj444p"), 3);
    greys("plain", "jpg", "yuvj420p", {});

    // Photos turned in several ways within one sequence; and turned alike, with a frame of another size or
    // format among them.
    auto turned = [&](const std::string& folder, const std::string& ext, const std::string& description) {
      if (!write_turned(path(folder), ext, description)) setup_error_ += "couldn't make " + folder + "\n";
    };
    for (int o = 2; o <= 8; ++o)
      turned("turn1" + std::to_string(o) + "1", "jpg", "r0 b" + std::to_string(o) + " r1");
    turned("turn16gap", "jpg", "r1 b6 _ r1");
    turned("turn6183", "jpg", "b6 r1 b8 b3");
    turned("tiff168", "tif", "r1 b6 b8");
    turned("tiff16gap8", "tif", "r1 b6 _ b8");
    for (const char* o : {"6", "8"}) {
      const std::string t(o);
      turned("half" + t, "jpg", "b" + t + " r" + t + " b" + t + "h r" + t);
      turned("tiffhalf" + t, "tif", "b" + t + " r" + t + " b" + t + "h r" + t + " b" + t + "a");
    }

    // Clip frames at 25 fps from frame `first` on, frame N painted clip_grey(N), stored without loss.
    auto grey_clip = [](const std::string& size, int first, int frames) {
      return "-f lavfi -i \"color=c=black:r=25:s=" + size + ",format=gray,geq=lum='8+5*(N+" +
             std::to_string(first) + ")'\" -frames:v " + std::to_string(frames) +
             " -c:v libx264 -preset ultrafast -qp 0 -pix_fmt yuv420p ";
    };
    // One whose picture turns from 160x90 to 90x160 halfway, in one stream.
    make(grey_clip("160x90", 0, 25) + "-f h264 " + at("wide.h264"));
    make(grey_clip("90x160", 25, 25) + "-f h264 " + at("tall.h264"));
    make("-r 25 -i " +
         shell_quote("concat:" + path("wide.h264").string() + "|" + path("tall.h264").string()) +
         " -c copy " + at("turning.mp4"));
    // A beep from 1.52 s to 1.56 s of its sound, and a sound or a picture that starts 0.4 s after the other.
    make(grey_clip("160x90", 0, 50) + at("grey.mp4"));
    make("-f lavfi -i \"aevalsrc='if(between(t,1.52,1.56),sin(2*PI*1000*t),0)':s=48000:d=2\" -c:a aac " +
         at("beep.m4a"));
    make("-itsoffset 0.4 -i " + at("grey.mp4") + " -i " + at("beep.m4a") + " -map 0:v -map 1:a -c copy " +
         at("late_picture.mp4"));
    make("-i " + at("grey.mp4") + " -itsoffset 0.4 -i " + at("beep.m4a") + " -map 0:v -map 1:a -c copy " +
         at("late_sound.mp4"));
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

  static SequenceInfo grey_sequence(const std::string& folder, const std::string& ext,
                                    std::uint64_t missing = 0) {
    return test::sequence_cell(path(folder), "f_", ext, 1, 10, missing);
  }

  static SequenceInfo turned_sequence(const std::string& folder, const std::string& ext, std::uint64_t frames,
                                      std::uint64_t missing = 0) {
    return test::sequence_cell(path(folder), "f_", ext, 1, frames, missing);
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
  std::string what;
  std::vector<SequenceInfo> cells;
  std::string soundtrack;  // a fixture's name; empty: the clips' own sound or none
  std::uint32_t fps_num = 24, fps_den = 1;
  bool spherical = false;
  long frames;                   // the plan's count, spelled out so a change in the counting shows here too
  std::vector<Look> looks = {};  // every frame's picture, in order; empty: not looked at
  double beep = -1;              // when the clip's beep sounds in the video; -1: no beep
  std::vector<std::string> colours = {};  // the first frames' colours (frame_colours); empty: not looked at
};

TEST_F(RenderLengths, EveryShotGivesItsPlannedFramesAndTheSoundLastsAsLong) {
  const std::vector<int> in_order = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const std::vector<int> even = {2, 4, 6, 8, 10};
  std::vector<Shape> shapes = {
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
      // A frame unlike its neighbours once made the encoder rebuild the graph and start the shot over.
      {"PNG sequence, one RGBA frame among RGB ones",
       {grey_sequence("rgba", "png")},
       "short.wav",
       24,
       1,
       false,
       10,
       sequence_looks(in_order)},
      {"PNG sequence, one 16-bit frame among 8-bit ones",
       {grey_sequence("deep", "png")},
       "short.wav",
       24,
       1,
       false,
       10,
       sequence_looks(in_order)},
      {"PNG sequence, one frame twice the size",
       {grey_sequence("large", "png")},
       "short.wav",
       24,
       1,
       false,
       10,
       sequence_looks(in_order)},
      {"PNG sequence alternating wide and square frames",
       {grey_sequence("square", "png")},
       "short.wav",
       24,
       1,
       false,
       10,
       sequence_looks(in_order, even)},
      {"JPEG sequence, one 4:4:4 frame among 4:2:0 ones",
       {grey_sequence("full444", "jpg")},
       "short.wav",
       24,
       1,
       false,
       10,
       sequence_looks(in_order)},
      {"JPEG sequence alternating wide and upright frames",
       {grey_sequence("upright", "jpg")},
       "short.wav",
       24,
       1,
       false,
       10,
       sequence_looks(in_order, even)},
      {"360°, JPEG sequence alternating wide and upright frames, each stretched over the whole frame",
       {grey_sequence("upright", "jpg")},
       "short.wav",
       24,
       1,
       true,
       10,
       sequence_looks(in_order)},
      {"PNG sequence with a gap, an RGBA frame and a 16-bit one twice the size, after a JPEG sequence",
       {grey_sequence("plain", "jpg"), grey_sequence("gap_png", "png", 1)},
       "short.wav",
       24,
       1,
       false,
       20,
       sequence_looks(in_order) + sequence_looks({1, 2, 3, 4, 5, 6, 6, 8, 9, 10})},
      {"JPEG sequence with a gap, alternating wide and upright frames",
       {grey_sequence("gap_jpg", "jpg", 1)},
       "short.wav",
       24,
       1,
       false,
       10,
       sequence_looks({1, 2, 2, 4, 5, 6, 7, 8, 9, 10}, even)},
      {"clip whose picture turns upright halfway, then a JPEG sequence",
       {clip("turning.mp4", 25, 2.0), grey_sequence("plain", "jpg")},
       "short.wav",
       25,
       1,
       false,
       60,
       clip_looks(50, 0, 50, 25) + sequence_looks(in_order)},
      // A clip's sound and picture keep the distance they have in the file: the beep is 1.52 s into the
      // sound, and the file starts with whichever of the two starts first. The clip lasts 2.4 s.
      {"clip sound, the picture 0.4 s after the sound, first",
       {clip("late_picture.mp4", 25, 2.4), grey_sequence("plain", "jpg")},
       "",
       25,
       1,
       false,
       70,
       clip_looks(60, 10, 50) + sequence_looks(in_order),
       1.52},
      {"clip sound, the picture 0.4 s after the sound, last",
       {grey_sequence("plain", "jpg"), clip("late_picture.mp4", 25, 2.4)},
       "",
       25,
       1,
       false,
       70,
       sequence_looks(in_order) + clip_looks(60, 10, 50),
       0.4 + 1.52},
      {"clip sound, the sound 0.4 s after the picture, first",
       {clip("late_sound.mp4", 25, 2.4), grey_sequence("plain", "jpg")},
       "",
       25,
       1,
       false,
       70,
       clip_looks(60, 0, 50) + sequence_looks(in_order),
       0.4 + 1.52},
      {"clip sound, the sound 0.4 s after the picture, last",
       {grey_sequence("plain", "jpg"), clip("late_sound.mp4", 25, 2.4)},
       "",
       25,
       1,
       false,
       70,
       sequence_looks(in_order) + clip_looks(60, 0, 50),
       0.4 + 0.4 + 1.52},
      // Kept frame for frame at 24 fps, the picture still starts 0.4 s (9.6 frames) after the sound.
      {"clip sound, the picture 0.4 s after the sound, its frames kept at another rate",
       {clip("late_picture.mp4", 25, 2.4)},
       "",
       24,
       1,
       false,
       60,
       clip_looks(60, 10, 50),
       1.52},
  };

  // Every frame upright by its own orientation, in its own slot, fitted like its neighbours.
  const std::string red = "rrr", upright = "bby";
  auto turned = [&](std::string what, std::vector<SequenceInfo> cells, long frames,
                    std::vector<std::string> colours, bool spherical = false) {
    shapes.push_back(
        {"", std::move(cells), "short.wav", 24, 1, spherical, frames, {}, -1, std::move(colours)});
    shapes.back().what = std::move(what);
  };
  for (int o = 2; o <= 8; ++o) {
    turned("JPEG sequence turned 1, " + std::to_string(o) + ", 1 (the first without Exif)",
           {turned_sequence("turn1" + std::to_string(o) + "1", "jpg", 3)}, 3, {red, upright, red});
  }
  turned("JPEG sequence turned 1, 6, a gap, 1", {turned_sequence("turn16gap", "jpg", 4, 1)}, 4,
         {red, upright, upright, red});
  turned("JPEG sequence turned 6, 1, 8, 3", {turned_sequence("turn6183", "jpg", 4)}, 4,
         {upright, red, upright, upright});
  turned("TIFF sequence tagged 1, 6, 8", {turned_sequence("tiff168", "tif", 3)}, 3, {red, upright, upright});
  turned("TIFF sequence tagged 1, 6, a gap, 8, after a JPEG sequence turned 1, 8, 1",
         {turned_sequence("turn181", "jpg", 3), turned_sequence("tiff16gap8", "tif", 4, 1)}, 7,
         {red, upright, red, red, upright, upright, upright});
  for (const char* o : {"6", "8"}) {
    turned(std::string("JPEG sequence turned ") + o + ", one frame half the size",
           {turned_sequence(std::string("half") + o, "jpg", 4)}, 4, {upright, red, upright, red});
    turned(std::string("TIFF sequence tagged ") + o + ", one frame half the size and one RGBA",
           {turned_sequence(std::string("tiffhalf") + o, "tif", 5)}, 5,
           {upright, red, upright, red, upright});
  }
  // The parts are inputs of their own: the clip after them is read as the input after the last part.
  turned("JPEG sequence turned 1, 6, 1, then a clip with its own sound", {}, 27, {red, upright, red});
  shapes.back().cells = {turned_sequence("turn161", "jpg", 3), clip("clip.mp4", 24, 1.0)};
  shapes.back().soundtrack.clear();
  turned("360°, JPEG sequence turned 1, 6, 1, each stretched over the whole frame",
         {turned_sequence("turn161", "jpg", 3)}, 3, {red, upright, red}, true);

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

    const double frame_seconds = static_cast<double>(s.fps_den) / s.fps_num;
    if (s.beep >= 0) {
      EXPECT_NEAR(first_sound(o.output), s.beep, frame_seconds) << "the beep";
    }
    if (!s.colours.empty()) {
      auto colours = frame_colours(o.output, static_cast<int>(o.outHeight));
      if (colours.size() > s.colours.size()) colours.resize(s.colours.size());  // the shots after are clips
      EXPECT_EQ(colours, s.colours);
    }
    if (s.looks.empty()) continue;
    ASSERT_EQ(static_cast<long>(s.looks.size()), s.frames);
    const auto samples = frame_samples(o.output);
    ASSERT_EQ(samples.size(), s.looks.size());
    for (std::size_t k = 0; k < samples.size(); ++k) {
      const Look& want = s.looks[k];
      const int edge = want.narrow ? 0 : want.grey;
      EXPECT_NEAR(samples[k][0], edge, 2) << "frame " << k << ", left";
      EXPECT_NEAR(samples[k][1], want.grey, 2) << "frame " << k << ", centre";
      EXPECT_NEAR(samples[k][2], edge, 2) << "frame " << k << ", right";
    }
  }
}

}  // namespace
}  // namespace srl
