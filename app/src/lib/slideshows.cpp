// Slideshows: a folder's picture and clip files, and a slideshow shot from a list of pictures.
#include "shots.hpp"

namespace srl {

namespace {

// Keeps the order read_folder gives, so sorting is left to make_slideshow. An unreadable folder is
// an error, one with no match an empty list; `skipped` may be null.
Result<std::vector<fs::path>> folder_files(const fs::path& folder, bool (*name_test)(std::string_view),
                                           std::vector<std::string>* skipped) {
  auto names = read_folder(folder);
  if (!names) return std::move(names).take_error();
  std::vector<fs::path> out;
  for (const std::string& name : *names) {
    // The name decides first, so only candidates have their status taken.
    fs::path path = join_path(folder, name);
    if (!name_test(file_name_of(path))) continue;
    // An entry whose status can't be read is passed over like a folder named "a.png", without a
    // line in `skipped`.
    auto kind = file_status(path);
    if (!kind || *kind != FileKind::File) continue;
    // Tested last, so that only real files of the wanted kind are reported as left out.
    if (!is_exact_text(name)) {
      if (skipped) skipped->push_back(inexact_name_sentence(name, false));
      continue;
    }
    out.push_back(std::move(path));
  }
  return out;
}

}  // namespace

Result<std::vector<fs::path>> folder_pictures(const fs::path& folder, std::vector<std::string>* skipped) {
  return folder_files(folder, is_picture_name, skipped);
}

Result<std::vector<fs::path>> folder_videos(const fs::path& folder, std::vector<std::string>* skipped) {
  return folder_files(folder, is_video_name, skipped);
}

Result<SequenceInfo> scan_picture_folder(const fs::path& folder, std::vector<std::string>* skipped) {
  auto pictures = folder_pictures(folder, skipped);
  // A folder that can't be read gets the same message as one without pictures.
  if (!pictures || pictures->empty()) return fail("No PNG, JPEG, TIFF or TGA pictures were found there.");
  return make_slideshow(*pictures);
}

// Works on a sorted copy, so the caller's order has no effect. The first picture after sorting
// sets the size and names the folder, so it must be readable.
Result<SequenceInfo> make_slideshow(const std::vector<fs::path>& pictures) {
  if (pictures.empty()) return fail("No PNG, JPEG, TIFF or TGA pictures were found there.");
  std::vector<fs::path> sorted = pictures;
  sort_paths(sorted);
  const fs::path& first = sorted.front();
  const std::string first_name = file_name_of(first);

  auto first_size = slideshow_picture_size(first);
  if (!first_size) return fail("Couldn't read " + first_name + ": " + first_size.error());

  SequenceInfo info;
  info.width = first_size->width;
  info.height = first_size->height;
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    auto size = slideshow_picture_size(sorted[i]);
    if (!size) continue;  // the encoder meets it when the video is made
    // One difference settles it: with 1920x1080, 1920x1080 and 1280x720 the loop stops at i = 2.
    if (size->width != info.width || size->height != info.height) {
      info.sizeMismatch = true;
      break;
    }
  }

  const fs::path folder = folder_above(first);
  std::string base = file_name_of(folder);
  if (base.empty()) base = "slideshow";
  const auto dot = first_name.rfind('.');

  info.dir = lossy_text(folder);
  info.prefix = "";
  info.pad = 0;
  // Text after the last dot: "a.b.JPG" gives "JPG", a name without a dot gives an empty string.
  info.ext = dot == std::string::npos ? std::string() : first_name.substr(dot + 1);
  // Positions in the sorted list, not numbers from the names: five pictures give 1 to 5. Later
  // pictures whose size couldn't be read still count.
  info.start = 1;
  info.end = sorted.size();
  info.count = sorted.size();
  info.missing = 0;
  info.firstFrame = lossy_text(first);
  info.defaultOutput = lossy_text(default_output_path(folder, base));
  info.otherSequences = 0;
  info.mode = "slideshow";
  info.files.reserve(sorted.size());
  for (const auto& p : sorted) info.files.push_back(lossy_text(p));
  info.hold = 3.0;
  return info;
}

}  // namespace srl
