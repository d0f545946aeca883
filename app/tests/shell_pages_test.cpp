// The embedded page files: the serving rules, the digests the policy admits, and the policy text.
#include <brotli/encode.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "app_context.hpp"
#include "page_files.hpp"
#include "test_support.hpp"

namespace srl {
namespace {

namespace fs = std::filesystem;
using test::kRepoRoot;
using test::read_bytes;

// Compares the page files built into the program with the files under src. The tests take the real
// table from embedded_page_files() or build a small one by hand from strings packed with compress,
// then send request paths through serve_page_request and look at the body, key and policy that
// come back. Script digests are worked out again here with GLib, so the table's own digests meet
// an independent result. The source tree must be there when the tests run.
std::string page_file(const std::string& name) { return read_bytes(kRepoRoot / "src" / name); }

// Gives the digest in the form a policy lists it. g_checksum_get_digest reads length as the room
// in the buffer and writes back the bytes used, so it has to start at 32. The checksum and the
// base64 text belong to the caller and are freed here, the text only after it has been copied into
// out.
std::string sha256_digest(const std::string& bytes) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(bytes.size()));
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(sum, digest, &length);
  g_checksum_free(sum);
  gchar* b64 = g_base64_encode(digest, length);
  std::string out = "'sha256-" + std::string(b64) + "'";
  g_free(b64);
  return out;
}

std::string compress(const std::string& bytes) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size()) + 64;
  std::string out(size, '\0');
  // size goes in as the room available and comes out as the bytes written, so out is cut to it
  // afterwards; otherwise zero bytes would trail the stream.
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                    reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

TEST(EmbeddedPage, HoldsExactlyThePageFolderFiles) {
  std::set<std::string> on_disk;
  for (const auto& e : fs::recursive_directory_iterator(kRepoRoot / "src")) {
    if (e.is_regular_file()) on_disk.insert("/" + fs::relative(e.path(), kRepoRoot / "src").generic_string());
  }
  PageFiles files = embedded_page_files();
  auto keys = files.list();
  // Comparing whole sets catches both a file missing from the build and one still in it after its
  // source was removed.
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), on_disk);
  for (const auto& key : keys) {
    auto got = files.get(key);
    ASSERT_TRUE(got.has_value()) << key;
    EXPECT_TRUE(*got == page_file(key.substr(1))) << key << " differs from the page folder's file";
  }
}

// Request path -> the page file answered (the build's real table).
TEST(EmbeddedPage, ServingRules) {
  struct Case {
    const char* path;
    const char* file;
  } cases[] = {
      {"/index.html", "index.html"},
      {"/index", "index.html"},
      {"/", "index.html"},
      {"", "index.html"},
      {"/main.js", "main.js"},
      {"/main.js/", "main.js"},
      {"main.js", "main.js"},
      {"/ma%69n.js", "main.js"},
      {"/%6Dain.js", "main.js"},
      {"/style.css", "style.css"},
      {"/feedback.js", "feedback.js"},
      {"/updates.js", "updates.js"},
      {"/Main.js", "index.html"},
      {"/MAIN.JS", "index.html"},
      {"/main.js ", "index.html"},
      {"//main.js", "index.html"},
      {"/nothing.png", "index.html"},
      {"/index.html/extra", "index.html"},
      {"/%zz", "index.html"},
      {"/main", "index.html"},
  };
  PageFiles files = embedded_page_files();
  for (const auto& c : cases) {
    // A path that matches nothing still answers 200 with index.html, so a wrong match shows only
    // in the body and key. Lookups are case-sensitive, and "%zz" stays as it is because it is no
    // valid escape.
    PageResponse r = serve_page_request(files, "default-src 'self'", c.path);
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_TRUE(r.body == page_file(c.file)) << c.path << " did not give " << c.file;
    EXPECT_EQ(r.key, std::string("/") + c.file) << c.path;
  }
}

