// Frame counts of shots at the project rate.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "render.hpp"
#include "render_plan.hpp"

namespace srl {
namespace {

// The largest count, which results too big for 64 bits are expected to settle at.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Leaves count and missing at their defaults, as the length is expected to come from start and end
// alone.
SequenceInfo sequence(std::uint64_t start, std::uint64_t end, std::string mode = "sequence") {
  SequenceInfo s;
  s.mode = std::move(mode);
  s.start = start;
  s.end = end;
  return s;
}

// The rate here is the clip's own. A zero in either part makes it unusable, and the project rate
// is expected in its place.
SequenceInfo clip(double duration, std::uint32_t num, std::uint32_t den) {
  SequenceInfo s;
  s.mode = "video";
  s.duration = duration;
  s.fpsNum = num;
  s.fpsDen = den;
  s.start = 1;
  s.end = 1;
  return s;
}

SequenceInfo slideshow(std::uint64_t count, double hold) {
  SequenceInfo s;
  s.mode = "slideshow";
  s.count = count;
  s.hold = hold;
  s.start = 1;
  s.end = count;
  return s;
}

// fps_num and fps_den are the project's rate, as opposed to the shot's own; frames is the expected
// count.
struct Case {
  const char* what;
  SequenceInfo shot;
  std::uint32_t fps_num;
  std::uint32_t fps_den;
  bool retime;
  std::uint64_t frames;
};

TEST(FrameCounts, ShotsAtTheProjectRate) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Sequences count end - start + 1: 5..4 gives 0, raised to 1, and 5..3 wraps around to the
  // maximum. Slideshows multiply pictures, hold and rate: 3 x 3.0 x 30000/1001 is 269.73, so 270.
  // Clips multiply duration and rate: 2.0 x 30000/1001 is 59.94, so 60.
  const Case cases[] = {
      {"sequence 1..100", sequence(1, 100), 24, 1, false, 100},
      {"sequence with gaps counts the range",
       [] {
         // 60 pictures are present and 40 missing, yet all 100 places of the range take a frame.
         auto s = sequence(1, 100);
         s.missing = 40;
         s.count = 60;
         return s;
       }(),
       24, 1, false, 100},
      {"sequence 7..7", sequence(7, 7), 24, 1, false, 1},
      {"sequence end one below start", sequence(5, 4), 24, 1, false, 1},
      {"sequence end further below wraps", sequence(5, 3), 24, 1, false, kMax},
      {"sequence count ignores the rate", sequence(10, 19), 30000, 1001, false, 10},
      {"Video in capitals is a sequence",
       [] {
         // Modes are compared exactly, so the duration and rate set by clip() are ignored here and
         // 3..9 gives 7.
         auto s = clip(10.0, 25, 1);
         s.mode = "Video";
         s.start = 3;
         s.end = 9;
         return s;
       }(),
       24, 1, false, 7},
      {"slideshow 3 x 3.0 s at 24", slideshow(3, 3.0), 24, 1, false, 216},
      {"slideshow 3 x 3.0 s at 29.97", slideshow(3, 3.0), 30000, 1001, false, 270},
      {"slideshow hold 0", slideshow(3, 0.0), 24, 1, false, 1},
      {"slideshow negative hold", slideshow(3, -2.0), 24, 1, false, 1},
      {"slideshow hold not a number", slideshow(3, nan), 24, 1, false, 1},
      {"slideshow hold 1e300", slideshow(3, 1e300), 24, 1, false, kMax},
      {"slideshow of no pictures", slideshow(0, 3.0), 24, 1, false, 1},
      {"clip own rate kept", clip(10.0, 25, 1), 24, 1, false, 250},
      {"clip retimed", clip(10.0, 25, 1), 24, 1, true, 240},
      {"clip own numerator 0", clip(10.0, 0, 1), 24, 1, false, 240},
      {"clip own denominator 0", clip(10.0, 25, 0), 24, 1, false, 240},
      {"clip 0/0 retimed", clip(10.0, 0, 0), 24, 1, true, 240},
      {"clip 1.25 s at 2/1 rounds half up", clip(1.25, 0, 0), 2, 1, false, 3},
      {"clip 1.75 s at 2/1 rounds half up", clip(1.75, 0, 0), 2, 1, false, 4},
      {"clip 1.2 s at 2/1 rounds down", clip(1.2, 0, 0), 2, 1, false, 2},
      {"clip at 30000/1001 own rate", clip(2.0, 30000, 1001), 24, 1, false, 60},
      {"clip duration 0", clip(0.0, 25, 1), 24, 1, false, 1},
      {"clip negative duration", clip(-5.0, 25, 1), 24, 1, false, 1},
      {"clip duration not a number", clip(nan, 25, 1), 24, 1, false, 1},
      {"clip duration infinite", clip(inf, 25, 1), 24, 1, false, kMax},
      {"clip 0.49999999999999994 frames", clip(0.49999999999999994, 1, 1), 24, 1, false, 1},
      {"clip 2.5 frames is 3, not 2", clip(2.5, 1, 1), 24, 1, false, 3},
      {"clip 3.5 frames is 4", clip(3.5, 1, 1), 24, 1, false, 4},
  };
  for (const auto& c : cases) {
    // The cells stay empty because the shot is handed to cell_frames() directly.
    RenderOptions o;
    o.fpsNum = c.fps_num;
    o.fpsDen = c.fps_den;
    o.retime = c.retime;
    EXPECT_EQ(cell_frames(o, c.shot), c.frames) << c.what;
  }
}

// 2.5 must become 3, where rounding to even would give 2. Results below 1 are raised to 1, which
// covers -2.5. The last two rows straddle the limit: 2^64 - 2048 is the largest double under 2^64
// and converts exactly, while 2^64 itself no longer fits and gives the maximum.
TEST(FrameCounts, RoundingHalvesAwayFromZero) {
  const struct {
    double x;
    std::uint64_t count;
  } cases[] = {
      {0.49999999999999994, 1},
      {0.5, 1},
      {1.5, 2},
      {2.5, 3},
      {2.4999999999999996, 2},
      {4503599627370495.5, 4503599627370496},
      {-2.5, 1},
      {1.0, 1},
      {18446744073709549568.0, 18446744073709549568ULL},
      {18446744073709551616.0, kMax},
  };
  for (const auto& c : cases) EXPECT_EQ(round_to_count(c.x), c.count) << c.x;
}

TEST(FrameCounts, HugeSequencesComeBackThroughDoublePrecision) {
  RenderOptions o;
  o.fpsNum = 24;
  o.fpsDen = 1;
  // 2^53 + 1 frames are not a double; the nearest one is 2^53.
  EXPECT_EQ(cell_frames(o, sequence(0, 9007199254740992ULL)), 9007199254740992ULL);
  // The range holds 2^64 - 1 frames, whose nearest double is 2^64. That is out of range for the
  // integer, so the count must be capped and not converted.
  EXPECT_EQ(cell_frames(o, sequence(0, kMax - 1)), kMax);
}

}  // namespace
}  // namespace srl
