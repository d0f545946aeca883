// The arguments of the dialogs and the opener as the page passes them, and the answers they give.
#include "shell_requests.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace srl {
namespace {

// Feeds JSON options to the functions that read dialog and opener arguments, and checks both the
// parsed requests and the error texts. Further tests cover the helpers around them: splitting
// paths, building filter patterns, choosing the folder a dialog starts in, and writing the answer
// as JSON. The helper here unwraps the parser's result directly, so each text given to it must be
// valid JSON. Only the start folder test touches the disk.
Json parse(const char* text) { return *json_parse(text); }

TEST(ShellRequests, OpenDialogArguments) {
  auto r = open_dialog_request(parse(
      R"({"directory":false,"multiple":true,"filters":[{"name":"Pictures","extensions":["png","JPG",".tif"]},)"
      R"({"name":"Clips","extensions":["mp4"]}],"extra":1})"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->directory);
  EXPECT_TRUE(r->multiple);
  ASSERT_EQ(r->filters.size(), 2u);
  EXPECT_EQ(r->filters[0].name, "Pictures");
  // The leading dot of ".tif" is dropped, while "JPG" keeps its case; matching either case is the
  // work of extension_pattern.
  EXPECT_EQ(r->filters[0].extensions, (std::vector<std::string>{"png", "JPG", "tif"}));
  EXPECT_EQ(r->filters[1].extensions, std::vector<std::string>{"mp4"});

  auto folders = open_dialog_request(parse(R"({"directory":true,"multiple":true})"));
  ASSERT_TRUE(folders.ok());
  EXPECT_TRUE(folders->directory);
  EXPECT_TRUE(folders->filters.empty());

  auto defaults = open_dialog_request(parse("{}"));
  ASSERT_TRUE(defaults.ok());
  EXPECT_FALSE(defaults->directory || defaults->multiple);
  // A null value counts the same as an empty object.
  EXPECT_TRUE(open_dialog_request(Json()).ok()) << "no options at all";
}

TEST(ShellRequests, BadDialogArgumentsNameTheKey) {
  struct Case {
    const char* args;
    const char* error;
  } cases[] = {
      {R"({"multiple":"yes"})",
       "invalid argument `multiple`: invalid type: string \"yes\", expected a boolean"},
      {R"({"directory":1})", "invalid argument `directory`: invalid type: integer `1`"},
      {R"({"filters":{"name":"x"}})", "invalid argument `filters`: invalid type: map, expected a sequence"},
      {R"({"filters":[{"extensions":["png"]}]})", "invalid argument `filters`: missing field `name`"},
      {R"({"filters":[{"name":"P","extensions":"png"}]})",
       "invalid argument `filters`: invalid type: string"},
      {R"({"defaultPath":5})", "invalid argument `defaultPath`: invalid type: integer `5`"},
      {R"([1,2])", "invalid type: sequence, expected an object of options"},
  };
  for (const auto& c : cases) {
    auto r = open_dialog_request(parse(c.args));
    ASSERT_FALSE(r.ok()) << c.args;
    // Only the start is compared, since several rows leave out the end of the message. Options
    // that aren't an object have no key to name, so the last row mentions no argument.
    EXPECT_TRUE(r.error().starts_with(c.error)) << c.args << " -> " << r.error();
  }
}

TEST(ShellRequests, SaveDialogTakesTheDefaultPathAndOneFilter) {
  auto r = save_dialog_request(parse(
      R"({"defaultPath":"/home/me/Videos/my shot.mp4","filters":[{"name":"MP4 video","extensions":["mp4"]},)"
      R"({"name":"Other","extensions":["mov"]}]})"));
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->filter.has_value());
  EXPECT_EQ(r->filter->name, "MP4 video");
  EXPECT_EQ(r->default_path, "/home/me/Videos/my shot.mp4");

  struct Case {
    const char* path;
    const char* folder;
    const char* name;
  } cases[] = {{"/home/me/Videos/my shot.mp4", "/home/me/Videos", "my shot.mp4"},
               {"/out.mp4", "/", "out.mp4"},
               {"out.mp4", "", "out.mp4"},
               {"/home/me/", "/home/me", ""}};
  for (const auto& c : cases) {
    // The path is split at its last "/": "/out.mp4" keeps "/" as its folder, a bare name gets an
    // empty folder, and a path ending in "/" gets an empty name.
    SaveTarget t = save_target(c.path);
    EXPECT_EQ(t.folder, c.folder) << c.path;
    EXPECT_EQ(t.name, c.name) << c.path;
  }
}

TEST(ShellRequests, FilterPatternsIgnoreLetterCase) {
  EXPECT_EQ(extension_pattern("png"), "*.[pP][nN][gG]");
  EXPECT_EQ(extension_pattern("MP4"), "*.[mM][pP]4");
  // A "*" in an extension is put in brackets so the pattern takes it as a plain character. Letters
  // become a lower and upper pair, and digits stay as they are.
  EXPECT_EQ(extension_pattern("a*b"), "*.[aA][*][bB]");
}

TEST(ShellRequests, DialogAnswers) {
  using Paths = std::optional<std::vector<std::string>>;
  EXPECT_EQ(dialog_answer(std::nullopt, false), "null");
  EXPECT_EQ(dialog_answer(std::nullopt, true), "null");
  // An empty list is answered like no choice at all, with "null" and not "[]".
  EXPECT_EQ(dialog_answer(Paths(std::vector<std::string>{}), true), "null");
  EXPECT_EQ(dialog_answer(Paths({"/a b/c.png"}), false), R"("/a b/c.png")");
  EXPECT_EQ(dialog_answer(Paths({"/x/1.png", "/x/\"2\".png"}), true), R"(["/x/1.png","/x/\"2\".png"])");
  // The flag decides the form, not the count: with it set, a single path still comes back as a
  // list.
  EXPECT_EQ(dialog_answer(Paths({"/only.png"}), true), R"(["/only.png"])");
  // A byte that isn't valid UTF-8 becomes U+FFFD, the three bytes EF BF BD, because JSON text has
  // to be UTF-8.
  EXPECT_EQ(dialog_answer(Paths({"/bad\xff.png"}), false), "\"/bad\xef\xbf\xbd.png\"");
}

