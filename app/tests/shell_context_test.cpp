// The application context as the build makes it: identity, window, icon, policy and page scripts.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include "app_context.hpp"
#include "json.hpp"
#include "test_support.hpp"

namespace srl {
namespace {

// Checks the context that build_context() assembles: the fixed identity and window values, the
// icon decoded to pixels, and the scripts handed to the page. The tests that need a context build
// their own and stop at a failed result before reading from it, so they share no state and can run
// in any order. The last test calls parse_semver directly, with versions that the context itself
// doesn't hold.
TEST(Context, IdentityWindowAndPackage) {
  auto built = build_context();
  ASSERT_TRUE(built.ok()) << built.error();
  const AppContext& c = *built;
  EXPECT_EQ(c.config.product_name, "Stillreel");
  EXPECT_EQ(c.config.version, "0.6.0");
  EXPECT_EQ(c.config.identifier, "app.stillreel");
  EXPECT_EQ(c.config.window.label, "main");
  EXPECT_EQ(c.config.window.page, "index.html");
  EXPECT_EQ(c.config.window.title, "Stillreel");
  EXPECT_EQ(std::pair(c.config.window.width, c.config.window.height), std::pair(560, 880));
  EXPECT_EQ(std::pair(c.config.window.min_width, c.config.window.min_height), std::pair(480, 700));
  EXPECT_TRUE(c.config.window.drag_drop);
  // Worked out from the site of this build rather than written out, so the expected policy follows
  // a change of site.
  EXPECT_EQ(c.config.csp, content_security_policy(build_site()));
  EXPECT_EQ(c.config.local_file_scope, "**");
  EXPECT_EQ(c.package.name, "Stillreel");
  EXPECT_EQ(c.package.package_name, "stillreel");
  EXPECT_EQ(c.package.description, "Drag an image sequence in, get an MP4 out.");
  EXPECT_EQ(c.package.authors, "");
  EXPECT_EQ(std::tuple(c.package.version.major, c.package.version.minor, c.package.version.patch),
            std::tuple(0ul, 6ul, 0ul));
  EXPECT_TRUE(c.package.version.pre_release.empty() && c.package.version.build.empty());
  EXPECT_EQ(c.config.icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                      "icons/icon.icns", "icons/icon.ico"}));
  // The icon names are relative to the app folder; a name in the list without its file fails here.
  for (const auto& icon : c.config.icons) {
    EXPECT_TRUE(std::filesystem::is_regular_file(test::kRepoRoot / "app" / icon)) << icon;
  }
}

TEST(Context, DefaultIconIsTheFirstPngAsRawPixels) {
  auto built = build_context();
  ASSERT_TRUE(built.ok());
  // 32 x 32 pixels at 4 bytes each make 4096 bytes.
  ASSERT_EQ(built->default_icon_rgba.size(), 4096u);
  GError* error = nullptr;
  std::string png = (test::kRepoRoot / "app/icons/32x32.png").string();
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(png.c_str(), &error);
  ASSERT_NE(pixbuf, nullptr);
  // The row length below relies on alpha: 32 pixels x 4 bytes are 128, where a picture without
  // alpha would have 3 bytes a pixel.
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf));
  const guchar* px = gdk_pixbuf_read_pixels(pixbuf);
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  std::string rows;
  // Row by row, because the stride may be longer than 128 bytes and the padding must stay out of
  // the comparison.
  for (int y = 0; y < 32; ++y) rows.append(reinterpret_cast<const char*>(px + y * stride), 128);
  // Only now: px points into the pixbuf's own memory.
  g_object_unref(pixbuf);
  EXPECT_EQ(std::string(built->default_icon_rgba), rows);
}

TEST(Context, PageScriptsCarryTheBuildSettings) {
  auto built = build_context();
  ASSERT_TRUE(built.ok());
  std::vector<std::string> owners;
  for (const auto& s : built->injected_scripts) owners.push_back(s.owner);
  // The order counts too, as the script at index 0 is read as the shell's below.
  EXPECT_EQ(owners, (std::vector<std::string>{"shell", "dialog", "opener"}));
  ASSERT_EQ(built->addon_scripts.size(), 2u);
  EXPECT_EQ(built->addon_scripts[0].owner, "dialog");
  EXPECT_EQ(built->addon_scripts[1].owner, "opener");

  const std::string& shell = built->injected_scripts[0].text;
  Json config = {{"site", std::string(build_site())}, {"supportEmail", std::string(build_support_email())}};
  // An exact text match, so the key order and spacing must be those json_write gives.
  EXPECT_NE(shell.find("Object.freeze(" + json_write(config) + ")"), std::string::npos);
  EXPECT_NE(shell.find("'srl-file://localhost'"), std::string::npos);
  EXPECT_EQ(shell.find("__SRL_CONFIG__"), std::string::npos);
  EXPECT_NE(shell.find("__SRL_BRIDGE_KEY__"), std::string::npos) << "the shell fills in its own key";
}

// The refused texts include a leading zero in a number (01.6.0, and 1.2.3-01 in the pre-release),
// an empty part between dots (a..b) and a separator with nothing after it.
TEST(Context, SemanticVersions) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"0.6.0", true},   {"1.2.3-beta.1", true}, {"1.2.3+build.5", true}, {"1.2.3-rc.1+b", true},
      {"0.6", false},    {"0.6.0.1", false},     {"01.6.0", false},       {"0.6.x", false},
      {"", false},       {"1.2.3-", false},      {"1.2.3-01", false},     {"1.2.3+", false},
      {" 0.6.0", false}, {"0.6.0-a..b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_semver(c.text).ok(), c.ok) << c.text;
  // The pre-release runs from the hyphen to the plus sign and the build follows it; neither keeps
  // its separator.
  auto v = parse_semver("10.20.30-alpha.7+sha.5114f85");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->major, 10u);
  EXPECT_EQ(v->minor, 20u);
  EXPECT_EQ(v->patch, 30u);
  EXPECT_EQ(v->pre_release, "alpha.7");
  EXPECT_EQ(v->build, "sha.5114f85");
}

}  // namespace
}  // namespace srl
