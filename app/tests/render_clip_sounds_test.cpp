// Real renders of clips whose own sound changes format partway, as recordings joined end to end have it:
// the video whole, its sound as long as the picture and changing tone where the clip's does; and what a
// render of clips with sound costs.
#include <sstream>
#include <string>
#include <vector>

#include "commands.hpp"
#include "probe.hpp"
#include "real_renders.hpp"

namespace srl {
namespace {

using test::ffmpeg;

std::string out(const fs::path& p) { return test::shell_quote(p.string()); }

// How a joined clip is made: each piece a test picture with a tone, 440 Hz for two seconds, then 880 Hz
// for three, each piece's sound in its own rate and channels.
struct Joined {
  const char* what;
  const char* codec;  // the sound's encoder
  const char* ext;
  const char* join;   // "bytes": the files one after the other; "list": the encoder's concat list, copied
  const char* first;  // sample rate and channels of each piece's sound
  const char* second;
  const char* rate;  // of the picture, and the project's
  std::uint32_t num, den;
};

fs::path joined_clip(const fs::path& work, const Joined& c) {
  auto piece = [&](const std::string& format, int hz, int seconds, const fs::path& f) {
    const std::string sr = format.substr(0, format.find(':')), ch = format.substr(format.find(':') + 1);
    return ffmpeg("-f lavfi -i testsrc2=s=64x36:r=" + std::string(c.rate) + ":d=" + std::to_string(seconds) +
                  " -f lavfi -i sine=frequency=" + std::to_string(hz) + ":sample_rate=" + sr +
                  ":duration=" + std::to_string(seconds) + " -ac " + ch +
                  " -c:v libx264 -preset ultrafast -pix_fmt yuv420p " + c.codec + " " +
                  (std::string(c.join) == "bytes" && hz == 880 ? "-output_ts_offset 2 " : "") + out(f));
  };
  const fs::path a = work / (std::string("a.") + c.ext), b = work / (std::string("b.") + c.ext),
                 joined = work / (std::string("joined.") + c.ext);
  EXPECT_TRUE(piece(c.first, 440, 2, a));
  EXPECT_TRUE(piece(c.second, 880, 3, b));
  if (std::string(c.join) == "bytes") {
    test::write_bytes(joined, test::read_bytes(a) + test::read_bytes(b));
  } else {
    test::write_bytes(work / "list.txt", "file " + out(a) + "\nfile " + out(b) + "\n");
    EXPECT_TRUE(ffmpeg("-f concat -safe 0 -i " + out(work / "list.txt") + " -c copy " + out(joined)));
  }
  return joined;
}

// A clip whose sound changes rate or channels partway, between a picture sequence and a clip of steady
// 300 Hz sound: the video is whole, the sound as long as the picture, silent under the pictures, and each
// clip's tone where it is in the clip, changing where the clip's own sound does.
TEST(ClipSounds, AClipWhoseSoundChangesFormatPartwayRendersWholeAndInStep) {
  const Joined cases[] = {
      {"MPEG-TS, AAC 44.1 kHz mono then 48 kHz stereo", "-c:a aac", "ts", "bytes", "44100:1", "48000:2", "25",
       25, 1},
      {"Matroska, MP3 44.1 kHz mono then 48 kHz stereo", "-c:a libmp3lame", "mkv", "list", "44100:1",
       "48000:2", "24", 24, 1},
      {"MP4, MP3 mono then stereo", "-c:a libmp3lame", "mp4", "list", "44100:1", "44100:2", "30000/1001",
       30000, 1001},
      {"MPEG-TS, MP2 48 kHz stereo then 32 kHz mono", "-c:a mp2", "ts", "bytes", "48000:2", "32000:1",
       "30000/1001", 30000, 1001},
      {"MPEG-TS, AAC 48 kHz stereo then 22.05 kHz mono, at 60 fps", "-c:a aac", "ts", "bytes", "48000:2",
       "22050:1", "60", 60, 1},
      {"Matroska, MP3 stereo then mono, at 1 fps", "-c:a libmp3lame", "mkv", "list", "44100:2", "44100:1",
       "1", 1, 1},
  };
  test::TempDir work;
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = work / std::to_string(k++);
    fs::create_directories(dir);
    const fs::path joined = joined_clip(dir, c);
    const fs::path steady = dir / "steady.mp4";
    ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc2=s=64x36:r=" + std::string(c.rate) +
                       ":d=2 -f lavfi -i sine=frequency=300:sample_rate=48000:duration=2 -c:v libx264 "
                       "-preset ultrafast -pix_fmt yuv420p -c:a aac " +
                       out(steady)));
    ASSERT_TRUE(test::make_frames(dir / "frames", "f", "png", 12));
    std::vector<SequenceInfo> cells;
    std::vector<std::string> skipped;
    probe_clip(cells, skipped, joined);
    ASSERT_EQ(cells.size(), 1u) << (skipped.empty() ? "" : skipped[0]);
    cells.push_back(test::sequence_cell(dir / "frames", "f", "png", 1, 12));
    probe_clip(cells, skipped, steady);
    ASSERT_EQ(cells.size(), 3u);
    const double r = static_cast<double>(c.num) / c.den;
    RenderOptions o;
    o.fpsNum = c.num;
    o.fpsDen = c.den;
    const double clip_end = static_cast<double>(cell_frames(o, cells[0])) / r;
    const double steady_from = clip_end + 12 / r;

