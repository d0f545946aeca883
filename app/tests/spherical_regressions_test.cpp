// The inputs that once failed the 360° tagging's fuzz checks, replayed through the tagging and the same
// checks, and the checks themselves on inputs they once misjudged.
#include <gtest/gtest.h>

#include <algorithm>

#include "spherical.hpp"
#include "spherical_checks.hpp"
#include "spherical_fixtures.hpp"
#include "test_support.hpp"

namespace srl::spherical {
namespace {

using namespace fixture;
namespace fs = std::filesystem;

TEST(SphericalRegressions, EveryInputThatOnceFailedTagsAsAReaderExpects) {
  const fs::path corpus = test::kRepoRoot / "app" / "fuzz" / "corpus";
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(corpus)) {
    if (e.path().extension() == ".hex") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 2u) << corpus;
  for (const fs::path& file : files) {
    const Bytes input = check::from_hex(test::read_bytes(file));
    ASSERT_FALSE(input.empty()) << file;
    EXPECT_EQ(check::tagging_fault(input).value_or("none"), "none") << file.filename();
    // Each of them is damaged where the markings go: the tagging refuses it.
    Bytes buffer = input;
    const auto result = tag_spherical(buffer);
    ASSERT_TRUE(std::holds_alternative<std::string>(result)) << file.filename();
    EXPECT_EQ(std::get<std::string>(result), "The video's index is damaged.") << file.filename();
  }
}

// The strict check looks into the index box whatever its type: a stray tail in the sample entry makes
// any index box malformed, and the same box without it is well-formed.
TEST(SphericalRegressions, TheStrictCheckLooksIntoAnIndexBoxOfAnyType) {
  for (const char* type : {"moov", "hdlr", "stsd", "trak", "free"}) {
    Node clean = index_box({track()});
    clean.type = type;
    EXPECT_TRUE(check::strict(write(clean))) << type;
    Node damaged = clean;
    entry_of(damaged.kid("trak")).kids.push_back(blob({0xaf, 0xaf, 0xaf}));
    EXPECT_FALSE(check::strict(write(damaged))) << type;
    // And the tagging of the clean one passes every check.
    EXPECT_EQ(check::tagging_fault(write(clean)).value_or("none"), "none") << type;
  }
}

TEST(SphericalRegressions, HexTextWithCommentsAndWhiteSpace) {
  EXPECT_EQ(check::from_hex("# a comment 0f\n00 ff\n\tA1b2 # 33\n"), (Bytes{0x00, 0xff, 0xa1, 0xb2}));
  EXPECT_THROW(check::from_hex("0"), std::invalid_argument);
  EXPECT_THROW(check::from_hex("0g"), std::invalid_argument);
}

}  // namespace
}  // namespace srl::spherical
