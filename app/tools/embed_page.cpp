// Build step: turns the page folder, the shell's page scripts and the default window icon into one
// generated C++ source that the executable carries.
//
//   embed_page --page DIR --icon PNG --script NAME=FILE ... --out FILE.cpp
//
// Every file under DIR becomes a Brotli-compressed entry keyed "/relative/path"; each script file gets
// a SHA-256 digest in the policy's quoted base64 form; the icon is stored as raw 32 x 32 RGBA pixels.
#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void die(const std::string& text) {
  std::cerr << "embed_page: " << text << "\n";
  std::exit(1);
}

std::string read_file(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) die("can't read " + path.string());
  return std::string(std::istreambuf_iterator<char>(f), {});
}

std::string brotli(const std::string& bytes) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) size = bytes.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    die("Brotli compression failed");
  }
  out.resize(size);
  return out;
}

// 'sha256-<base64 of the SHA-256 of the bytes>', quotes included.
std::string script_digest(const std::string& bytes) {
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

// A C++ string literal holding exactly these bytes; three-digit octal escapes can't swallow a following
// digit.
std::string literal(const std::string& bytes) {
  std::string out = "\"";
  std::size_t column = 0;
  for (unsigned char c : bytes) {
    if (column >= 100) {
      out += "\"\n    \"";
      column = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
      column += 1;
    } else {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\%03o", c);
      out += esc;
      column += 4;
    }
  }
  return out + "\"";
}

std::string icon_pixels(const fs::path& png) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(png.c_str(), &error);
  if (!pixbuf) die("can't read the icon " + png.string() + ": " + error->message);
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  g_object_unref(pixbuf);
  if (gdk_pixbuf_get_width(rgba) != 32 || gdk_pixbuf_get_height(rgba) != 32) die("the icon must be 32 x 32");
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  int stride = gdk_pixbuf_get_rowstride(rgba);
  std::string out;
  for (int y = 0; y < 32; ++y) out.append(reinterpret_cast<const char*>(pixels + y * stride), 32 * 4);
  g_object_unref(rgba);
  return out;
}

// The script files in the policy's order: the three known scripts first, any others by name.
std::vector<std::string> script_order(const std::vector<std::string>& keys) {
  const std::vector<std::string> known = {"/feedback.js", "/updates.js", "/main.js"};
  std::vector<std::string> out;
  for (const auto& k : known) {
    if (std::find(keys.begin(), keys.end(), k) != keys.end()) out.push_back(k);
  }
  for (const auto& k : keys) {
    if (k.size() > 3 && k.ends_with(".js") && std::find(out.begin(), out.end(), k) == out.end())
      out.push_back(k);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path page_dir, icon, out_path;
  std::vector<std::pair<std::string, fs::path>> scripts;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) die("missing value after " + arg);
    std::string value = argv[++i];
    if (arg == "--page") {
      page_dir = value;
    } else if (arg == "--icon") {
      icon = value;
    } else if (arg == "--out") {
      out_path = value;
    } else if (arg == "--script") {
      auto eq = value.find('=');
      if (eq == std::string::npos) die("--script wants NAME=FILE");
      scripts.emplace_back(value.substr(0, eq), value.substr(eq + 1));
    } else {
      die("unknown argument " + arg);
    }
  }
  if (page_dir.empty() || icon.empty() || out_path.empty()) die("usage: --page DIR --icon PNG --out FILE");

  std::vector<std::string> keys;
  for (const auto& entry : fs::recursive_directory_iterator(page_dir)) {
    if (!entry.is_regular_file()) continue;
    keys.push_back("/" + fs::relative(entry.path(), page_dir).generic_string());
  }
  std::sort(keys.begin(), keys.end());
  if (std::find(keys.begin(), keys.end(), "/index.html") == keys.end())
    die("the page folder has no index.html");

  std::ostringstream src;
  src << "// Generated by embed_page from the page folder; do not edit.\n"
      << "#include \"page_files.hpp\"\n\nnamespace srl {\n\nnamespace {\n\n";
  src << "const EmbeddedFile kFiles[] = {\n";
  for (const auto& key : keys) {
    std::string packed = brotli(read_file(page_dir / key.substr(1)));
    src << "  {" << literal(key) << ",\n   std::string_view(" << literal(packed) << ", " << packed.size()
        << ")},\n";
  }
  src << "};\n\n";

  src << "const std::string_view kScriptDigests[] = {\n";
  for (const auto& key : script_order(keys)) {
    src << "  " << literal(script_digest(read_file(page_dir / key.substr(1)))) << ",  // " << key << "\n";
  }
  src << "};\n\n";

  // Pages with their own (inline) script digests: the page has no inline scripts, so each list is empty.
  src << "const std::string_view kHtmlPages[] = {\n";
  for (const auto& key : keys) {
    if (key.ends_with(".html")) src << "  " << literal(key) << ",\n";
  }
  src << "};\n\n";

  std::string pixels = icon_pixels(icon);
  src << "const std::string_view kIcon(" << literal(pixels) << ", " << pixels.size() << ");\n\n";

  src << "const ShellScript kShellScripts[] = {\n";
  for (const auto& [name, file] : scripts) {
    std::string text = read_file(file);
    src << "  {" << literal(name) << ", std::string_view(" << literal(text) << ", " << text.size() << ")},\n";
  }
  if (scripts.empty()) src << "  {\"\", \"\"},\n";
  src << "};\n\n}  // namespace\n\n";

  src << "const EmbeddedData& embedded_data() {\n"
      << "  static const EmbeddedData data{kFiles, kScriptDigests, kHtmlPages, kIcon,\n"
      << "                                 std::span<const ShellScript>(kShellScripts, " << scripts.size()
      << ")};\n"
      << "  return data;\n}\n\n}  // namespace srl\n";

  // Write beside and rename, so a failed run never leaves half a source behind.
  fs::path tmp = out_path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary);
    out << src.str();
    if (!out) die("can't write " + tmp.string());
  }
  fs::rename(tmp, out_path);
  return 0;
}
