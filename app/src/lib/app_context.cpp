/*
 * Assembles what the shell needs before its window opens, from build settings and embedded data.
 * build_context fills the config with version, title and policy, then checks the version and
 * resolves the page's permissions; either can end it with an error. Only after that does it attach
 * the page files, the icon and the scripts, whose placeholders are filled in and whose names
 * decide which of two lists they join. The version check is a strict parser resting on the small
 * text helpers at the top.
 */
#include "app_context.hpp"

#include <charconv>

#include "build_settings.hpp"
#include "json.hpp"

namespace srl {

std::string_view build_site() { return SRL_BUILD_SITE; }
std::string_view build_support_email() { return SRL_BUILD_SUPPORT_EMAIL; }

namespace {

bool identifier_chars(std::string_view part) {
  if (part.empty()) return false;
  for (char c : part) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool numeric(std::string_view part) {
  return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
}

// Each dot-separated identifier valid; numeric ones without leading zeros when `strict_numbers`.
bool identifiers(std::string_view text, bool strict_numbers) {
  std::size_t pos = 0;
  while (true) {
    auto dot = text.find('.', pos);
    auto part = text.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
    // An empty part fails here, so "a..b", a leading dot and a trailing dot are all refused.
    if (!identifier_chars(part)) return false;
    // "0" and "0a" pass, "01" doesn't: only all-digit parts longer than one character are held to
    // this.
    if (strict_numbers && numeric(part) && part.size() > 1 && part[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    pos = dot + 1;
  }
}

// The search resumes after the inserted value, so a value containing the placeholder isn't
// expanded again and the loop ends. The placeholder must not be empty, as it would match forever.
std::string substitute(std::string text, std::string_view placeholder, std::string_view value) {
  for (auto at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
  return text;
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  auto bad = [&] { return fail("\"" + std::string(text) + "\" is not a semantic version"); };
  SemVer v;
  std::string_view rest = text;
  // The build part is cut off first because it may itself hold a dash: "1.0.0-rc.1+b-7" gives
  // build "b-7", then pre-release "rc.1", leaving "1.0.0".
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    if (!identifiers(v.build, false)) return bad();
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(rest.substr(dash + 1));
    if (!identifiers(v.pre_release, true)) return bad();
    rest = rest.substr(0, dash);
  }
  unsigned long* fields[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = rest.find('.');
    if ((i < 2) != (dot != std::string_view::npos)) return bad();
    auto part = rest.substr(0, dot);
    if (!numeric(part) || (part.size() > 1 && part[0] == '0')) return bad();
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), *fields[i]);
    // The digits are already checked, so what this catches is a number too large for unsigned
    // long.
    if (ec != std::errc() || end != part.data() + part.size()) return bad();
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  }
  return v;
}

std::string content_security_policy(std::string_view site) {
  std::string local_files = std::string(kLocalFileScheme) + ": " + std::string(kLocalFileHttpOrigin);
  std::string bridge = std::string(kBridgeScheme) + ": " + std::string(kBridgeHttpOrigin);
  return "default-src 'self'; img-src 'self' " + local_files + " data:; style-src 'self' 'unsafe-inline'; " +
         "connect-src " + bridge + " " + std::string(site);
}

Result<AppContext> build_context(const ContextSettings& settings) {
  AppContext context;
  AppConfig& config = context.config;
  config.version = settings.version;
  config.window.title = config.product_name;
  config.csp = content_security_policy(build_site());

  auto version = parse_semver(settings.version);
  if (!version) return std::move(version).take_error();
  context.package = PackageInfo{config.product_name, *version, "",
                                "Drag an image sequence in, get an MP4 out.", "stillreel"};

  // The policy, this grant and the page's config all take the same build_site(), which keeps them
  // in agreement.
  auto permissions = resolve_page_grant(build_site(), settings.window_pattern);
  if (!permissions) return std::move(permissions).take_error();
  context.permissions = std::move(*permissions);

  const EmbeddedData& data = embedded_data();
  context.page_files = embedded_page_files();
  // A view, not a copy: the embedded pixels must outlive the context.
  context.default_icon_rgba = data.icon_rgba;

  Json page_config = Json::object();
  page_config["site"] = std::string(build_site());
  page_config["supportEmail"] = std::string(build_support_email());
  for (const auto& script : data.shell_scripts) {
    std::string text = substitute(std::string(script.text), "__SRL_CONFIG__", json_write(page_config));
    text = substitute(std::move(text), "__SRL_LOCAL_FILE_ORIGIN__", kLocalFileOrigin);
    // Names are "<owner>" for the page interface parts and "<owner>-startup" for an add-on's own script.
    std::string name(script.name);
    if (name.ends_with("-startup")) {
      // The suffix is 8 characters long: "opener-startup" has 14, so the first 6, "opener",
      // remain.
      context.addon_scripts.push_back(PageScript{name.substr(0, name.size() - 8), std::move(text)});
    } else {
      context.injected_scripts.push_back(PageScript{name, std::move(text)});
    }
  }
  return context;
}

}  // namespace srl
