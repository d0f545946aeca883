// Placeholders until encoder lookup, probing and the media commands are built.
#include "commands.hpp"
#include "encoder.hpp"
#include "probe.hpp"

namespace srl {

namespace {
// Returns a plain Error, which converts to whichever Result type the calling placeholder declares.
Error pending() { return fail("This part of Stillreel is not built yet."); }
}  // namespace

Result<fs::path> find_encoder() { return pending(); }
// The process id in the name keeps the folders of instances running side by side apart.
fs::path thumbnail_folder() { return temp_folder() / ("stillreel-" + std::to_string(process_id()) + "-thumbs"); }
// Leaves the list of shots as it is and reports through skipped, since there is no Result to carry
// an error.
void probe_clip(std::vector<SequenceInfo>&, std::vector<std::string>& skipped, const fs::path&) {
  skipped.push_back("This part of Stillreel is not built yet.");
}
std::optional<double> parse_duration(std::string_view) { return std::nullopt; }
std::optional<double> parse_rate_token(std::string_view, std::string_view) { return std::nullopt; }
std::optional<double> parse_float(std::string_view) { return std::nullopt; }
// Ignores its argument but stays valid JSON, with both lists present and empty.
std::string scan_result_to_json(const ScanResult&) { return "{\"cells\":[],\"skipped\":[]}"; }
std::string audio_info_to_json(const AudioInfo&) { return "{\"duration\":0.0}"; }
Result<ScanResult> scan_sequence(const std::vector<std::string>&) { return pending(); }
Result<std::string> thumbnail(const SequenceInfo&) { return pending(); }
Result<AudioInfo> probe_audio(const std::string&) { return pending(); }

}  // namespace srl
