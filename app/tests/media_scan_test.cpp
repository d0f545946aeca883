// The scan_sequence command over mixed drops: which items become shots, their order, the skipped sentences.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "commands.hpp"
#include "test_support.hpp"

namespace srl {
namespace {

using test::TempDir;

// Runs scan_sequence over real files in a temporary folder and checks the shots, their order and
// the sentences about what was left out. The Scan fixture has ffmpeg make one clip and one picture
// for the suite, and its helpers copy them under the names a test asks for. Tests then pass paths
// built with at() and compare the cells through modes_and_firsts(). The JSON test works on records
// alone, and the last test also asks probe_audio about a file name that isn't valid text.
constexpr const char* kUnreadable = "Couldn't read that video. Is it a normal MP4 or MOV file?";
// Carries no item name in front, unlike the other sentences about skipped items.
constexpr const char* kNoSequence =
    "No image sequence found there. Looking for PNG, JPEG, TIFF or TGA files with frame numbers.";

// GoogleTest builds a new fixture object for each test, so dir_ starts out fresh and files of one
// test can't turn up in another's scan. proto_ is static and shared, which keeps ffmpeg to two
// runs for the suite; tests copy from it and leave its files as they are.
class Scan : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    proto_ = new TempDir();
    // 0.4 s at 25 frames per second makes a clip of 10 frames.
    ASSERT_TRUE(
        test::ffmpeg("-f lavfi -i testsrc=size=32x32:rate=25:duration=0.4 -c:v libx264 -pix_fmt yuv420p " +
                     test::shell_quote((proto_->path() / "clip.mp4").string())));
    ASSERT_TRUE(test::ffmpeg("-f lavfi -i color=c=blue:size=48x36 -frames:v 1 " +
                             test::shell_quote((proto_->path() / "pic.png").string())));
  }
  static void TearDownTestSuite() {
    delete proto_;
    proto_ = nullptr;
  }

  // Copies of the one clip and the one picture, under the names a test needs.
  fs::path clip(const std::string& name) { return copy("clip.mp4", name); }
  fs::path picture(const std::string& name) { return copy("pic.png", name); }
  // The content is plain words whatever the extension, so text("bad.mp4") gives a file that is
  // named like a clip but can't be read as one.
  fs::path text(const std::string& name) {
    test::write_bytes(dir_ / name, "words\n");
    return dir_ / name;
  }
  fs::path folder(const std::string& name) {
    fs::create_directories(dir_ / name);
    return dir_ / name;
  }
  // Builds a path and creates nothing, which is how tests name items that don't exist.
  std::string at(const std::string& name) const { return (dir_ / name).string(); }

  static inline TempDir* proto_ = nullptr;
  TempDir dir_;

 private:
  // Makes the parent folders, so a name may contain slashes. copy_file refuses an existing target
  // by throwing, so a name can be used once per test.
  fs::path copy(const std::string& from, const std::string& name) {
    fs::create_directories((dir_ / name).parent_path());
    fs::copy_file(proto_->path() / from, dir_ / name);
    return dir_ / name;
  }
};

// Keeps the order of the cells, so one comparison covers kind, first file and sorting, and a
// failure prints them together.
std::vector<std::string> modes_and_firsts(const ScanResult& r) {
  std::vector<std::string> out;
  for (const auto& c : r.cells) out.push_back(c.mode + " " + c.firstFrame);
  return out;
}

