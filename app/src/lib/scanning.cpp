// Dropped paths to one shot: a numbered sequence when there is one, else a slideshow of pictures.
#include <algorithm>
#include <array>

#include "shots.hpp"

namespace srl {

namespace {

// Entries must be lower case and without the dot, as has_extension compares them with the lowered
// text after the last dot.
constexpr std::array<std::string_view, 6> kPictureExtensions = {"png", "jpg", "jpeg", "tif", "tiff", "tga"};
constexpr std::array<std::string_view, 6> kVideoExtensions = {"mp4", "m4v", "mov", "avi", "mkv", "webm"};

template <std::size_t N>
bool has_extension(std::string_view name, const std::array<std::string_view, N>& list) {
  // Names starting with a dot are refused, so ".png" is no picture, while "Clip.MOV" gives "mov"
  // and matches.
  if (name.empty() || name.front() == '.') return false;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string ext = lower_ascii(name.substr(dot + 1));
  return std::find(list.begin(), list.end(), ext) != list.end();
}

// The name alone isn't enough: a folder called "x.png" fails the kind test.
bool is_picture_file(const fs::path& path) {
  auto kind = file_status(path);
  return kind && *kind == FileKind::File && is_picture_name(file_name_of(path));
}

// Tries a numbered sequence first, then a slideshow of the folder: the path itself, or for a
// picture the folder above it. One picture can therefore bring in its whole folder.
Result<SequenceInfo> scan_one(const fs::path& path, std::vector<std::string>* skipped) {
  auto sequence = detect_sequence(path, skipped);
  if (sequence) return sequence;
  const std::string sequence_error = sequence.error();

  auto kind = file_status(path);
  std::optional<fs::path> folder;
  if (kind && *kind == FileKind::Folder) {
    folder = path;
  } else if (is_picture_name(file_name_of(path))) {
    folder = folder_above(path);
  }
  if (!folder) return fail(sequence_error);
  auto slideshow = scan_picture_folder(*folder, skipped);
  if (slideshow) return slideshow;
  return fail(pick_error(sequence_error, slideshow.error()));
}

// The digit count must agree: "0099" and "0100" match, "99" and "100" don't.
bool same_pattern(const FrameName& a, const FrameName& b) {
  return a.prefix == b.prefix && a.digits.size() == b.digits.size() && a.ext == b.ext;
}

// U+FFFD, the replacement character, in UTF-8.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

bool is_exact_text(std::string_view bytes) {
  for (unsigned char c : bytes) {
    // Pure ASCII is always valid UTF-8, so the conversion runs only once a higher byte turns up.
    if (c >= 0x80) return lossy_text(bytes) == bytes;
  }
  return true;
}

std::string inexact_name_sentence(std::string_view name, bool folder) {
  return lossy_text(name) + (folder ? ": the folder name" : ": the file name") +
         " isn't valid UTF-8; rename it to use it.";
}

std::optional<std::string> inexact_path_sentence(const fs::path& path) {
  const std::string& text = path.native();
  if (text.find(kReplacement) == std::string::npos) return std::nullopt;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view component(text.data() + start, end - start);
    if (component.find(kReplacement) != std::string_view::npos) {
      // A relative path's first component has nothing before it, so the working folder is listed.
      const fs::path folder = start == 0 ? fs::path(".") : fs::path(text.substr(0, start));
      std::optional<std::string> clash;
      (void)visit_folder(folder, [&](std::string_view name) {
        if (!clash && !is_exact_text(name) && lossy_text(name) == component) clash = std::string(name);
      });
      if (clash) return inexact_name_sentence(*clash, is_folder(join_path(folder, *clash)));
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Only A to Z change, whatever the locale; bytes of longer UTF-8 characters stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_picture_name(std::string_view file_name) { return has_extension(file_name, kPictureExtensions); }
bool is_video_name(std::string_view file_name) { return has_extension(file_name, kVideoExtensions); }

std::string pick_error(const std::string& sequence_error, const std::string& folder_error) {
  // A prefix test: a folder error starting with "No " gives way to the sequence error, and other
  // folder errors win.
  return folder_error.rfind("No ", 0) == 0 ? sequence_error : folder_error;
}

// `position` ends just past the returned path, so the next call resumes there; paths that aren't
// picture files are passed over silently.
std::optional<fs::path> first_picture_path(const std::vector<fs::path>& paths, std::size_t& position) {
  while (position < paths.size()) {
    const fs::path& path = paths[position++];
    if (is_picture_file(path)) return path;
  }
  return std::nullopt;
}

Result<SequenceInfo> scan_paths(const std::vector<fs::path>& paths, std::vector<std::string>* skipped) {
  if (paths.size() == 1) return scan_one(paths.front(), skipped);

  std::vector<fs::path> pictures;
  std::size_t position = 0;
  while (auto picture = first_picture_path(paths, position)) pictures.push_back(std::move(*picture));

  if (pictures.empty()) {
    // Reached only without a usable picture: the first folder alone is scanned, and later ones are
    // ignored.
    for (const auto& path : paths) {
      if (is_folder(path)) return scan_one(path, skipped);
    }
    return fail("Those aren't PNG, JPEG, TIFF or TGA pictures.");
  }
  // Treated as if it had been dropped alone, so it too may widen to its sequence or folder.
  if (pictures.size() == 1) return scan_one(pictures.front(), skipped);

  auto first = parse_frame_name(file_name_of(pictures.front()));
  bool one_pattern = first.has_value();
  // Every picture is compared with the first, and one mismatch ends the loop.
  for (std::size_t i = 1; i < pictures.size() && one_pattern; ++i) {
    auto frame = parse_frame_name(file_name_of(pictures[i]));
    one_pattern = frame && same_pattern(*first, *frame);
  }
  // Only the first picture is handed on, and a failure here is returned without trying a
  // slideshow.
  if (one_pattern) return detect_sequence(pictures.front(), skipped);
  return make_slideshow(pictures);
}

}  // namespace srl
