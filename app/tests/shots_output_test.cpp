/*
 * Checks how an output file name is proposed for a folder and a base text, first by direct calls
 * and then through the command harness. A base loses its trailing separators, falls back to
 * "video" when nothing remains, and gets a number from 2 upwards while the name is taken. The
 * direct tests lay out entries in a temporary folder and compare the full path. The harness test
 * sends JSON lines and reads the answers back by position, so the order of requests matters there.
 */
#include <gtest/gtest.h>

#include "commands.hpp"
#include "shots.hpp"
#include "shots_fixtures.hpp"

namespace srl {
namespace {

using test::make_entries;
using test::TempDir;

TEST(DefaultOutputPath, Names) {
  struct Case {
    // In these entries a trailing "/" stands for a folder and "->" for a link to the name after
    // it.
    std::vector<std::string> entries;  // already in the folder
    std::string base;
    std::string expected;  // file name of the result
  };
  // In the first row "shot_" is cut to "shot"; shot.mp4 and shot (2).mp4 are both taken, so 3 is
  // the first free number. Only the end is trimmed: "_-front stays" keeps its start.
  const Case cases[] = {
      {{"shot.mp4!", "shot (2).mp4!"}, "shot_", "shot (3).mp4"},
      {{}, "", "video.mp4"},
      {{}, " -._ ._- ", "video.mp4"},
      {{}, "my clip ", "my clip.mp4"},
      {{}, "take.final", "take.final.mp4"},
      {{}, "Combined", "Combined.mp4"},
      {{}, "_-front stays", "_-front stays.mp4"},
      {{}, "tab\t", "tab\t.mp4"},  // a control character stops the trimming
      {{}, "(2)-", "(2).mp4"},
      {{}, "caf\xC3\xA9._", "caf\xC3\xA9.mp4"},
      {{}, "a\xC2\xA0", "a\xC2\xA0.mp4"},                    // a no-break space is no ASCII space
      {{"video.mp4/"}, "", "video (2).mp4"},                 // a folder of that name is taken
      {{"real.mp4!", "x.mp4->real.mp4"}, "x", "x (2).mp4"},  // so is a link to something
      {{"x.mp4->nowhere.mp4"}, "x", "x.mp4"},                // a dangling link is not
      {{"x (2).mp4!"}, "x", "x.mp4"},                        // only the first free name counts
      {{"v.mp4!", "v (2).mp4!", "v (3).mp4!", "v (4).mp4!", "v (5).mp4!", "v (6).mp4!", "v (7).mp4!",
        "v (8).mp4!", "v (9).mp4!", "v (10).mp4!"},
       "v",
       "v (11).mp4"},
      {{"Shot.mp4!"}, "shot", "shot.mp4"},  // names differ by case on this file system
  };
  for (const auto& c : cases) {
    // A new folder for each case, so one row's entries can't take names in the next.
    TempDir tmp;
    make_entries(tmp.path(), c.entries);
    const fs::path got = default_output_path(tmp.path(), c.base);
    EXPECT_EQ(got, tmp / c.expected) << "base \"" << c.base << '"';
    // fs::exists follows links, so this also holds for the dangling link, whose own name is
    // proposed.
    EXPECT_FALSE(fs::exists(got)) << "the proposed name is free and nothing is created: " << got;
  }
}

TEST(DefaultOutputPath, FolderIsNeitherExaminedNorCreated) {
  TempDir tmp;
  EXPECT_EQ(default_output_path(tmp / "not" / "there", "a"), tmp / "not" / "there" / "a.mp4");
  EXPECT_FALSE(fs::exists(tmp / "not"));
  // An empty folder gives a bare file name.
  EXPECT_EQ(default_output_path("", "srl-surely-free-name"), fs::path("srl-surely-free-name.mp4"));
}

TEST(SuggestOutput, ThroughTheHarness) {
  TempDir tmp;
  make_entries(tmp / "out", {"Combined.mp4!", "shot.mp4/"});
  Json dir = (tmp / "out").string();
  auto request = [&](int id, const std::string& base) {
    // Both values go in through dump(), which adds the quotes and escapes what JSON needs escaped.
    return "{\"id\":" + std::to_string(id) + ",\"cmd\":\"suggest_output\",\"args\":{\"dir\":" + dir.dump() +
           ",\"base\":" + Json(base).dump() + "}}";
  };
  auto lines = test::run_harness({request(1, "Combined"), request(2, "shot_"), request(3, ""),
                                  "{\"id\":4,\"cmd\":\"suggest_output\",\"args\":{\"dir\":\"/x\"}}",
                                  "{\"cmd\":\"close\"}"});
  std::vector<Json> answers;
  for (const auto& line : lines) {
    if (!line.empty()) answers.push_back(Json::parse(line));
  }
  // Must stop the test here, as the checks below index the first four answers.
  ASSERT_GE(answers.size(), 4u) << ::testing::PrintToString(lines);
  EXPECT_EQ(answers[0],
            Json::parse(R"({"id":1,"ok":)" + Json((tmp / "out" / "Combined (2).mp4").string()).dump() + "}"));
  EXPECT_EQ(answers[1],
            Json::parse(R"({"id":2,"ok":)" + Json((tmp / "out" / "shot (2).mp4").string()).dump() + "}"));
  EXPECT_EQ(answers[2],
            Json::parse(R"({"id":3,"ok":)" + Json((tmp / "out" / "video.mp4").string()).dump() + "}"));
  EXPECT_EQ(answers[3]["id"], 4);
  EXPECT_EQ(
      answers[3]["err"],
      "invalid args `base` for command `suggest_output`: command suggest_output missing required key base");
  EXPECT_EQ(suggest_output((tmp / "out").string(), "shot"), (tmp / "out" / "shot (2).mp4").string());
}

}  // namespace
}  // namespace srl
