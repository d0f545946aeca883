/*
 * Checks how dropped files and folders become a numbered sequence or a slideshow, and which
 * message appears when they become neither. Fixtures are short strings that make_entries turns
 * into real entries of a TempDir: a final slash makes a folder, "->" a link, "=64x47" sets a
 * picture's size and "!" gives content that can't be read as a picture. Small tests cover the name
 * checks, listings and slideshow building, and the ScanPaths table then covers the choice between
 * them. That table also compares the folder's names before and after, since scanning must not
 * write.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "shots.hpp"
#include "shots_fixtures.hpp"

namespace srl {
namespace {

using test::make_entries;
using test::TempDir;

// The opening "No " matters: pick_error goes by it when it chooses between two messages.
const char* const kNoPictures = "No PNG, JPEG, TIFF or TGA pictures were found there.";
const char* const kNoSequence =
    "No image sequence found there. Looking for PNG, JPEG, TIFF or TGA files with frame numbers.";
const char* const kNotAFrame =
    "That file isn't a numbered PNG, JPEG, TIFF or TGA image. Drop a frame like shot_0001.png, or the whole "
    "folder.";
const char* const kOnlyOne =
    "Only one image with that name pattern was found, so there's nothing to make a video from.";
const char* const kNotPictures = "Those aren't PNG, JPEG, TIFF or TGA pictures.";

// Every name under a folder, to show that nothing was written.
std::set<std::string> tree(const fs::path& dir) {
  // Only names are collected, so an entry that was added, removed or renamed shows up, but changed
  // file content does not.
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.insert(e.path().string());
  return out;
}

TEST(NameTests, Extensions) {
  struct Case {
    const char* name;
    bool picture;
    bool video;
  };
  // The last extension decides, in any letter case: a.mp4.png is a picture and shot.png.tmp is
  // neither kind. A name such as .png is a hidden file without an extension, and names beginning
  // with "._" are refused even with a good one.
  const Case cases[] = {
      {"shot.PNG", true, false},
      {"X.TIFF", true, false},
      {"a.jpeg", true, false},
      {"a.Jpg", true, false},
      {"a.tif", true, false},
      {"a.tga", true, false},
      {"clip.Mov", false, true},
      {"movie.WebM", false, true},
      {"a.mp4", false, true},
      {"a.M4V", false, true},
      {"a.avi", false, true},
      {"a.mkv", false, true},
      {"png", false, false},
      {"x.", false, false},
      {".png", false, false},
      {"._shot.png", false, false},
      {".mp4", false, false},
      {"shot.png.tmp", false, false},
      {"a.gif", false, false},
      {"a.png ", false, false},
      {"a.mp4.png", true, false},
      {"", false, false},
      {"a.\xEF\xBD\x90ng", false, false} /* full-width p */,
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_picture_name(c.name), c.picture) << c.name;
    EXPECT_EQ(is_video_name(c.name), c.video) << c.name;
  }
}

TEST(PickError, FolderErrorUnlessItBeginsWithNo) {
  // The folder's message, the second argument, is returned unless it starts with exactly "No ";
  // then the first one is. "Nothing" lacks the space and "no pictures" the capital, so both are
  // kept.
  EXPECT_EQ(pick_error("seq", kNoPictures), "seq");
  EXPECT_EQ(pick_error("seq", "Couldn't read a.png: The PNG header is damaged."),
            "Couldn't read a.png: The PNG header is damaged.");
  EXPECT_EQ(pick_error("seq", "Nothing"), "Nothing");  // "No" without the space
  EXPECT_EQ(pick_error("seq", "no pictures"), "no pictures");
}

