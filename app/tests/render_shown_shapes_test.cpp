// Real renders of clips whose pixels aren't square, and of soundtracks whose sound changes format partway:
// the picture's edges measured in the frames, the sound's length and its step.
#include <cmath>
#include <string>
#include <vector>

#include "probe.hpp"
#include "real_renders.hpp"

namespace srl {
namespace {

using test::ffmpeg;

std::string out(const fs::path& p) { return test::shell_quote(p.string()); }

// Where a white picture stands in a frame: its first and last rows and columns.
struct Edges {
  int top = -1, bottom = -1, left = -1, right = -1;
};

std::ostream& operator<<(std::ostream& os, const Edges& e) {
  return os << "rows " << e.top << ".." << e.bottom << ", columns " << e.left << ".." << e.right;
}

// Black bars are near 16 and the picture near 235 after the round trip through 4:2:0: half way between
// tells them apart, whatever an edge pixel's ringing.
Edges picture_edges(const fs::path& video, int width, int height, std::size_t frame) {
  const std::string rgb = test::rgb_frames(video);
  const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
  Edges e;
  if (rgb.size() < size * (frame + 1)) return e;
  const std::string_view f = std::string_view(rgb).substr(size * frame, size);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (static_cast<unsigned char>(f[(static_cast<std::size_t>(y) * width + x) * 3 + 1]) < 128) continue;
      if (e.top < 0) e.top = y;
      e.bottom = y;
      if (e.left < 0 || x < e.left) e.left = x;
      e.right = std::max(e.right, x);
    }
  }
  return e;
}

class ShownShapes : public ::testing::Test {
 protected:
  // A white clip of one second stored at `size` with pixels of the shape `sar`; turned a quarter by its
  // display matrix when `turned`.
  fs::path white_clip(const std::string& name, const std::string& size, const std::string& sar, bool turned) {
    const fs::path file = work_ / name;
    const fs::path stored = turned ? work_ / ("stored " + name) : file;
    EXPECT_TRUE(ffmpeg("-f lavfi -i color=white:s=" + size + ":r=25:d=1,setsar=" + sar +
                       " -c:v libx264 -preset ultrafast -pix_fmt yuv420p " + out(stored)));
    if (turned) {
      EXPECT_TRUE(ffmpeg("-i " + out(stored) + " -c copy -metadata:s:v:0 rotate=90 " + out(file)));
    }
    return file;
  }

  test::TempDir work_;
};

// Each clip as the scan describes it, rendered into a 16:9 and a 4:3 frame of 160 pixels' width.
TEST_F(ShownShapes, ClipsAreFittedByTheShapePlayersShowThemIn) {
  struct Case {
    const char* what;
    const char* size;
    const char* sar;
    bool turned;
    std::uint32_t shown_w, shown_h;
    Edges wide, square;  // in 160 x 90 and in 160 x 120, as the shown shape fits them exactly
  };
  const Case cases[] = {
      {"DVD/DV widescreen, 64:45", "720x576", "64/45", false, 1024, 576, {0, 89, 0, 159}, {15, 104, 0, 159}},
      {"DV PAL 4:3, 16:15", "720x576", "16/15", false, 768, 576, {0, 89, 20, 139}, {0, 119, 0, 159}},
      {"HDV, 4:3 pixels", "1440x1080", "4/3", false, 1920, 1080, {0, 89, 0, 159}, {15, 104, 0, 159}},
      {"widescreen turned a quarter",
       "720x576",
       "64/45",
       true,
       576,
       1024,
       {0, 89, 54, 104},
       {0, 119, 46, 113}},
      {"pixels taller than wide, 3:4",
       "480x360",
       "3/4",
       false,
       480,
       480,
       {0, 89, 35, 124},
       {0, 119, 20, 139}},
      // Square pixels as they always were: 720x576 is 5:4, 112.5 pixels wide in 90 rounds to 113.
      {"square pixels", "720x576", "1/1", false, 720, 576, {0, 89, 23, 135}, {0, 119, 5, 154}},
  };
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path clip = white_clip("clip" + std::to_string(k++) + ".mp4", c.size, c.sar, c.turned);
    std::vector<SequenceInfo> cells;
    std::vector<std::string> skipped;
    probe_clip(cells, skipped, clip);
    ASSERT_EQ(cells.size(), 1u) << (skipped.empty() ? "" : skipped[0]);
    EXPECT_EQ(cells[0].width, c.shown_w);
    EXPECT_EQ(cells[0].height, c.shown_h);
    for (int height : {90, 120}) {
      SCOPED_TRACE(height);
      const fs::path work = work_ / (std::to_string(k) + "-" + std::to_string(height));
      fs::create_directories(work);
      const test::Outcome r = test::render_for_real(work, cells, 30000, 1001, height);
      ASSERT_EQ(r.event, "render-done") << r.text;
      const Edges want = height == 90 ? c.wide : c.square;
      const Edges got = picture_edges(r.output, 160, height, 12);
      // Within two pixels, as measured: the pad puts an odd offset on the even one before it (the
      // chroma's), and the encoder softens an edge pixel that shares its chroma with the bar.
      EXPECT_NEAR(got.top, want.top, 2) << got;
      EXPECT_NEAR(got.bottom, want.bottom, 2) << got;
      EXPECT_NEAR(got.left, want.left, 2) << got;
      EXPECT_NEAR(got.right, want.right, 2) << got;
    }
  }
}

