#pragma once
// Where the bundled encoder lies, and the thumbnails folder.
#include "platform.hpp"
#include "result.hpp"

namespace srl {

Result<fs::path> find_encoder();
// Whether a clip, sound or picture may be handed to the encoder as input. A pipe, socket or device
// would keep the encoder, and the command waiting for it, blocked on opening it; a path that names
// nothing may go, the encoder fails on it at once.
bool encoder_may_open(const fs::path& input);
fs::path thumbnail_folder();

}  // namespace srl
