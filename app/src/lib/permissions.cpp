/*
 * Builds and checks the table of operations a page may call. resolve_page_grant flattens the
 * module list and the add-on grants into one entry per operation, together with the URL scope.
 * check_operation then searches those entries for a call, and check_url tests an address against a
 * scope. The two checks are separate steps: an entry that carries a scope index still needs its
 * URL passed to check_url. Window labels, web-view labels and URLs all go through pattern_matches.
 */
#include "permissions.hpp"

#include <algorithm>

namespace srl {

namespace {

// The core flag decides what a listing means: operations of a core module are granted as soon as
// they appear here, while those of an add-on also need a row in kAddOnGrants. So "dialog:ask" is
// known but not granted.
const std::vector<ModuleOperations> kModules = {
    {"app",
     true,
     {"app:name", "app:version", "app:identifier", "app:bundle_type", "app:shell_version",
      "app:supports_multiple_windows", "app:register_listener", "app:remove_listener"}},
    {"event", true, {"event:listen", "event:unlisten", "event:emit", "event:emit_to"}},
    {"image", true, {"image:new", "image:from_bytes", "image:from_path", "image:rgba", "image:size"}},
    {"menu",
     true,
     {"menu:new",
      "menu:append",
      "menu:prepend",
      "menu:insert",
      "menu:remove",
      "menu:remove_at",
      "menu:items",
      "menu:get",
      "menu:popup",
      "menu:create_default",
      "menu:set_as_app_menu",
      "menu:set_as_window_menu",
      "menu:set_as_windows_menu",
      "menu:set_as_help_menu",
      "menu:text",
      "menu:set_text",
      "menu:is_enabled",
      "menu:set_enabled",
      "menu:is_checked",
      "menu:set_checked",
      "menu:set_accelerator",
      "menu:set_icon"}},
    {"path",
     true,
     {"path:resolve_directory", "path:resolve", "path:normalize", "path:join", "path:dirname", "path:extname",
      "path:basename", "path:is_absolute"}},
    {"resources", true, {"resources:close"}},
    {"tray",
     true,
     {"tray:new", "tray:get_by_id", "tray:remove_by_id", "tray:set_icon", "tray:set_icon_as_template",
      "tray:set_menu", "tray:set_tooltip", "tray:set_title", "tray:set_visible", "tray:set_temp_dir_path",
      "tray:set_show_menu_on_left_click", "tray:remove"}},
    {"webview", true, {"webview:list", "webview:position", "webview:size", "webview:toggle_devtools"}},
    {"window",
     true,
     {"window:list",
      "window:inner_position",
      "window:outer_position",
      "window:inner_size",
      "window:outer_size",
      "window:scale_factor",
      "window:is_fullscreen",
      "window:is_minimized",
      "window:is_maximized",
      "window:is_focused",
      "window:is_decorated",
      "window:is_resizable",
      "window:is_maximizable",
      "window:is_minimizable",
      "window:is_closable",
      "window:is_visible",
      "window:is_enabled",
      "window:is_always_on_top",
      "window:title",
      "window:theme",
      "window:current_monitor",
      "window:primary_monitor",
      "window:available_monitors",
      "window:monitor_from_point",
      "window:cursor_position",
      "window:activity_name",
      "window:scene_identifier",
      "window:internal_toggle_maximize"}},
    // Add-ons: only some of their operations are granted.
    {"dialog", false, {"dialog:open", "dialog:save", "dialog:message", "dialog:ask", "dialog:confirm"}},
    {"opener", false, {"opener:open_url", "opener:reveal_item", "opener:open_path"}},
};

// The add-on operations of the grant; the URL opening is limited by the scope.
struct AddOnGrant {
  std::string_view operation;
  bool scoped;
};
const AddOnGrant kAddOnGrants[] = {
    {"dialog:open", false},
    {"dialog:save", false},
    {"opener:open_url", true},
    {"opener:reveal_item", false},
};

// Accepts printable ASCII without spaces or square brackets, so "main" and "main-*" pass while "my
// window" and an empty pattern fail.
bool valid_pattern(std::string_view pattern) {
  if (pattern.empty()) return false;
  return std::all_of(pattern.begin(), pattern.end(),
                     [](unsigned char c) { return c > 0x20 && c < 0x7f && c != '[' && c != ']'; });
}

}  // namespace

std::span<const ModuleOperations> shell_modules() { return kModules; }

// With "a*c" against "abcc", the star first takes "b" and "c" matches, but one "c" is left over;
// the star then grows to "bc" and the last "c" completes the match.
bool pattern_matches(std::string_view pattern, std::string_view text) {
  // Greedy matching with one backtrack point per "*": linear enough for the short patterns here.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    // Tested before the literal comparison, so that a "*" in the text can't use up the pattern's
    // star as an ordinary character.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Lets the latest star swallow one more character and retries the rest of the pattern from
      // there.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Stars left at the end match nothing, so "main*" also accepts "main".
  return p == pattern.size();
}

Result<Permissions> resolve_page_grant(std::string_view site, std::string_view window_pattern) {
  if (!valid_pattern(window_pattern)) {
    return fail("invalid window pattern \"" + std::string(window_pattern) + "\" in the page permissions");
  }
  Permissions permissions;
  permissions.scopes.push_back(UrlScope{{std::string(site) + "/*", std::string(site), "mailto:*"}, {}});
  auto entry = [&](std::string_view operation, bool scoped) {
    PermissionEntry e;
    e.operation = std::string(operation);
    e.windows = {std::string(window_pattern)};
    // Index 0 is the scope pushed above, so that one must stay first.
    if (scoped) e.scope = 0;
    permissions.entries.push_back(std::move(e));
  };
  for (const auto& module : kModules) {
    if (!module.core) continue;
    for (auto op : module.operations) entry(op, false);
  }
  for (const auto& grant : kAddOnGrants) entry(grant.operation, grant.scoped);
  return permissions;
}

// The first entry that fits wins, and the returned pointer refers into permissions.entries: it is
// valid only while that vector lives unchanged.
Result<const PermissionEntry*> check_operation(const Permissions& permissions, std::string_view operation,
                                               const Caller& caller) {
  for (const auto& e : permissions.entries) {
    if (e.operation != operation) continue;
    bool window_ok = std::any_of(e.windows.begin(), e.windows.end(), [&](const std::string& w) {
      return pattern_matches(w, caller.window_label);
    });
    bool webview_ok =
        e.webviews.empty() || std::any_of(e.webviews.begin(), e.webviews.end(), [&](const std::string& w) {
          return pattern_matches(w, caller.webview_label);
        });
    // Entries from resolve_page_grant keep embedded_page_only at its default of true, so they
    // refuse callers that aren't the embedded page.
    bool context_ok = caller.embedded_page || !e.embedded_page_only;
    if (window_ok && webview_ok && context_ok) return &e;
  }
  return fail(std::string(operation) + " not allowed on window \"" + caller.window_label +
              "\": the page has no permission for it");
}

Result<void> check_url(const UrlScope& scope, std::string_view url) {
  auto matches = [&](const std::vector<std::string>& patterns) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& p) { return pattern_matches(p, url); });
  };
  // A deny match overrides any allow match, and an empty allow list refuses every URL.
  if (matches(scope.allow) && !matches(scope.deny)) return {};
  return fail("Not allowed to open \"" + std::string(url) + "\": the address is outside the allowed scope");
}

}  // namespace srl
