// Which frame of a sequence couldn't be read, found by reading its frames again.
#include <algorithm>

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
    return unusable(numbers[lo], "it can't be read as a picture. It may be damaged or cut short.", lines);
  }

 private:
  std::string unusable(std::uint64_t n, const std::string& why, const std::string& lines) const {
    return with_lines(unusable_frame_text(cell_, n, why), lines);
  }

  // Whether frames [a, b) of the list all read as pictures without a word of error; nothing when the check
  // couldn't be made or was cancelled.
  std::optional<bool> clean(std::size_t a, std::size_t b, std::string* lines = nullptr) {
    if (state_.cancel_requested.load()) return std::nullopt;
    const fs::path list = join_path(plan_.folder, "check" + std::to_string(++runs_) + ".txt");
    const std::string options = picture_entry_options(*plan_.options);
    FileWriter out;
    Result<void> written = out.open_new(list);
    for (std::size_t k = a; k < b && written; ++k) {
      written = out.write("file '" + quote_concat_path(sequence_frame_path(cell_, (*numbers_)[k])) + "'\n" +
                          options);
    }
    if (written) written = out.finish();
    if (!written) {
      (void)remove_file(list);
      return std::nullopt;
    }
    EncoderReport report(kCheckErrorChars);
    const bool ended_well =
        run_check(state_,
                  {"-hide_banner", "-loglevel", kReportLevel, "-protocol_whitelist", "file", "-f", "concat",
                   "-safe", "0", "-i", lossy_text(list), "-map", "0:v:0", "-f", "null", "-"},
                  report);
    (void)remove_file(list);
    if (state_.cancel_requested.load()) return std::nullopt;
    const InputReport* in = report.input(0);
    const bool read_all = in != nullptr && in->video_frames == b - a;
    if (lines != nullptr) *lines = report.errors().text();
    return ended_well && read_all && !report.had_errors();
  }

  RenderState& state_;
  const InputPlan& plan_;
  const SequenceInfo& cell_;
  const std::vector<std::uint64_t>* numbers_ = nullptr;
  std::size_t runs_ = 0;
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
  const auto& sources = report.error_sources();
  if (sources.count("concat") != 0 || sources.count("image2") != 0) return Sign::Maybe;
  for (std::string_view reader : picture_readers(cell.ext)) {
    if (sources.count(std::string(reader)) != 0) return Sign::Maybe;
  }
  return Sign::None;
}

}  // namespace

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
  if (!encoded) return std::nullopt;
  return std::nullopt;
}

}  // namespace srl
