#pragma once
// The page's files, carried Brotli-compressed inside the executable, and how the window's requests
// for them are answered.
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace srl {

struct EmbeddedFile {
  std::string_view key;     // "/relative/path"
  std::string_view brotli;  // the file's bytes, compressed
};

struct ShellScript {
  std::string_view name;
  std::string_view text;
};

// What the build step generates from the page folder, the shell's scripts and the icon.
struct EmbeddedData {
  std::span<const EmbeddedFile> files;
  std::span<const std::string_view> script_digests;  // "'sha256-...'", in the policy's order
  std::span<const std::string_view> html_pages;      // pages that carry their own (empty) digest lists
  std::string_view icon_rgba;                        // 32 x 32 RGBA, row by row
  std::span<const ShellScript> shell_scripts;
};
const EmbeddedData& embedded_data();  // defined by the generated source

class PageFiles {
 public:
  PageFiles() = default;
  PageFiles(std::span<const EmbeddedFile> files, std::vector<std::string> script_digests,
            std::map<std::string, std::vector<std::string>> page_digests);

  // The file's decompressed bytes; nothing for an unknown key or bytes that don't decompress.
  std::optional<std::string> get(std::string_view key) const;
  std::vector<std::string> list() const;
  // The script digests followed by the page's own digests.
  std::vector<std::string> digests(std::string_view page_key) const;

 private:
  std::map<std::string, std::string_view, std::less<>> files_;
  std::vector<std::string> script_digests_;
  std::map<std::string, std::vector<std::string>, std::less<>> page_digests_;
};

// The table the build embedded.
PageFiles embedded_page_files();

// Percent-escapes decoded to bytes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// The keys tried, in order, for a request path of the window.
std::vector<std::string> page_request_keys(std::string_view path);

struct PageResponse {
  int status = 200;
  std::string key;           // the key served
  std::string content_type;  // "text/html", ...
  std::string body;
  std::string csp;  // the policy sent with an HTML page; empty for other files
};

// Answers a request path: the first key that exists, else the page; an HTML page carries the policy with
// its script directive ('self' and the digests). 404 only when not even "index.html" can be given.
PageResponse serve_page_request(const PageFiles& files, std::string_view base_csp, std::string_view path);

std::string content_type_for(std::string_view key);

}  // namespace srl