TEST(ShellRequests, TextArgumentsAndRevealFolder) {
  EXPECT_EQ(*text_arg(parse(R"({"url":"mailto:a@b"})"), "url"), "mailto:a@b");
  EXPECT_EQ(text_arg(parse("{}"), "url").error(), "invalid argument `url`: missing field `url`");
  EXPECT_EQ(text_arg(parse(R"({"path":null})"), "path").error(),
            "invalid argument `path`: invalid type: null, expected a string");
  EXPECT_EQ(containing_folder("/home/me/clip.mp4"), "/home/me");
  // The "/" at the end is passed over first, so a folder gives its parent. save_target differs: it
  // takes "/home/me/" as the folder /home/me with no name.
  EXPECT_EQ(containing_folder("/home/me/frames/"), "/home/me");
  EXPECT_EQ(containing_folder("/top.mp4"), "/");
  EXPECT_EQ(containing_folder("relative.mp4"), ".");
}

// The chooser always opens in a folder that exists, so a path typed into it leads somewhere.
TEST(ShellRequests, OpenDialogsStartInAFolder) {
  test::TempDir tmp;
  const std::string root = tmp.path().string();
  std::filesystem::create_directories(tmp / "takes" / "day one");
  test::write_bytes(tmp / "takes" / "a.png", "x");
  std::filesystem::create_symlink(tmp / "takes", tmp / "link");
  const std::string home = "/home/someone";
  struct Case {
    std::optional<std::string> default_path;
    std::string folder;
    std::string file;
  } cases[] = {
      {std::nullopt, home, ""},
      {"", home, ""},
      {"takes", home, ""},  // relative: nothing to start from
      {root + "/takes/day one", root + "/takes/day one", ""},
      {root + "/takes/day one/", root + "/takes/day one/", ""},
      {root + "/link", root + "/link", ""},
      {root + "/takes/a.png", root + "/takes", root + "/takes/a.png"},
      {root + "/takes/gone/deeper", root + "/takes", ""},  // the last shot's folder was removed since
      {root + "/takes/a.png/x", root + "/takes", ""},
      {"/no-such-top-folder-srl/x", "/", ""},
  };
  for (const auto& c : cases) {
    // A path that isn't there is shortened until a folder is found: for takes/gone/deeper the last
    // two parts go and takes is left. A file in the middle is dropped the same way, so
    // takes/a.png/x also gives takes. An existing folder keeps its spelling, with its final "/" or
    // link name.
    OpenStart start = open_start(c.default_path, home);
    EXPECT_EQ(start.folder, c.folder) << c.default_path.value_or("(none)");
    EXPECT_EQ(start.file, c.file) << c.default_path.value_or("(none)");
  }
}

}  // namespace
}  // namespace srl
