/*
 * Checks how numbered picture files are parsed, grouped by name pattern and reported as one
 * sequence. The name tests cover the split into prefix, digits, number and extension, and the way
 * back from those parts. The detection tests lay out entries in a temporary folder, pass the
 * folder or a dropped frame's path to detect_sequence, and compare the result or the exact error
 * sentence. numbered() makes runs of entries for them, and expect_sequence() checks a found
 * sequence field by field. The read test counts file opens through inotify, so its watch has to be
 * set before the detection runs.
 */
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "shots.hpp"
#include "shots_fixtures.hpp"

namespace srl {
namespace {

using test::make_entries;
using test::TempDir;

TEST(FrameNames, Parse) {
  struct Case {
    std::string name;
    bool frame;
    const char* prefix;
    // Kept as text beside the number because its length is the pad needed to build the name back:
    // 0042 gives "0042" here and 42 as the number.
    const char* digits;
    std::uint64_t number;
    const char* ext;
  };
  // The frame number is the run of ASCII digits right before the extension, so in take2_v3.jpeg
  // the 2 stays in the prefix. Length alone doesn't decide: eighteen zeros pass as 0, while
  // eighteen nines are refused because they lie above 2^53 - 1. The literal ending in \xA3 is
  // split before the 7 because the hex escape would otherwise take that digit in.
  const Case cases[] = {
      {"shot_0001.png", true, "shot_", "0001", 1, "png"},
      {"0042.TIF", true, "", "0042", 42, "TIF"},
      {"shot.0001.png", true, "shot.", "0001", 1, "png"},
      {"take2_v3.jpeg", true, "take2_v", "3", 3, "jpeg"},
      {"x0.tga", true, "x", "0", 0, "tga"},
      {"a b 12.TiFf", true, "a b ", "12", 12, "TiFf"},
      {"9007199254740991.png", true, "", "9007199254740991", 9007199254740991ull, "png"},  // 2^53 - 1
      {"v1_000000000000000000.jpg", true, "v1_", "000000000000000000", 0, "jpg"},
      {"009007199254740991.png", true, "", "009007199254740991", 9007199254740991ull, "png"},
      {"\xC3\xA9t\xC3\xA9_\xD9\xA3"
       "7.png",
       true, "\xC3\xA9t\xC3\xA9_\xD9\xA3", "7", 7, "png"},
      {"1234567890123456789.png", false, "", "", 0, ""},  // 19 digits
      // Past 2^53 - 1 the page would hold another number than the name's.
      {"9007199254740992.png", false, "", "", 0, ""},
      {"f9007199254740993.png", false, "", "", 0, ""},
      {"999999999999999999.png", false, "", "", 0, ""},
      {"a12345678901234567890.png", false, "", "", 0, ""},
      {"shot_0001.png.bak", false, "", "", 0, ""},
      {"shot.png", false, "", "", 0, ""},
      {"._shot_0001.png", false, "", "", 0, ""},
      {".0001.png", false, "", "", 0, ""},
      {"shot_0001.", false, "", "", 0, ""},
      {"shot_0001", false, "", "", 0, ""},
      {"shot_0001.gif", false, "", "", 0, ""},
      {"shot_0001.mp4", false, "", "", 0, ""},
      {"", false, "", "", 0, ""},
      {"shot_\xD9\xA3.png", false, "", "", 0, ""},  // Arabic-Indic digits are no frame digits
  };
  for (const auto& c : cases) {
    auto f = parse_frame_name(c.name);
    ASSERT_EQ(f.has_value(), c.frame) << c.name;
    // Refused names stop here, so the empty texts and zeros in their rows are never compared.
    if (!f) continue;
    EXPECT_EQ(f->prefix, c.prefix) << c.name;
    EXPECT_EQ(f->digits, c.digits) << c.name;
    EXPECT_EQ(f->number, c.number) << c.name;
    EXPECT_EQ(f->ext, c.ext) << c.name;
    // Building the name back from its parts gives the same name.
    EXPECT_EQ(frame_file_name(f->prefix, f->digits.size(), f->number, f->ext), c.name);
  }
}

// The pad is a minimum width, not a fixed one: 7 with pad 4 becomes 0007, but 123 with pad 2 keeps
// its three digits.
TEST(FrameNames, Build) {
  EXPECT_EQ(frame_file_name("shot_", 4, 7, "png"), "shot_0007.png");
  EXPECT_EQ(frame_file_name("f", 2, 123, "PNG"), "f123.PNG");  // padded to at least pad digits
  // Even with pad 0 the number 0 must leave one digit, or the name would hold no frame number at
  // all.
  EXPECT_EQ(frame_file_name("", 0, 0, "tga"), "0.tga");
  // 2^64 - 1, the largest value the type holds. Building accepts it although parsing refuses
  // numbers above 2^53 - 1.
  EXPECT_EQ(frame_file_name("x", 1, 18446744073709551615ull, "tif"), "x18446744073709551615.tif");
  // A pad no file name could hold doesn't turn into an enormous text.
  EXPECT_LT(frame_file_name("x", 1000000000000ull, 1, "png").size(), 300u);
}

// Holds what differs from row to row; the values that are the same for each found sequence are
// written out in expect_sequence().
struct Expected {
  const char* prefix;
  std::uint64_t pad;
  const char* ext;
  // start and end are both inclusive, and missing is end - start + 1 - count: frames 1 and 3 give
  // 3 - 1 + 1 - 2 = 1. other counts the patterns passed over that have at least two frames; a lone
  // numbered picture isn't counted.
  std::uint64_t start, end, count, missing, other;
  // True when the last frame's size was read and differs from the first frame's. A last frame that
  // can't be read leaves it false and doesn't fail the detection.
  bool mismatch;
  const char* first;   // file name of firstFrame
  // Derived from the prefix without its trailing separator: both "shot_" and "shot." give
  // shot.mp4. An empty prefix gives video.mp4, and if o.mp4 is already in the folder the name
  // becomes "o (2).mp4".
  const char* output;  // file name of defaultOutput
};

void expect_sequence(const Result<SequenceInfo>& r, const fs::path& dir, const Expected& e,
                     const std::string& label) {
  // ASSERT returns from this helper only, which must therefore return void. It keeps *r from being
  // read on an error, and the caller still goes on with its next row.
  ASSERT_TRUE(r.ok()) << label << ": " << r.error();
  const SequenceInfo& s = *r;
  EXPECT_EQ(s.mode, "sequence") << label;
  EXPECT_EQ(s.dir, dir.string()) << label;
  EXPECT_EQ(s.prefix, e.prefix) << label;
  EXPECT_EQ(s.pad, e.pad) << label;
  EXPECT_EQ(s.ext, e.ext) << label;
  EXPECT_EQ(s.start, e.start) << label;
  EXPECT_EQ(s.end, e.end) << label;
  EXPECT_EQ(s.count, e.count) << label;
  EXPECT_EQ(s.missing, e.missing) << label;
  EXPECT_EQ(s.otherSequences, e.other) << label;
  EXPECT_EQ(s.sizeMismatch, e.mismatch) << label;
  EXPECT_EQ(s.firstFrame, (dir / e.first).string()) << label;
  EXPECT_EQ(s.defaultOutput, (dir / e.output).string()) << label;
  // The first frame of each row is written without a size of its own, so these are the dimensions
  // the fixture gives a plain entry. The row with 64x49 differs from them by a single line of
  // pixels.
  EXPECT_EQ(s.width, 64u) << label;
  EXPECT_EQ(s.height, 48u) << label;
  // From here on the values belong to the kind of result, not to the folder's contents: a numbered
  // sequence lists no files and has no frame rate, duration or sound yet.
  EXPECT_TRUE(s.files.empty()) << label;
  EXPECT_EQ(s.hold, 3.0) << label;
  EXPECT_EQ(s.fpsNum, 0u) << label;
  EXPECT_EQ(s.fpsDen, 0u) << label;
  EXPECT_EQ(s.duration, 0.0) << label;
  EXPECT_FALSE(s.hasAudio) << label;
}

// Both ends are included, and from greater than to gives an empty list. Don't pass negative
// values: the casts below would turn them into huge unsigned numbers.
std::vector<std::string> numbered(const std::string& prefix, int from, int to, int pad,
                                  const std::string& ext) {
  std::vector<std::string> out;
  for (int i = from; i <= to; ++i)
    out.push_back(
        frame_file_name(prefix, static_cast<std::uint64_t>(pad), static_cast<std::uint64_t>(i), ext));
  return out;
}

// Lets a table row join several runs of names in one expression. It is found because the tests are
// in the same namespace; both operands are std types, so argument-dependent lookup alone wouldn't
// search here.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(DetectSequence, FoundSequences) {
  struct Case {
    const char* label;
    // A suffix changes what is created: "!" a damaged file, "/" a folder, "=10x10" a picture of
    // that size, "->name" a symbolic link, which may dangle. A plain name becomes a readable
    // picture.
    std::vector<std::string> entries;
    // The name needn't exist in the folder: dropping shot_0005.png still selects the shot_
    // pattern, and the count stays at the 4 frames really there.
    const char* dropped;  // a name in the folder to drop, or nullptr for the folder itself
    Expected expected;
  };
  // Frames belong together when prefix, number of digits and extension, case included, are the
  // same. So f1 to f120 fall into groups of 9, 90 and 21, and the two-digit group wins with two
  // others left over. Without a dropped frame the largest group is taken. In the row with the
  // largest numbers, 0 to 2^53 - 1 spans 9007199254740992 numbers; less the 3 found,
  // 9007199254740989 are missing.
  const Case cases[] = {
      {"gap",
       {"shot_0001.png", "shot_0003.png"},
       nullptr,
       {"shot_", 4, "png", 1, 3, 2, 1, 0, false, "shot_0001.png", "shot.mp4"}},
      {"no leading zeros",
       numbered("f", 1, 120, 1, "png"),
       nullptr,
       {"f", 2, "png", 10, 99, 90, 0, 2, false, "f10.png", "f.mp4"}},
      {"largest group wins",
       numbered("a_", 1, 3, 4, "png") + numbered("b_", 1, 5, 2, "jpg") + numbered("c_", 7, 7, 3, "png"),
       nullptr,
       {"b_", 2, "jpg", 1, 5, 5, 0, 1, false, "b_01.jpg", "b.mp4"}},
      {"dropped frame picks its own group",
       numbered("a_", 1, 3, 4, "png") + numbered("b_", 1, 5, 2, "jpg"),
       "a_0002.png",
       {"a_", 4, "png", 1, 3, 3, 0, 1, false, "a_0001.png", "a.mp4"}},
      {"dropped frame that doesn't exist",
       numbered("shot_", 1, 4, 4, "png"),
       "shot_0005.png",
       {"shot_", 4, "png", 1, 4, 4, 0, 0, false, "shot_0001.png", "shot.mp4"}},
      {"empty prefix",
       numbered("", 1, 10, 4, "png"),
       nullptr,
       {"", 4, "png", 1, 10, 10, 0, 0, false, "0001.png", "video.mp4"}},
      {"prefix with a full stop",
       numbered("shot.", 1, 3, 4, "png"),
       nullptr,
       {"shot.", 4, "png", 1, 3, 3, 0, 0, false, "shot.0001.png", "shot.mp4"}},
      {"upper-case extension kept",
       numbered("SHOT_", 5, 7, 3, "TIF") + std::vector<std::string>{"shot_001.tif"},
       nullptr,
       {"SHOT_", 3, "TIF", 5, 7, 3, 0, 0, false, "SHOT_005.TIF", "SHOT.mp4"}},
      {"strays ignored",
       numbered("r", 1, 2, 3, "tga") + std::vector<std::string>{"r1234567890123456789.tga", "._r003.tga",
                                                                "r003.tga.bak", "notes.txt", "r003.gif"},
       nullptr,
       {"r", 3, "tga", 1, 2, 2, 0, 0, false, "r001.tga", "r.mp4"}},
      {"the largest frame numbers the page holds exactly",
       {"e9007199254740990.png", "e9007199254740991.png", "e0000000000000000.png", "e9007199254740992.png",
        "e9007199254740993.png"},
       nullptr,
       {"e", 16, "png", 0, 9007199254740991ull, 3, 9007199254740989ull, 0, false, "e0000000000000000.png",
        "e.mp4"}},
      {"middle frames are not read",
       {"m_01.png", "m_02.png!", "m_03.png/", "m_04.png=10x10", "m_05.png"},
       nullptr,
       {"m_", 2, "png", 1, 5, 5, 0, 0, false, "m_01.png", "m.mp4"}},
      {"last frame of another size",
       {"s_01.png", "s_02.png", "s_03.png=64x49"},
       nullptr,
       {"s_", 2, "png", 1, 3, 3, 0, 0, true, "s_01.png", "s.mp4"}},
      {"last frame unreadable",
       {"u_01.png", "u_02.png", "u_03.png!"},
       nullptr,
       {"u_", 2, "png", 1, 3, 3, 0, 0, false, "u_01.png", "u.mp4"}},
      {"last frame a folder",
       {"u_01.png", "u_02.png", "u_03.png/"},
       nullptr,
       {"u_", 2, "png", 1, 3, 3, 0, 0, false, "u_01.png", "u.mp4"}},
      {"links count by name",
       {"l_01.png", "l_02.png->l_01.png", "l_03.png->nowhere"},
       nullptr,
       {"l_", 2, "png", 1, 3, 3, 0, 0, false, "l_01.png", "l.mp4"}},
      {"output name taken",
       {"o_01.png", "o_02.png", "o.mp4!"},
       nullptr,
       {"o_", 2, "png", 1, 2, 2, 0, 0, false, "o_01.png", "o (2).mp4"}},
  };
  for (const auto& c : cases) {
    // A new folder for each row, because leftover names from an earlier row would join its groups
    // and change the counts.
    TempDir tmp;
    const fs::path dir = tmp / "shots";
    make_entries(dir, c.entries);
    const fs::path path = c.dropped ? dir / c.dropped : dir;
    expect_sequence(detect_sequence(path), dir, c.expected, c.label);
  }
}

TEST(DetectSequence, Failures) {
  // Also the answer when a dropped frame's pattern has no file at all in the folder: the pattern
  // comes from the dropped name, and other patterns aren't taken in its place.
  const std::string only_one =
      "Only one image with that name pattern was found, so there's nothing to make a video from.";
  const std::string none =
      "No image sequence found there. Looking for PNG, JPEG, TIFF or TGA files with frame numbers.";
  const std::string not_a_frame =
      "That file isn't a numbered PNG, JPEG, TIFF or TGA image. Drop a frame like shot_0001.png, or the "
      "whole "
      "folder.";
  struct Case {
    const char* label;
    std::vector<std::string> entries;
    const char* dropped;
    std::string error;
  };
  // The first frame has to be readable, since the sequence's size comes from it, so damage there
  // fails the detection where damage in the last frame doesn't. The \xFE and \xFF names would look
  // alike once their bad bytes are replaced; they must not form a pair that way.
  const Case cases[] = {
      {"empty folder", {}, nullptr, none},
      {"no frame names",
       {"a.png", "b.jpg", "1234567890123456789.png", "._0001.png", "0001.png.tmp"},
       nullptr,
       none},
      {"a single frame", {"shot_0001.png", "cover.png"}, nullptr, only_one},
      {"one frame per pattern", {"a_0001.png", "b_0001.png"}, nullptr, only_one},
      {"extension case splits groups", {"a_0001.png", "a_0002.PNG"}, nullptr, only_one},
      {"names that aren't text don't meet under their replaced text",
       {"x_\xFE_01.png", "x_\xFF_01.png"},
       nullptr,
       none},
      {"dropped frame's pattern absent", numbered("b_", 1, 5, 2, "png"), "a_01.png", only_one},
      {"dropped frame alone", {"a_01.png", "b_01.png", "b_02.png"}, "a_01.png", only_one},
      {"dropped file not a frame", {"a_01.png", "a_02.png", "notes.txt"}, "notes.txt", not_a_frame},
      {"dropped picture without a number", {"a_01.png", "a_02.png", "cover.png"}, "cover.png", not_a_frame},
      {"damaged first frame",
       {"d_01.png!", "d_02.png"},
       nullptr,
       "Couldn't read the first frame: The PNG header is damaged."},
      {"first frame a folder",
       {"d_01.png/", "d_02.png"},
       nullptr,
       "Couldn't read the first frame: It's a folder, not a picture."},
      {"first frame a dangling link",
       {"d_01.png->nowhere.png", "d_02.png"},
       nullptr,
       "Couldn't read the first frame: The file doesn't exist."},
      {"names that aren't text", {"n_\xFF_01.png", "n_\xFF_02.png"}, nullptr, none},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const fs::path dir = tmp / "shots";
    make_entries(dir, c.entries);
    auto r = detect_sequence(c.dropped ? dir / c.dropped : dir);
    ASSERT_FALSE(r.ok()) << c.label;
    EXPECT_EQ(r.error(), c.error) << c.label;
  }
}

// The extension decides which format is expected, so PNG bytes under a .jpg name are refused. The
// second file is needed to reach that check: a single frame would fail earlier for being alone.
TEST(DetectSequence, FirstFrameOfAnotherKind) {
  TempDir tmp;
  test::write_bytes(tmp / "k_01.jpg", test::png_bytes(8, 8));
  test::make_entries(tmp.path(), {"k_02.jpg"});
  auto r = detect_sequence(tmp.path());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Couldn't read the first frame: The file isn't a JPEG picture.");
}

TEST(DetectSequence, NamesThatAreNotTextArePassedOverWithASentence) {
  TempDir tmp;
  // Frames whose names aren't valid UTF-8, beside decoys named as those names read when replaced.
  make_entries(tmp.path(), {"n_\xFE_01.png", "n_\xFF_02.png", "n_\xFF_03.png", "n_\xFF_04.png",
                            "n_\xEF\xBF\xBD_02.png", "n_\xEF\xBF\xBD_05.png", "notes\xFF.txt"});
  // Once with the folder and once with a decoy as the dropped frame. \xEF\xBF\xBD is U+FFFD, the
  // replacement character, so the decoy's name is valid text.
  for (const fs::path& path : {tmp.path(), tmp / "n_\xEF\xBF\xBD_02.png"}) {
    SCOPED_TRACE(path);
    std::vector<std::string> skipped;
    auto r = detect_sequence(path, &skipped);
    ASSERT_TRUE(r.ok()) << r.error();
    // Only the decoys, which are files of their own; never the other frames in their place.
    EXPECT_EQ(r->start, 2u);
    // The decoys are numbers 2 and 5. Had the invalid names been grouped under their replaced
    // text, the start would be 1.
    EXPECT_EQ(r->end, 5u);
    EXPECT_EQ(r->count, 2u);
    // A folder is listed in no fixed order, so the sentences are sorted before they are compared.
    std::sort(skipped.begin(), skipped.end());
    const std::string tail = ": the file name isn't valid UTF-8; rename it to use it.";
    // Four sentences for five invalid names: notes\xFF.txt wouldn't be a frame under any spelling,
    // so it isn't reported.
    EXPECT_EQ(skipped,
              (std::vector<std::string>{"n_\xEF\xBF\xBD_01.png" + tail, "n_\xEF\xBF\xBD_02.png" + tail,
                                        "n_\xEF\xBF\xBD_03.png" + tail, "n_\xEF\xBF\xBD_04.png" + tail}));
  }
}

TEST(DetectSequence, FoldersThatCannotBeListed) {
  TempDir tmp;
  test::write_bytes(tmp / "file.txt", "x");
  struct Case {
    fs::path path;
    std::string error;
  };
  // A path that isn't a folder is taken as a dropped file. If its name is a frame name, its parent
  // is listed, and the system's error for that parent shows through. "gone" has no frame name, so
  // it is refused before any listing.
  const Case cases[] = {
      {tmp / "gone" / "shot_0001.png", "Can't read that folder: No such file or directory (os error 2)"},
      {tmp / "file.txt" / "shot_0001.png", "Can't read that folder: Not a directory (os error 20)"},
      {tmp / "gone",
       "That file isn't a numbered PNG, JPEG, TIFF or TGA image. Drop a frame like shot_0001.png, "
       "or the whole folder."},
  };
  for (const auto& c : cases) {
    auto r = detect_sequence(c.path);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error(), c.error) << c.path;
  }
}

