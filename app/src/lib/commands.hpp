#pragma once
// The bodies of the six commands the page calls through the dispatcher.
#include <string>
#include <vector>

#include "render_options.hpp"
#include "render_state.hpp"
#include "result.hpp"
#include "shot_record.hpp"

namespace srl {

class App;

struct ScanResult {
  std::vector<SequenceInfo> cells;
  std::vector<std::string> skipped;
};
std::string scan_result_to_json(const ScanResult& result);

struct AudioInfo {
  double duration = 0.0;
};
std::string audio_info_to_json(const AudioInfo& info);

Result<ScanResult> scan_sequence(const std::vector<std::string>& paths);
Result<std::string> thumbnail(const SequenceInfo& cell);
std::string suggest_output(const std::string& dir, const std::string& base);
Result<AudioInfo> probe_audio(const std::string& path);
Result<void> start_render(App& app, RenderState& state, RenderOptions opts);
void cancel_render(RenderState& state);

// The window-close handler: kills a render's encoder, removes the thumbnails folder, exits with 0.
void on_close_requested(App& app);

}  // namespace srl
