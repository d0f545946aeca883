#pragma once
// What the page may call besides the six commands: one grant for the window "main" and the embedded
// page, resolved at build time into a table of allowed operations, and the URL scope of the opener.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace srl {

// The operations of one shell module, named "module:operation".
struct ModuleOperations {
  std::string_view module;
  bool core;  // a core module (its default set is granted whole) or an add-on
  std::vector<std::string_view> operations;
};
// Every module and operation a grant can name; the defaults are each module's full list.
std::span<const ModuleOperations> shell_modules();

struct UrlScope {
  std::vector<std::string> allow;  // URL patterns, "*" stands for any text
  std::vector<std::string> deny;
};

struct PermissionEntry {
  std::string operation;
  std::vector<std::string> windows;   // window label patterns
  std::vector<std::string> webviews;  // web-view label patterns (empty: matched by window alone)
  bool embedded_page_only = true;
  std::optional<std::size_t> scope;  // index into Permissions::scopes
};

struct Permissions {
  std::vector<PermissionEntry> entries;
  std::vector<UrlScope> scopes;
};

// The grant for window "main", resolved; fails on a window pattern that is not a valid pattern.
Result<Permissions> resolve_page_grant(std::string_view site, std::string_view window_pattern = "main");

struct Caller {
  std::string window_label;
  std::string webview_label;
  bool embedded_page = false;
};

// The entry that allows the call, or the refusal text.
Result<const PermissionEntry*> check_operation(const Permissions& permissions, std::string_view operation,
                                               const Caller& caller);
// Allowed when the URL matches an allow pattern and no deny pattern.
Result<void> check_url(const UrlScope& scope, std::string_view url);

// Whole-text match where "*" stands for any text (also empty) and every other character for itself.
bool pattern_matches(std::string_view pattern, std::string_view text);

}  // namespace srl
