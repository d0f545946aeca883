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

}  // namespace
}  // namespace srl
