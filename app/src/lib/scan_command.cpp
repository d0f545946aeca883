/*
 * Turns a mixed drop of folders, clips and loose pictures into a list of shots plus sentences
 * about what was left out, and writes that result as JSON. Folders and clips are handled as they
 * come, while loose pictures wait until all paths are seen and are then scanned together. Problems
 * with single paths go to the skipped list, so the scan fails only when no shot came out at all.
 */
#include <algorithm>
#include <unordered_set>

#include "commands.hpp"
#include "probe.hpp"
#include "shots.hpp"

namespace srl {

std::string scan_result_to_json(const ScanResult& result) {
  std::string out = "{\"cells\":[";
  for (std::size_t i = 0; i < result.cells.size(); ++i) {
    if (i > 0) out += ',';
    sequence_info_to_json(result.cells[i], out);
  }
  out += "],\"skipped\":[";
  for (std::size_t i = 0; i < result.skipped.size(); ++i) {
    if (i > 0) out += ',';
    json_append_string(out, result.skipped[i]);
  }
  out += "]}";
  return out;
}

Result<ScanResult> scan_sequence(const std::vector<std::string>& paths) {
  ScanResult result;
  std::vector<fs::path> pictures;
  // Sentences for names that can't travel to the page, each told once however often a folder is listed.
  std::vector<std::string> notes;
  std::unordered_set<std::string> noted;
  auto note_names = [&] {
    for (auto& sentence : notes) {
      // The set keeps its own copy, so the sentence can still be moved out afterwards.
      if (noted.insert(sentence).second) result.skipped.push_back(std::move(sentence));
    }
    notes.clear();
  };
  for (const std::string& text : paths) {
    const fs::path path(text);
    if (auto sentence = inexact_path_sentence(path)) {
      notes.push_back(std::move(*sentence));
      note_names();
      continue;
    }
    auto status = file_status(path);
    if (status && *status == FileKind::Folder) {
      auto shot = scan_paths({path}, &notes);
      note_names();
      // A folder that gives a shot is not searched for clips.
      if (shot) {
        result.cells.push_back(std::move(*shot));
        continue;
      }
      // A folder with no usable pictures may still hold clips; its own text then goes unreported.
      auto videos = folder_videos(path, &notes);
      note_names();
      if (!videos || videos->empty()) {
        result.skipped.push_back(shot.error());
        continue;
      }
      std::stable_sort(videos->begin(), videos->end(), path_before);
      for (const fs::path& clip : *videos) probe_clip(result.cells, result.skipped, clip);
      continue;
    }
    const std::string name = file_name_of(path);
    if (is_video_name(name)) {
      probe_clip(result.cells, result.skipped, path);
    } else if (is_picture_name(name)) {
      // Held back so that pictures dropped together can become one shot instead of one each.
      pictures.push_back(path);
    } else {
      result.skipped.push_back(name + ": not a picture or video the app can use.");
    }
  }
  if (!pictures.empty()) {
    auto shot = scan_paths(pictures, &notes);
    note_names();
    if (shot) {
      result.cells.push_back(std::move(*shot));
    } else {
      result.skipped.push_back(shot.error());
    }
  }
  if (result.cells.empty()) {
    if (result.skipped.empty()) return fail("Nothing usable was dropped.");
    // Only the first sentence survives as the error; with at least one shot, all of them are
    // returned beside it.
    return fail(std::move(result.skipped.front()));
  }
  // Sorting is stable, so shots that compare equal stay in the order they were gathered.
  std::stable_sort(result.cells.begin(), result.cells.end(), shot_before);
  return result;
}

}  // namespace srl
