// The page's grant: which shell operations the page may call, from where, and which URLs it may open.
#include <gtest/gtest.h>

#include <map>

#include "app_context.hpp"
#include "permissions.hpp"

namespace srl {
namespace {

// Pins down what the page may do, from the resolved grant to single calls. grant() resolves the
// table for kSite; check_operation then looks up an operation for a caller and hands back the
// matching entry. For opener:open_url that entry leads to a URL scope, which check_url applies.
// The last tests cover pattern matching, window patterns that make resolving fail, and the context
// built for the real site.
const std::string kSite = "https://maker.example";

Permissions grant() {
  auto p = resolve_page_grant(kSite);
  // EXPECT is used because ASSERT returns without a value and can't stand in a function that
  // returns one.
  EXPECT_TRUE(p.ok());
  return *p;
}

TEST(Permissions, ResolvedTableHasTheGrantedOperationsPerModule) {
  Permissions p = grant();
  EXPECT_EQ(p.entries.size(), 96u);
  std::map<std::string, int> per_module;
  for (const auto& e : p.entries) {
    // The module is the text before the first colon, so "app:version" counts under "app".
    per_module[e.operation.substr(0, e.operation.find(':'))]++;
    EXPECT_EQ(e.windows, std::vector<std::string>{"main"}) << e.operation;
    EXPECT_TRUE(e.webviews.empty());
    EXPECT_TRUE(e.embedded_page_only);
    EXPECT_EQ(e.scope.has_value(), e.operation == "opener:open_url") << e.operation;
  }
  std::map<std::string, int> expected = {{"app", 8},     {"event", 4},     {"image", 5}, {"menu", 22},
                                         {"path", 8},    {"resources", 1}, {"tray", 12}, {"webview", 4},
                                         {"window", 28}, {"dialog", 2},    {"opener", 2}};
  // The eleven counts add up to the 96 entries checked above, so a newly granted operation needs
  // both numbers changed. An unexpected module fails as well.
  EXPECT_EQ(per_module, expected);
}

TEST(Permissions, CallsCheckedByOperationWindowAndPage) {
  Permissions p = grant();
  const Caller main_page{"main", "main", true};
  struct Case {
    const char* operation;
    Caller caller;
    bool allowed;
  } cases[] = {
      {"app:version", main_page, true},
      {"event:listen", main_page, true},
      {"event:unlisten", main_page, true},
      {"dialog:open", main_page, true},
      {"dialog:save", main_page, true},
      {"opener:open_url", main_page, true},
      {"opener:reveal_item", main_page, true},
      {"window:title", main_page, true},
      {"dialog:message", main_page, false},  // message dialogs are withheld
      {"dialog:ask", main_page, false},
      {"dialog:confirm", main_page, false},
      {"window:set_title", main_page, false},  // no window changes
      {"window:close", main_page, false},
      {"window:set_size", main_page, false},
      {"opener:open_path", main_page, false},  // no opening with the default program
      {"app:quit", main_page, false},
      {"app:default_window_icon", main_page, false},
      {"webview:create", main_page, false},
      {"App:version", main_page, false},  // exact names
      {"", main_page, false},
      {"app:version", Caller{"second", "second", true}, false},  // only the window "main"
      {"app:version", Caller{"mainx", "main", true}, false},
      {"dialog:open", Caller{"main", "main", false}, false},  // a remote page in the window gets nothing
  };
  for (const auto& c : cases) {
    auto r = check_operation(p, c.operation, c.caller);
    EXPECT_EQ(r.ok(), c.allowed) << c.operation << " from " << c.caller.window_label;
    if (!r.ok()) {
      // The refusal has to name the operation. For the empty name find returns 0, which meets the
      // check.
      EXPECT_NE(r.error().find(c.operation), std::string::npos) << r.error();
    }
  }
}

TEST(Permissions, UrlScope) {
  Permissions p = grant();
  auto entry = check_operation(p, "opener:open_url", Caller{"main", "main", true});
  ASSERT_TRUE(entry.ok());
  ASSERT_TRUE((*entry)->scope.has_value());
  // The entry holds only a key into p.scopes, and scope refers into p, so p has to outlive it.
  const UrlScope& scope = p.scopes.at(*(*entry)->scope);
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://maker.example/", true},
      {"https://maker.example/help/", true},
      {"https://maker.example", true},
      {"https://maker.example/download?v=0.7.0#notes", true},
      {"mailto:support@maker.example?subject=Stillreel%200.6.0&body=Hello%0Aworld", true},
      {"mailto:someone@elsewhere.example", true},
      {"https://maker.example.evil.example/", false},
      {"https://maker.examplex", false},
      {"https://other.example/", false},
      {"http://maker.example/", false},
      {"tel:+15551234567", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"HTTPS://MAKER.EXAMPLE/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_url(scope, c.url).ok(), c.allowed) << c.url;
  // The allow list comes first and the deny list second: "*" would admit this address, and
  // "mailto:*" still turns it down.
  EXPECT_FALSE(check_url(UrlScope{{"*"}, {"mailto:*"}}, "mailto:a@b").ok()) << "deny wins over allow";
}

TEST(Permissions, PatternMatching) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"main", "main", true},   {"main", "Main", false}, {"main", "main2", false}, {"*", "", true},
      {"a*", "a", true},        {"a*c", "abbbc", true},  {"a*c", "abcb", false},   {"*b*", "xxbxx", true},
      {"a*b*c", "aXbYc", true}, {"a*b*c", "acb", false}, {"", "", true},           {"", "x", false},
  };
  // A star stands for any run of characters, even none, and the pattern has to cover the whole
  // text: "a*c" fails on "abcb" because a "b" is left after the last "c".
  for (const auto& c : cases)
    EXPECT_EQ(pattern_matches(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
}

TEST(Permissions, InvalidWindowPatternFailsTheGrant) {
  // An empty pattern and an unclosed bracket are errors of the whole grant, rather than patterns
  // that match no window.
  EXPECT_FALSE(resolve_page_grant(kSite, "").ok());
  EXPECT_FALSE(resolve_page_grant(kSite, "ma[in").ok());
  EXPECT_TRUE(resolve_page_grant(kSite, "main*").ok());
}

TEST(Permissions, ContextCarriesTheBuildSiteScope) {
  auto context = build_context();
  ASSERT_TRUE(context.ok()) << context.error();
  ASSERT_EQ(context->permissions.scopes.size(), 1u);
  const std::string site(build_site());
  // The order counts in this comparison. The star comes after the slash, so a longer host name
  // that merely begins with the site doesn't match. The bare site is listed on its own because the
  // first pattern needs that slash.
  EXPECT_EQ(context->permissions.scopes[0].allow, (std::vector<std::string>{site + "/*", site, "mailto:*"}));
  EXPECT_TRUE(context->permissions.scopes[0].deny.empty());
}

}  // namespace
}  // namespace srl