TEST_F(Scan, AMixedDrop) {
  for (int i = 1; i <= 3; ++i) picture("frames/shot_000" + std::to_string(i) + ".png");
  clip("clips/zclip.mp4");
  picture("loose/b.png");
  picture("loose/a.png");
  picture("loose/c.png");  // in the folder but not dropped
  text("notes.txt");
  folder("empty");
  // The expected order fits the folder's name for pictures and the file's own name for clips:
  // frames, loose, zclip.mp4. Neither the drop order nor the full path would give it, as the clip
  // is dropped before the pictures and clips/ sorts before frames/.
  auto r = scan_sequence({at("notes.txt"), at("clips/zclip.mp4"), at("loose/b.png"), at("frames"),
                          at("gone.mov"), at("empty"), at("loose/a.png"), at("gone")});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(modes_and_firsts(*r), (std::vector<std::string>{
                                      "sequence " + at("frames/shot_0001.png"),
                                      "slideshow " + at("loose/a.png"),
                                      "video " + at("clips/zclip.mp4"),
                                  }));
  // Loose pictures form a slideshow of just the dropped ones, sorted by name although b came
  // first.
  EXPECT_EQ(r->cells[1].files, (std::vector<std::string>{at("loose/a.png"), at("loose/b.png")}));
  EXPECT_EQ(r->cells[0].count, 3u);
  // Sentences follow the order of the drop. Both gone items are missing, but the .mov ending has
  // the first one treated as a clip, so it gets the video sentence.
  EXPECT_EQ(r->skipped, (std::vector<std::string>{
                            "notes.txt: not a picture or video the app can use.",
                            std::string("gone.mov: ") + kUnreadable,
                            kNoSequence,
                            "gone: not a picture or video the app can use.",
                        }));
}

// Natural order compares digits as numbers: clip2 comes before clip10, where a comparison by
// characters would put clip10 first.
TEST_F(Scan, AFolderWithoutPicturesFallsBackToItsClipsInNaturalOrder) {
  clip("clips/b.mov");
  clip("clips/clip10.mp4");
  clip("clips/a.mp4");
  clip("clips/clip2.mp4");
  // The bytes FF and FE can't occur in UTF-8; each shows up as one U+FFFD in the sentence.
  clip("clips/d\xff\xfe.mp4");
  text("clips/broken.mkv");
  text("clips/readme.txt");
  fs::create_directories(dir_ / "clips" / "sub.mp4");  // a folder named like a clip is no clip
  auto r = scan_sequence({at("clips")});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(modes_and_firsts(*r), (std::vector<std::string>{
                                      "video " + at("clips/a.mp4"),
                                      "video " + at("clips/b.mov"),
                                      "video " + at("clips/clip2.mp4"),
                                      "video " + at("clips/clip10.mp4"),
                                  }));
  // The folder's own scan text goes unreported; the clip whose name can't travel and the broken clip are
  // named.
  EXPECT_EQ(r->skipped,
            (std::vector<std::string>{
                "d\xEF\xBF\xBD\xEF\xBF\xBD.mp4: the file name isn't valid UTF-8; rename it to use it.",
                std::string("broken.mkv: ") + kUnreadable}));
}

// One picture is enough to hide the clips of a folder. Two numbered pictures make a sequence, a
// single one a slideshow.
TEST_F(Scan, AFolderWithPicturesHidesItsClips) {
  for (int i = 1; i <= 2; ++i) picture("mixed/f_0" + std::to_string(i) + ".png");
  clip("mixed/a.mp4");
  picture("still/only.png");
  clip("still/a.mp4");
  auto r = scan_sequence({at("mixed"), at("still"), at("mixed")});
  ASSERT_TRUE(r) << r.error();
  // Paths are not de-duplicated; equal keys keep the order of the paths.
  EXPECT_EQ(modes_and_firsts(*r), (std::vector<std::string>{
                                      "sequence " + at("mixed/f_01.png"),
                                      "sequence " + at("mixed/f_01.png"),
                                      "slideshow " + at("still/only.png"),
                                  }));
  // The hidden clips are not reported as skipped.
  EXPECT_TRUE(r->skipped.empty());
}

// Numbered frames are completed from their folder: three of the four are dropped, out of order,
// and the shot still starts at 1 and ends at 4. The unnumbered pictures in AMixedDrop get no such
// completion.
TEST_F(Scan, DroppedFramesAndAClipMakeTwoShots) {
  for (int i = 1; i <= 4; ++i) picture("seq/take_" + std::to_string(i) + ".png");
  clip("c.mp4");
  auto r = scan_sequence({at("seq/take_3.png"), at("c.mp4"), at("seq/take_1.png"), at("seq/take_2.png")});
  ASSERT_TRUE(r) << r.error();
  // Stops the test unless there are two cells, since cells[1] is read below.
  ASSERT_EQ(r->cells.size(), 2u);
  EXPECT_EQ(modes_and_firsts(*r),
            (std::vector<std::string>{"video " + at("c.mp4"), "sequence " + at("seq/take_1.png")}));
  EXPECT_EQ(r->cells[1].end, 4u);  // the whole sequence of the folder
}