    std::vector<std::string> stages;
    const test::Outcome got = test::render_for_real(dir, cells, c.num, c.den, test::kRenderHeight, "",
                                                    [&](const std::string& name, const Json& payload) {
                                                      if (name == "render-stage" && payload.is_string())
                                                        stages.push_back(payload.get<std::string>());
                                                    });
    ASSERT_EQ(got.event, "render-done") << got.text;
    EXPECT_THAT(stages, ::testing::Contains("Bringing the sound of the clip \"joined." + std::string(c.ext) +
                                            "\" to one format…"));
    const test::Streams s = test::probe_streams(got.output);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.frames, got.planned);
    EXPECT_NEAR(s.audio_seconds, s.video_seconds, 2 * test::kAacFrameSeconds);
    const auto sound = test::mono_sound(got.output);
    EXPECT_NEAR(static_cast<double>(sound.size()) / 48000, s.video_seconds, 2 * test::kAacFrameSeconds);
    EXPECT_NEAR(test::tone_at(sound, 0.5, 1.5), 440, 10);
    EXPECT_NEAR(test::tone_at(sound, 2.5, clip_end - 0.3), 880, 10);
    EXPECT_NEAR(test::tone_at(sound, clip_end + 0.05, steady_from - 0.05), 0, 1);
    EXPECT_NEAR(test::tone_at(sound, steady_from + 0.2, steady_from + 1.8), 300, 10);
    // Where the clip's own sound changes as players play it through, within a frame.
    const double own = test::change_at(test::mono_sound(joined), 1.0);
    ASSERT_GT(own, 1.9);
    // Within a frame, and no closer than the measure's own steps and window can tell (measured: up to 20 ms
    // apart, from the codecs' own padding where the pieces meet).
    EXPECT_NEAR(test::change_at(sound, 1.0), own, std::max(1 / r, 0.025));
  }
}

// Two clips whose sound changes, back to back at 23.976 fps: both are brought to one format, whichever run
// finds each, and the video is whole.
TEST(ClipSounds, TwoClipsWhoseSoundChangesRenderWhole) {
  const Joined cases[] = {
      {"MPEG-TS, AAC", "-c:a aac", "ts", "bytes", "44100:1", "48000:2", "24000/1001", 24000, 1001},
      {"Matroska, MP3", "-c:a libmp3lame", "mkv", "list", "48000:2", "44100:1", "24000/1001", 24000, 1001},
  };
  test::TempDir work;
  std::vector<SequenceInfo> cells;
  std::vector<std::string> skipped;
  int k = 0;
  for (const auto& c : cases) {
    const fs::path dir = work / std::to_string(k++);
    fs::create_directories(dir);
    probe_clip(cells, skipped, joined_clip(dir, c));
  }
  ASSERT_EQ(cells.size(), 2u);
  std::vector<std::string> stages;
  const test::Outcome got = test::render_for_real(work.path(), cells, 24000, 1001, test::kRenderHeight, "",
                                                  [&](const std::string& name, const Json& payload) {
                                                    if (name == "render-stage" && payload.is_string())
                                                      stages.push_back(payload.get<std::string>());
                                                  });
  ASSERT_EQ(got.event, "render-done") << got.text;
  EXPECT_THAT(stages, ::testing::Contains("Bringing the sound of the clip \"joined.ts\" to one format…"));
  EXPECT_THAT(stages, ::testing::Contains("Bringing the sound of the clip \"joined.mkv\" to one format…"));
  const test::Streams s = test::probe_streams(got.output);
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(s.frames, got.planned);
  EXPECT_NEAR(s.audio_seconds, s.video_seconds, 2 * test::kAacFrameSeconds);
  const auto sound = test::mono_sound(got.output);
  RenderOptions o;
  o.fpsNum = 24000;
  o.fpsDen = 1001;
  const double second = static_cast<double>(cell_frames(o, cells[0])) / (24000.0 / 1001);
  EXPECT_NEAR(test::tone_at(sound, 0.5, 1.5), 440, 10);
  EXPECT_NEAR(test::tone_at(sound, second + 0.5, second + 1.5), 440, 10);
  EXPECT_NEAR(test::tone_at(sound, second + 2.5, second + 4.5), 880, 10);
}

