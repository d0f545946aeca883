#include <gtest/gtest.h>

#include <algorithm>
#include <random>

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
      {"a1", "aa", -1},  // digits lie below letters
      {"a_", "aB", -1},  // "_" (0x5F) against "b" (0x62) after lowering, not "B" (0x42)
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
      {"\xD9\xA3", "3", 1},                         // ARABIC-INDIC DIGIT THREE is an ordinary character
      {"\xE2\x85\xA0", "\xE2\x85\xB0", 0},          // ROMAN NUMERAL ONE and its small form
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", 0},  // DESERET capital and small long I
      {"\xE1\xBA\x9E", "\xC3\x9F", 0},              // capital sharp s lowers to U+00DF
      {"\xC3\x9F", "ss", 1},                        // lower-casing does not expand U+00DF
      {"z", "\xC3\xA9", -1},                        // é lies above ASCII
      {"\xFF", "\xEF\xBF\xBD", 0},                  // a broken byte reads as U+FFFD
      // Texts that share their first bytes: the shared part ends inside a number or a character.
      {"a10", "a1b", 1},
      {"x12a", "x123", -1},
      {"a long shared beginning 12", "a long shared beginning 9", 1},
      {"a long shared beginning 0012", "a long shared beginning 012", 0},
      {"a long shared beginning 1200", "a long shared beginning 12", 1},
      {"\xC3\xA4x", "\xC3\x84y", -1},  // äx, Äy: the same lead byte, then different case
      {"\xC3\xA4", "\xC3\x84", 0},
      {"same-same-same-same", "same-same-same-same", 0},
      {"same-same-same-same", "same-same-same-samE", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sign(natural_compare(c.a, c.b)), c.expected) << '"' << c.a << "\" vs \"" << c.b << '"';
    EXPECT_EQ(sign(natural_compare(c.b, c.a)), -c.expected) << '"' << c.b << "\" vs \"" << c.a << '"';
    EXPECT_EQ(sign(natural_sort_key(c.a).compare(natural_sort_key(c.b))), c.expected)
        << "keys of \"" << c.a << "\" and \"" << c.b << '"';
  }
}

// The walk exactly as described, one character at a time, over a small alphabet whose lower case
// is known: A-Z, U+00C4 and U+0130. The real comparison skips shared bytes and must agree with it.
std::vector<char32_t> decode(const std::string& s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(c), i += 1;
    } else if ((c == 0xC3 || c == 0xC4 || c == 0xCC) && i + 1 < s.size() &&
               (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
      out.push_back(static_cast<char32_t>(((c & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F)));
      i += 2;
    } else {
      out.push_back(0xFFFD), i += 1;
    }
  }
  return out;
}

int reference_compare(const std::string& a, const std::string& b) {
  auto x = decode(a), y = decode(b);
  auto digit = [](char32_t c) { return c >= '0' && c <= '9'; };
  auto lower = [](char32_t c) -> std::vector<char32_t> {
    if (c >= 'A' && c <= 'Z') return {c + 32};
    if (c == 0xC4) return {0xE4};
    if (c == 0x130) return {'i', 0x307};
    return {c};
  };
  std::size_t i = 0, j = 0;
  for (;;) {
    if (j == y.size()) return i == x.size() ? 0 : 1;
    if (i == x.size()) return -1;
    if (digit(x[i]) && digit(y[j])) {
      std::u32string ra, rb;
      while (i < x.size() && digit(x[i])) ra += x[i++];
      while (j < y.size() && digit(y[j])) rb += y[j++];
      ra.erase(0, std::min(ra.find_first_not_of(U'0'), ra.size()));
      rb.erase(0, std::min(rb.find_first_not_of(U'0'), rb.size()));
      if (ra.size() != rb.size()) return ra.size() < rb.size() ? -1 : 1;
      if (ra != rb) return ra < rb ? -1 : 1;
      continue;
    }
    auto la = lower(x[i++]), lb = lower(y[j++]);
    if (la != lb) return la < lb ? -1 : 1;
  }
}

TEST(NaturalOrder, AgreesWithTheCharacterWalkOnRandomTexts) {
  const char* const alphabet[] = {"a", "A",        "b",        "_",        " ", "0",        "0",    "1",
                                  "9", "\xC3\xA4", "\xC3\x84", "\xC4\xB0", "i", "\xCC\x87", "\xFF", "\xC3"};
  std::mt19937 rng(12345);
  auto random_text = [&](const std::string& base) {
    std::string s = base;
    const int n = static_cast<int>(rng() % 10);
    for (int k = 0; k < n; ++k) s += alphabet[rng() % std::size(alphabet)];
    return s;
  };
  for (int round = 0; round < 20000; ++round) {
    // Often a shared beginning, so the skipping of shared bytes is exercised.
    const std::string shared = round % 2 ? random_text("") : "";
    const std::string a = random_text(shared), b = random_text(shared);
    const int expected = reference_compare(a, b);
    ASSERT_EQ(sign(natural_compare(a, b)), expected) << '"' << a << "\" vs \"" << b << '"';
    ASSERT_EQ(sign(natural_sort_key(a).compare(natural_sort_key(b))), expected)
        << "keys of \"" << a << "\" and \"" << b << '"';
  }
}

TEST(NaturalOrder, StableSortKeepsEqualNamesInGivenOrder) {
  std::vector<fs::path> paths = {"/a/shot_10.png", "/b/Shot_010.png", "/c/shot_2.png", "/d/SHOT_10.png",
                                 "/e/b.png",       "/f/a10.png",      "/g/a2.png"};
  sort_paths(paths);
  std::vector<fs::path> expected = {"/g/a2.png",      "/f/a10.png",      "/e/b.png",      "/c/shot_2.png",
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
