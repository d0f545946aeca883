// Placeholders until the render job and the final encoder run are built.
#include "render.hpp"

namespace srl {

void run_render(RenderJob) {}
std::string tail_chars(std::string_view text, std::size_t) { return std::string(text); }
Result<void> tag_finished_file(const fs::path&) { return fail("This part of Stillreel is not built yet."); }

}  // namespace srl
