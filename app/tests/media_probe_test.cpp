// Probing, thumbnails and audio probes with the real bundled encoder on clips made here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "commands.hpp"
#include "encoder.hpp"
#include "probe.hpp"
#include "test_support.hpp"

namespace srl {
namespace {

using test::TempDir;

constexpr const char* kUnreadable = "Couldn't read that video. Is it a normal MP4 or MOV file?";
constexpr const char* kNoAudio =
    "That file doesn't contain any audio I can use. Try a WAV, MP3, M4A/AAC, AIFF, FLAC or OGG file.";

// File names that read like lines of the encoder's report.
std::vector<std::string> report_like_names() {
  // None of these holds a slash, so each is a single file name, and each ends in a clip's
  // extension. Between them they imitate durations, sound and picture streams, sizes and a
  // rotation.
  return {
      "Wedding Video: part 1.mp4",
      "Interview Audio: muted.mp4",
      "x\n  Duration: 10:00:00.00, start: 0.000000, bitrate: 1 kbps.mp4",
      "x\n  Stream #0:1[0x2](und): Audio: aac (LC), 48000 Hz, stereo, fltp\n.mp4",
      "y\n  Stream #0:0: Video: h264, yuv420p, 1920x1080, 60 fps\n    Side data:\n      displaymatrix: "
      "rotation of 90.00 degrees\n.mp4",
      "rotation of 90 and Duration: 10:00:00.00.mov",
      "ctl\x01\x1f Video: 1920x1080 \r\n\t.mp4",
      "':\nInput #0, mov, from 'z':\n  Duration: 10:00:00.00\n  Stream #0:0: Audio: mp3\n.mp4",
  };
}

// Clips are made once for the whole suite: each costs an encoder run.
class RealEncoder : public ::testing::Test {
 protected:
  // The order matters: turned.mp4 is copied from silent.mov, "voice only.mp4" and cut.mp4 come
  // from earlier files, and the renamed clips at the end are copies too.
  static void SetUpTestSuite() {
    media_ = new TempDir();
    const std::string d = media_->path().string() + "/";
    auto q = [](const std::string& s) { return test::shell_quote(s); };
    // The rate 30000/1001 is not a whole number, so the probe test can tell a kept fraction from a
    // rounded 30.
    ASSERT_TRUE(
        test::ffmpeg("-f lavfi -i testsrc=size=320x240:rate=30000/1001:duration=1 -f lavfi -i "
                     "sine=duration=1 -shortest -c:v libx264 -pix_fmt yuv420p -c:a aac " +
                     q(d + "sound.mp4")));
    // 160x120 at 25 frames a second for 2 s is 50 frames. The tests expect these figures from
    // every renamed copy of this clip.
    ASSERT_TRUE(
        test::ffmpeg("-f lavfi -i testsrc=size=160x120:rate=25:duration=2 -c:v libx264 -pix_fmt yuv420p " +
                     q(d + "silent.mov")));
    // A display matrix of a quarter turn, written by a stream copy.
    ASSERT_TRUE(test::ffmpeg("-i " + q(d + "silent.mov") + " -c copy -metadata:s:v:0 rotate=90 " +
                             q(d + "turned.mp4")));
    ASSERT_TRUE(test::ffmpeg("-f lavfi -i sine=duration=1 -c:a aac " + q(d + "voice.m4a")));
    ASSERT_TRUE(test::ffmpeg("-f lavfi -i color=c=red:size=40x30 -frames:v 1 " + q(d + "frame.png")));
    // A proper MP4 container under a clip's name, but with no picture stream inside.
    fs::copy_file(d + "voice.m4a", d + "voice only.mp4");
    std::string whole = test::read_bytes(d + "sound.mp4");
    // Keeps only the first 3000 bytes, so the file starts like an MP4 and then breaks off.
    test::write_bytes(d + "cut.mp4", whole.substr(0, 3000));
    test::write_bytes(d + "notes.mp4", "these are notes, not a video\n");
    // Quotes and bytes that are not UTF-8 in the name.
    fs::copy_file(d + "silent.mov", d + "it's \"odd\" \xff\xfe.mov");
    // Pixels meant wider (or taller) than square, as DVD, DV and HDV recordings have them; one also turned.
    for (const char* kind : {"720x576:64/45", "720x576:16/15", "1440x1080:4/3", "480x360:3/4"}) {
      // Splits "720x576:64/45" into the size 720x576 and the sample aspect 64/45. The file name
      // takes only the number before the slash, as a slash can't be part of a name: "sar 720x576
      // 64.mp4".
      const std::string k(kind), size = k.substr(0, k.find(':')), sar = k.substr(k.find(':') + 1);
      const std::string name = "sar " + size + " " + sar.substr(0, sar.find('/')) + ".mp4";
      ASSERT_TRUE(test::ffmpeg("-f lavfi -i testsrc=size=" + size + ":rate=25:duration=1,setsar=" + sar +
                               " -c:v libx264 -preset ultrafast -pix_fmt yuv420p " + q(d + name)));
    }
    // A stream copy keeps the wide pixels and adds the quarter turn, so both corrections have to
    // be applied to one clip.
    ASSERT_TRUE(test::ffmpeg("-i " + q(d + "sar 720x576 64.mp4") + " -c copy -metadata:s:v:0 rotate=90 " +
                             q(d + "sar turned.mp4")));
    // Names that hold the report's own words, line breaks among them: each is the same clip inside.
    for (const std::string& name : report_like_names()) fs::copy_file(d + "silent.mov", d + name);
    // The opposite of the names above: this one denies a sound that the clip really has.
    fs::copy_file(d + "sound.mp4", d + "Silent Video: and no Audio: at all.mp4");
  }
  static void TearDownTestSuite() {
    delete media_;
    media_ = nullptr;
  }
  void SetUp() override {
    // Thumbnails go to a folder of this test's own.
    const char* old = std::getenv("TMPDIR");
    // The value is copied because the setenv below may invalidate the pointer getenv returned. An
    // empty optional records that the variable was not set at all, so TearDown can unset it again.
    old_tmpdir_ = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("TMPDIR", tmp_.path().c_str(), 1);
  }
  void TearDown() override {
    if (old_tmpdir_) {
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  // Names a file in the shared folder without checking that it exists; some tests ask for absent
  // ones on purpose.
  static fs::path media(const std::string& name) { return media_->path() / name; }

  static inline TempDir* media_ = nullptr;
  TempDir tmp_;
  std::optional<std::string> old_tmpdir_;
};

// What one call of probe_clip added: a cell for a usable clip or a sentence for a skipped one.
struct Probed {
  std::vector<SequenceInfo> cells;
  std::vector<std::string> skipped;
};

// Starts from empty lists, so the sum shows that a clip ends up in exactly one of them and is
// neither lost nor reported twice.
Probed probe(const fs::path& clip) {
  Probed p;
  probe_clip(p.cells, p.skipped, clip);
  EXPECT_EQ(p.cells.size() + p.skipped.size(), 1u);
  return p;
}

TEST_F(RealEncoder, FindsTheEncoderBesideTheExecutable) {
  auto encoder = find_encoder();
  ASSERT_TRUE(encoder) << encoder.error();
  // Both sides are resolved first, so links or a differently spelled path to the same file don't
  // matter.
  EXPECT_EQ(fs::canonical(*encoder), fs::canonical(test::kBuildDir / "ffmpeg"));
  // The name depends on TMPDIR, which SetUp points at tmp_, and on the process id.
  EXPECT_EQ(thumbnail_folder(), tmp_.path() / ("stillreel-" + std::to_string(::getpid()) + "-thumbs"));
  EXPECT_EQ(thumbnail_folder(), thumbnail_folder());
  EXPECT_FALSE(fs::exists(thumbnail_folder()));  // naming it creates nothing
}

TEST_F(RealEncoder, ProbesClips) {
  struct Case {
    const char* name;
    std::uint32_t width, height, num, den;
    bool audio;
  };
  // Wide pixels stretch the width: 720 x 64/45 = 1024, 720 x 16/15 = 768 and 1440 x 4/3 = 1920.
  // Pixels narrower than square stretch the height instead, so 480x360 at 3/4 becomes 480 x (360 x
  // 4/3) = 480x480. A quarter turn then swaps the two, as in 576x1024.
  const Case cases[] = {
      {"sound.mp4", 320, 240, 30000, 1001, true},
      {"silent.mov", 160, 120, 25, 1, false},
      {"turned.mp4", 120, 160, 25, 1, false},
      // The size players show: stored size times the sample aspect, then turned.
      {"sar 720x576 64.mp4", 1024, 576, 25, 1, false},
      {"sar 720x576 16.mp4", 768, 576, 25, 1, false},
      {"sar turned.mp4", 576, 1024, 25, 1, false},
      {"sar 1440x1080 4.mp4", 1920, 1080, 25, 1, false},
      {"sar 480x360 3.mp4", 480, 480, 25, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = probe(media(c.name));
    ASSERT_EQ(p.cells.size(), 1u) << (p.skipped.empty() ? "" : p.skipped[0]);
    const SequenceInfo& s = p.cells[0];
    EXPECT_EQ(s.mode, "video");
    EXPECT_EQ(s.width, c.width);
    EXPECT_EQ(s.height, c.height);
    EXPECT_EQ(s.fpsNum, c.num);
    EXPECT_EQ(s.fpsDen, c.den);
    EXPECT_EQ(s.hasAudio, c.audio);
    EXPECT_EQ(s.firstFrame, media(c.name).string());
    EXPECT_EQ(s.files, std::vector<std::string>{media(c.name).string()});
    EXPECT_EQ(s.dir, media_->path().string());
    // The clips last 1 s or 2 s; the margins allow for a container's duration being slightly off.
    EXPECT_GT(s.duration, 0.9);
    EXPECT_LT(s.duration, 2.1);
    // The count follows from the duration and the exact rate: 1 s at 30000/1001 is 29.97, rounded
    // to 30 frames.
    EXPECT_EQ(s.count, static_cast<std::uint64_t>(std::round(s.duration * c.num / c.den)));
  }
}

TEST_F(RealEncoder, UnusableFilesBecomeOneSentenceNamingTheFile) {
  struct Case {
    fs::path path;
    std::string sentence;
  };
  // Covers a file without pictures, a broken one, plain text and missing ones. The last path leads
  // through a picture as if it were a folder, and the sentence must still use only the final name.
  const Case cases[] = {
      {media("voice only.mp4"), std::string("voice only.mp4: ") + kUnreadable},
      {media("cut.mp4"), std::string("cut.mp4: ") + kUnreadable},
      {media("notes.mp4"), std::string("notes.mp4: ") + kUnreadable},
      {media("absent.mkv"), std::string("absent.mkv: ") + kUnreadable},
      {media("frame.png") / ".." / "gone.webm", std::string("gone.webm: ") + kUnreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto p = probe(c.path);
    ASSERT_EQ(p.skipped.size(), 1u);
    EXPECT_EQ(p.skipped[0], c.sentence);
  }
}

TEST_F(RealEncoder, OddNamesReachTheEncoderUnchangedAndTheRecordAsText) {
  auto p = probe(media("it's \"odd\" \xff\xfe.mov"));
  ASSERT_EQ(p.cells.size(), 1u) << (p.skipped.empty() ? "" : p.skipped[0]);
  // The two bytes that aren't UTF-8 each become one replacement character, EF BF BD. The clip was
  // still probed, so the encoder must have been given the original bytes; only the record holds
  // the altered text.
  const std::string lossy = media_->path().string() + "/it's \"odd\" \xEF\xBF\xBD\xEF\xBF\xBD.mov";
  EXPECT_EQ(p.cells[0].firstFrame, lossy);
  EXPECT_EQ(p.cells[0].prefix, "it's \"odd\" \xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(p.cells[0].ext, "mov");
}

// A name is data: whatever report lines it imitates, the clip is read from the encoder's own lines.
TEST_F(RealEncoder, NamesThatReadLikeTheReportAreOnlyNames) {
  for (const std::string& name : report_like_names()) {
    SCOPED_TRACE(name);
    auto p = probe(media(name));
    ASSERT_EQ(p.cells.size(), 1u) << (p.skipped.empty() ? "" : p.skipped[0]);
    const SequenceInfo& s = p.cells[0];
    // These are silent.mov's own figures. Taking the names at their word would give 1920x1080, 60
    // frames a second, ten hours, a quarter turn or a sound stream.
    EXPECT_EQ(s.width, 160u);
    EXPECT_EQ(s.height, 120u);
    EXPECT_EQ(s.fpsNum, 25u);
    EXPECT_FALSE(s.hasAudio);
    EXPECT_NEAR(s.duration, 2.0, 0.05);
    EXPECT_EQ(s.count, 50u);
    // The same name is no sound either.
    auto audio = probe_audio(media(name).string());
    ASSERT_FALSE(audio);
    EXPECT_EQ(audio.error(), kNoAudio);
  }
  // Here the name says there is no sound and the clip has one, so looking for words in the name
  // would fail in this direction too.
  auto p = probe(media("Silent Video: and no Audio: at all.mp4"));
  ASSERT_EQ(p.cells.size(), 1u) << (p.skipped.empty() ? "" : p.skipped[0]);
  EXPECT_TRUE(p.cells[0].hasAudio);
  EXPECT_EQ(p.cells[0].width, 320u);
  auto audio = probe_audio(media("Silent Video: and no Audio: at all.mp4").string());
  ASSERT_TRUE(audio) << audio.error();
  EXPECT_NEAR(audio->duration, 1.0, 0.1);
}

// Sets only the mode, the first frame, the files and the duration; everything else in the record
// keeps its default.
SequenceInfo cell(const std::string& mode, const std::string& first, std::vector<std::string> files,
                  double duration) {
  SequenceInfo c;
  c.mode = mode;
  c.firstFrame = first;
  c.files = std::move(files);
  c.duration = duration;
  return c;
}

// Thumbnails are named by their number, so "12.jpg" gives 12. A name that doesn't start with a
// number makes stoull throw, which fails the test.
std::uint64_t picture_number(const std::string& path) { return std::stoull(fs::path(path).stem().string()); }

TEST_F(RealEncoder, ThumbnailsAreSmallJpegsNumberedInTurn) {
  const std::string clip = media("sound.mp4").string(), png = media("frame.png").string();
  // The "/nowhere" paths stand in the fields that the mode should not read. A video and a
  // slideshow take the first of their files and a sequence takes firstFrame, so using the wrong
  // field ends in an error.
  const SequenceInfo cells[] = {
      cell("video", "", {clip}, 1.0), cell("slideshow", "/nowhere/x.png", {png, "/nowhere/y.png"}, 0),
      cell("sequence", png, {"/nowhere/x.png"}, 0),  // a sequence uses its first frame
      cell("Video", png, {clip}, 0),                 // any other word is a sequence
  };
  // Earlier tests in the same process may already have used numbers, so only the step from one
  // thumbnail to the next is checked and not the first value.
  std::optional<std::uint64_t> last;
  for (const auto& c : cells) {
    SCOPED_TRACE(c.mode);
    auto made = thumbnail(c);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(fs::path(*made).parent_path(), thumbnail_folder());
    EXPECT_EQ(fs::path(*made).extension(), ".jpg");
    const std::uint64_t n = picture_number(*made);
    if (last) {
      EXPECT_EQ(n, *last + 1);
    }
    last = n;
    const std::string bytes = test::read_bytes(*made);
    ASSERT_GE(bytes.size(), 2u);
    // FF D8 is the marker every JPEG starts with, so this checks the contents and not just the
    // extension.
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xD8");
    // 96 pixels high, the width keeping the proportions (both inputs are 4:3).
    std::string info = test::run_shell(test::shell_quote(test::kFfmpeg.string()) + " -hide_banner -i " +
                                       test::shell_quote(*made) + " 2>&1");
    // 40x30 and 320x240 both scale to 96 x 4/3 = 128 wide. The leading space keeps a longer number
    // such as 1128x96 from matching.
    EXPECT_NE(info.find(" 128x96"), std::string::npos) << info;
  }
}

// A "%04d" in a folder's name is no frame numbering for a picture's thumbnail. A folder the numbering
// would lead to holds a square picture, so a thumbnail made from it shows up in the size.
TEST_F(RealEncoder, PicturesInAFolderNamedLikeANumberPatternGiveTheirThumbnail) {
  TempDir dir;
  // Read as a pattern, "x %04d" with number 1 becomes "x 0001", which is just what the decoy
  // folder is called.
  const fs::path odd = dir / "x %04d", decoy = dir / "x 0001";
  fs::create_directories(odd);
  fs::create_directories(decoy);
  for (const char* ext : {"png", "jpg", "tif", "tga"}) {
    const fs::path made = dir / (std::string("f.") + ext);
    ASSERT_TRUE(
        test::ffmpeg("-f lavfi -i color=c=red:size=40x30 -frames:v 1 " + test::shell_quote(made.string())));
    fs::copy_file(made, odd / made.filename());
    // The decoys have the same file names but are square, so a thumbnail taken from one would
    // measure 96x96 and fail the size check.
    ASSERT_TRUE(test::ffmpeg("-f lavfi -i color=c=blue:size=40x40 -frames:v 1 " +
                             test::shell_quote((decoy / made.filename()).string())));
  }
  fs::copy_file(media("silent.mov"), odd / "clip.mov");
  auto in_odd = [&](const char* name) { return (odd / name).string(); };
  const SequenceInfo cells[] = {
      cell("sequence", in_odd("f.png"), {}, 0),     cell("sequence", in_odd("f.jpg"), {}, 0),
      cell("sequence", in_odd("f.tif"), {}, 0),     cell("sequence", in_odd("f.tga"), {}, 0),
      cell("slideshow", "", {in_odd("f.png")}, 0),  cell("slideshow", "", {in_odd("f.tga")}, 0),
      cell("video", "", {in_odd("clip.mov")}, 2.0),  // a clip is read as it always was
  };
  for (const auto& c : cells) {
    SCOPED_TRACE(c.mode + " " + (c.files.empty() ? c.firstFrame : c.files.front()));
    auto made = thumbnail(c);
    ASSERT_TRUE(made) << made.error();
    // Given an input and no output, ffmpeg prints its report to the error stream and ends with an
    // error, so the text is captured and the exit status isn't looked at.
    std::string info = test::run_shell(test::shell_quote(test::kFfmpeg.string()) + " -hide_banner -i " +
                                       test::shell_quote(*made) + " 2>&1");
    EXPECT_NE(info.find(" 128x96"), std::string::npos) << info;
  }
}

// A slideshow picture under another kind's name, as browsers save them, gives its thumbnail as it renders: by
// what it holds.
TEST_F(RealEncoder, SlideshowPicturesUnderAnotherKindsNameGiveTheirThumbnail) {
  TempDir dir;
  const struct {
    const char* made;  // written as this kind
    const char* named;
  } rows[] = {{"png", "a.jpg"}, {"jpg", "b.png"}, {"tif", "c.jpg"}, {"png", "d.tif"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.named);
    const fs::path made = dir / (std::string("made.") + row.made);
    // ffmpeg picks the format from the output's extension, so the picture is first written under
    // its true kind and renamed only afterwards.
    ASSERT_TRUE(
        test::ffmpeg("-f lavfi -i color=c=red:size=40x30 -frames:v 1 " + test::shell_quote(made.string())));
    fs::rename(made, dir / row.named);
    auto thumb = thumbnail(cell("slideshow", "", {(dir / row.named).string()}, 0));
    ASSERT_TRUE(thumb) << thumb.error();
    std::string info = test::run_shell(test::shell_quote(test::kFfmpeg.string()) + " -hide_banner -i " +
                                       test::shell_quote(*thumb) + " 2>&1");
    EXPECT_NE(info.find(" 128x96"), std::string::npos) << info;
  }
}

TEST_F(RealEncoder, FailedThumbnailsUseUpTheirNumber) {
  auto first = thumbnail(cell("video", "", {media("sound.mp4").string()}, 1.0));
  ASSERT_TRUE(first) << first.error();
  // In the first row firstFrame names a good picture, yet the thumbnail must fail: a video with no
  // files doesn't fall back on it. The other two are a text file and a missing picture.
  const SequenceInfo failing[] = {
      cell("video", media("frame.png").string(), {}, 3.0),  // empty input name
      cell("slideshow", "", {media("notes.mp4").string()}, 0),
      cell("sequence", media("absent.png").string(), {}, 0),
  };
  for (const auto& c : failing) {
    auto made = thumbnail(c);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), "no thumbnail");
  }
  auto next = thumbnail(cell("sequence", media("frame.png").string(), {}, 0));
  ASSERT_TRUE(next) << next.error();
  // If the first thumbnail is number n, the three failures use up n+1 to n+3, so the next one is
  // n+4.
  EXPECT_EQ(picture_number(*next), picture_number(*first) + 4);
}

TEST_F(RealEncoder, AThumbnailFolderThatCannotBeMadeUsesNoNumber) {
  auto first = thumbnail(cell("sequence", media("frame.png").string(), {}, 0));
  ASSERT_TRUE(first) << first.error();
  // A plain file where the thumbnail folder's parent should be makes creating the folder fail,
  // even for root.
  test::write_bytes(tmp_ / "file", "x");
  ::setenv("TMPDIR", (tmp_ / "file").c_str(), 1);
  auto made = thumbnail(cell("sequence", media("frame.png").string(), {}, 0));
  ASSERT_FALSE(made);
  // The system's own reason is passed on here, unlike the plain "no thumbnail" for a picture that
  // can't be made.
  EXPECT_EQ(made.error(), "Not a directory (os error 20)");
  ::setenv("TMPDIR", (tmp_ / "deeper" / "still").c_str(), 1);  // missing parents are made
  auto next = thumbnail(cell("sequence", media("frame.png").string(), {}, 0));
  ASSERT_TRUE(next) << next.error();
  // The step is 1 although a call failed in between, so the folder is made before a number is
  // taken. The count also runs on when TMPDIR points somewhere else.
  EXPECT_EQ(picture_number(*next), picture_number(*first) + 1);
  EXPECT_TRUE(fs::is_regular_file(*next));
}

TEST_F(RealEncoder, AThumbnailFolderPlantedAsALinkIsNotWrittenThrough) {
  TempDir elsewhere;
  // The link takes the exact name the thumbnail folder would have. That name is free here because
  // tmp_ is new for this test and naming the folder doesn't create it.
  fs::create_directory_symlink(elsewhere.path(), thumbnail_folder());
  auto made = thumbnail(cell("sequence", media("frame.png").string(), {}, 0));
  ASSERT_FALSE(made);
  // An error alone wouldn't show this: a picture could have been written through the link before
  // the failure.
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST_F(RealEncoder, ProbesAudio) {
  struct Case {
    fs::path path;
    std::string error;  // empty: a duration of about a second
  };
  // Sound counts wherever it is, alone or inside a clip. A silent clip, a picture, a missing file
  // and plain text all get the same sentence.
  const Case cases[] = {
      {media("voice.m4a"), ""},        {media("sound.mp4"), ""},  // a clip's sound counts
      {media("silent.mov"), kNoAudio}, {media("frame.png"), kNoAudio},
      {media("absent.wav"), kNoAudio}, {media("notes.mp4"), kNoAudio},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto info = probe_audio(c.path.string());
    if (!c.error.empty()) {
      ASSERT_FALSE(info);
      EXPECT_EQ(info.error(), c.error);
      continue;
    }
    ASSERT_TRUE(info) << info.error();
    EXPECT_NEAR(info->duration, 1.0, 0.1);
  }
}

// Needs neither the fixture nor an encoder, as it checks only how the number is written: 0.1 stays
// 0.1 with no trailing digits, and infinity, which JSON has no number for, becomes null.
TEST(AudioInfoJson, WritesOneDurationKey) {
  EXPECT_EQ(audio_info_to_json(AudioInfo{1.5}), "{\"duration\":1.5}");
  EXPECT_EQ(audio_info_to_json(AudioInfo{3723.5}), "{\"duration\":3723.5}");
  EXPECT_EQ(audio_info_to_json(AudioInfo{0.1}), "{\"duration\":0.1}");
  EXPECT_EQ(audio_info_to_json(AudioInfo{INFINITY}), "{\"duration\":null}");
}

}  // namespace
}  // namespace srl