TEST(EmbeddedPage, FallbackNamesInOrderWithAHandMadeTable) {
  const std::string docs = compress("docs page"), docs_index = compress("docs index"),
                    page = compress("page");
  const std::string about = compress("about page"), corrupt = "not brotli at all";
  std::vector<EmbeddedFile> table = {
      {"/index.html", page},        {"/docs.html", docs},    {"/docs/index.html", docs_index},
      {"/about/index.html", about}, {"/broken.js", corrupt},
  };
  PageFiles files(table, {}, {});
  struct Case {
    const char* path;
    const char* body;
  } cases[] = {
      {"/docs", "docs page"},           // path + ".html" comes before path + "/index.html"
      {"/about", "about page"},         // path + "/index.html"
      {"/about/", "about page"},        // one trailing "/" removed
      {"/broken.js", "page"},           // bytes that don't decompress count as absent
      {"/docs%2Findex", "docs index"},  // decoded before the lookup: "/docs/index" + ".html"
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serve_page_request(files, "", c.path).body, c.body) << c.path;
  }
  EXPECT_EQ(files.get("/broken.js"), std::nullopt);
  EXPECT_EQ(files.get("/missing"), std::nullopt);

  PageFiles no_index(std::vector<EmbeddedFile>{{"/a.js", docs}}, {}, {});
  // With no /index.html to fall back on, even "/" ends in a 404.
  EXPECT_EQ(serve_page_request(no_index, "", "/").status, 404);
}

TEST(EmbeddedPage, DigestsAreTheServedScriptsInPolicyOrder) {
  PageFiles files = embedded_page_files();
  std::vector<std::string> expected;
  for (const char* script : {"feedback.js", "updates.js", "main.js"}) {
    auto served = serve_page_request(files, "", std::string("/") + script);
    // A missing script would be answered with index.html and status 200, so the key is checked
    // before the body is hashed.
    ASSERT_EQ(served.key, std::string("/") + script);
    EXPECT_EQ(served.content_type, "text/javascript");
    EXPECT_TRUE(served.csp.empty()) << "only pages carry the policy";
    expected.push_back(sha256_digest(served.body));
  }
  EXPECT_EQ(files.digests("/index.html"), expected);
  for (const auto& d : expected) {
    // 32 bytes make 44 base64 characters ending in one "="; with the 8 of 'sha256- and the closing
    // quote that is 53.
    EXPECT_EQ(d.size(), 53u);
    EXPECT_TRUE(d.starts_with("'sha256-") && d.ends_with("='")) << d;
  }
  EXPECT_EQ(files.digests("/style.css"), expected) << "no page-specific digests beyond the scripts'";
}

TEST(EmbeddedPage, PolicyText) {
  EXPECT_EQ(content_security_policy("https://maker.example"),
            "default-src 'self'; img-src 'self' srl-file: http://srl-file.localhost data:; "
            "style-src 'self' 'unsafe-inline'; connect-src ipc: http://ipc.localhost https://maker.example");

  std::string base = content_security_policy(build_site());
  PageResponse page = serve_page_request(embedded_page_files(), base, "/");
  EXPECT_EQ(page.content_type, "text/html");
  auto d = embedded_page_files().digests("/index.html");
  ASSERT_EQ(d.size(), 3u);
  // The script-src part is joined on when a page is served; base holds none. The digests must
  // follow in the order digests() gives them.
  EXPECT_EQ(page.csp, base + "; script-src 'self' " + d[0] + " " + d[1] + " " + d[2]);
  EXPECT_NE(base.find("connect-src ipc: http://ipc.localhost " + std::string(build_site())),
            std::string::npos);
}

TEST(EmbeddedPage, PercentDecoding) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"a%20b", "a b"}, {"%41%6a", "Aj"}, {"%", "%"},
               {"%4", "%4"},     {"%g1", "%g1"},   {"100%25", "100%"}};
  // "%41%6a" gives 0x41 "A" and 0x6a "j", while an escape that is cut short or not hex stays in
  // the text unchanged.
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace srl
