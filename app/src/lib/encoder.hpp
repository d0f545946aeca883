#pragma once
// Where the bundled encoder lies, and the thumbnails folder.
#include "platform.hpp"
#include "result.hpp"

namespace srl {

Result<fs::path> find_encoder();
fs::path thumbnail_folder();

}  // namespace srl
