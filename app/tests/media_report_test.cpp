// Reading the encoder's stream report: numbers, rates, sizes, rotation, duration and sound.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "probe.hpp"

namespace srl {
namespace {

// Feeds hand-written encoder reports to the parsing functions and checks what comes out, without
// starting an encoder. Three tables call the number, duration and rate readers directly. The
// ClipReport tests wrap a stream line with report(), often through video_line(), and pass the text
// to clip_from_report, which gives either a filled record or this one sentence. The sentence is
// compared word for word, so a change to its wording has to be made here as well. Rows run under
// SCOPED_TRACE, so a failure names the input that caused it.
constexpr const char* kUnreadable = "Couldn't read that video. Is it a normal MP4 or MOV file?";

// Puts the Duration line ahead of the stream line, with extra after it. stream_line gets its line
// end here, while extra must bring its own. The path is printed in the header, so callers with
// another path give the same one here and to clip_from_report.
std::string report(const std::string& stream_line, const std::string& duration = "00:00:10.00",
                   const std::string& extra = "", const std::string& path = "/v/clip.mp4") {
  return "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from '" + path +
         "':\n"
         "  Metadata:\n"
         "    major_brand     : isom\n"
         "  Duration: " +
         duration + ", start: 0.000000, bitrate: 111 kb/s\n" + stream_line + "\n" + extra +
         "At least one output file must be specified\n";
}

// The codec tag holds 0x31637661, which looks like a size with sides 0 and 31637661. Tests built
// on this line therefore also show that the reader passes over it and takes the size in tail.
std::string video_line(const std::string& tail) {
  return "  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(progressive), " + tail;
}

// The whole text has to be a number: one sign at most, digits on at least one side of the point,
// and digits after an e. White space, hex, inf and nan give no value. Numbers too large or too
// small for a double still count as read: 1e400 becomes infinity and 1e-400 becomes 0.
TEST(ParseFloat, AcceptsWholeDecimalTextsOnly) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  const Case cases[] = {
      {"29.97", 29.97},
      {"10", 10.0},
      {"+1.5", 1.5},
      {"-2", -2.0},
      {"1.", 1.0},
      {".5", 0.5},
      {"1e3", 1000.0},
      {"2.5E-1", 0.25},
      {"00", 0.0},
      {"1e400", INFINITY},
      {"1e-400", 0.0},
      {"", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {".", std::nullopt},
      {"+", std::nullopt},
      {"0x10", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"N/A", std::nullopt},
      {"1,5", std::nullopt},
      {"--1", std::nullopt},
      {"1.2.3", std::nullopt},
      {"\t2", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse_float(c.text);
    // Must stop the test on a mismatch: when a value comes back for a row that expects none, the
    // comparison below would dereference an empty optional.
    ASSERT_EQ(v.has_value(), c.value.has_value());
    if (v) {
      // Exact on purpose: parsing 29.97 has to give the same double as the literal in the table,
      // and infinity compares equal to itself.
      EXPECT_EQ(*v, *c.value);
    }
  }
}

// The value is hours * 3600 + minutes * 60 + seconds, so 1:02:03.5 is 3600 + 120 + 3.5 = 3723.5.
// An unreadable first marker settles the result: a good Duration further down is not tried.
TEST(ParseDuration, ReadsHoursMinutesSecondsOfTheFirstMarker) {
  struct Case {
    const char* report;
    std::optional<double> seconds;
  };
  // The text after the marker ends at a comma, at the next marker or at the end of the report. It
  // is split at colons and needs three readable pieces: 02:03 has two, and the blank in "00:
  // 01:02" spoils the second one.
  const Case cases[] = {
      {"  Duration: 00:00:10.01, start: 0.0", 10.01},
      {"Duration: 1:02:03.5", 3723.5},
      {"Duration: 02:03, start", std::nullopt},
      {"Duration: 00: 01:02, start", std::nullopt},
      {"Duration: N/A, start: 0.0", std::nullopt},
      {"no marker here", std::nullopt},
      {"Duration:00:00:01.00", std::nullopt},  // the marker ends in a space
      {"Duration: 00:00:01.00:99, x", 1.0},    // pieces after the third are not looked at
      {"Duration:  00:00:02.00  \n", 2.0},     // no comma: all of it, trimmed
      // The second marker bounds the first one's text.
      {"Duration: 00:00:03.00 Duration: 00:00:04.00, x", 3.0},
      {"Duration: N/A\nDuration: 00:00:04.00, x", std::nullopt},
      {"Duration: 00:00:05.00\nDuration: 00:00:04.00, x", 5.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report);
    auto v = parse_duration(c.report);
    ASSERT_EQ(v.has_value(), c.seconds.has_value());
    if (v) {
      EXPECT_DOUBLE_EQ(*v, *c.seconds);
    }
  }
}

// A piece counts when it ends in the unit, whose leading blank is part of the match: "25fps" and a
// lone "fps" fail for want of it. What stands before the unit must be a number, and a trailing k
// multiplies it by 1000, so 1.5k is 1500.
TEST(ParseRateToken, TakesTheFirstReadablePieceWithTheUnit) {
  struct Case {
    const char* line;
    const char* unit;
    std::optional<double> rate;
  };
  // In "Video: h264,25 fps" no ", " separates the codec from the rate, so the text before the unit
  // is "Video: h264,25", which is no number.
  const Case cases[] = {
      {"Video: h264, 1920x1080, 29.97 fps, 29.97 tbr, 90k tbn", " fps", 29.97},
      {"Video: h264, 1920x1080, 29.97 fps, 30 tbr, 90k tbn", " tbr", 30.0},
      {"Video: h264, 1920x1080, 25 tbr, 90k tbn", " fps", std::nullopt},
      {"Video: h264, 1920x1080, 1k tbr", " tbr", 1000.0},
      {"Video: h264, 1920x1080, 1.5k fps", " fps", 1500.0},
      {"Video: h264, k fps, 24 fps", " fps", 24.0},  // an unreadable piece is passed over
      {"Video: h264, abc fps, 24 fps", " fps", 24.0},
      {"Video: h264,   23.976 fps  , x", " fps", 23.976},  // pieces are trimmed
      {"Video: h264,25 fps", " fps", std::nullopt},        // only ", " cuts
      {"Video: h264, fps", " fps", std::nullopt},
      {"Video: h264, 25fps", " fps", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto v = parse_rate_token(c.line, c.unit);
    ASSERT_EQ(v.has_value(), c.rate.has_value());
    if (v) {
      EXPECT_DOUBLE_EQ(*v, *c.rate);
    }
  }
}

// The fps piece goes first, and tbr is asked only when there is none. A rate outside 0 to 1000,
// both ends excluded, gives 25/1, as does a missing one. Other rates snap to a near whole or NTSC
// rate, or else keep three decimals over 1000.
TEST(ClipReport, RateBecomesAFraction) {
  struct Case {
    const char* rates;  // the rate pieces of the stream line
    std::uint32_t num, den;
  };
  // Fractions are not reduced: 12.5 stays 12500/1000. The range is tested on the rate as read,
  // before it snaps, which is why 999.99 may become 1000/1 while 1k falls back to 25/1. For 29.975
  // the distance to 30000/1001 (about 29.970) is 0.005, inside the 0.01 allowed.
  const Case cases[] = {
      {"29.97 fps, 29.97 tbr, 30k tbn", 30000, 1001},
      {"23.98 fps, 23.98 tbr", 24000, 1001},
      {"24 fps, 24 tbr", 24, 1},
      {"12.5 fps, 12.5 tbr", 12500, 1000},
      {"59.94 fps, 59.94 tbr", 60000, 1001},
      {"119.88 fps, 119.88 tbr", 120000, 1001},
      {"29.975 fps", 30000, 1001},  // within 0.01 of 30000/1001
      {"30.005 fps", 30, 1},        // within 0.01 of 30
      {"14.985 fps", 14985, 1000},  // three decimals kept
      {"0.5 fps", 500, 1000},
      {"999.99 fps", 1000, 1},     // in range, snaps to the whole number
      {"90k tbn, 25 tbr", 25, 1},  // no fps piece: tbr
      {"0 fps, 30 tbr", 25, 1},    // the fps piece is taken and out of range
      {"1k tbr", 25, 1},           // 1000 is not below 1000
      {"-5 fps, 30 tbr", 25, 1},
      {"90k tbn", 25, 1},  // no rate at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rates);
    auto shot = clip_from_report("/v/clip.mp4", report(video_line(std::string("1920x1080, ") + c.rates)));
    ASSERT_TRUE(shot) << shot.error();
    EXPECT_EQ(shot->fpsNum, c.num);
    EXPECT_EQ(shot->fpsDen, c.den);
  }
}

TEST(ClipReport, SizeIsTheFirstTokenWithBothSidesAtLeast16) {
  struct Case {
    const char* line;
    std::uint32_t width, height;  // 0 when unreadable
  };
  // Brackets around a size are ignored and a plus sign is accepted, but a minus sign, a capital X
  // or a third side spoils the token. Each side must fit 32 bits: 4294967295 passes, while
  // 4294967296 makes the reader move on to 640x480. With 15x600 and 600x15 one side is below 16
  // both times, so nothing is left.
  const Case cases[] = {
      {"Video: h264 (avc1 / 0x31637661), 1920x1080 [SAR 1:1 DAR 16:9], 25 fps", 1920, 1080},
      {"Video: rawvideo, 8x8, 640x480, 25 fps", 640, 480},
      {"Video: rawvideo (0x00000000), 16x16, 25 fps", 16, 16},
      {"Video: rawvideo, 15x600, 600x15, 25 fps", 0, 0},
      {"Video: rawvideo, (320x240), 25 fps", 320, 240},
      {"Video: rawvideo, [320x240], 25 fps", 320, 240},
      {"Video: rawvideo, +32x+48, 25 fps", 32, 48},
      {"Video: rawvideo, 32x48x2, 25 fps", 0, 0},
      {"Video: rawvideo, 4294967295x4294967295, 25 fps", 4294967295u, 4294967295u},
      {"Video: rawvideo, 4294967296x480, 640x480, 25 fps", 640, 480},
      {"Video: rawvideo, -640x480, 25 fps", 0, 0},
      {"Video: rawvideo, 640X480, 25 fps", 0, 0},
      {"Video: rawvideo, 25 fps", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto shot = clip_from_report("/v/clip.mp4", report(std::string("  Stream #0:0: ") + c.line));
    // Zero can mark the failing rows because a size that is accepted has sides of at least 16.
    if (c.width == 0) {
      ASSERT_FALSE(shot);
      EXPECT_EQ(shot.error(), kUnreadable);
      continue;
    }
    ASSERT_TRUE(shot) << shot.error();
    EXPECT_EQ(shot->width, c.width);
    EXPECT_EQ(shot->height, c.height);
  }
}

// The rotation stands on lines after the stream line, so it travels in report()'s extra argument.
// Quarter turns in either direction exchange the sides, 1920x1080 becoming 1080x1920; a half turn
// or no mention leaves them alone.
TEST(ClipReport, QuarterTurnsSwapWidthAndHeight) {
  struct Case {
    const char* mention;
    bool swapped;
  };
  const Case cases[] = {
      {"    Side data:\n      displaymatrix: rotation of 90.00 degrees\n", true},
      {"    Side data:\n      displaymatrix: rotation of -90.00 degrees\n", true},
      {"    Side data:\n      displaymatrix: rotation of 270.00 degrees\n", true},
      {"    Side data:\n      displaymatrix: rotation of 180.00 degrees\n", false},
      {"    Side data:\n      displaymatrix: rotation of -180.00 degrees\n", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mention);
    auto shot =
        clip_from_report("/v/clip.mp4", report(video_line("1920x1080, 25 fps"), "00:00:01.00", c.mention));
    ASSERT_TRUE(shot) << shot.error();
    EXPECT_EQ(shot->width, c.swapped ? 1080u : 1920u);
    EXPECT_EQ(shot->height, c.swapped ? 1920u : 1080u);
  }
}

TEST(ClipReport, UnusableReports) {
  // The cover picture has a readable 600x600, so its refusal hangs on the "attached pic" mark and
  // not on the size. A missing duration is fatal, unlike a missing rate, which falls back to 25/1.
  const std::string cases[] = {
      // Only a cover picture.
      report("  Stream #0:1: Video: mjpeg (Baseline), yuvj420p, 600x600, 90k tbn (attached pic)"),
      // Sound only.
      report("  Stream #0:0: Audio: mp3, 44100 Hz, stereo, fltp, 128 kb/s"),
      // No duration that reads.
      report(video_line("1920x1080, 25 fps"), "N/A"),
      "  Stream #0:0: Video: h264, 1920x1080, 25 fps\n",
      "",
      "garbage \xff\xfe without a stream",
  };
  for (const auto& r : cases) {
    SCOPED_TRACE(r);
    auto shot = clip_from_report("/v/clip.mp4", r);
    ASSERT_FALSE(shot);
    EXPECT_EQ(shot.error(), kUnreadable);
  }
}

// The stream is chosen before its size is read, so a bad size in the chosen line fails the whole
// report.
TEST(ClipReport, OnlyTheFirstVideoLineThatIsNoCoverPictureCounts) {
  std::string r = report(
      "  Stream #0:0: Video: mjpeg, yuvj420p, 600x600, 90k tbn (attached pic)\n"
      "  Stream #0:1: Video: h264, yuv420p, 8x8, 30 fps\n"
      "  Stream #0:2: Video: h264, yuv420p, 1280x720, 30 fps",
      "00:00:10.00", "", "/v/clip.mkv");
  // The first usable video line has no size of 16 or more: a later stream doesn't stand in.
  auto shot = clip_from_report("/v/clip.mkv", r);
  ASSERT_FALSE(shot);
  EXPECT_EQ(shot.error(), kUnreadable);

  // With CRLF line ends the carriage return stays behind "(attached pic)" and "50 fps". The cover
  // must still be recognised and the rate still read; 50 rather than 30 shows that the second
  // stream was used.
  r = report(
      "  Stream #0:0: Video: mjpeg, yuvj420p, 600x600, 90k tbn (attached pic)\r\n"
      "  Stream #0:1: Video: h264, yuv420p, 1280x720, 50 fps\r\n"
      "  Stream #0:2: Video: h264, yuv420p, 640x480, 30 fps\r",
      "00:00:10.00", "", "/v/clip.mkv");
  shot = clip_from_report("/v/clip.mkv", r);
  ASSERT_TRUE(shot) << shot.error();
  EXPECT_EQ(shot->width, 1280u);
  EXPECT_EQ(shot->fpsNum, 50u);
}

TEST(ClipReport, BuildsTheWholeVideoShot) {
  std::string r = report(
      "  Stream #0:0[0x1](und): Video: h264 (avc1 / 0x31637661), yuv420p, 1920x1080, 29.97 fps, 29.97 tbr",
      "00:00:10.01", "  Stream #0:1[0x2](und): Audio: aac (LC), 48000 Hz, stereo\n",
      "/media/in/My Clip.v2.MOV");
  auto shot = clip_from_report("/media/in/My Clip.v2.MOV", r);
  ASSERT_TRUE(shot) << shot.error();
  // Compared as a whole at the end, so a field left unset here is expected to keep its default in
  // the parsed record too.
  SequenceInfo want;
  want.dir = "/media/in";
  want.prefix = "My Clip.v2";
  want.pad = 0;
  want.ext = "MOV";
  want.start = 1;
  want.end = 1;
  // 10.01 s * 30000 / 1001 = 300 frames.
  want.count = 300;
  want.missing = 0;
  want.width = 1920;
  want.height = 1080;
  want.firstFrame = "/media/in/My Clip.v2.MOV";
  want.defaultOutput = shot->defaultOutput;  // checked below: the output-name rule is not this file's
  want.otherSequences = 0;
  want.sizeMismatch = false;
  want.mode = "video";
  want.files = {"/media/in/My Clip.v2.MOV"};
  want.hold = 3.0;
  want.fpsNum = 30000;
  want.fpsDen = 1001;
  want.duration = 10.01;
  want.hasAudio = true;
  EXPECT_EQ(*shot, want);
  EXPECT_EQ(shot->defaultOutput.rfind("/media/in/", 0), 0u) << shot->defaultOutput;
}

// The count is duration times rate, rounded, then held between 1 and the largest 64-bit value. An
// hour at 30 fps is 3600 * 30 = 108000.
TEST(ClipReport, FrameCountRoundsHalvesUpAndIsAtLeastOne) {
  struct Case {
    const char* rate;
    const char* duration;
    std::uint64_t count;
  };
  // The 1e300 hours overflow the integer by far. Converting such a double directly is undefined in
  // C++, so the cap has to apply before the conversion.
  const Case cases[] = {
      {"25 fps", "00:00:00.02", 1},   // 0.5 rounds up
      {"25 fps", "00:00:00.00", 1},   // never 0
      {"25 fps", "00:00:00.06", 2},   // 1.5 rounds up
      {"25 fps", "-01:00:00.00", 1},  // negative: never below 1
      {"30 fps", "00:00:-5.00", 1},
      {"30 fps", "01:00:00.00", 108000},
      {"25 fps", "1e300:00:00", std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.rate) + " " + c.duration);
    auto shot = clip_from_report(
        "/v/c.mp4", report(video_line(std::string("64x64, ") + c.rate), c.duration, "", "/v/c.mp4"));
    ASSERT_TRUE(shot) << shot.error();
    EXPECT_EQ(shot->count, c.count);
  }
}

// The extension is what follows the last dot, unless that dot starts the name: .mp4 is all prefix.
// Slashes next to the name are dropped, those inside the folder part stay, and a bare name has an
// empty folder.
TEST(ClipReport, NamesFromThePath) {
  struct Case {
    const char* path;
    const char* dir;
    const char* prefix;
    const char* ext;
  };
  // The literals with odd bytes are written in pieces because a hex escape takes in all hex digits
  // that follow: \xff directly before c would be read as one longer escape.
  const Case cases[] = {
      {"/a/b/clip.mp4", "/a/b", "clip", "mp4"},
      {"clip.mp4", "", "clip", "mp4"},
      {"/clip.webm", "/", "clip", "webm"},
      {"/a//b//clip.tar.mkv", "/a//b", "clip.tar", "mkv"},
      {"/a/.mp4", "/a", ".mp4", ""},
      {"/a/clip.", "/a", "clip", ""},
      {"/a/it's \"x\".mov", "/a", "it's \"x\"", "mov"},
      {"/a/b\xff"
       "c.mp4",
       "/a",
       "b\xEF\xBF\xBD"
       "c",
       "mp4"},
      {"/a/clip.mp4/", "/a", "clip", "mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The path goes in with its raw bytes while the report is converted first; the prefix must
    // still show U+FFFD for the byte FF. The view points into a temporary string, which lives
    // until this whole statement ends.
    auto shot = clip_from_report(
        c.path, lossy_text(std::string_view(report(video_line("64x64, 25 fps"), "00:00:10.00", "", c.path))));
    ASSERT_TRUE(shot) << shot.error();
    EXPECT_EQ(shot->dir, c.dir);
    EXPECT_EQ(shot->prefix, c.prefix);
    EXPECT_EQ(shot->ext, c.ext);
  }
}

// The white space outside ASCII takes two or three bytes, so trimming has to go by characters.
// Blanks inside the text stay, and a text of blanks becomes empty.
TEST(TrimText, TrimsUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_text(" \t a b \r\n"), "a b");
  EXPECT_EQ(trim_text("\xC2\xA0x\xE3\x80\x80"), "x");  // no-break space, ideographic space
  EXPECT_EQ(trim_text("\xC3\xA9"), "\xC3\xA9");        // é is no white space
  EXPECT_EQ(trim_text("   "), "");
}

}  // namespace
}  // namespace srl