TEST(FirstPicturePath, GoesOnWhereItStopped) {
  TempDir tmp;
  make_entries(tmp.path(), {"a.png", "b.txt", "c.JPG", "d.png/", "e.tga->a.png", "f.png->nowhere"});
  // The usable pictures are mixed with a missing file, a text file, a folder named like a picture
  // and a dangling link, so each call has something to pass over.
  std::vector<fs::path> paths = {tmp / "missing.png", tmp / "a.png", tmp / "b.txt", tmp / "d.png",
                                 tmp / "c.JPG",       tmp / "f.png", tmp / "e.tga"};
  std::size_t pos = 0;
  auto p1 = first_picture_path(paths, pos);
  ASSERT_TRUE(p1);
  EXPECT_EQ(*p1, tmp / "a.png");
  // The position is left one past the picture found: a.png has index 1, so the next call starts at
  // 2, skips b.txt and the folder d.png, and returns c.JPG.
  EXPECT_EQ(pos, 2u);
  auto p2 = first_picture_path(paths, pos);
  ASSERT_TRUE(p2);
  EXPECT_EQ(*p2, tmp / "c.JPG");
  auto p3 = first_picture_path(paths, pos);
  ASSERT_TRUE(p3);
  // A link counts as a picture when its target exists, so f.png is passed over and e.tga is taken.
  EXPECT_EQ(*p3, tmp / "e.tga");
  EXPECT_FALSE(first_picture_path(paths, pos));
  // Asking again after the end has to stay harmless and give nothing once more.
  EXPECT_FALSE(first_picture_path(paths, pos));
}

TEST(FolderListings, PicturesAndClips) {
  TempDir tmp;
  make_entries(tmp.path(), {"a.png", "B.TGA", "._a.png", "sub.png/", "dangling.png->nowhere",
                            "link.jpg->a.png", "clip.MP4!", "c.m4v!", "c.Mov!", "c.avi!", "c.mkv!", "c.WEBM!",
                            "c.mpg!", "dir.mp4/", "notes.txt!"});
  // Collects into a set because a folder is listed in no particular order. The result is
  // dereferenced unchecked, so callers first assert that it is ok.
  auto names = [](const Result<std::vector<fs::path>>& r) {
    std::set<std::string> out;
    for (const auto& p : *r) out.insert(p.filename().string());
    return out;
  };
  auto pictures = folder_pictures(tmp.path());
  ASSERT_TRUE(pictures.ok()) << pictures.error();
  EXPECT_EQ(names(pictures), (std::set<std::string>{"a.png", "B.TGA", "link.jpg"}));
  // Paths keep the folder as it was given, and a link is listed under its own name, not its
  // target's.
  for (const auto& p : *pictures) EXPECT_EQ(p.parent_path(), tmp.path());
  auto videos = folder_videos(tmp.path());
  ASSERT_TRUE(videos.ok()) << videos.error();
  EXPECT_EQ(names(videos), (std::set<std::string>{"clip.MP4", "c.m4v", "c.Mov", "c.avi", "c.mkv", "c.WEBM"}));
  EXPECT_FALSE(folder_videos(tmp / "missing").ok());
  EXPECT_FALSE(folder_pictures(tmp / "a.png").ok());
}

TEST(MakeSlideshow, OrderFieldsAndOutputName) {
  TempDir tmp;
  const fs::path dir = tmp / "Holiday";
  make_entries(dir, {"b.png", "a10.png", "a2.png=64x48"});
  // Runs of digits compare as numbers, so a2 comes before a10, where plain text order would put
  // a10 first. The pictures are passed in the reverse of the expected order to show that sorting
  // happens.
  auto r = make_slideshow({dir / "b.png", dir / "a10.png", dir / "a2.png"});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->mode, "slideshow");
  EXPECT_EQ(r->dir, dir.string());
  EXPECT_EQ(r->prefix, "");
  EXPECT_EQ(r->pad, 0u);
  EXPECT_EQ(r->ext, "png");
  // A slideshow has no frame numbers of its own: it counts its pictures from 1, so end equals
  // count and nothing is missing.
  EXPECT_EQ(r->start, 1u);
  EXPECT_EQ(r->end, 3u);
  EXPECT_EQ(r->count, 3u);
  EXPECT_EQ(r->missing, 0u);
  EXPECT_EQ(r->width, 64u);
  EXPECT_EQ(r->height, 48u);
  EXPECT_EQ(r->otherSequences, 0u);
  EXPECT_FALSE(r->sizeMismatch);
  EXPECT_EQ(r->firstFrame, (dir / "a2.png").string());
  EXPECT_EQ(r->files, (std::vector<std::string>{(dir / "a2.png").string(), (dir / "a10.png").string(),
                                                (dir / "b.png").string()}));
  EXPECT_EQ(r->defaultOutput, (dir / "Holiday.mp4").string());
  EXPECT_EQ(r->hold, 3.0);
  EXPECT_EQ(r->fpsNum, 0u);
  EXPECT_EQ(r->fpsDen, 0u);
  EXPECT_EQ(r->duration, 0.0);
  EXPECT_FALSE(r->hasAudio);

  // Occupies the name proposed above, so the next proposal has to move on to "(2)" instead of
  // pointing at an existing file.
  make_entries(dir, {"Holiday.mp4!"});
  auto again = make_slideshow({dir / "b.png"});
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->defaultOutput, (dir / "Holiday (2).mp4").string());
  EXPECT_EQ(again->count, 1u);
}

