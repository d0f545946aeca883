#pragma once
// The application context: everything the shell needs before it opens the window, fixed at build time.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "page_files.hpp"
#include "permissions.hpp"
#include "result.hpp"

namespace srl {

// Addresses. The page lives on its own scheme; local files and the command bridge each have a custom
// scheme, which the web view may also address as an http origin on a subdomain of localhost.
inline constexpr std::string_view kPageScheme = "stillreel";
inline constexpr std::string_view kPageOrigin = "stillreel://localhost";
inline constexpr std::string_view kLocalFileScheme = "srl-file";
inline constexpr std::string_view kLocalFileOrigin = "srl-file://localhost";
inline constexpr std::string_view kLocalFileHttpOrigin = "http://srl-file.localhost";
inline constexpr std::string_view kBridgeScheme = "ipc";
inline constexpr std::string_view kBridgeHttpOrigin = "http://ipc.localhost";

// The maker's site (an https origin) and the support address: the build's one setting, which feeds the
// policy, the URL scope and the page's `config`.
std::string_view build_site();
std::string_view build_support_email();

struct SemVer {
  unsigned long major = 0, minor = 0, patch = 0;
  std::string pre_release;
  std::string build;
};
Result<SemVer> parse_semver(std::string_view text);

struct WindowConfig {
  std::string label = "main";
  std::string page = "index.html";
  std::string title;
  int width = 560, height = 880;
  int min_width = 480, min_height = 700;
  bool resizable = true;
  bool drag_drop = true;
};

struct AppConfig {
  std::string product_name = "Stillreel";
  std::string version = "0.6.0";
  std::string identifier = "app.stillreel";
  WindowConfig window;
  std::string csp;
  bool local_files = true;
  std::string local_file_scope = "**";
  bool global_page_interface = true;
  std::string page_folder = "../src";
  std::vector<std::string> icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                    "icons/icon.icns", "icons/icon.ico"};
  std::vector<std::string> external_programs = {"binaries/ffmpeg"};
  std::string minimum_macos = "10.13";
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// A script added to every page, and who it belongs to: "shell", "dialog" or "opener".
struct PageScript {
  std::string owner;
  std::string text;
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  PageFiles page_files;
  std::string_view default_icon_rgba;  // 32 x 32 RGBA, 4,096 bytes
  Permissions permissions;
  // Added to every page before its own scripts, in order: the shell's page interface, then the dialog
  // and opener add-ons' parts of it.
  std::vector<PageScript> injected_scripts;
  // The add-ons' own start-up scripts (the opener's: links that ask for a new window open in the browser).
  std::vector<PageScript> addon_scripts;
};

// The policy's four directives: default-src, img-src, style-src, connect-src.
std::string content_security_policy(std::string_view site);

// What can vary between builds of the context; the defaults are the application's.
struct ContextSettings {
  std::string version = "0.6.0";
  std::string window_pattern = "main";
};

Result<AppContext> build_context(const ContextSettings& settings = {});

}  // namespace srl
