// Which frame of a sequence couldn't be read, found by reading its frames again.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "input_checks.hpp"
#include "render_plan.hpp"
#include "shots.hpp"

namespace srl {

namespace {

// The parts of the encoder that read a sequence's pictures, by its extension.
std::vector<std::string_view> picture_readers(const std::string& ext) {
  const std::string e = lower_ascii(ext);
  if (e == "jpg" || e == "jpeg") return {"mjpeg", "jpeg_pipe"};
  if (e == "png") return {"png", "png_pipe"};
  if (e == "tif" || e == "tiff") return {"tiff", "tiff_pipe"};
  if (e == "tga") return {"targa"};
  return {};
}

// A JPEG's segments that hold no pixels: its APPn blocks (Exif, ICC, …) and comments.
bool metadata_segment(std::uint8_t marker) { return (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE; }

// A JPEG's bytes without its metadata segments and the stray bytes between segments; the bytes as they are
// where its segments can't be followed to its picture data, which then reads as it would.
std::string without_metadata(const std::string& b) {
  auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(b[at]); };
  if (b.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return b;
  std::string out = b.substr(0, 2);
  std::size_t at = 2;
  while (at < b.size()) {
    if (byte(at) != 0xFF) {
      ++at;
      continue;
    }
    std::size_t m = at + 1;
    while (m < b.size() && byte(m) == 0xFF) ++m;
    if (m + 2 >= b.size()) return b;
    const std::uint8_t marker = byte(m);
    // A zero, a restart or a lone marker between segments carries nothing.
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      at = m + 1;
      continue;
    }
    if (marker == 0xD9) return b;
    const std::size_t length = (std::size_t{byte(m + 1)} << 8) | byte(m + 2);
    if (length < 2 || m + 1 + length > b.size()) return b;
    // The picture data runs from the scan's header to the end, as the file holds it.
    if (marker == 0xDA) return out + b.substr(m - 1);
    if (!metadata_segment(marker)) out.append(b, m - 1, length + 2);
    at = m + 1 + length;
  }
  return b;
}

// The decoders and readers of the pictures' kinds, by their extensions.
std::set<std::string> readers_of(const std::vector<fs::path>& files) {
  std::set<std::string> readers;
  for (const auto& file : files) {
    std::string ext = lossy_text(file.extension());
    if (!ext.empty()) ext.erase(0, 1);
    for (std::string_view r : picture_readers(ext)) readers.emplace(r);
  }
  return readers;
}

bool is_jpeg(const fs::path& file) {
  const std::string ext = lower_ascii(lossy_text(file.extension()));
  return ext == ".jpg" || ext == ".jpeg";
}

std::optional<std::string> file_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(bytes).str();
}

// Finds the first frame of a sequence that can't be read as a picture, reading its frames again.
class FrameSearch {
 public:
  FrameSearch(RenderState& state, const InputPlan& plan, const SequenceInfo& cell)
      : state_(state), plan_(plan), cell_(cell) {}

