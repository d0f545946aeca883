/*
 * Answers the window's page requests from Brotli-compressed files held in memory. A request path
 * is turned into a short list of candidate keys, and the first one that decompresses becomes the
 * response, with its content type and, for HTML, a script policy built from digests. Files are
 * unpacked anew on each request; nothing is cached.
 */
#include "page_files.hpp"

#include <brotli/decode.h>

#include <iterator>

namespace srl {

// The members use std::less<> for lookup by string_view, which makes them a different map type
// from the parameter, so the entries are moved across one by one.
PageFiles::PageFiles(std::span<const EmbeddedFile> files, std::vector<std::string> script_digests,
                     std::map<std::string, std::vector<std::string>> page_digests)
    : script_digests_(std::move(script_digests)),
      page_digests_(std::make_move_iterator(page_digests.begin()),
                    std::make_move_iterator(page_digests.end())) {
  // Only the key is copied; the compressed bytes stay where they are and must outlive this object.
  // For a repeated key the first entry wins.
  for (const auto& f : files) files_.emplace(std::string(f.key), f.brotli);
}

std::optional<std::string> PageFiles::get(std::string_view key) const {
  auto it = files_.find(key);
  if (it == files_.end()) return std::nullopt;
  const std::string_view packed = it->second;
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  std::size_t avail_in = packed.size();
  const uint8_t* next_in = reinterpret_cast<const uint8_t*>(packed.data());
  BrotliDecoderResult result;
  // The unpacked size isn't known beforehand, so output is drained in 16 KiB pieces until the
  // decoder stops asking for more room.
  do {
    uint8_t buffer[16384];
    std::size_t avail_out = sizeof buffer;
    uint8_t* next_out = buffer;
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - avail_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  // Truncated input ends in NEEDS_MORE_INPUT; trailing garbage leaves input unread.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

std::vector<std::string> PageFiles::list() const {
  std::vector<std::string> keys;
  for (const auto& [key, bytes] : files_) keys.push_back(key);
  return keys;
}

// A page without an entry still gets the shared script digests.
std::vector<std::string> PageFiles::digests(std::string_view page_key) const {
  std::vector<std::string> out = script_digests_;
  auto it = page_digests_.find(page_key);
  if (it != page_digests_.end()) out.insert(out.end(), it->second.begin(), it->second.end());
  return out;
}

PageFiles embedded_page_files() {
  const EmbeddedData& data = embedded_data();
  std::vector<std::string> digests(data.script_digests.begin(), data.script_digests.end());
  std::map<std::string, std::vector<std::string>> pages;
  for (auto page : data.html_pages) pages.emplace(std::string(page), std::vector<std::string>{});
  return PageFiles(data.files, std::move(digests), std::move(pages));
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a trailing "%4" is copied unchanged. "%2F" gives 2
    // * 16 + 15 = 47, a "/". Decoded bytes are not scanned again: "%2541" becomes "%41".
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::vector<std::string> page_request_keys(std::string_view path) {
  // Done before decoding, so only a literal final slash is dropped, not an escaped one.
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string name = percent_decode(path);
  if (name.starts_with('/')) name.erase(0, 1);
  if (name.empty()) name = "index.html";
  // "/about/" tries "/about", "/about.html", "/about/index.html", then "/index.html". That last
  // key means an unknown path is answered with the main page and status 200.
  return {"/" + name, "/" + name + ".html", "/" + name + "/index.html", "/index.html"};
}

std::string content_type_for(std::string_view key) {
  // Takes what follows the last dot anywhere in the key, so "/a.b/c" yields "b/c" and falls
  // through to the generic type.
  auto dot = key.rfind('.');
  std::string ext = dot == std::string_view::npos ? std::string() : std::string(key.substr(dot + 1));
  for (auto& c : ext) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (ext == "html" || ext == "htm") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "json") return "application/json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  if (ext == "bmp") return "image/bmp";
  if (ext == "tif" || ext == "tiff") return "image/tiff";
  if (ext == "ico") return "image/x-icon";
  if (ext == "mp4" || ext == "m4v") return "video/mp4";
  if (ext == "woff2") return "font/woff2";
  if (ext == "txt") return "text/plain";
  return "application/octet-stream";
}

PageResponse serve_page_request(const PageFiles& files, std::string_view base_csp, std::string_view path) {
  PageResponse response;
  for (const auto& key : page_request_keys(path)) {
    auto bytes = files.get(key);
    // A file that is absent and one that fails to decompress are treated alike: the next key is
    // tried.
    if (!bytes) continue;
    response.key = key;
    response.body = std::move(*bytes);
    response.content_type = content_type_for(key);
    if (response.content_type == "text/html") {
      // The digests must belong to the key served, not the path asked for, because the browser
      // checks inline scripts against them.
      response.csp = std::string(base_csp) + "; script-src 'self'";
      for (const auto& digest : files.digests(key)) response.csp += " " + digest;
    }
    return response;
  }
  response.status = 404;
  response.content_type = "text/plain";
  response.body = "Not found";
  return response;
}

}  // namespace srl