// Two pieces joined into one file, as joining tools and players take them: 440 Hz for two seconds, then
// 880 Hz for four, in another rate or channel layout. The render is as long as its picture, and the
// sound changes tone where the file does.
TEST_F(ShownShapes, SoundtracksWhoseFormatChangesPartwayRenderWholeAndInStep) {
  struct Case {
    const char* what;
    const char* codec;  // encoder options and the file's extension
    const char* ext;
    const char* first;  // sample rate and channels of each piece
    const char* second;
    std::uint32_t num, den;
  };
  const Case cases[] = {
      {"MP3, 44.1 kHz mono then 48 kHz stereo", "-c:a libmp3lame", "mp3", "44100:1", "48000:2", 25, 1},
      {"MP3, mono then stereo", "-c:a libmp3lame", "mp3", "44100:1", "44100:2", 24, 1},
      {"AAC in ADTS, 44.1 kHz then 48 kHz", "-c:a aac -f adts", "aac", "44100:1", "48000:2", 30000, 1001},
      {"chained Ogg Vorbis, 44.1 kHz then 48 kHz", "-c:a libvorbis", "ogg", "44100:1", "48000:2", 25, 1},
      {"chained Ogg Opus, mono then stereo", "-c:a libopus", "opus", "48000:1", "48000:2", 60, 1},
  };
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path work = work_ / std::to_string(k++);
    fs::create_directories(work);
    auto piece = [&](const std::string& format, int hz, int seconds, const fs::path& f) {
      const std::string rate = format.substr(0, format.find(':')),
                        channels = format.substr(format.find(':') + 1);
      return ffmpeg("-f lavfi -i sine=frequency=" + std::to_string(hz) + ":sample_rate=" + rate +
                    ":duration=" + std::to_string(seconds) + " -ac " + channels + " " + c.codec + " " +
                    out(f));
    };
    const fs::path a = work / (std::string("a.") + c.ext), b = work / (std::string("b.") + c.ext);
    ASSERT_TRUE(piece(c.first, 440, 2, a));
    ASSERT_TRUE(piece(c.second, 880, 4, b));
    const fs::path joined = work / (std::string("joined.") + c.ext);
    test::write_bytes(joined, test::read_bytes(a) + test::read_bytes(b));
    const fs::path picture = work / "picture.mp4";
    // Six seconds of picture at the project's own rate.
    const std::string rate = std::to_string(c.num) + "/" + std::to_string(c.den);
    ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc2=s=64x36:r=" + rate +
                       ":d=6 -c:v libx264 -preset ultrafast -pix_fmt yuv420p " + out(picture)));
    SequenceInfo clip = test::clip_info(picture, c.num, 6.0, false);
    clip.fpsDen = c.den;

    const test::Outcome r =
        test::render_for_real(work, {clip}, c.num, c.den, test::kRenderHeight, joined.string());
    ASSERT_EQ(r.event, "render-done") << r.text;
    const test::Streams s = test::probe_streams(r.output);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.frames, r.planned);
    EXPECT_NEAR(s.audio_seconds, s.video_seconds, 2 * test::kAacFrameSeconds);
    const auto sound = test::mono_sound(r.output);
    EXPECT_NEAR(static_cast<double>(sound.size()) / 48000, s.video_seconds, 2 * test::kAacFrameSeconds);
    EXPECT_NEAR(test::tone_at(sound, 0.5, 1.5), 440, 10);
    EXPECT_NEAR(test::tone_at(sound, 2.5, 5.5), 880, 10);
    // Each codec's own padding where the pieces meet: measured up to 50 ms.
    EXPECT_NEAR(test::change_at(sound), 2.0, 0.06);
  }
}

}  // namespace
}  // namespace srl