TEST_F(Scan, NothingUsableFailsWithTheFirstSentence) {
  text("notes.txt");
  text("bad.mp4");
  folder("empty");
  struct Case {
    std::vector<std::string> paths;
    std::string error;
  };
  // An empty drop has a sentence of its own. The path ending in ".." has no file name to show, so
  // nothing stands before the colon. With a missing picture dropped first, the error is still the
  // one about notes.txt.
  const Case cases[] = {
      {{}, "Nothing usable was dropped."},
      {{at("notes.txt")}, "notes.txt: not a picture or video the app can use."},
      {{at("bad.mp4"), at("notes.txt")}, std::string("bad.mp4: ") + kUnreadable},
      {{at("empty"), at("bad.mp4")}, kNoSequence},
      {{at("nowhere/x/..")}, ": not a picture or video the app can use."},
      {{at("ghost.png"), at("notes.txt")}, "notes.txt: not a picture or video the app can use."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto r = scan_sequence(c.paths);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

// Quotes, blanks and brackets must reach the file system and the encoder as they are. The order
// again follows the pictures' folder: a "b" sorts before it's, whereas the picture's own name,
// shot's 01, would come after it.
TEST_F(Scan, NamesWithQuotesAndSpaces) {
  clip("it's \"q\" [1].mp4");
  picture("a \"b\"/shot's 01.png");
  auto r = scan_sequence({at("it's \"q\" [1].mp4"), at("a \"b\"/shot's 01.png")});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(modes_and_firsts(*r), (std::vector<std::string>{"slideshow " + at("a \"b\"/shot's 01.png"),
                                                            "video " + at("it's \"q\" [1].mp4")}));
  EXPECT_EQ(r->cells[1].prefix, "it's \"q\" [1]");
}

// The expected text is built with sequence_info_to_json itself, so this checks the wrapping around
// the records and the escaping of the sentences: no blanks, cells first, and an empty list written
// as [].
TEST(ScanResultJson, CellsThenSkippedCompactly) {
  SequenceInfo a;
  a.dir = "/x";
  a.mode = "video";
  SequenceInfo b = a;
  b.prefix = "p\"q";
  std::string cells;
  // Appends to the string it is given, which is why the comma and the second record can follow in
  // the same buffer.
  sequence_info_to_json(a, cells);
  cells += ',';
  sequence_info_to_json(b, cells);
  EXPECT_EQ(scan_result_to_json(ScanResult{{a, b}, {"one \"1\"", "two\n"}}),
            "{\"cells\":[" + cells + "],\"skipped\":[\"one \\\"1\\\"\",\"two\\n\"]}");
  std::string one;
  sequence_info_to_json(a, one);
  EXPECT_EQ(scan_result_to_json(ScanResult{{a}, {}}), "{\"cells\":[" + one + "],\"skipped\":[]}");
  // What the page gets parses back into the same records.
  Json parsed = Json::parse(scan_result_to_json(ScanResult{{a, b}, {}}));
  // Index 1 is the record whose prefix holds a quote, so the escaping has to survive the way back.
  auto back = sequence_info_from_json(parsed.at("cells").at(1));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, b);
}

// Names that aren't valid UTF-8 reach the page with U+FFFD in place of their odd bytes, and come back so.
// Beside each lies a decoy named as that text: the text never stands for the other file.
TEST_F(Scan, NamesThatAreNotTextNeverStandForTheirDecoys) {
  const std::string r = "\xEF\xBF\xBD";  // what the page sends for the byte FF
  picture("loose/a.png");
  picture("loose/b\xFF.png");
  picture("loose/b" + r + ".png");
  clip("clips/c\xFF.mp4");
  clip("clips/c" + r + ".mp4");
  // The two folders hold differently named frames, f_ and g_, so a result would show which of them
  // had been read.
  picture("d\xFF/f_0001.png");
  picture("d\xFF/f_0002.png");
  picture("d" + r + "/g_0001.png");
  picture("d" + r + "/g_0002.png");
  // Four odd frames against decoys for 2 and 3 only. The shot must run from 2 to 3; a range of 1
  // to 4 would mean that the odd frames had been counted in.
  for (int i = 1; i <= 4; ++i) picture("seq/s\xFF_000" + std::to_string(i) + ".png");
  picture("seq/s" + r + "_0002.png");
  picture("seq/s" + r + "_0003.png");
  // No odd-named file lies beside this one, so its U+FFFD is unambiguous and the picture must be
  // accepted.
  picture("legit/ok" + r + ".png");
  test::write_bytes(dir_ / "song\xFF.wav", "");
  test::write_bytes(dir_ / ("song" + r + ".wav"), "");

  auto sentence = [](const std::string& name, const char* kind) {
    return name + ": the " + kind + " name isn't valid UTF-8; rename it to use it.";
  };
  struct Case {
    const char* what;
    std::vector<std::string> paths;
    std::vector<std::string> shots;  // mode and first frame of each shot; none when the scan fails
    std::vector<std::string> skipped;
  };
  // A dropped decoy is refused even though a file of exactly that name exists, because the same
  // text could mean its odd neighbour. When their folder is dropped the real names are read from
  // disk, so the decoy is used and the neighbour reported. For a frame in an ambiguous folder the
  // sentence names the folder.
  const Case cases[] = {
      {"a dropped picture", {at("loose/b" + r + ".png")}, {}, {sentence("b" + r + ".png", "file")}},
      {"a dropped clip", {at("clips/c" + r + ".mp4")}, {}, {sentence("c" + r + ".mp4", "file")}},
      {"a dropped folder", {at("d" + r)}, {}, {sentence("d" + r, "folder")}},
      {"a frame in that folder", {at("d" + r + "/g_0001.png")}, {}, {sentence("d" + r, "folder")}},
      {"the pictures' folder: the decoy is a picture of its own",
       {at("loose")},
       {"slideshow " + at("loose/a.png")},
       {sentence("b" + r + ".png", "file")}},
      {"the clips' folder",
       {at("clips")},
       {"video " + at("clips/c" + r + ".mp4")},
       {sentence("c" + r + ".mp4", "file")}},
      {"the frames' folder: only the decoys, each odd frame told once",
       {at("seq")},
       {"sequence " + at("seq/s" + r + "_0002.png")},
       {sentence("s" + r + "_0001.png", "file"), sentence("s" + r + "_0002.png", "file"),
        sentence("s" + r + "_0003.png", "file"), sentence("s" + r + "_0004.png", "file")}},
      {"a name with U+FFFD of its own",
       {at("legit/ok" + r + ".png")},
       {"slideshow " + at("legit/ok" + r + ".png")},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = scan_sequence(c.paths);
    // No expected shots means that the scan as a whole fails, with the first sentence as its
    // error.
    if (c.shots.empty()) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), c.skipped.front());
      continue;
    }
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(modes_and_firsts(*result), c.shots);
    // Sorted, as the table lists its sentences in sorted order. Repeats would still show, so a
    // sentence told twice fails the comparison.
    std::vector<std::string> skipped = result->skipped;
    std::sort(skipped.begin(), skipped.end());
    EXPECT_EQ(skipped, c.skipped);
    if (c.paths.front() == at("seq")) {
      EXPECT_EQ(result->cells[0].start, 2U);
      EXPECT_EQ(result->cells[0].end, 3U);
    }
    // The decoy once, as itself: the other picture never comes back under its name.
    if (c.paths.front() == at("loose")) {
      EXPECT_EQ(result->cells[0].files,
                (std::vector<std::string>{at("loose/a.png"), at("loose/b" + r + ".png")}));
    }
  }
  // A soundtrack chosen by such a name is refused the same way.
  auto sound = probe_audio(at("song" + r + ".wav"));
  ASSERT_FALSE(sound.ok());
  EXPECT_EQ(sound.error(), sentence("song" + r + ".wav", "file"));
}

}  // namespace
}  // namespace srl
