#include "encoder.hpp"

namespace srl {

Result<fs::path> find_encoder() {
  auto exe = executable_path();
  if (!exe) return std::move(exe).take_error();
  const fs::path& path = *exe;
  if (!path.has_parent_path() || path.parent_path() == path) return fail("Can't locate app folder");
  fs::path encoder = join_path(path.parent_path(), "ffmpeg");
  // Only presence is checked here; whether it can run shows when a caller starts it.
  if (!file_status(encoder))
    return fail("The bundled video encoder is missing (" + lossy_text(encoder) + ").");
  return encoder;
}

bool encoder_may_open(const fs::path& input) {
  auto kind = file_status(input);
  return !kind || *kind == FileKind::File;
}

fs::path thumbnail_folder() {
  return join_path(temp_folder(), "stillreel-" + std::to_string(process_id()) + "-thumbs");
}

}  // namespace srl
