// Placeholders until render options, start and cancel, frame counts and the plan are built.
#include "commands.hpp"
#include "render.hpp"

namespace srl {

namespace {
Error pending() { return fail("This part of Stillreel is not built yet."); }
}  // namespace

Result<RenderOptions> render_options_from_json(const Json&) { return pending(); }
Result<void> start_render(App&, RenderState&, RenderOptions) { return pending(); }
void cancel_render(RenderState&) {}
std::uint64_t cell_frames(const RenderOptions&, const SequenceInfo&) { return 1; }
EncoderPlan build_encoder_args(const RenderOptions&, const std::map<std::size_t, fs::path>&,
                               const std::map<std::size_t, fs::path>&, const fs::path&, const fs::path&) {
  return {};
}
std::string quote_concat_path(const fs::path& path) { return lossy_text(path); }

}  // namespace srl