TEST(MakeSlideshow, SizesAndFailures) {
  struct Case {
    const char* label;
    std::vector<std::string> entries;  // every entry is passed, in this order
    bool mismatch;
    std::string error;
    // Both pointers stay null in the failing rows, which leave the loop before they are used.
    const char* first = nullptr;  // file name of firstFrame, on success
    const char* ext = nullptr;
  };
  // Pictures are 64 by 48 unless an entry says otherwise, so 64x47 differs by a single row. Only
  // the first picture after sorting has to be readable: a.png! fails the call although it was
  // passed second, while a damaged later one is ignored for the size check. In the last row letter
  // case is ignored and 01 equals 1, so the names tie and the order passed in must be kept.
  const Case cases[] = {
      {"one size", {"c.png", "a.jpg", "b.tga"}, false, "", "a.jpg", "jpg"},
      {"later picture differs", {"a.png", "b.png", "c.png=64x47"}, true, "", "a.png", "png"},
      {"damaged later picture passed over", {"a.png", "b.png!", "c.png"}, false, "", "a.png", "png"},
      {"damaged then different", {"a.png", "b.png!", "c.TIF=1x48"}, true, "", "a.png", "png"},
      {"damaged first picture",
       {"b.png", "a.png!"},
       false,
       "Couldn't read a.png: The PNG header is damaged."},
      {"first picture a folder",
       {"b.png", "a.png/"},
       false,
       "Couldn't read a.png: It's a folder, not a picture."},
      {"equal names keep their order", {"shot_01.PNG", "Shot_1.png"}, false, "", "shot_01.PNG", "PNG"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    make_entries(tmp.path(), c.entries);
    std::vector<fs::path> paths;
    for (std::string e : c.entries) {
      // Cuts the entry back to its file name; "c.png=64x47" becomes c.png, and an entry without a
      // mark stays whole. Link entries are not handled here, so this table can't use them.
      e = e.substr(0, e.find_first_of("=!/"));
      paths.push_back(tmp / e);
    }
    auto r = make_slideshow(paths);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.ok()) << c.label;
      EXPECT_EQ(r.error(), c.error) << c.label;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.label << ": " << r.error();
    EXPECT_EQ(r->sizeMismatch, c.mismatch) << c.label;
    EXPECT_EQ(r->firstFrame, (tmp / c.first).string()) << c.label;
    EXPECT_EQ(r->ext, c.ext) << c.label;
    // Damaged later pictures remain in the list and in the count, though they have no say in the
    // size.
    EXPECT_EQ(r->count, paths.size()) << c.label;
    EXPECT_EQ(r->files.size(), paths.size()) << c.label;
  }
}

TEST(MakeSlideshow, FolderWithoutNameGivesSlideshowMp4) {
  TempDir tmp;
  // The sub-folder has to exist, or the path through "sub/.." would lead nowhere.
  make_entries(tmp.path(), {"b.png", "sub/"});
  // The folder above is ".../sub/..", which ends in no name, as a root does.
  auto r = make_slideshow({tmp / "sub" / ".." / "b.png"});
  ASSERT_TRUE(r.ok()) << r.error();
  // The folder is kept as given, without resolving the dots, and the output path is built on it.
  EXPECT_EQ(r->dir, (tmp / "sub" / "..").string());
  EXPECT_EQ(r->defaultOutput, (tmp / "sub" / ".." / "slideshow.mp4").string());
}