// A cancellation while a clip's sound is brought to one format, or as the encode is made once more, ends
// the render as cancelled, leaving neither a video nor the render folder.
TEST(ClipSounds, ACancellationWhileTheSoundIsMadeSteadyEndsTheRender) {
  const char* triggers[] = {"Bringing the sound of the clip \"joined.ts\" to one format…",
                            "Making the video…"};
  test::TempDir work;
  std::vector<SequenceInfo> cells;
  std::vector<std::string> skipped;
  probe_clip(cells, skipped,
             joined_clip(work.path(), {"", "-c:a aac", "ts", "bytes", "44100:1", "48000:2", "25", 25, 1}));
  ASSERT_EQ(cells.size(), 1u);
  for (const char* trigger : triggers) {
    SCOPED_TRACE(trigger);
    test::RecordingApp app;
    const fs::path folder = work / "render";
    fs::create_directories(folder);
    RenderOptions o;
    o.cells = cells;
    o.fpsNum = 25;
    o.fpsDen = 1;
    o.crf = 30;
    o.outWidth = 160;
    o.outHeight = 90;
    o.output = (work / "out.mp4").string();
    int seen = 0;
    // The second "Making the video…" is the encode made once more.
    const int at = std::string(trigger) == "Making the video…" ? 2 : 1;
    app.on_event = [&](const std::string& name, const Json& payload) {
      if (name == "render-stage" && payload == trigger && ++seen == at) cancel_render(app.state());
    };
    test::admit(app.state());
    run_render(RenderJob{&app, folder, o, o.output + ".partial", o.output});
    const auto finals = app.final_events();
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_EQ(finals.back().name, "render-cancelled");
    EXPECT_EQ(seen, at);
    EXPECT_FALSE(fs::exists(o.output));
    EXPECT_FALSE(fs::exists(o.output + ".partial"));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(app.state().cancel_requested.load());
  }
}

// Clips with steady sound cost one encoder run; a clip whose sound changes costs a decode of that sound and
// one encode more.
TEST(ClipSoundCost, OnlyAClipWhoseSoundChangesCostsMore) {
  test::TempDir work;
  const fs::path steady = work / "steady.mp4", other = work / "other.mkv";
  ASSERT_TRUE(
      ffmpeg("-f lavfi -i testsrc2=s=64x36:r=25:d=2 -f lavfi -i sine=frequency=300:sample_rate=44100:"
             "duration=2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac " +
             out(steady)));
  ASSERT_TRUE(
      ffmpeg("-f lavfi -i testsrc2=s=64x36:r=25:d=2 -f lavfi -i sine=frequency=500:sample_rate=48000:"
             "duration=2 -ac 1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a libmp3lame " +
             out(other)));
  std::vector<SequenceInfo> cells;
  std::vector<std::string> skipped;
  probe_clip(cells, skipped, steady);
  probe_clip(cells, skipped, other);
  ASSERT_EQ(cells.size(), 2u);
  const test::Counted clean = test::counted_render(work.path(), cells, 25);
  EXPECT_EQ(clean.final["event"], "render-done") << clean.final.dump();
  EXPECT_EQ(clean.runs, 1u);

  const fs::path dir = work / "joined";
  fs::create_directories(dir);
  probe_clip(cells, skipped,
             joined_clip(dir, {"", "-c:a aac", "ts", "bytes", "44100:1", "48000:2", "25", 25, 1}));
  ASSERT_EQ(cells.size(), 3u);
  const test::Counted changing = test::counted_render(work.path(), cells, 25);
  EXPECT_EQ(changing.final["event"], "render-done") << changing.final.dump();
  EXPECT_EQ(changing.runs, 3u);
}

// A sound that can't be decoded to one format ends the render with a text that names the clip, not the
// program.
TEST(ClipSoundCost, ASoundThatCantBeMadeSteadyNamesTheClip) {
  test::TempDir work;
  const fs::path dir = work / "clips";
  fs::create_directories(dir);
  std::vector<SequenceInfo> cells;
  std::vector<std::string> skipped;
  probe_clip(cells, skipped,
             joined_clip(dir, {"", "-c:a aac", "ts", "bytes", "44100:1", "48000:2", "25", 25, 1}));
  ASSERT_EQ(cells.size(), 1u);
  const test::Counted c = test::counted_render(
      work.path(), cells, 25, "\ncase \"$*\" in *\"-f nut\"*) echo 'Invalid data' >&2; exit 1;; esac");
  EXPECT_EQ(c.final["event"], "render-error") << c.final.dump();
  EXPECT_THAT(c.final["payload"].get<std::string>(),
              ::testing::StartsWith("Couldn't use the clip \"joined.ts\" in the folder \"" + dir.string() +
                                    "\": its sound changes format partway"));
  EXPECT_THAT(c.final["payload"].get<std::string>(), ::testing::HasSubstr("Invalid data"));
  EXPECT_EQ(c.runs, 2u);
  EXPECT_FALSE(fs::exists(work / "out.mp4"));
}

}  // namespace
}  // namespace srl
