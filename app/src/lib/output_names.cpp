// Proposed output files: a free "{base}.mp4" in a folder, and the suggest_output command.
#include "commands.hpp"
#include "shots.hpp"

namespace srl {

fs::path default_output_path(const fs::path& folder, std::string_view base) {
  std::string name(base);
  while (!name.empty()) {
    char c = name.back();
    if (c != ' ' && c != '-' && c != '.' && c != '_') break;
    name.pop_back();
  }
  if (name.empty()) name = "video";
  fs::path candidate = join_path(folder, name + ".mp4");
  // Anything whose status can be read is taken: a file, a folder, a link that leads somewhere.
  for (std::uint64_t counter = 2; file_status(candidate).ok(); ++counter) {
    candidate = join_path(folder, name + " (" + std::to_string(counter) + ").mp4");
  }
  return candidate;
}

std::string suggest_output(const std::string& dir, const std::string& base) {
  return lossy_text(default_output_path(fs::path(dir), base));
}

}  // namespace srl