TEST(MakeSlideshow, PicturesFromSeveralFoldersFollowTheFirst) {
  TempDir tmp;
  make_entries(tmp / "one", {"b.png"});
  make_entries(tmp / "two", {"a.png=32x32"});
  // File names decide the order, not whole paths: a.png from "two" comes before b.png from "one",
  // although "one" sorts first and was passed first. The folder, output name and size are then
  // those of a.png.
  auto r = make_slideshow({tmp / "one" / "b.png", tmp / "two" / "a.png"});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->dir, (tmp / "two").string());
  EXPECT_EQ(r->defaultOutput, (tmp / "two" / "two.mp4").string());
  EXPECT_EQ(r->width, 32u);
  EXPECT_TRUE(r->sizeMismatch);
}

TEST(MakeSlideshow, NamesThatAreNotTextAreReplaced) {
  TempDir tmp;
  make_entries(tmp.path(), {"caf\xE9.png", "b.png"});
  // The byte E9 on its own isn't valid UTF-8. In the result it becomes the three bytes of the
  // replacement character U+FFFD, so that text no longer names the file on disk; reading the
  // picture needs the original path.
  auto r = make_slideshow({tmp / "caf\xE9.png", tmp / "b.png"});
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->files.size(), 2u);
  EXPECT_EQ(r->files[1], (tmp / "caf\xEF\xBF\xBD.png").string());
  EXPECT_EQ(r->firstFrame, (tmp / "b.png").string());
}

TEST(ScanPictureFolder, NeedsPictureFiles) {
  struct Case {
    const char* label;
    std::vector<std::string> entries;
    std::size_t count;  // 0: fails with kNoPictures
  };
  // Sub-folders are not searched: in the row with the link, pics/a.png is left out and only b.png,
  // which points to it, is counted.
  const Case cases[] = {
      {"pictures", {"a.png", "b.jpg", "notes.txt"}, 2},
      {"only a sub-folder named like a picture", {"a.png/"}, 0},
      {"only a dangling link", {"a.png->nowhere.png"}, 0},
      {"hidden picture", {"._a.png"}, 0},
      {"link to a picture", {"pics/", "pics/a.png", "b.png->pics/a.png"}, 1},
      {"empty", {}, 0},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    make_entries(tmp.path(), c.entries);
    auto r = scan_picture_folder(tmp.path());
    if (c.count == 0) {
      ASSERT_FALSE(r.ok()) << c.label;
      EXPECT_EQ(r.error(), kNoPictures) << c.label;
    } else {
      ASSERT_TRUE(r.ok()) << c.label << ": " << r.error();
      EXPECT_EQ(r->count, c.count) << c.label;
    }
  }
  // A folder that doesn't exist gets the same message as one without pictures.
  auto missing = scan_picture_folder("/nonexistent-srl-folder");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), kNoPictures);
}

// What a scan gave, in a form a table can hold.
struct Outcome {
  std::string mode;   // "sequence" or "slideshow"; empty when the scan failed
  std::string first;  // firstFrame relative to the fixture folder
  std::uint64_t count = 0;
  std::string error;
};

Outcome outcome(const Result<SequenceInfo>& r, const fs::path& root) {
  // A failed result has no record to look into, so only its message is passed on and the other
  // fields stay empty.
  if (!r) return {"", "", 0, r.error()};
  // Making the path relative to the fixture folder removes the part that differs from run to run,
  // so a row can simply say f/s_01.png. This works on the text alone and touches no files.
  return {r->mode, fs::path(r->firstFrame).lexically_relative(root).string(), r->count, ""};
}