TEST(DetectSequence, FolderWithoutReadPermission) {
  TempDir tmp;
  // Opens the outer folder to other users, so that the unprivileged call can get as far as the
  // locked one.
  fs::permissions(tmp.path(), fs::perms::all);
  make_entries(tmp / "locked", {"shot_0001.png", "shot_0002.png"});
  // Listing a folder needs the read right. Write and execute stay on, so the missing right is the
  // one under test.
  fs::permissions(tmp / "locked", fs::perms::owner_write | fs::perms::owner_exec);
  // Root may list a folder whatever its permission bits say, so the detection has to run without
  // those rights for the error to appear.
  std::string error = test::as_unprivileged([&] {
    auto r = detect_sequence(tmp / "locked");
    return r.ok() ? std::string("detected") : r.error();
  });
  // Restored before the check, so that the folder can be listed again when the temporary files are
  // cleared away.
  fs::permissions(tmp / "locked", fs::perms::owner_all);
  EXPECT_EQ(error, "Can't read that folder: Permission denied (os error 13)");
}

// How often each file of a folder was opened while run() ran.
template <class Run>
std::map<std::string, int> files_opened(const fs::path& dir, Run run) {
  // Non-blocking, so that reading the drained queue fails at once instead of waiting for further
  // events.
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  EXPECT_GE(fd, 0);
  // Has to come before run(), as opens before the watch exists aren't reported. A watch covers the
  // folder and its direct entries, not deeper levels.
  EXPECT_GE(::inotify_add_watch(fd, dir.c_str(), IN_OPEN), 0);
  run();
  std::map<std::string, int> opened;
  // Aligned for the event struct, because the bytes are read through a pointer to it.
  alignas(inotify_event) char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    for (char* p = buf; p < buf + n;) {
      auto* ev = reinterpret_cast<inotify_event*>(p);
      // An event without a name concerns the watched folder itself, for example being opened for
      // listing, and is left out like those of subfolders.
      if (ev->len > 0 && !(ev->mask & IN_ISDIR)) ++opened[ev->name];
      // Events vary in length: len counts the name with its padding of null bytes, so the next
      // event starts right after it.
      p += sizeof(inotify_event) + ev->len;
    }
  }
  ::close(fd);
  return opened;
}

