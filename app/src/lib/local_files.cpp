/*
 * Converts between file paths and local-file addresses, answers requests for such addresses, and
 * extracts paths from a dropped URI list. A path becomes an address in local_file_url;
 * serve_local_file turns it back through local_file_path before reading the file. Both decoding
 * routes cut off the query and fragment before undoing percent escapes, so an escaped "?" or "#"
 * stays part of the file name. Nothing is kept between calls.
 */
#include "local_files.hpp"

#include <fstream>
#include <iterator>

#include "app_context.hpp"
#include "page_files.hpp"
#include "platform.hpp"

namespace srl {

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// The part of an address after the given prefix, up to a query or fragment.
std::string_view path_part(std::string_view url, std::string_view prefix) {
  std::string_view rest = url.substr(prefix.size());
  auto end = rest.find_first_of("?#");
  return end == std::string_view::npos ? rest : rest.substr(0, end);
}

}  // namespace

std::string local_file_url(std::string_view path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = std::string(kLocalFileOrigin);
  if (!path.starts_with('/')) out += '/';
  // Bytes are taken as unsigned so that the shift below yields 0 to 15; a negative char would
  // index outside kHex. Byte 0xC3 becomes "%C3", and "%" itself becomes "%25", so decoding
  // restores the exact bytes.
  for (unsigned char c : path) {
    if (unreserved(c) || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

Result<std::string> local_file_path(std::string_view url) {
  std::string_view encoded;
  if (url.starts_with(kLocalFileOrigin)) {
    encoded = path_part(url, kLocalFileOrigin);
  } else if (url.starts_with(kLocalFileHttpOrigin)) {
    encoded = path_part(url, kLocalFileHttpOrigin);
  } else {
    return fail("not a local-file address: " + std::string(url));
  }
  std::string path = percent_decode(encoded);
  // Checked after decoding, since "%00" shows up as a NUL only then; C file calls would end the
  // path there and open a different name.
  if (!path.starts_with('/') || path.find('\0') != std::string::npos) {
    return fail("not an absolute path: " + lossy_text(std::string_view(path)));
  }
  return path;
}

LocalFileResponse serve_local_file(std::string_view url) {
  LocalFileResponse response;
  auto path = local_file_path(url);
  if (!path) {
    response.status = 400;
    response.content_type = "text/plain";
    response.body = path.error();
    return response;
  }
  std::ifstream file;
  // A path that isn't a file leaves the stream closed, so it shares the 404 below with a file that
  // fails to open.
  if (is_file(*path)) file.open(*path, std::ios::binary);
  if (!file.is_open()) {
    response.status = 404;
    response.content_type = "text/plain";
    response.body = "No such file: " + lossy_text(std::string_view(*path));
    return response;
  }
  // Stream buffer iterators copy every byte, white space included; the whole file is held in
  // memory. The status keeps its default of 200.
  response.body.assign(std::istreambuf_iterator<char>(file), {});
  response.content_type = content_type_for(*path);
  return response;
}

std::vector<std::string> dropped_paths(std::string_view uri_list) {
  std::vector<std::string> paths;
  std::size_t pos = 0;
  while (pos <= uri_list.size()) {
    auto nl = uri_list.find('\n', pos);
    std::string_view line =
        uri_list.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    // Advanced before any `continue` can skip the rest. After the last line it goes one past the
    // size, which ends the loop.
    pos = nl == std::string_view::npos ? uri_list.size() + 1 : nl + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    // file:///path or file://localhost/path; files on other hosts can't be opened by path.
    std::string_view rest;
    if (line.starts_with("file:///")) {
      rest = line.substr(7);
    } else if (line.starts_with("file://localhost/")) {
      rest = line.substr(16);
    } else {
      continue;
    }
    auto end = rest.find_first_of("?#");
    if (end != std::string_view::npos) rest = rest.substr(0, end);
    std::string path = percent_decode(rest);
    if (path.find('\0') != std::string::npos) continue;
    // A folder's trailing slash is removed, so "/a/b/" gives "/a/b", while the root "/" stays as
    // it is.
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    paths.push_back(std::move(path));
  }
  return paths;
}

}  // namespace srl
