// Placeholders until the shots are built; each is replaced by its real file.
#include "commands.hpp"
#include "shots.hpp"

namespace srl {

namespace {
// Returns an Error, not a Result, so this one helper serves functions here with different result
// types: each return converts it.
Error pending() { return fail("This part of Stillreel is not built yet."); }
}  // namespace

bool is_picture_name(std::string_view) { return false; }
bool is_video_name(std::string_view) { return false; }
std::optional<FrameName> parse_frame_name(std::string_view) { return std::nullopt; }
// The padding argument has no name and takes no part: prefix "a_", number 7 and ext "png" give
// "a_7.png", with no leading zeros.
std::string frame_file_name(std::string_view prefix, std::uint64_t, std::uint64_t number, std::string_view ext) {
  return std::string(prefix) + std::to_string(number) + "." + std::string(ext);
}
Result<SequenceInfo> detect_sequence(const fs::path&) { return pending(); }
Result<SequenceInfo> make_slideshow(const std::vector<fs::path>&) { return pending(); }
Result<SequenceInfo> scan_picture_folder(const fs::path&) { return pending(); }
Result<std::vector<fs::path>> folder_pictures(const fs::path&) { return pending(); }
Result<std::vector<fs::path>> folder_videos(const fs::path&) { return pending(); }
Result<SequenceInfo> scan_paths(const std::vector<fs::path>&) { return pending(); }
// ".mp4" is added to the whole base, not put in place of an ending: "take.v2" becomes
// "take.v2.mp4".
fs::path default_output_path(const fs::path& folder, std::string_view base) {
  return folder / (std::string(base) + ".mp4");
}
// Both strings turn into a path and a view at the call; the joined path then becomes text through
// lossy_text.
std::string suggest_output(const std::string& dir, const std::string& base) {
  return lossy_text(default_output_path(dir, base));
}

}  // namespace srl
