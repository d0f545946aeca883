// The scan_sequence command over mixed drops: which items become shots, their order, the skipped sentences.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands.hpp"
#include "test_support.hpp"

namespace srl {
namespace {

using test::TempDir;

constexpr const char* kUnreadable = "Couldn't read that video. Is it a normal MP4 or MOV file?";
constexpr const char* kNoSequence =
    "No image sequence found there. Looking for PNG, JPEG, TIFF or TGA files with frame numbers.";

class Scan : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    proto_ = new TempDir();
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
  fs::path text(const std::string& name) {
    test::write_bytes(dir_ / name, "words\n");
    return dir_ / name;
  }
  fs::path folder(const std::string& name) {
    fs::create_directories(dir_ / name);
    return dir_ / name;
  }
  std::string at(const std::string& name) const { return (dir_ / name).string(); }

  static inline TempDir* proto_ = nullptr;
  TempDir dir_;

 private:
  fs::path copy(const std::string& from, const std::string& name) {
    fs::create_directories((dir_ / name).parent_path());
    fs::copy_file(proto_->path() / from, dir_ / name);
    return dir_ / name;
  }
};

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
  auto r = scan_sequence({at("notes.txt"), at("clips/zclip.mp4"), at("loose/b.png"), at("frames"),
                          at("gone.mov"), at("empty"), at("loose/a.png"), at("gone")});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(modes_and_firsts(*r), (std::vector<std::string>{
                                      "sequence " + at("frames/shot_0001.png"),
                                      "slideshow " + at("loose/a.png"),
                                      "video " + at("clips/zclip.mp4"),
                                  }));
  EXPECT_EQ(r->cells[1].files, (std::vector<std::string>{at("loose/a.png"), at("loose/b.png")}));
  EXPECT_EQ(r->cells[0].count, 3u);
  EXPECT_EQ(r->skipped, (std::vector<std::string>{
                            "notes.txt: not a picture or video the app can use.",
                            std::string("gone.mov: ") + kUnreadable,
                            kNoSequence,
                            "gone: not a picture or video the app can use.",
                        }));
}

TEST_F(Scan, AFolderWithoutPicturesFallsBackToItsClipsInNaturalOrder) {
  clip("clips/b.mov");
  clip("clips/clip10.mp4");
  clip("clips/a.mp4");
  clip("clips/clip2.mp4");
  clip("clips/d\xff\xfe.mp4");
  text("clips/broken.mkv");
  text("clips/readme.txt");
  fs::create_directories(dir_ / "clips" / "sub.mp4");  // a folder named like a clip is no clip
  auto r = scan_sequence({at("clips")});
  ASSERT_TRUE(r) << r.error();
  const std::string odd = at("clips/d\xEF\xBF\xBD\xEF\xBF\xBD.mp4");
  EXPECT_EQ(modes_and_firsts(*r), (std::vector<std::string>{
                                      "video " + at("clips/a.mp4"),
                                      "video " + at("clips/b.mov"),
                                      "video " + at("clips/clip2.mp4"),
                                      "video " + at("clips/clip10.mp4"),
                                      "video " + odd,
                                  }));
  // The folder's own scan text goes unreported; the broken clip is named.
  EXPECT_EQ(r->skipped, std::vector<std::string>{std::string("broken.mkv: ") + kUnreadable});
}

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
  EXPECT_TRUE(r->skipped.empty());
}

TEST_F(Scan, DroppedFramesAndAClipMakeTwoShots) {
  for (int i = 1; i <= 4; ++i) picture("seq/take_" + std::to_string(i) + ".png");
  clip("c.mp4");
  auto r = scan_sequence({at("seq/take_3.png"), at("c.mp4"), at("seq/take_1.png"), at("seq/take_2.png")});
  ASSERT_TRUE(r) << r.error();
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

TEST_F(Scan, NamesWithQuotesAndSpaces) {
  clip("it's \"q\" [1].mp4");
  picture("a \"b\"/shot's 01.png");
  auto r = scan_sequence({at("it's \"q\" [1].mp4"), at("a \"b\"/shot's 01.png")});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(modes_and_firsts(*r), (std::vector<std::string>{"slideshow " + at("a \"b\"/shot's 01.png"),
                                                            "video " + at("it's \"q\" [1].mp4")}));
  EXPECT_EQ(r->cells[1].prefix, "it's \"q\" [1]");
}

TEST(ScanResultJson, CellsThenSkippedCompactly) {
  SequenceInfo a;
  a.dir = "/x";
  a.mode = "video";
  SequenceInfo b = a;
  b.prefix = "p\"q";
  std::string cells;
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
  auto back = sequence_info_from_json(parsed.at("cells").at(1));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, b);
}

}  // namespace
}  // namespace srl
