/*
 * Turns the page's JSON arguments into typed dialog requests, works out where a dialog starts, and
 * writes the chosen paths back as JSON text. The request builders read their options through small
 * helpers that give a default for an absent or null key and wrap a reader's error with the
 * argument's name. A failure ends the reading at once, so the caller gets either a complete
 * request or the first error. The functions share no state; open_start also asks the file system
 * what exists, and finds parent folders with containing_folder.
 */
#include "shell_requests.hpp"

#include "platform.hpp"

namespace srl {

namespace {

Error arg_error(std::string_view key, const std::string& detail) {
  return fail("invalid argument `" + std::string(key) + "`: " + detail);
}

// The value under `key`, or nothing when absent or null.
const Json* optional_arg(const Json& args, std::string_view key) {
  // Null arguments end here too, so a call without options gets the defaults throughout.
  if (!args.is_object()) return nullptr;
  auto it = args.find(std::string(key));
  if (it == args.end() || it->is_null()) return nullptr;
  // Points into args, so it is usable only while args lives unchanged.
  return &*it;
}

Result<bool> flag_arg(const Json& args, std::string_view key) {
  const Json* v = optional_arg(args, key);
  if (!v) return false;
  auto b = read_bool(*v);
  if (!b) return arg_error(key, b.error());
  return *b;
}

Result<std::optional<std::string>> optional_text(const Json& args, std::string_view key) {
  const Json* v = optional_arg(args, key);
  if (!v) return std::optional<std::string>();
  auto t = read_text(*v);
  if (!t) return arg_error(key, t.error());
  return std::optional<std::string>(std::move(*t));
}

Result<std::vector<FileFilter>> filters_arg(const Json& args) {
  std::vector<FileFilter> filters;
  const Json* v = optional_arg(args, "filters");
  if (!v) return filters;
  if (!v->is_array()) return arg_error("filters", invalid_type(*v, "a sequence").text);
  for (const auto& f : *v) {
    if (!f.is_object())
      return arg_error("filters", invalid_type(f, "a filter with a name and extensions").text);
    FileFilter filter;
    // Both branches must have one type, so the missing-field error is wrapped in the Result that
    // read_text gives.
    auto name = f.contains("name") ? read_text(f.at("name")) : Result<std::string>(missing_field("name"));
    if (!name) return arg_error("filters", name.error());
    filter.name = std::move(*name);
    auto exts = f.contains("extensions") ? read_text_list(f.at("extensions"))
                                         : Result<std::vector<std::string>>(missing_field("extensions"));
    if (!exts) return arg_error("filters", exts.error());
    for (auto& e : *exts) {
      // Takes off one leading dot, so .png and png give the same filter. What is then empty is
      // dropped, since it would make a pattern of *. alone; a filter left without extensions is
      // still kept.
      if (e.starts_with('.')) e.erase(0, 1);
      if (!e.empty()) filter.extensions.push_back(std::move(e));
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

}  // namespace

// The order of the reads decides which error is reported when several arguments are wrong:
// directory, multiple, filters, defaultPath, then title.
Result<OpenDialogRequest> open_dialog_request(const Json& args) {
  if (!args.is_null() && !args.is_object()) return fail(invalid_type(args, "an object of options").text);
  OpenDialogRequest request;
  auto directory = flag_arg(args, "directory");
  if (!directory) return std::move(directory).take_error();
  auto multiple = flag_arg(args, "multiple");
  if (!multiple) return std::move(multiple).take_error();
  auto filters = filters_arg(args);
  if (!filters) return std::move(filters).take_error();
  auto path = optional_text(args, "defaultPath");
  if (!path) return std::move(path).take_error();
  auto title = optional_text(args, "title");
  if (!title) return std::move(title).take_error();
  request.directory = *directory;
  request.multiple = *multiple;
  request.filters = std::move(*filters);
  request.default_path = std::move(*path);
  request.title = std::move(*title);
  return request;
}

Result<SaveDialogRequest> save_dialog_request(const Json& args) {
  if (!args.is_null() && !args.is_object()) return fail(invalid_type(args, "an object of options").text);
  SaveDialogRequest request;
  auto filters = filters_arg(args);
  if (!filters) return std::move(filters).take_error();
  auto path = optional_text(args, "defaultPath");
  if (!path) return std::move(path).take_error();
  auto title = optional_text(args, "title");
  if (!title) return std::move(title).take_error();
  // The filters after the first are dropped, but filters_arg has already checked them, so a
  // malformed second one still fails the request.
  if (!filters->empty()) request.filter = std::move(filters->front());
  request.default_path = std::move(*path);
  request.title = std::move(*title);
  return request;
}

std::string extension_pattern(std::string_view extension) {
  std::string out = "*.";
  for (char c : extension) {
    char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    // Only ASCII letters have two forms here, so digits and other bytes go on to the branches
    // below: mp4 becomes *.[mM][pP]4.
    if (lower != upper) {
      out += '[';
      out += lower;
      out += upper;
      out += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      // Glob specials stand for themselves inside a bracket.
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

SaveTarget save_target(std::string_view default_path) {
  auto slash = default_path.rfind('/');
  if (slash == std::string_view::npos) return {"", std::string(default_path)};
  std::string folder(default_path.substr(0, slash));
  // The only slash was the leading one: /clip.mp4 gives the folder / and the name clip.mp4. Left
  // empty, it would read as a path that names no folder.
  if (folder.empty()) folder = "/";
  return {folder, std::string(default_path.substr(slash + 1))};
}

OpenStart open_start(const std::optional<std::string>& default_path, const std::string& home) {
  // The walk below needs an absolute path: containing_folder turns a bare name into . and then
  // gives . again, so a relative path might never reach the / that ends the loop.
  if (!default_path || !default_path->starts_with('/')) return {home, ""};
  if (is_file(*default_path)) return {containing_folder(*default_path), *default_path};
  // Climbs one component at a time: for /a/gone/x.png with only /a left it tries the path itself,
  // then /a/gone, then /a.
  for (std::string folder = *default_path;; folder = containing_folder(folder)) {
    if (is_folder(folder)) return {folder, ""};
    if (folder == "/") return {home, ""};
  }
}

std::string dialog_answer(const std::optional<std::vector<std::string>>& chosen, bool multiple) {
  // An empty list counts as cancelled, which also makes front() below valid.
  if (!chosen || chosen->empty()) return "null";
  if (!multiple) {
    std::string out;
    json_append_string(out, lossy_text(std::string_view(chosen->front())));
    return out;
  }
  std::string out = "[";
  for (std::size_t i = 0; i < chosen->size(); ++i) {
    if (i) out += ',';
    json_append_string(out, lossy_text(std::string_view((*chosen)[i])));
  }
  return out + "]";
}

Result<std::string> text_arg(const Json& args, std::string_view key) {
  // Unlike optional_arg, this makes an absent key an error, and a null isn't taken as absent but
  // goes to read_text like any other value.
  if (!args.is_object() || !args.contains(std::string(key))) return arg_error(key, missing_field(key).text);
  auto text = read_text(args.at(std::string(key)));
  if (!text) return arg_error(key, text.error());
  return text;
}

// Trailing slashes are dropped first, so /a/b/ gives /a and not /a/b. The size check keeps a lone
// / whole, and / is its own parent.
std::string containing_folder(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

}  // namespace srl
