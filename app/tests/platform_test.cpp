#include "platform.hpp"

#include <gtest/gtest.h>

#include "process.hpp"
#include "test_support.hpp"

namespace srl {
namespace {

using namespace std::string_literals;

// A path or argument cut at a NUL byte would name another file: every operation refuses it and
// leaves the file that the cut name points at alone.
TEST(Platform, NulBytesInPathsAreRefusedAndTouchNothing) {
  test::TempDir dir;
  const fs::path kept = dir / "a.mp4";
  test::write_bytes(kept, "earlier video");
  const fs::path cut = fs::path(kept.native() + "\0x"s);
  const std::string text = "file name contained an unexpected NUL byte";

  EXPECT_EQ(file_status(cut).error(), text);
  EXPECT_EQ(remove_file(cut).error(), text);
  EXPECT_EQ(rename_file(cut, dir / "b.mp4").error(), text);
  EXPECT_EQ(rename_file(dir / "b.mp4", cut).error(), text);
  EXPECT_EQ(write_file(cut, "new").error(), text);
  EXPECT_EQ(remove_folder_tree(cut).error(), text);
  EXPECT_EQ(create_folders(fs::path(dir.path().native() + "/sub\0x"s)).error(), text);
  EXPECT_EQ(read_folder(fs::path(dir.path().native() + "\0x"s)).error(), text);
  EXPECT_EQ(test::read_bytes(kept), "earlier video");

  auto started = spawn_child(child_command(test::kFfmpeg, {"-y", "-i", "x", cut.native()}));
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "an argument contained an unexpected NUL byte");
  EXPECT_EQ(test::read_bytes(kept), "earlier video");
}

TEST(Platform, LossyTextReplacesEachBrokenSequence) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},  // a cut three-byte sequence is one replacement
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is not UTF-8
      {"\xF0\x9F\x8E\x9E", "\xF0\x9F\x8E\x9E"},
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_text(std::string_view(c.in)), c.out);
}

// Who could change what a temporary folder's path leads to: every folder on the way counts, links are
// followed, and folders not made yet are judged once they are.
TEST(Platform, FoldersOthersCanChangeAreToldByEveryFolderOnTheWay) {
  if (::geteuid() != 0) GTEST_SKIP() << "folders of another user need root";
  constexpr uid_t kOther = 12345;
  test::TempDir dir;
  auto folder = [&](const fs::path& at, fs::perms mode, uid_t owner = 0, gid_t group = 0) {
    fs::create_directories(at);
    fs::permissions(at, mode);
    EXPECT_EQ(::lchown(at.c_str(), owner, group == 0 ? owner : group), 0);
    return at;
  };
  const fs::perms usual = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;
  const fs::perms open = fs::perms::all, sticky = fs::perms::all | fs::perms::sticky_bit;
  const fs::path closed = folder(dir / "closed", usual), wide = folder(dir / "wide", open);
  fs::create_directory_symlink(closed, wide / "to-closed");
  fs::create_directory_symlink(wide, closed / "to-wide");
  fs::create_directory_symlink(closed / "mine", closed / "to-mine");
  const struct {
    const char* what;
    fs::path path;
    bool changeable;
  } cases[] = {
      {"root's, closed to others", closed, false},
      {"open to all with the sticky bit, like /tmp", folder(dir / "tmp", sticky), false},
      {"open to all without the sticky bit", wide, true},
      {"writable by its group without the sticky bit",
       folder(dir / "group", usual | fs::perms::group_write, 0, kOther), true},
      // Root's group has no member but root, who runs this test.
      {"writable by a group of this user's alone", folder(dir / "own-group", usual | fs::perms::group_write),
       false},
      {"sticky, in a folder open to all without it", folder(wide / "tmp", sticky), true},
      {"closed, but another user's", folder(dir / "theirs", usual, kOther), true},
      {"sticky, but another user's", folder(dir / "their-tmp", sticky, kOther), true},
      {"this user's own, in a closed folder", folder(closed / "mine", fs::perms::owner_all), false},
      {"not made yet, under a closed folder", closed / "later" / "still", false},
      {"not made yet, under a folder open to all", wide / "later", true},
      {"a link in an open folder to a closed one", wide / "to-closed", true},
      {"a link in a closed folder to an open one", closed / "to-wide", true},
      {"a link in a closed folder to a closed one", closed / "to-mine", false},
  };
  for (const auto& c : cases) EXPECT_EQ(others_can_change(c.path), c.changeable) << c.what;
}

}  // namespace
}  // namespace srl