TEST(PictureReads, OnlyTheHeadersThatAreNeeded) {
  TempDir tmp;
  make_entries(tmp / "seq", numbered("f_", 1, 200, 4, "png"));
  // Of 200 frames just the first and the last are opened, enough for the size and the mismatch
  // flag. The files were written before the watch was set, so writing them doesn't count.
  auto seq = files_opened(tmp / "seq", [&] { EXPECT_TRUE(detect_sequence(tmp / "seq").ok()); });
  EXPECT_EQ(seq, (std::map<std::string, int>{{"f_0001.png", 1}, {"f_0200.png", 1}}));

  make_entries(tmp / "show", {"a.png", "b.jpg", "c.tga", "d.tif"});
  // For unnumbered pictures each header is needed while the sizes agree, since any later picture
  // could still differ.
  auto show = files_opened(tmp / "show", [&] { EXPECT_TRUE(scan_picture_folder(tmp / "show").ok()); });
  EXPECT_EQ(show, (std::map<std::string, int>{{"a.png", 1}, {"b.jpg", 1}, {"c.tga", 1}, {"d.tif", 1}}));

  make_entries(tmp / "differ", {"a.png", "b.png=1x1", "c.png", "d.png"});
  // b.png has another size than a.png, which settles the question, so c.png and d.png must stay
  // unopened.
  auto differ = files_opened(tmp / "differ", [&] { EXPECT_TRUE(scan_picture_folder(tmp / "differ").ok()); });
  EXPECT_EQ(differ, (std::map<std::string, int>{{"a.png", 1}, {"b.png", 1}}));
}

TEST(DetectSequence, FolderPathIsKeptAsPassed) {
  TempDir tmp;
  make_entries(tmp / "seq", {"a_01.png", "a_02.png"});
  fs::create_symlink(tmp / "seq", tmp / "via-link");
  // dir must come back exactly as given: no link is resolved and no trailing "/" or "/." is
  // removed.
  for (const fs::path& path : {tmp / "seq/", tmp / "via-link", tmp / "seq/."}) {
    auto r = detect_sequence(path);
    ASSERT_TRUE(r.ok()) << path << ": " << r.error();
    EXPECT_EQ(r->dir, path.string());
    EXPECT_EQ(r->count, 2u);
  }
  // A dropped frame behind a trailing separator still names its folder.
  auto dropped = detect_sequence(tmp / "seq" / "a_05.png/");
  ASSERT_TRUE(dropped.ok()) << dropped.error();
  EXPECT_EQ(dropped->dir, (tmp / "seq").string());
}

}  // namespace
}  // namespace srl
