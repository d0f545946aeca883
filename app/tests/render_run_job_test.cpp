// The render job run in this process with the real encoder: what comes out, the events on the way, the
// render folder's files, bad input, and cancellation at each point where it can arrive.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "commands.hpp"
#include "render.hpp"
#include "render_run.hpp"
#include "render_run_support.hpp"
#include "shots.hpp"
#include "shots_fixtures.hpp"

namespace srl {
namespace {

using test::RecordingApp;
using test::TempDir;

std::string stage_text(const test::RecordedEvent& e) { return e.payload.get<std::string>(); }

struct JobRun {
  TempDir dir;
  RecordingApp app;
  fs::path folder = dir / "render";
  RenderOptions options;

  JobRun() {
    fs::create_directories(folder);
    options.fpsNum = 24;
    options.fpsDen = 1;
    options.crf = 28;
    options.outWidth = 64;
    options.outHeight = 36;
    options.output = (dir / "out.mp4").string();
  }
  fs::path output() const { return options.output; }
  fs::path partial() const { return options.output + ".partial"; }

  void go() {
    test::admit(app.state());
    run_render(RenderJob{&app, folder, options, partial(), output()});
  }

  // One final event, last, with `running` already false; the render folder and any partial file gone.
  test::RecordedEvent last() {
    auto events = app.events();
    EXPECT_EQ(app.final_events().size(), 1u);
    EXPECT_FALSE(events.empty());
    if (events.empty()) return {};
    EXPECT_FALSE(events.back().running);
    EXPECT_FALSE(app.state().running.load());
    EXPECT_FALSE(app.state().child.has_value());
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(fs::exists(partial()));
    return events.back();
  }