  // The text for the first frame at fault; nothing when none is found or the render was cancelled.
  std::optional<std::string> run(const std::vector<std::uint64_t>& numbers) {
    numbers_ = &numbers;
    // Each frame still there and still the picture it was: cheap, and it tells what a decoder can't.
    for (std::size_t k = 0; k < numbers.size(); ++k) {
      if (k % 4096 == 0 && state_.cancel_requested.load()) return std::nullopt;
      const std::uint64_t n = numbers[k];
      const fs::path path = sequence_frame_path(cell_, n);
      if (!file_status(path)) {
        return "Couldn't find the frame \"" + sequence_frame_name(cell_, n) + "\" in the folder \"" +
               sequence_folder_text(cell_) +
               "\": it was moved or deleted while the video was being made, so the video wasn't saved.";
      }
      if (auto header = frame_header(path); !header) return unusable(n, header.error(), "");
    }
    if (numbers.empty()) return std::nullopt;
    // Halves that read cleanly are passed over until one frame is left.
    std::size_t lo = 0, hi = numbers.size();
    auto whole = clean(lo, hi);
    if (!whole || *whole) return std::nullopt;
    while (hi - lo > 1) {
      const std::size_t mid = lo + (hi - lo) / 2;
      auto left = clean(lo, mid);
      if (!left) return std::nullopt;
      if (*left) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    std::string lines;
    auto alone = clean(lo, lo + 1, &lines);
    if (!alone || *alone) return std::nullopt;
    return unusable(numbers[lo], kUnreadablePicture, lines);
  }

 private:
  std::string unusable(std::uint64_t n, const std::string& why, const std::string& lines) const {
    return with_lines(unusable_frame_text(cell_, n, why), lines);
  }

  std::optional<bool> clean(std::size_t a, std::size_t b, std::string* lines = nullptr) {
    std::vector<fs::path> files;
    files.reserve(b - a);
    for (std::size_t k = a; k < b; ++k) files.push_back(sequence_frame_path(cell_, (*numbers_)[k]));
    return pictures_read_whole(state_, files, plan_.folder, *plan_.options, lines);
  }

  RenderState& state_;
  const InputPlan& plan_;
  const SequenceInfo& cell_;
  const std::vector<std::uint64_t>* numbers_ = nullptr;
};

// What the report tells of a sequence input: nothing wrong; a part of the encoder that reads such pictures
// complained, perhaps of another input (a clip's pictures may be JPEG too); or, for certain, a picture of
// this input was not read.
enum class Sign { None, Maybe, Sure };

Sign sequence_sign(const PlannedInput& input, unsigned k, const SequenceInfo& cell,
                   const EncoderReport& report, bool encoded) {
  if (encoded && report.told_counts()) {
    const InputReport* in = report.input(k);
    if (in == nullptr || in->video_frames < input.frames) return Sign::Sure;
  }
  if (report.decode_failures().count(k) != 0) return Sign::Sure;
  const auto& plain = report.plain_errors();
  if (!input.source.empty() && std::any_of(plain.begin(), plain.end(), [&](const std::string& line) {
        return line.find(input.source) != std::string::npos;
      })) {
    return Sign::Sure;
  }
  // Its first look at a picture as it opens an input decodes it only in part (past a PNG's end, into its
  // trailing bytes): what reading it through says counts.
  const auto& sources = report.reading_error_sources();
  if (sources.count("concat") != 0 || sources.count("image2") != 0) return Sign::Maybe;
  for (std::string_view reader : picture_readers(cell.ext)) {
    if (sources.count(std::string(reader)) != 0) return Sign::Maybe;
  }
  return Sign::None;
}

}  // namespace

std::optional<bool> pictures_read_whole(RenderState& state, const std::vector<fs::path>& files,
                                        const fs::path& folder, const RenderOptions& options,
                                        std::string* lines) {
  if (state.cancel_requested.load() || files.empty()) return std::nullopt;
  // The pictures as numbered files of a folder of the check's own, read by the image reader: each file whole,
  // as one picture, and no file looked at before it is read but the first.
  const fs::path numbered = join_path(folder, "check");
  (void)remove_folder_tree(numbered);
  Result<void> made = create_private_folder(numbered);
  const std::string ext = lossy_text(files.front().extension());
  for (std::size_t k = 0; k < files.size() && made; ++k) {
    char number[24];
    std::snprintf(number, sizeof number, "%08zu", k + 1);
    const fs::path name = join_path(numbered, number + ext);
    if (is_jpeg(files[k])) {
      auto bytes = file_bytes(files[k]);
      if (!bytes) {
        made = fail("unreadable");
        break;
      }
      if (std::string kept = without_metadata(*bytes); kept.size() != bytes->size()) {
        made = write_new_file(name, kept);
        continue;
      }
    }
    if (::symlink(files[k].c_str(), name.c_str()) != 0) made = fail("no link");
  }
  if (!made) {
    (void)remove_folder_tree(numbered);
    return std::nullopt;
  }
  // Every "%" of the folder's path stands for itself.
  std::string literal;
  for (char c : lossy_text(numbered)) literal += c == '%' ? std::string("%%") : std::string(1, c);
  const std::string pattern = lossy_text(join_path(fs::path(literal), "%08d" + ext));
  EncoderReport report(kCheckErrorChars);
  (void)run_check(state,
                  {"-hide_banner",
                   "-loglevel",
                   kReportLevel,
                   "-protocol_whitelist",
                   "file",
                   "-format_whitelist",
                   "image2",
                   "-f",
                   "image2",
                   "-framerate",
                   rate_text(options.fpsNum, options.fpsDen),
                   "-pattern_type",
                   "sequence",
                   "-start_number",
                   "1",
                   "-i",
                   pattern,
                   "-map",
                   "0:v:0",
                   "-f",
                   "null",
                   "-"},
                  report);
  (void)remove_folder_tree(numbered);
  if (state.cancel_requested.load()) return std::nullopt;
  if (lines != nullptr) *lines = report.errors().text();
  // Only what decoding the pictures tells counts: not what the run itself causes (its output's timing), nor
  // the encoder's first look at the first picture, which decodes it only in part.
  const InputReport* in = report.input(0);
  if (in == nullptr || in->video_frames != files.size() || !report.decode_failures().empty()) return false;
  const std::set<std::string> readers = readers_of(files);
  const auto& sources = report.reading_error_sources();
  return std::none_of(sources.begin(), sources.end(),
                      [&](const std::string& source) { return readers.count(source) != 0; });
}

std::optional<std::string> check_sequences(RenderState& state, const InputPlan& plan,
                                           const EncoderReport& report, bool encoded) {
  const RenderOptions& o = *plan.options;

  // The sequences to read again, in shot order, each with the surest sign of its inputs.
  std::vector<std::pair<std::size_t, Sign>> suspects;
  for (unsigned k = 0; k < plan.inputs.size(); ++k) {
    const PlannedInput& input = plan.inputs[k];
    if (input.kind != PlannedInput::Kind::Sequence || input.cell >= o.cells.size()) continue;
    const Sign sign = sequence_sign(input, k, o.cells[input.cell], report, encoded);
    if (sign == Sign::None) continue;
    auto it =
        std::find_if(suspects.begin(), suspects.end(), [&](const auto& s) { return s.first == input.cell; });
    if (it == suspects.end()) {
      suspects.emplace_back(input.cell, sign);
    } else {
      it->second = std::max(it->second, sign);
    }
  }
  for (const auto& [c, sign] : suspects) {
    const SequenceInfo& cell = o.cells[c];
    std::vector<std::uint64_t> numbers;
    if (auto it = plan.present.find(c); it != plan.present.end()) {
      numbers.reserve(it->second.size() + 1);
      numbers.push_back(cell.start);
      numbers.insert(numbers.end(), it->second.begin(), it->second.end());
    } else {
      for (std::uint64_t n = cell.start; n <= cell.end; ++n) {
        numbers.push_back(n);
        if (n == cell.end) break;
      }
    }
    if (auto found = FrameSearch(state, plan, cell).run(numbers)) return found;
    if (state.cancel_requested.load()) return std::nullopt;
  }
  // A picture certainly went unread, though each frame reads well now.
  for (const auto& [c, sign] : suspects) {
    if (sign != Sign::Sure) continue;
    return with_lines("Couldn't read every frame of the sequence in the folder \"" +
                          sequence_folder_text(o.cells[c]) + "\", so the video wasn't saved.",
                      report.errors().text());
  }
  return std::nullopt;
}

}  // namespace srl