// A single folder is tried as a sequence first and then as a slideshow. A single file is judged by
// its name: f/s_02.png brings in s_01 to s_03 and leaves x.png out, while f/x.png, without a
// number, gives a slideshow of the whole folder, s_01 and s_02 included, hence 3. The file itself
// may be gone: f/s_09.png still finds the sequence through its folder and pattern.
TEST(ScanPaths, DecisionTree) {
  struct Case {
    const char* label;
    std::vector<std::string> entries;  // made under the fixture folder
    std::vector<std::string> dropped;  // relative to the fixture folder; "" is the folder itself
    Outcome expected;
  };
  // Among several paths, only existing pictures count at first. If one is left, it is treated as a
  // single drop. If all share a pattern, extension case included, the first one's folder is
  // scanned: g/s_07.png ahead of f/s_01.png gives the two frames in g. Otherwise the slideshow
  // holds just the dropped pictures, so t_01 and s_01 give 2 although the folder has 3. With no
  // picture left the first folder decides, and a later folder is not tried when it fails.
  const Case cases[] = {
      // One path.
      {"folder with a sequence",
       {"f/s_01.png", "f/s_02.png", "f/cover.png"},
       {"f"},
       {"sequence", "f/s_01.png", 2, ""}},
      {"folder with loose pictures",
       {"f/b.png", "f/a_01.png", "f/c_01.jpg"},
       {"f"},
       {"slideshow", "f/a_01.png", 3, ""}},
      {"folder without pictures", {"f/notes.txt", "f/clip.mp4"}, {"f"}, {"", "", 0, kNoSequence}},
      {"empty folder", {"f/"}, {"f"}, {"", "", 0, kNoSequence}},
      {"folder with one frame", {"f/shot_0001.png"}, {"f"}, {"slideshow", "f/shot_0001.png", 1, ""}},
      {"folder whose first picture is damaged",
       {"f/a.png!", "f/b.png"},
       {"f"},
       {"", "", 0, "Couldn't read a.png: The PNG header is damaged."}},
      {"dropped frame",
       {"f/s_01.png", "f/s_02.png", "f/s_03.png", "f/x.png"},
       {"f/s_02.png"},
       {"sequence", "f/s_01.png", 3, ""}},
      {"dropped plain picture",
       {"f/s_01.png", "f/s_02.png", "f/x.png"},
       {"f/x.png"},
       {"slideshow", "f/s_01.png", 3, ""}},
      {"dropped frame alone of its pattern",
       {"f/s_01.png", "f/t_01.png", "f/b.jpg"},
       {"f/t_01.png"},
       {"slideshow", "f/b.jpg", 3, ""}},
      {"missing frame, folder has its sequence",
       {"f/s_01.png", "f/s_02.png"},
       {"f/s_09.png"},
       {"sequence", "f/s_01.png", 2, ""}},
      {"missing picture, folder has pictures",
       {"f/a.png", "f/b.png"},
       {"f/gone.png"},
       {"slideshow", "f/a.png", 2, ""}},
      {"missing picture, folder has none", {"f/notes.txt"}, {"f/gone.png"}, {"", "", 0, kNotAFrame}},
      {"missing frame, folder has none", {"f/notes.txt"}, {"f/s_0009.png"}, {"", "", 0, kOnlyOne}},
      {"dropped clip", {"f/a.png", "f/clip.mp4!"}, {"f/clip.mp4"}, {"", "", 0, kNotAFrame}},
      {"frame under a missing folder",
       {},
       {"gone/a_1.png"},
       {"", "", 0, "Can't read that folder: No such file or directory (os error 2)"}},
      {"picture under a missing folder, no digits", {}, {"gone/a_.png"}, {"", "", 0, kNotAFrame}},
      // Several paths.
      {"two frames of one pattern",
       {"f/s_01.png", "f/s_02.png", "f/s_03.png"},
       {"f/s_03.png", "f/s_02.png"},
       {"sequence", "f/s_01.png", 3, ""}},
      {"frames of one pattern from two folders",
       {"f/s_01.png", "f/s_02.png", "g/s_07.png", "g/s_08.png"},
       {"g/s_07.png", "f/s_01.png"},
       {"sequence", "g/s_07.png", 2, ""}},
      {"frames of one pattern, damaged first frame",
       {"f/s_01.png!", "f/s_02.png", "f/s_03.png"},
       {"f/s_02.png", "f/s_03.png"},
       {"", "", 0, "Couldn't read the first frame: The PNG header is damaged."}},
      {"two patterns",
       {"f/s_01.png", "f/s_02.png", "f/t_01.png"},
       {"f/t_01.png", "f/s_01.png"},
       {"slideshow", "f/s_01.png", 2, ""}},
      {"frame and plain picture",
       {"f/s_01.png", "f/s_02.png", "f/a.png"},
       {"f/s_01.png", "f/a.png"},
       {"slideshow", "f/a.png", 2, ""}},
      {"same pattern but extension case",
       {"f/s_01.png", "f/s_02.PNG"},
       {"f/s_01.png", "f/s_02.PNG"},
       {"slideshow", "f/s_01.png", 2, ""}},
      {"only one existing picture decides",
       {"f/s_01.png", "f/s_02.png"},
       {"f/gone.png", "f/s_02.png"},
       {"sequence", "f/s_01.png", 2, ""}},
      {"none exists", {}, {"gone/a.png", "gone/b.png"}, {"", "", 0, kNotPictures}},
      {"no pictures, a folder among them",
       {"f/notes.txt", "g/a.png", "g/b.png"},
       {"f/notes.txt", "g", "f"},
       {"slideshow", "g/a.png", 2, ""}},
      {"no pictures, first folder decides even when it fails",
       {"f/notes.txt", "g/a.png"},
       {"f", "g"},
       {"", "", 0, kNoSequence}},
      {"a folder named like a picture is no picture",
       {"f/x.png/", "f/x.png/s_1.png", "f/x.png/s_2.png"},
       {"f/x.png", "f/gone.png"},
       {"sequence", "f/x.png/s_1.png", 2, ""}},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const fs::path root = tmp.path();
    for (const auto& e : c.entries) {
      // Splits at the first slash only: "f/x.png/s_1.png" makes "x.png/s_1.png" inside f, and "f/"
      // makes f with nothing in it. Each entry of the table needs a slash, because the code has no
      // case for a name directly under the root.
      const auto slash = e.find('/');
      std::vector<std::string> rest;
      if (slash + 1 < e.size()) rest.push_back(e.substr(slash + 1));
      make_entries(root / e.substr(0, slash), rest);
    }
    std::vector<fs::path> paths;
    for (const auto& d : c.dropped) paths.push_back(root / d);
    // Taken after the fixtures are made and before the scan, so a difference can come only from
    // scanning.
    const auto before = tree(root);
    const Outcome got = outcome(scan_paths(paths), root);
    // These checks don't stop the loop, so one wrong row still lets the others run.
    EXPECT_EQ(got.error, c.expected.error) << c.label;
    EXPECT_EQ(got.mode, c.expected.mode) << c.label;
    EXPECT_EQ(got.first, c.expected.first) << c.label;
    EXPECT_EQ(got.count, c.expected.count) << c.label;
    EXPECT_EQ(tree(root), before) << c.label << ": scanning wrote something";
  }
}

TEST(ScanPaths, UnreadableFolder) {
  TempDir tmp;
  // Another user has to be able to pass through the outer folder; otherwise the refusal could come
  // from there and not from the locked one.
  fs::permissions(tmp.path(), fs::perms::all);
  make_entries(tmp / "locked", {"s_01.png", "s_02.png"});
  // Set only after the frames are written. Execute permission alone lets a user pass through a
  // folder but not list it, and listing is what the scan needs.
  fs::permissions(tmp / "locked", fs::perms::owner_exec);
  // Root is not held back by permission bits, so the scan has to run without those rights. It
  // gives back plain text, and an unexpected success reads "scanned", which then fails the
  // comparison below.
  std::string error = test::as_unprivileged([&] {
    auto r = scan_paths({tmp / "locked"});
    return r.ok() ? std::string("scanned") : r.error();
  });
  // Restored before the check, so that the folder can be listed and emptied again whatever the
  // outcome.
  fs::permissions(tmp / "locked", fs::perms::owner_all);
  EXPECT_EQ(error, "Can't read that folder: Permission denied (os error 13)");
}

}  // namespace
}  // namespace srl