  std::vector<std::string> stages() {
    std::vector<std::string> out;
    for (const auto& e : app.events()) {
      if (e.name == "render-stage") out.push_back(stage_text(e));
    }
    return out;
  }
};

fs::path solid_picture(const fs::path& file, const std::string& colour, const std::string& size) {
  fs::create_directories(file.parent_path());
  EXPECT_TRUE(test::ffmpeg("-f lavfi -i color=c=" + colour + ":s=" + size + " -frames:v 1 " +
                           test::shell_quote(file.string())));
  return file;
}

TEST(RenderJob, RendersShotsOfEveryKindIntoOnePlayableVideo) {
  struct Case {
    const char* name;
    std::function<void(JobRun&)> setup;
    std::vector<std::string> stages;
    long frames;
    bool audio;
  };
  const Case cases[] = {
      {"PNG sequence with a gap, slideshow, 25 fps clip with sound kept in a 24 fps project",
       [](JobRun& r) {
         ASSERT_TRUE(test::make_frames(r.dir / "png", "shot_", "png", 6));
         fs::remove(r.dir / "png" / "shot_0003.png");
         r.options.cells.push_back(test::sequence_cell(r.dir / "png", "shot_", "png", 1, 6, 1));
         r.options.cells.push_back(test::slideshow_cell({solid_picture(r.dir / "a.png", "red", "100x50"),
                                                         solid_picture(r.dir / "b.jpg", "blue", "40x80")},
                                                        0.5));
         r.options.cells.push_back(test::clip_cell(r.dir / "clip.mp4", 25, 1.0, true));
         r.options.outWidth = 63;  // made even
         r.options.outHeight = 35;
       },
       {"Preparing picture 1 of 2…", "Preparing picture 2 of 2…", "Making the video…"},
       6 + 24 + 25,
       true},
      {"JPEG sequence with a soundtrack",
       [](JobRun& r) {
         ASSERT_TRUE(test::make_frames(r.dir / "jpg", "f", "jpg", 8));
         ASSERT_TRUE(test::make_tone(r.dir / "tone.wav", 3.0));
         r.options.cells.push_back(test::sequence_cell(r.dir / "jpg", "f", "jpg", 1, 8));
         r.options.audio = (r.dir / "tone.wav").string();
       },
       {"Making the video…"},
       8,
       true},
      // A "%d" in a folder's name is no frame numbering for a picture read on its own. The pictures are
      // made elsewhere and the folder renamed, since the fixture maker reads a "%" as numbering too.
      {"slideshow from a folder named like a number pattern",
       [](JobRun& r) {
         solid_picture(r.dir / "made" / "beach.png", "red", "100x50");
         solid_picture(r.dir / "made" / "dunes.tga", "blue", "40x80");
         fs::rename(r.dir / "made", r.dir / "p %d");
         r.options.cells.push_back(
             test::slideshow_cell({r.dir / "p %d" / "beach.png", r.dir / "p %d" / "dunes.tga"}, 0.5));
       },
       {"Preparing picture 1 of 2…", "Preparing picture 2 of 2…", "Making the video…"},
       24,
       false},
      {"sequence with a gap in a folder named like a number pattern",
       [](JobRun& r) {
         ASSERT_TRUE(test::make_frames(r.dir / "made", "shot_", "png", 6));
         fs::remove(r.dir / "made" / "shot_0003.png");
         fs::rename(r.dir / "made", r.dir / "x %04d gap");
         r.options.cells.push_back(test::sequence_cell(r.dir / "x %04d gap", "shot_", "png", 1, 6, 1));
       },
       {"Making the video…"},
       6,
       false},
      {"silent clip re-timed to the project rate",
       [](JobRun& r) {
         r.options.cells.push_back(test::clip_cell(r.dir / "clip.mp4", 25, 1.0, false));
         r.options.retime = true;
       },
       {"Making the video…"},
       24,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JobRun run;
    c.setup(run);
    run.go();
    auto last = run.last();
    ASSERT_EQ(last.name, "render-done") << last.payload;
    EXPECT_EQ(last.payload, run.options.output);
    EXPECT_EQ(run.stages(), c.stages);

    // Stages first, then progress against the whole video's frame count, then the one final event.
    auto events = run.app.events();
    std::size_t i = 0;
    while (i < events.size() && events[i].name == "render-stage") ++i;
    EXPECT_EQ(i, c.stages.size());
    std::uint64_t previous = 0;
    for (; i + 1 < events.size(); ++i) {
      ASSERT_EQ(events[i].name, "render-progress");
      EXPECT_EQ(events[i].payload["total"], c.frames);
      EXPECT_GE(events[i].payload["frame"].get<std::uint64_t>(), previous);
      previous = events[i].payload["frame"].get<std::uint64_t>();
    }

    auto probed = test::probe_file(run.output());
    ASSERT_TRUE(probed.ok);
    EXPECT_EQ(probed.video_codec, "h264");
    EXPECT_EQ(probed.width, 64);
    EXPECT_EQ(probed.height, 36);
    EXPECT_EQ(probed.frames, c.frames);
    EXPECT_EQ(probed.has_audio, c.audio);
  }
}

TEST(RenderJob, A360RenderComesOutTaggedAsEquirectangularH265) {
  JobRun run;
  ASSERT_TRUE(test::make_frames(run.dir / "pano", "p", "png", 5, "128x64"));
  run.options.cells.push_back(test::sequence_cell(run.dir / "pano", "p", "png", 1, 5));
  run.options.cells.push_back(
      test::slideshow_cell({solid_picture(run.dir / "s.png", "green", "50x50")}, 0.25));
  run.options.outWidth = 64;
  run.options.outHeight = 32;
  run.options.spherical = true;
  run.go();
  auto last = run.last();
  ASSERT_EQ(last.name, "render-done") << last.payload;
  auto probed = test::probe_file(run.output());
  ASSERT_TRUE(probed.ok);
  EXPECT_EQ(probed.video_codec, "hevc");
  EXPECT_EQ(probed.video_tag, "hvc1");
  EXPECT_EQ(probed.projection, "equirectangular");
  EXPECT_EQ(probed.frames, 5 + 6);
  EXPECT_EQ(probed.width, 64);
  EXPECT_EQ(probed.height, 32);
}

// The render folder as the final encoder finds it.
struct FolderSnapshot {
  std::vector<std::string> names;  // relative paths, sorted
  std::string gap_list;
  std::vector<std::string> picture_sizes;  // WxH of each prepared picture, in name order
  std::string corner;                      // "black" or "red": the first prepared picture's top-left pixel
};

FolderSnapshot snapshot(const fs::path& folder) {
  FolderSnapshot s;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    s.names.push_back(e.path().lexically_relative(folder).string());
  }
  std::sort(s.names.begin(), s.names.end());
  for (const auto& name : s.names) {
    fs::path p = folder / name;
    if (name.rfind("gaps", 0) == 0) s.gap_list = test::read_bytes(p);
    if (p.extension() != ".png") continue;
    // Width and height straight from the PNG header.
    std::string head = test::read_bytes(p).substr(0, 24);
    auto be = [&](std::size_t at) {
      std::uint32_t v = 0;
      for (std::size_t i = 0; i < 4 && at + i < head.size(); ++i)
        v = (v << 8) | static_cast<unsigned char>(head[at + i]);
      return v;
    };
    s.picture_sizes.push_back(std::to_string(be(16)) + "x" + std::to_string(be(20)));
    if (!s.corner.empty()) continue;
    std::string rgb =
        test::run_shell(test::shell_quote(test::kFfmpeg.string()) + " -v error -i " +
                        test::shell_quote(p.string()) + " -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
    auto channel = [&](std::size_t i) { return rgb.size() > i ? static_cast<unsigned char>(rgb[i]) : 128; };
    bool dark = channel(0) < 16 && channel(1) < 16 && channel(2) < 16;
    bool red = channel(0) > 224 && channel(1) < 32 && channel(2) < 32;
    s.corner = dark ? "black" : red ? "red" : "other";
  }
  return s;
}

TEST(RenderJob, PreparedPicturesAndGapListsInTheRenderFolder) {
  for (bool spherical : {false, true}) {
    SCOPED_TRACE(spherical ? "360°" : "ordinary");
    JobRun run;
    // A folder name with a quote: the encoder reaches it through the link the gap list names.
    const fs::path seq = run.dir / "it's";
    ASSERT_TRUE(test::make_frames(seq, "shot_", "png", 5));
    fs::remove(seq / "shot_0003.png");
    const fs::path wide = solid_picture(run.dir / "wide.png", "red", "100x50");
    run.options.cells = {test::slideshow_cell({wide, wide, wide}, 0.25),
                         test::sequence_cell(seq, "shot_", "png", 1, 5, 1),
                         test::slideshow_cell({wide, wide}, 0.25)};
    run.options.outWidth = 63;
    run.options.outHeight = 35;
    run.options.spherical = spherical;
    FolderSnapshot seen;
    run.app.on_event = [&](const std::string& name, const Json& payload) {
      if (name == "render-stage" && payload == "Making the video…") seen = snapshot(run.folder);
    };
    run.go();
    EXPECT_EQ(run.last().name, "render-done");
    EXPECT_EQ(run.stages(),
              (std::vector<std::string>{"Preparing picture 1 of 5…", "Preparing picture 2 of 5…",
                                        "Preparing picture 3 of 5…", "Preparing picture 4 of 5…",
                                        "Preparing picture 5 of 5…", "Making the video…"}));
    // The sequence's folder is named through a link whose "%d" has each frame read whole by the image reader.
    EXPECT_EQ(seen.names,
              (std::vector<std::string>{"frames1-%d", "gaps1.txt", "s0", "s0/0001.png", "s0/0002.png",
                                        "s0/0003.png", "s2", "s2/0001.png", "s2/0002.png"}));
    const std::string frame = (run.folder / "frames1-%d" / "shot_").string();
    // Frame 2 stands in for the missing 3 as one entry of two frames' time. Each entry lasts from where its
    // first frame starts to where the next entry's does, both rounded to the microsecond (0, 41667, 125000,
    // 166667 and 208333).
    const std::string o =
        "option format_whitelist image2,png_pipe,apng,jpeg_pipe,tiff_pipe\noption pattern_type none\noption "
        "framerate "
        "24/1\noutpoint 0.000001\n";
    EXPECT_EQ(seen.gap_list, "file '" + frame + "0001.png'\n" + o + "duration 0.041667\nfile '" + frame +
                                 "0002.png'\n" + o + "duration 0.083333\nfile '" + frame + "0004.png'\n" + o +
                                 "duration 0.041667\nfile '" + frame + "0005.png'\n" + o +
                                 "duration 0.041666\nfile '" + frame + "0005.png'\n" + o);
    EXPECT_EQ(seen.picture_sizes, std::vector<std::string>(5, "64x36"));
    // A wide picture is fitted between black bars, or stretched over the whole frame for 360°.
    EXPECT_EQ(seen.corner, spherical ? "red" : "black");
  }
}

// The mean grey level of every frame of a video, in order.
std::vector<int> frame_levels(const fs::path& video) {
  int status = 0;
  const std::string bytes = test::run_shell(test::shell_quote(test::kFfmpeg.string()) + " -v error -i " +
                                                test::shell_quote(video.string()) +
                                                " -vf scale=1:1:flags=area -f rawvideo -pix_fmt gray -",
                                            &status);
  EXPECT_EQ(status, 0);
  std::vector<int> levels;
  for (unsigned char b : bytes) levels.push_back(b);
  return levels;
}

TEST(RenderJob, AMissingFrameIsHeldByTheOneBeforeItForExactlyThePlannedFrames) {
  // Frame k (from 1) is grey 16 + 18 (k - 1); 3, 4, 5 and 9 are missing, and the numbering runs on to 14.
  const std::vector<int> shown = {1, 2, 2, 2, 2, 6, 7, 8, 8, 10, 11, 12, 12, 12};
  const struct { std::uint32_t num, den; } rates[] = {{24, 1}, {30000, 1001}, {25, 1}};
  for (const auto& rate : rates) {
    SCOPED_TRACE(std::to_string(rate.num) + "/" + std::to_string(rate.den));
    JobRun run;
    const fs::path seq = run.dir / "seq";
    fs::create_directories(seq);
    ASSERT_TRUE(
        test::ffmpeg("-f lavfi -i \"color=c=black:s=64x36:r=24,format=gray,geq=lum='16+N*18'\" "
                     "-frames:v 12 " +
                     test::shell_quote((seq / "f_%04d.png").string())));
    for (const char* gone : {"f_0003.png", "f_0004.png", "f_0005.png", "f_0009.png"}) fs::remove(seq / gone);
    run.options.cells = {test::sequence_cell(seq, "f_", "png", 1, 14, 6)};
    run.options.fpsNum = rate.num;
    run.options.fpsDen = rate.den;
    run.go();
    ASSERT_EQ(run.last().name, "render-done");
    EXPECT_EQ(test::probe_file(run.output()).frames, 14);
    const std::vector<int> levels = frame_levels(run.output());
    ASSERT_EQ(levels.size(), shown.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
      EXPECT_NEAR(levels[i], 16 + 18 * (shown[i] - 1), 5) << "frame " << i + 1;
    }
  }
}

// Each frame's number in its pixels: bit b of the number is the 8x8 block b of a 32x32 picture (row by
// row), white for 1. Frames f_00001.png up to `count`.
bool make_numbered_frames(const fs::path& dir, int count) {
  fs::create_directories(dir);
  return test::ffmpeg(
      "-f lavfi -i \"color=c=black:s=32x32:r=60,format=gray,"
      "geq=lum='255*mod(floor((N+1)/pow(2,floor(X/8)+4*floor(Y/8))),2)'\" -frames:v " +
      std::to_string(count) + " " + test::shell_quote((dir / "f_%05d.png").string()));
}

// The number each frame of a 32x32 video shows, read back from its blocks.
std::vector<long> shown_numbers(const fs::path& video) {
  int status = 0;
  const std::string bytes =
      test::run_shell(test::shell_quote(test::kFfmpeg.string()) + " -v error -i " +
                          test::shell_quote(video.string()) + " -f rawvideo -pix_fmt gray -",
                      &status);
  EXPECT_EQ(status, 0);
  std::vector<long> numbers;
  for (std::size_t at = 0; at + 1024 <= bytes.size(); at += 1024) {
    long n = 0;
    for (int b = 0; b < 16; ++b) {
      const std::size_t x = (b % 4) * 8 + 4, y = (b / 4) * 8 + 4;  // the middle of the block
      if (static_cast<unsigned char>(bytes[at + y * 32 + x]) > 128) n |= 1L << b;
    }
    numbers.push_back(n);
  }
  return numbers;
}

// The encoder reads each gap-list entry's length in whole microseconds: lengths rounded each on its own
// would add up to a frame's worth of drift over a long sequence, and frames would land one place late.
TEST(RenderJob, EveryFrameOfALongSequenceWithAGapLandsInItsOwnPlace) {
  constexpr int kFrames = 15000;
  JobRun run;
  const fs::path seq = run.dir / "seq";
  ASSERT_TRUE(make_numbered_frames(seq, kFrames));
  fs::remove(seq / "f_00005.png");
  SequenceInfo cell = test::sequence_cell(seq, "f_", "png", 1, kFrames, 1);
  cell.pad = 5;
  run.options.cells = {cell};
  run.options.fpsNum = 60;
  run.options.outWidth = 32;
  run.options.outHeight = 32;
  run.options.crf = 12;
  run.go();
  ASSERT_EQ(run.last().name, "render-done");
  EXPECT_EQ(test::probe_file(run.output()).frames, kFrames);
  const std::vector<long> numbers = shown_numbers(run.output());
  ASSERT_EQ(numbers.size(), static_cast<std::size_t>(kFrames));
  long wrong = 0, first_wrong = 0;
  for (long slot = 1; slot <= kFrames; ++slot) {
    const long expected = slot == 5 ? 4 : slot;
    if (numbers[slot - 1] == expected) continue;
    if (wrong++ == 0) first_wrong = slot;
  }
  EXPECT_EQ(wrong, 0) << "first at slot " << first_wrong << ", which shows frame "
                      << numbers[first_wrong - 1];
}

// The encoder takes a timestamp that jumps by more than 30 hours for a broken one: at a frame a minute,
// frame 1 held over 1998 numbers is 33 hours.
TEST(RenderJob, AHoldOfMoreThanADayStillGivesEveryPlannedFrame) {
  JobRun run;
  const fs::path seq = run.dir / "seq";
  fs::create_directories(seq);
  solid_picture(seq / "f_0001.png", "black", "64x36");
  solid_picture(seq / "f_2000.png", "white", "64x36");
  run.options.cells = {test::sequence_cell(seq, "f_", "png", 1, 2000, 1998)};
  run.options.fpsNum = 1;
  run.options.fpsDen = 60;
  run.go();
  ASSERT_EQ(run.last().name, "render-done");
  const std::vector<int> levels = frame_levels(run.output());
  ASSERT_EQ(levels.size(), 2000u);
  EXPECT_LT(levels[1998], 32);
  EXPECT_GT(levels[1999], 224);
}

// A complete sequence is read by number, and that reader ends quietly at the first file that is gone.
TEST(RenderJob, FramesDeletedOnceTheEncoderIsUnderWayEndInAnErrorAndNoVideo) {
  JobRun run;
  ASSERT_TRUE(test::make_frames(run.dir / "seq", "f", "png", 240));
  run.options.cells = {test::sequence_cell(run.dir / "seq", "f", "png", 1, 240)};
  // The frames are all there when the job looks; they go just before the final encoder starts.
  run.app.on_event = [&](const std::string& name, const Json& payload) {
    if (name != "render-stage" || payload != "Making the video…") return;
    for (int k = 120; k <= 240; ++k) {
      char name[16];
      std::snprintf(name, sizeof name, "f%04d.png", k);
      fs::remove(run.dir / "seq" / name);
    }
  };
  run.go();
  auto last = run.last();
  EXPECT_EQ(last.name, "render-error");
  const std::string text = last.payload.get<std::string>();
  // The first frame gone is named, with its folder.
  EXPECT_EQ(text,
            "Couldn't find the frame \"f0120.png\" in the folder \"" + (run.dir / "seq").string() +
                "\": it was moved or deleted while the video was being made, so the video wasn't saved.");
  EXPECT_FALSE(fs::exists(run.output()));
}

TEST(RenderJob, BadInputEndsInOneErrorWithTheReason) {
  struct Case {
    const char* name;
    std::function<void(JobRun&)> setup;
    std::string starts_with;  // the error text begins so
    std::string contains;     // and holds this
    bool encoder_reached;     // "Making the video…" was sent
  };
  const Case cases[] = {
      {"a clip the encoder can't read",
       [](JobRun& r) {
         test::write_bytes(r.dir / "broken.mp4", "this is not a video");
         SequenceInfo clip = test::clip_cell(r.dir / "ok.mp4", 24, 0.5, false);
         clip.files = {(r.dir / "broken.mp4").string()};
         r.options.cells.push_back(clip);
       },
       "", "broken.mp4", true},
      {"a soundtrack the encoder can't read",
       [](JobRun& r) {
         ASSERT_TRUE(test::make_frames(r.dir / "jpg", "f", "jpg", 3));
         r.options.cells.push_back(test::sequence_cell(r.dir / "jpg", "f", "jpg", 1, 3));
         test::write_bytes(r.dir / "song.wav", "RIFF but not really");
         r.options.audio = (r.dir / "song.wav").string();
       },
       "", "song.wav", true},
      {"an output folder that vanished",
       [](JobRun& r) {
         ASSERT_TRUE(test::make_frames(r.dir / "jpg", "f", "jpg", 3));
         r.options.cells.push_back(test::sequence_cell(r.dir / "jpg", "f", "jpg", 1, 3));
         r.options.output = (r.dir / "gone" / "out.mp4").string();
       },
       "", "No such file or directory", true},
      {"a frame deleted after the sequence was added",
       [](JobRun& r) {
         ASSERT_TRUE(test::make_frames(r.dir / "png", "shot_", "png", 10));
         r.options.cells.push_back(test::sequence_cell(r.dir / "png", "shot_", "png", 1, 10));
         fs::remove(r.dir / "png" / "shot_0004.png");
       },
       "Couldn't find the frame \"shot_0004.png\"", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JobRun run;
    c.setup(run);
    run.go();
    auto last = run.last();
    ASSERT_EQ(last.name, "render-error");
    std::string text = last.payload.get<std::string>();
    EXPECT_EQ(text.rfind(c.starts_with, 0), 0u) << text;
    EXPECT_NE(text.find(c.contains), std::string::npos) << text;
    EXPECT_GT(text.size(), c.starts_with.size()) << "the encoder's own words follow";
    EXPECT_FALSE(fs::exists(run.output()));
    auto stages = run.stages();
    EXPECT_EQ(!stages.empty() && stages.back() == "Making the video…", c.encoder_reached);
  }
}

TEST(RenderJob, AnUnreadablePictureStopsThePreparing) {
  JobRun run;
  test::write_bytes(run.dir / "bad.png", "not a picture");
  fs::path good = solid_picture(run.dir / "good.png", "red", "20x20");
  run.options.cells.push_back(test::slideshow_cell({good, run.dir / "bad.png", good}, 1.0));
  run.go();
  auto last = run.last();
  ASSERT_EQ(last.name, "render-error");
  // Told by its header before the encoder meets it: no encoder lines follow.
  EXPECT_EQ(last.payload.get<std::string>(), "Couldn't use the picture \"bad.png\" in the folder \"" +
                                                 run.dir.path().string() +
                                                 "\": the file isn't a PNG picture.");
  EXPECT_EQ(run.stages(),
            (std::vector<std::string>{"Preparing picture 1 of 3…", "Preparing picture 2 of 3…"}));
}

// Calls cancel_render as soon as an encoder is recorded, from another thread.
class CancelWhenRecorded {
 public:
  explicit CancelWhenRecorded(RenderState& state) : state_(state) {}
  ~CancelWhenRecorded() {
    if (thread_.joinable()) thread_.join();
  }
  void start() {
    thread_ = std::thread([this] {
      for (;;) {
        {
          std::lock_guard<std::mutex> lock(state_.child_lock);
          if (state_.child) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      cancel_render(state_);
    });
  }

 private:
  RenderState& state_;
  std::thread thread_;
};

// An input that blocks the encoder until it is killed.
fs::path blocking_input(const fs::path& file) {
  EXPECT_EQ(::mkfifo(file.c_str(), 0600), 0);
  return file;
}

TEST(RenderJob, CancellationEndsTheRenderWhereverItArrives) {
  struct Case {
    const char* name;
    bool picture;         // the blocked encoder prepares a picture, else it is the final one
    const char* trigger;  // the stage text at which the cancellation is set off; "" before the job starts
    bool at_once;         // cancel_render right in the event, before any encoder of that stage is recorded
    Json payload;         // of "render-cancelled"
  };
  const Case cases[] = {
      {"before the first picture", true, "", true, ""},
      {"while a picture is prepared", true, "Preparing picture 1 of 1…", false, ""},
      {"during the final encode", false, "Making the video…", false, nullptr},
      {"before the final encoder is recorded", false, "Making the video…", true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JobRun run;
    if (c.picture) {
      // A pipe is refused as a slideshow picture before its encoder starts: the picture is one whose
      // decoding and scaling take the encoder a good while (measured: 0.7 s), long after it is recorded.
      const fs::path big = run.dir / "big.jpg";
      EXPECT_TRUE(test::ffmpeg("-f lavfi -i testsrc2=s=6000x4000 -frames:v 1 -q:v 2 " +
                               test::shell_quote(big.string())));
      run.options.cells.push_back(test::slideshow_cell({big}, 1.0));
    } else {
      const fs::path fifo = blocking_input(run.dir / "wait.mp4");
      SequenceInfo clip = test::clip_cell(run.dir / "clip.mp4", 24, 0.5, false);
      clip.files = {fifo.string()};
      run.options.cells.push_back(clip);
    }
    RenderState& state = run.app.state();
    CancelWhenRecorded canceller(state);
    run.app.on_event = [&](const std::string& name, const Json& payload) {
      if (name != "render-stage" || payload != c.trigger) return;
      if (c.at_once) {
        cancel_render(state);
      } else {
        canceller.start();
      }
    };
    test::admit(state);
    if (std::string(c.trigger).empty()) cancel_render(state);
    run_render(RenderJob{&run.app, run.folder, run.options, run.partial(), run.output()});
    auto last = run.last();
    EXPECT_EQ(last.name, "render-cancelled");
    EXPECT_EQ(last.payload, c.payload);
    EXPECT_FALSE(state.cancel_requested.load());
    EXPECT_FALSE(fs::exists(run.output()));
  }
}

// Cancels a render still going after `limit`, so a render stuck on a pipe can't hold a test up for good.
class CancelAfter {
 public:
  CancelAfter(RenderState& state, std::chrono::seconds limit)
      : thread_([this, &state, limit] {
          std::unique_lock<std::mutex> lock(mu_);
          if (!done_cv_.wait_for(lock, limit, [this] { return done_; })) cancel_render(state);
        }) {}
  ~CancelAfter() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
    }
    done_cv_.notify_all();
    thread_.join();
  }
  CancelAfter(const CancelAfter&) = delete;
  CancelAfter& operator=(const CancelAfter&) = delete;

 private:
  std::mutex mu_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread thread_;  // last, so it starts once the rest is there
};

// The encoder would wait for good on a pipe named like a frame; the job meets every frame while it checks
// the sequence or writes its gap list, and ends the render there, naming the frame.
TEST(RenderJob, AFrameThatIsNoFileEndsTheRenderAtOnceNamingIt) {
  const struct {
    const char* what;
    int odd;      // the frame that is a pipe (or a folder)
    bool folder;  // a folder instead of a pipe
    int missing;  // a frame deleted, 0 for none: the sequence is then read through a gap list
  } cases[] = {
      {"a complete sequence", 5, false, 0},
      {"a sequence with a gap", 5, false, 8},
      {"a sequence with a gap, at its first frame", 1, false, 8},
      {"a folder in a sequence with a gap", 5, true, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JobRun run;
    const fs::path seq = run.dir / "seq";
    ASSERT_TRUE(test::make_frames(seq, "f", "png", 10));
    if (c.missing != 0) fs::remove(seq / ("f000" + std::to_string(c.missing) + ".png"));
    const std::string odd = "f000" + std::to_string(c.odd) + ".png";
    fs::remove(seq / odd);
    if (c.folder) {
      fs::create_directory(seq / odd);
    } else {
      blocking_input(seq / odd);
    }
    run.options.cells = {test::sequence_cell(seq, "f", "png", 1, 10, c.missing != 0 ? 1 : 0)};
    const auto began = std::chrono::steady_clock::now();
    {
      CancelAfter limit(run.app.state(), std::chrono::seconds(30));
      run.go();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    auto last = run.last();
    ASSERT_EQ(last.name, "render-error");
    EXPECT_EQ(last.payload, "Couldn't use the frame \"" + odd + "\" in the folder \"" + seq.string() +
                                "\": it's " + (c.folder ? "a folder" : "a pipe or a device") +
                                ", not a picture file.");
    EXPECT_TRUE(run.stages().empty()) << "no encoder was started";
    EXPECT_FALSE(fs::exists(run.output()));
  }
}

// A folder holding only the two frames `first` and `last`, of `digits` digits, scanned as a sequence.
SequenceInfo sparse_sequence(const fs::path& dir, std::uint64_t first, std::uint64_t last, int digits) {
  for (std::uint64_t n : {first, last}) {
    std::string name = std::to_string(n);
    name.insert(0, static_cast<std::size_t>(digits) - name.size(), '0');
    solid_picture(dir / ("f" + name + ".png"), "gray", "64x36");
  }
  auto cell = detect_sequence(dir);
  EXPECT_TRUE(cell) << cell.error();
  return cell ? *cell : SequenceInfo{};
}

std::string too_long_text(const std::string& frames) {
  return "This video would have " + frames +
         " frames, more than an MP4 file can hold (4,294,967,295). Remove or shorten its longest shots, or "
         "choose a lower frame rate. A numbered sequence runs from its first frame number to its last, so "
         "one "
         "frame numbered far beyond the others makes it very long.";
}

// An MP4 track counts its frames in 32 bits. A longer plan is refused before any shot is prepared: two frames
// numbered 1 and 2^53 - 1 would otherwise have the job write a gap list until the disk is full.
TEST(RenderJob, APlanLongerThanAnMp4CanHoldIsRefusedBeforeAnythingIsMade) {
  constexpr std::uint64_t kMost = 4294967295U;
  struct Case {
    const char* what;
    std::function<std::vector<SequenceInfo>(JobRun&)> cells;
    std::string error;  // empty: the render is let through
  };
  const Case cases[] = {
      {"frames numbered 1 and 2^53 - 1, after a slideshow",
       [](JobRun& r) {
         const fs::path picture = solid_picture(r.dir / "still.png", "red", "64x36");
         return std::vector<SequenceInfo>{
             test::slideshow_cell({picture}, 1.0),
             sparse_sequence(r.dir / "seq", 1, (std::uint64_t{1} << 53) - 1, 16)};
       },
       too_long_text("9,007,199,254,741,015")},  // 2^53 - 1 and the slideshow's 24
      {"two shots that together hold two frames too many",
       [](JobRun& r) {
         return std::vector<SequenceInfo>{sparse_sequence(r.dir / "a", 1, kMost, 10),
                                          sparse_sequence(r.dir / "b", 1, 2, 1)};
       },
       too_long_text("4,294,967,297")},
      {"exactly as many frames as an MP4 can hold",
       [](JobRun& r) { return std::vector<SequenceInfo>{sparse_sequence(r.dir / "a", 1, kMost, 10)}; }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JobRun run;
    run.options.cells = c.cells(run);
    ASSERT_FALSE(run.options.cells.back().dir.empty());
    // A render let through is cancelled as soon as its encoder starts.
    run.app.on_event = [&](const std::string& name, const Json& payload) {
      if (name == "render-stage" && payload == "Making the video…") cancel_render(run.app.state());
    };
    {
      CancelAfter limit(run.app.state(), std::chrono::seconds(30));
      run.go();
    }
    auto last = run.last();
    if (c.error.empty()) {
      EXPECT_EQ(last.name, "render-cancelled");
      EXPECT_EQ(run.stages(), std::vector<std::string>{"Making the video…"});
    } else {
      EXPECT_EQ(last.name, "render-error");
      EXPECT_EQ(last.payload, c.error);
      EXPECT_TRUE(run.stages().empty()) << "nothing was prepared";
    }
    EXPECT_FALSE(fs::exists(run.output()));
  }
}

// Where a slot starts at `num`/`den` frames a second, in microseconds rounded to the nearest.
std::uint64_t slot_start_us(std::uint64_t slot, std::uint32_t num, std::uint32_t den) {
  return static_cast<std::uint64_t>(std::llround(static_cast<long double>(slot) * den * 1000000.0L / num));
}

// A gap list's "duration S.ffffff" line in whole microseconds, as the encoder reads it: cut off after six
// decimals. None when it has no decimal point.
std::optional<std::uint64_t> entry_length_us(const std::string& line) {
  const std::size_t point = line.find('.');
  if (point == std::string::npos) return std::nullopt;
  std::string fraction = line.substr(point + 1, 6);
  fraction.resize(6, '0');
  return std::stoull(line.substr(9, point - 9)) * 1000000 + std::stoull(fraction);
}

// The encoder reads each entry's length in whole microseconds and starts each entry where the lengths before
// it add up to. Wherever a frame takes over, that sum must be its slot's exact start time rounded to the
// microsecond, at any rate and however many hour-long entries came before.
TEST(RenderJob, GapListLengthsAddUpToEachFramesExactStartTime) {
  const std::vector<std::uint64_t> present = {1, 2, 1000, 5000000, 10000000};
  const struct { std::uint32_t num, den; } rates[] = {{24, 1}, {30000, 1001}, {60000, 1001}, {7, 3}, {1, 60}};
  for (const auto& rate : rates) {
    SCOPED_TRACE(std::to_string(rate.num) + "/" + std::to_string(rate.den));
    JobRun run;
    const fs::path seq = run.dir / "seq", first = solid_picture(seq / "f00000001.png", "gray", "64x36");
    for (std::uint64_t n : present) {
      const std::string name =
          "f" + std::string(8 - std::to_string(n).size(), '0') + std::to_string(n) + ".png";
      if (n != 1) fs::copy_file(first, seq / name);
    }
    auto cell = detect_sequence(seq);
    ASSERT_TRUE(cell) << cell.error();
    run.options.cells = {*cell};
    run.options.fpsNum = rate.num;
    run.options.fpsDen = rate.den;
    std::string list;
    run.app.on_event = [&](const std::string& name, const Json& payload) {
      if (name != "render-stage" || payload != "Making the video…") return;
      list = test::read_bytes(run.folder / "gaps0.txt");
      cancel_render(run.app.state());
    };
    run.go();
    EXPECT_EQ(run.last().name, "render-cancelled");
    ASSERT_FALSE(list.empty());

    // Walk the entries as the encoder does, in whole microseconds, cut off after six decimals.
    std::istringstream lines(list);
    std::string line, shown;
    std::uint64_t at = 0, entries = 0;
    std::vector<std::uint64_t> taken_over;  // the frame numbers in the order they take over
    for (; std::getline(lines, line);) {
      if (line.rfind("file '", 0) == 0) {
        const std::string frame = line.substr(line.size() - 13, 8);  // the digits of '…/fNNNNNNNN.png'
        if (frame == shown) continue;
        shown = frame;
        const std::uint64_t n = std::stoull(frame);
        taken_over.push_back(n);
        // Where slot n - 1 starts: (n - 1) * den / num seconds, rounded to the microsecond.
        EXPECT_EQ(at, slot_start_us(n - 1, rate.num, rate.den)) << "frame " << n;
      } else if (line.rfind("duration ", 0) == 0) {
        const auto length = entry_length_us(line);
        ASSERT_TRUE(length) << line;
        at += *length;
        ++entries;
      }
    }
    // The last frame's own slot ends where the shot does.
    EXPECT_EQ(at, slot_start_us(10000000, rate.num, rate.den));
    EXPECT_EQ(taken_over, present);
    // One entry per frame there and one more per hour held: the list stays as small as the hold allows.
    const long double hours = 10000000.0L * rate.den / rate.num / 3600.0L;
    EXPECT_LE(entries, present.size() + static_cast<std::uint64_t>(hours) + 1);
  }
}

// Frames turned in several ways are read as parts, each a gap list of frames turned alike shifted to the slot
// of its first frame: every frame must still start in its own slot, no entry may last longer than the encoder
// takes (an hour), and only the last frame is held to the end of the shot.
TEST(RenderJob, TurnedPartsPutEveryFrameInItsOwnSlot) {
  const std::vector<std::pair<std::uint64_t, std::uint32_t>> present = {
      {1, 1}, {2, 6}, {3, 6}, {1000, 1}, {1001, 8}, {5000000, 6}, {5000001, 1}, {10000000, 6}};
  const struct { std::uint32_t num, den; } rates[] = {{24, 1}, {30000, 1001}, {1, 60}};
  for (const auto& rate : rates) {
    SCOPED_TRACE(std::to_string(rate.num) + "/" + std::to_string(rate.den));
    JobRun run;
    const fs::path seq = run.dir / "seq";
    fs::create_directories(seq);
    std::map<std::uint64_t, std::uint32_t> orientation_of;
    for (const auto& [n, o] : present) {
      const std::string name =
          "f" + std::string(8 - std::to_string(n).size(), '0') + std::to_string(n) + ".tif";
      test::write_bytes(seq / name,
                        test::rgb_tiff(4, 4, o, true, [](std::uint32_t, std::uint32_t) { return false; }));
      orientation_of[n] = o;
    }
    auto cell = detect_sequence(seq);
    ASSERT_TRUE(cell) << cell.error();
    run.options.cells = {*cell};
    run.options.fpsNum = rate.num;
    run.options.fpsDen = rate.den;
    std::vector<std::string> lists;
    run.app.on_event = [&](const std::string& name, const Json& payload) {
      if (name != "render-stage" || payload != "Making the video…") return;
      for (int k = 0; fs::exists(run.folder / ("gaps0-" + std::to_string(k) + ".txt")); ++k) {
        lists.push_back(test::read_bytes(run.folder / ("gaps0-" + std::to_string(k) + ".txt")));
      }
      cancel_render(run.app.state());
    };
    run.go();
    EXPECT_EQ(run.last().name, "render-cancelled");
    ASSERT_GE(lists.size(), 3u);
    EXPECT_FALSE(fs::exists(run.folder / "gaps0.txt"));

    auto slot_us = [&](std::uint64_t slot) { return slot_start_us(slot, rate.num, rate.den); };
    const std::uint64_t hour = std::uint64_t{3600} * 1000000;
    std::map<std::uint64_t, std::size_t> part_of;  // frame number -> part
    std::uint64_t held_to_end = 0;
    for (std::size_t k = 0; k < lists.size(); ++k) {
      SCOPED_TRACE("part " + std::to_string(k));
      // The part is shifted to the slot of its first frame (which the real renders check).
      std::uint64_t shift = 0;
      std::istringstream lines(lists[k]);
      std::string line, shown;
      std::uint64_t at = 0, last_frame = 0;
      std::uint32_t orientation = 0;
      while (std::getline(lines, line)) {
        if (line.rfind("file '", 0) == 0) {
          const std::uint64_t n = std::stoull(line.substr(line.size() - 13, 8));  // '…/fNNNNNNNN.tif'
          if (std::to_string(n) == shown) continue;                               // a long hold goes on
          shown = std::to_string(n);
          EXPECT_EQ(part_of.count(n), 0u) << "frame " << n << " in two parts";
          part_of[n] = k;
          if (orientation == 0) {
            orientation = orientation_of[n];
            shift = n - 1;
          }
          EXPECT_EQ(orientation_of[n], orientation) << "frame " << n << " in a part turned otherwise";
          // The encoder rounds the entry's start to the slot; shifted, that must be the frame's own slot.
          EXPECT_EQ(at + slot_us(shift), slot_us(n - 1)) << "frame " << n;
          last_frame = n;
        } else if (line.rfind("duration ", 0) == 0) {
          const auto length = entry_length_us(line);
          ASSERT_TRUE(length) << line;
          EXPECT_LE(*length, hour) << line;
          at += *length;
        }
      }
      if (last_frame == present.back().first) {
        held_to_end = at + slot_us(shift);
      }
    }
    EXPECT_EQ(part_of.size(), present.size());
    // The last frame's part lasts to the end of the shot.
    EXPECT_EQ(held_to_end, slot_us(10000000));
  }
}

// A long hold is written as one entry an hour: a cancellation is looked at while they are written, and the
// render ends there instead of starting the encoder.
TEST(RenderJob, ACancellationStopsTheWritingOfALongGapList) {
  JobRun run;
  // At a frame a second, 20,000 hours of the first frame.
  run.options.cells = {sparse_sequence(run.dir / "seq", 1, 72000000, 8)};
  run.options.fpsNum = 1;
  test::admit(run.app.state());
  cancel_render(run.app.state());
  {
    CancelAfter limit(run.app.state(), std::chrono::seconds(30));
    run_render(RenderJob{&run.app, run.folder, run.options, run.partial(), run.output()});
  }
  auto last = run.last();
  EXPECT_EQ(last.name, "render-cancelled");
  EXPECT_EQ(last.payload, Json(std::string()));
  EXPECT_TRUE(run.stages().empty()) << "the encoder was never started";
}

TEST(RenderJob, TheFinalEventLeavesTheWayOpenForTheNextRender) {
  JobRun run;
  ASSERT_TRUE(test::make_frames(run.dir / "jpg", "f", "jpg", 3));
  run.options.cells.push_back(test::sequence_cell(run.dir / "jpg", "f", "jpg", 1, 3));
  RenderOptions again = run.options;
  again.output = (run.dir / "again.mp4").string();
  RenderState& state = run.app.state();
  std::optional<Result<void>> admitted;
  run.app.on_event = [&](const std::string& name, const Json&) {
    if (name != "render-done" || admitted) return;
    cancel_render(state);  // after the outcome: changes nothing
    admitted = start_render(run.app, state, again);
  };
  run.go();
  ASSERT_TRUE(admitted.has_value()) << run.app.events().back().payload;
  run.app.wait_for_finals(2);
  EXPECT_TRUE(*admitted) << admitted->error();
  auto finals = run.app.final_events();
  ASSERT_EQ(finals.size(), 2u);
  EXPECT_EQ(finals[0].payload, run.options.output);
  EXPECT_EQ(finals[1].name, "render-done");
  EXPECT_EQ(finals[1].payload, again.output);
  EXPECT_FALSE(finals[1].running);
  EXPECT_TRUE(fs::exists(run.output()));
  EXPECT_TRUE(fs::exists(again.output));
}

}  // namespace
}  // namespace srl
