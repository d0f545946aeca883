// Local files shown by the page: addresses under the local-file scheme, what the scheme answers, and
// the paths of a drop's URI list.
#include <gtest/gtest.h>

#include "local_files.hpp"
#include "test_support.hpp"

namespace srl {
namespace {

using test::TempDir;
using test::write_bytes;

// Follows local paths into addresses and back: local_file_url escapes a path, local_file_path
// recovers it, and serve_local_file answers an address with a status, a type and the file's bytes.
// The names here hold characters with a meaning in addresses, a literal %41 that must not come
// back as A, and bytes that aren't UTF-8. The last test covers the other way in, where
// dropped_paths turns the text of a drop into paths.
TEST(LocalFiles, AwkwardNamesRoundTripThroughTheScheme) {
  TempDir dir;
  const std::string names[] = {
      "plain.png",
      "with space.png",
      "hash#1.png",
      "what?.jpg",
      "100%.png",
      "%41 not escaped.png",
      "caf\xc3\xa9 \xe6\x97\xa5.png",
      "latin1-\xe9\xff.png",
      "amp&eq=semi;.png",
      "quote'\"(x)!*.png",
      "plus+tilde~.png",
      "back\\slash.png",
  };
  for (const auto& name : names) {
    const std::string path = (dir.path() / name).string();
    const std::string bytes = "bytes of " + name;
    write_bytes(path, bytes);
    const std::string url = local_file_url(path);
    EXPECT_TRUE(url.starts_with("srl-file://localhost/")) << url;
    EXPECT_EQ(url.find_first_of(" #?\"'\\", 0), std::string::npos) << url;
    // Unsigned, since a signed char would make a byte such as 0xE9 negative and let it pass as
    // below 0x80.
    for (unsigned char c : url) EXPECT_LT(c, 0x80) << url;
    auto back = local_file_path(url);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, path);
    LocalFileResponse r = serve_local_file(url);
    EXPECT_EQ(r.status, 200) << name;
    EXPECT_EQ(r.body, bytes) << name;
  }
}

// Two spellings of the scheme lead to the same path, but https with the same host is refused.
// Escapes are decoded after the leading slash is taken, so %2Ftmp gives a path with two slashes.
// An escaped zero byte is refused, as it would end the path early in a C string.
TEST(LocalFiles, AddressForms) {
  struct Case {
    const char* url;
    const char* path;  // nullptr: refused
  } cases[] = {
      {"srl-file://localhost/tmp/a%20b.png", "/tmp/a b.png"},
      {"http://srl-file.localhost/tmp/a%20b.png", "/tmp/a b.png"},
      {"srl-file://localhost/tmp/a.png?v=2#top", "/tmp/a.png"},  // query and fragment are no part of the path
      {"srl-file://localhost/tmp/it's(1)!.png", "/tmp/it's(1)!.png"},  // the page's encoder leaves these
      {"srl-file://localhost/%2Ftmp%2Fx.png", "//tmp/x.png"},
      {"srl-file://localhost", nullptr},
      {"srl-file://localhost/a%00b", nullptr},
      {"https://srl-file.localhost/tmp/a.png", nullptr},
      {"file:///tmp/a.png", nullptr},
      {"stillreel://localhost/index.html", nullptr},
  };
  for (const auto& c : cases) {
    auto r = local_file_path(c.url);
    EXPECT_EQ(r.ok(), c.path != nullptr) << c.url;
    // A failed EXPECT doesn't stop the test, so an address accepted by mistake still gets here
    // with a null path to compare.
    if (r.ok() && c.path) {
      EXPECT_EQ(*r, c.path) << c.url;
    }
  }
}

TEST(LocalFiles, MissingFilesAndFoldersAnswer404) {
  TempDir dir;
  write_bytes(dir / "pic.png", "x");
  EXPECT_EQ(serve_local_file(local_file_url((dir / "gone.png").string())).status, 404);
  // The folder exists, yet gets the same answer as a missing file.
  EXPECT_EQ(serve_local_file(local_file_url(dir.path().string())).status, 404);
  // An address outside the scheme yields no path at all, hence 400 rather than 404.
  EXPECT_EQ(serve_local_file("https://elsewhere.example/x.png").status, 400);
  auto ok = serve_local_file(local_file_url((dir / "pic.png").string()));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.content_type, "image/png");
}

// Lines may end in CRLF, in LF alone or with the text. An entry that can't be used is skipped
// without losing the others, and a list with none gives an empty result. A folder loses its
// trailing slash, except the root, which stays "/".
TEST(LocalFiles, DroppedUriListToPaths) {
  struct Case {
    const char* list;
    std::vector<std::string> paths;
  } cases[] = {
      {"file:///home/me/shot%201/frame%23001.png\r\n", {"/home/me/shot 1/frame#001.png"}},
      {"file:///a/one.png\r\nfile:///a/two.png\r\nfile:///a/folder/\r\n",
       {"/a/one.png", "/a/two.png", "/a/folder"}},
      {"# a comment\r\nfile:///x/y.mov", {"/x/y.mov"}},
      {"file://localhost/srv/clip.mp4\n", {"/srv/clip.mp4"}},
      {"file:///caf%C3%A9/%E6%97%A5.png\r\n", {"/caf\xc3\xa9/\xe6\x97\xa5.png"}},
      {"file:///raw/%E9%FF.png\r\n", {"/raw/\xe9\xff.png"}},  // non-UTF-8 names keep their bytes
      {"https://example.com/picture.png\r\nfile:///ok.png\r\n", {"/ok.png"}},
      {"file://otherhost/share/x.png\r\nsmb://server/x.png\r\n", {}},
      {"just some dragged text", {}},
      {"", {}},
      {"file:///a%00b\r\n", {}},
      {"file:///\r\n", {"/"}},
  };
  for (const auto& c : cases) EXPECT_EQ(dropped_paths(c.list), c.paths) << c.list;
}

}  // namespace
}  // namespace srl
