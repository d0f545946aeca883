#include <gtest/gtest.h>

#include <algorithm>

#include "shots.hpp"

namespace srl {
namespace {

int sign(int v) { return (v > 0) - (v < 0); }

TEST(NaturalOrder, Pairs) {
  struct Case {
    const char* a;
    const char* b;
    int expected;  // sign of natural_compare(a, b)
  };
  const Case cases[] = {
      {"shot_2", "shot_10", -1},
      {"shot_9", "shot_10", -1},
      {"shot_010", "shot_10", 0},
      {"000", "0", 0},
      {"a007b", "a7c", -1},  // equal runs let the walk go on
      {"Apple", "apple", 0},
      {"APPLE", "apple", 0},
      {"\xC3\x84rger", "\xC3\xA4rger", 0},  // Ärger, ärger
      {"\xCE\xA3", "\xCF\x83", 0},          // capital and small sigma
      {"a", "a0", -1},
      {"a", "ab", -1},
      {"", "", 0},
      {"", "a", -1},
      {"a 1", "a1", -1},  // space lies below the digits
      {"a_", "ab", -1},
      {"a1", "aa", -1},   // digits lie below letters
      {"a_", "aB", -1},   // "_" (0x5F) against "b" (0x62) after lowering, not "B" (0x42)
      {"1234567890123456789012345", "999", 1},
      {"x1234567890123456789012345", "x1234567890123456789012346", -1},
      {"x00000000000000000000000000001", "x1", 0},
      // U+0130 lowers to "i" and U+0307; characters are compared one against one, so its expansion
      // is longer than the "i" it meets, and nothing is left over for the next character.
      {"\xC4\xB0", "i", 1},
      {"\xC4\xB0", "i\xCC\x87", 1},
      {"\xC4\xB0", "j", -1},
      {"\xC4\xB0", "I\xCC\x87", 1},
      {"\xC4\xB0x", "\xC4\xB0y", -1},
      {"\xC4\xB0", "\xC4\xB0", 0},
      {"\xD9\xA3", "3", 1},             // ARABIC-INDIC DIGIT THREE is an ordinary character
      {"\xE2\x85\xA0", "\xE2\x85\xB0", 0},      // ROMAN NUMERAL ONE and its small form
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", 0},  // DESERET capital and small long I
      {"\xE1\xBA\x9E", "\xC3\x9F", 0},  // capital sharp s lowers to U+00DF
      {"\xC3\x9F", "ss", 1},             // lower-casing does not expand U+00DF
      {"z", "\xC3\xA9", -1},             // é lies above ASCII
      {"\xFF", "\xEF\xBF\xBD", 0},       // a broken byte reads as U+FFFD
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sign(natural_compare(c.a, c.b)), c.expected) << '"' << c.a << "\" vs \"" << c.b << '"';
    EXPECT_EQ(sign(natural_compare(c.b, c.a)), -c.expected) << '"' << c.b << "\" vs \"" << c.a << '"';
  }
}

TEST(NaturalOrder, StableSortKeepsEqualNamesInGivenOrder) {
  std::vector<fs::path> paths = {"/a/shot_10.png", "/b/Shot_010.png", "/c/shot_2.png", "/d/SHOT_10.png",
                                 "/e/b.png",       "/f/a10.png",      "/g/a2.png"};
  sort_paths(paths);
  std::vector<fs::path> expected = {"/g/a2.png",      "/f/a10.png",     "/e/b.png",      "/c/shot_2.png",
                                    "/a/shot_10.png", "/b/Shot_010.png", "/d/SHOT_10.png"};
  EXPECT_EQ(paths, expected);
  std::vector<fs::path> again = {"/a/shot_10.png", "/b/Shot_010.png", "/c/shot_2.png", "/d/SHOT_10.png",
                                 "/e/b.png",       "/f/a10.png",      "/g/a2.png"};
  std::stable_sort(again.begin(), again.end(), path_before);
  EXPECT_EQ(again, expected);
}

TEST(FileNameOf, Paths) {
  struct Case {
    const char* path;
    const char* name;
    const char* folder;  // folder_above
  };
  const Case cases[] = {
      {"/a/b", "b", "/a"},
      {"/a/b/", "b", "/a"},
      {"/a/b//", "b", "/a"},
      {"/a/b/.", "b", "/a"},
      {"/a/b/./", "b", "/a"},
      {"/a//b", "b", "/a"},
      {"/a/..", "", "/a"},
      {"/", "", ""},
      {"//", "", ""},
      {"/.", "", ""},
      {"", "", ""},
      {".", "", ""},
      {"..", "", ""},
      {"b.png", "b.png", ""},
      {"./b.png", "b.png", "."},
      {"/b.png", "b.png", "/"},
      {"a/.", "a", ""},
      {"/x/.hidden", ".hidden", "/x"},
      {"/x/bad\xFFname.png", "bad\xEF\xBF\xBDname.png", "/x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_name_of(c.path), c.name) << c.path;
    EXPECT_EQ(folder_above(c.path).native(), c.folder) << c.path;
  }
}

TEST(ShotSortKey, ByMode) {
  SequenceInfo seq;
  seq.dir = "/x/shots";
  seq.prefix = "shot_";
  SequenceInfo show;
  show.mode = "slideshow";
  show.dir = "/x/shots";
  SequenceInfo odd = seq;
  odd.mode = "Video";  // any other text counts as a sequence
  SequenceInfo clip;
  clip.mode = "video";
  clip.dir = "/x/clips";
  clip.prefix = "zz";
  clip.files = {"/y/Take_2.mov"};
  SequenceInfo empty_clip = clip;
  empty_clip.files.clear();

  EXPECT_EQ(shot_sort_key(seq), "shots shot_");
  EXPECT_EQ(shot_sort_key(show), "shots ");
  EXPECT_EQ(shot_sort_key(odd), "shots shot_");
  EXPECT_EQ(shot_sort_key(clip), "Take_2.mov");
  EXPECT_EQ(shot_sort_key(empty_clip), "");

  std::vector<SequenceInfo> shots = {seq, clip, show, empty_clip};
  std::stable_sort(shots.begin(), shots.end(), shot_before);
  EXPECT_EQ(shots[0], empty_clip);
  EXPECT_EQ(shots[1], show);
  EXPECT_EQ(shots[2], seq);
  EXPECT_EQ(shots[3], clip);
}

}  // namespace
}  // namespace srl
