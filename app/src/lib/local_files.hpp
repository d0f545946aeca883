#pragma once
// Local files shown by the page (thumbnails) through the shell's local-file scheme, and the paths of
// files dropped on the window.
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace srl {

// The address under the local-file scheme that shows the file at this path (any bytes): every byte
// outside A-Z a-z 0-9 - . _ ~ / is percent-escaped.
std::string local_file_url(std::string_view path);

// The path an address of the local-file scheme names (either form of the scheme), query and fragment
// ignored; an error for an address of another kind or a relative path.
Result<std::string> local_file_path(std::string_view url);

struct LocalFileResponse {
  int status = 200;  // 200, 400 or 404
  std::string content_type;
  std::string body;
};

// How the scheme answers a request for an address: the file's bytes, or an error status with a text.
LocalFileResponse serve_local_file(std::string_view url);

// The absolute paths of the file: URIs of a text/uri-list (RFC 2483: CRLF lines, "#" comments);
// other URIs are skipped.
std::vector<std::string> dropped_paths(std::string_view uri_list);

}  // namespace srl
