// What the final encode read of each input, told from its report, and the file at fault when an input
// wasn't read whole.
#include "input_checks.hpp"

#include <algorithm>
#include <charconv>

#include "encoder.hpp"
#include "probe.hpp"
#include "render.hpp"
#include "render_plan.hpp"
#include "shots.hpp"

namespace srl {

namespace {

// The encoder's level numbers: panic 0, fatal 8, error 16, … trace 56; none for a line without one.
constexpr int kError = 16;
constexpr int kTrace = 56;
constexpr int kNoLevel = -100;
// So many of the error lines that name no part of the encoder are kept, to be matched with inputs.
constexpr std::size_t kPlainErrorsKept = 32;
// How far a clip's picture may fall short of its index before it counts as cut short: a frame or two, as a
// picture stream ends before a slightly longer sound; and a little more on a long clip, whose rate the
// encoder reports rounded.
constexpr double kClipSlackFrames = 2.0;
constexpr double kClipSlackShare = 0.002;
// How far a soundtrack may fall short of its length, in seconds, before it counts as cut short.
constexpr double kSoundSlackSeconds = 0.25;
constexpr std::size_t kCheckErrorChars = 700;
// A line longer than this is taken in pieces, so memory stays flat however the encoder writes.
constexpr std::size_t kLongestLine = 16384;

int level_number(std::string_view name) {
  static constexpr std::pair<std::string_view, int> kLevels[] = {
      {"quiet", -8}, {"panic", 0},    {"fatal", 8},  {"error", 16}, {"warning", 24},
      {"info", 32},  {"verbose", 40}, {"debug", 48}, {"trace", 56}};
  for (const auto& [n, v] : kLevels) {
    if (n == name) return v;
  }
  return kNoLevel;
}

// Complaints about a picture's metadata alone (a camera's odd Exif block): its pixels read all the same.
bool about_metadata(std::string_view text) {
  return text.find("error decoding EXIF data") != std::string_view::npos ||
         text.find("unable to decode APP fields") != std::string_view::npos;
}

// The unsigned number at the start of the text, and how many characters it took.
template <class T>
std::optional<T> leading_number(std::string_view text, std::size_t* used = nullptr) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  if (used != nullptr) *used = static_cast<std::size_t>(end - text.data());
  return value;
}

// "K:S" after `marker` in the text (as in "Stream #1:0"), when it is there.
std::optional<std::pair<unsigned, unsigned>> stream_id(std::string_view text, std::string_view marker) {
  const auto at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + marker.size());
  std::size_t used = 0;
  auto k = leading_number<unsigned>(rest, &used);
  if (!k || used >= rest.size() || rest[used] != ':') return std::nullopt;
  auto s = leading_number<unsigned>(rest.substr(used + 1));
  if (!s) return std::nullopt;
  return std::pair{*k, *s};
}

// The number just before `unit` in the text ("48000 Hz", "25 frames decoded").
template <class T>
std::optional<T> number_before(std::string_view text, std::string_view unit) {
  const auto at = text.find(unit);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t start = at;
  while (start > 0 && ((text[start - 1] >= '0' && text[start - 1] <= '9') || text[start - 1] == '.')) --start;
  if (start == at) return std::nullopt;
  return leading_number<T>(text.substr(start, at - start));
}

}  // namespace

void EncoderReport::feed(std::string_view bytes) {
  std::size_t pos = 0;
  // A carriage return and a line feed end one line, also when a read falls between them.
  if (after_return_ && !bytes.empty() && bytes[0] == '\n') pos = 1;
  after_return_ = false;
  for (;;) {
    // The encoder ends a line of its statistics with a carriage return.
    const std::size_t nl = bytes.find_first_of("\r\n", pos);
    if (nl == std::string_view::npos) {
      line_.append(bytes.substr(pos));
      if (line_.size() > kLongestLine) {
        take_line(line_, false);
        line_.clear();
      }
      return;
    }
    line_.append(bytes.substr(pos, nl - pos));
    pos = nl + 1;
    if (bytes[nl] == '\r') {
      if (pos == bytes.size()) after_return_ = true;
      if (pos < bytes.size() && bytes[pos] == '\n') ++pos;
    }
    take_line(line_, true);
    line_.clear();
  }
}

void EncoderReport::finish() {
  if (!line_.empty()) take_line(line_, false);
  line_.clear();
}

const InputReport* EncoderReport::input(unsigned k) const {
  auto it = inputs_.find(k);
  return it == inputs_.end() ? nullptr : &it->second;
}

void EncoderReport::take_line(std::string_view line, bool ended) {
  // "[part @ 0x…] [level] text", "[level] text", or a line that goes on with the message before it.
  std::string_view part, text = line;
  int level = kNoLevel;
  const bool piece = in_piece_;
  in_piece_ = !ended;
  if (!piece && text.starts_with("[")) {
    const auto close = text.find("] ");
    if (close != std::string_view::npos) {
      const std::string_view first = text.substr(1, close - 1);
      if (int l = level_number(first); l != kNoLevel) {
        level = l;
        text = text.substr(close + 2);
      } else if (std::string_view after = text.substr(close + 2); after.starts_with("[")) {
        const auto close2 = after.find("] ");
        if (close2 != std::string_view::npos) {
          if (int l2 = level_number(after.substr(1, close2 - 1)); l2 != kNoLevel) {
            level = l2;
            part = first;
            text = after.substr(close2 + 2);
          }
        }
      }
    }
  }
  const bool tagged = level != kNoLevel;
  if (tagged) {
    level_ = level;
  } else {
    level = level_;
  }

  if (level <= kError) {
    // As "-loglevel error" prints it: without the level.
    std::string kept = part.empty() ? std::string(text) : "[" + std::string(part) + "] " + std::string(text);
    if (ended) kept += '\n';
    errors_.append(kept);
    if (tagged && !about_metadata(text)) {
      had_errors_ = true;
      if (!part.empty()) {
        error_sources_.insert(std::string(part.substr(0, part.find(" @ "))));
      } else if (plain_errors_.size() < kPlainErrorsKept) {
        plain_errors_.emplace_back(text);
      }
      if (text.starts_with("Error while decoding stream #")) {
        if (auto id = stream_id(text, "#")) decode_failures_.insert(id->first);
      }
    }
  }

  if (piece) return;
  // The inputs as the encoder opened them.
  if (text.starts_with("Input #")) {
    current_input_ = leading_number<unsigned>(text.substr(7));
    if (current_input_) {
      inputs_[*current_input_].duration_guessed = guessed_pending_;
      guessed_pending_ = false;
    }
    return;
  }
  if (text.starts_with("Output #") || text.starts_with("Stream mapping:")) {
    current_input_.reset();
    return;
  }
  if (text.find("Estimating duration from bitrate") != std::string_view::npos) {
    guessed_pending_ = true;
    return;
  }
  if (current_input_ && text.starts_with("  Duration: ")) {
    InputReport& in = inputs_[*current_input_];
    if (!in.duration) in.duration = parse_duration(text);
    return;
  }
  if (current_input_ && text.find(": Audio: ") != std::string_view::npos) {
    auto id = stream_id(text, "Stream #");
    auto hz = number_before<double>(text, " Hz");
    if (id && hz && id->first == *current_input_) inputs_[id->first].sample_rates[id->second] = *hz;
    return;
  }
  // What was read of each input, as the encoder ends.
  if (text.starts_with("  Input stream #")) {
    auto id = stream_id(text, "#");
    auto decoded = number_before<std::uint64_t>(text, " frames decoded");
    if (!id || !decoded) return;
    told_counts_ = true;
    InputReport& in = inputs_[id->first];
    if (text.find("(video)") != std::string_view::npos && !in.video_stream) {
      in.video_stream = id->second;
      in.video_frames = *decoded;
    } else if (text.find("(audio)") != std::string_view::npos && !in.audio_stream) {
      in.audio_stream = id->second;
      in.audio_samples = number_before<std::uint64_t>(text, " samples)").value_or(0);
    }
    return;
  }
  // A stream's length as the file gives it: "stream 0: start_time: 0 duration: 4".
  if (level == kTrace && text.starts_with("stream ") &&
      text.find(": start_time: ") != std::string_view::npos) {
    auto s = leading_number<unsigned>(text.substr(7));
    const auto at = text.find(" duration: ");
    if (!s || at == std::string_view::npos) return;
    stream_durations_[*s] = leading_number<double>(text.substr(at + 11));
  }
}

fs::path sequence_frame_path(const SequenceInfo& cell, std::uint64_t n) {
  return join_path(fs::path(cell.dir), frame_file_name(cell.prefix, cell.pad, n, cell.ext));
}

namespace {

std::string folder_text(const SequenceInfo& cell) { return lossy_text(fs::path(cell.dir)); }

std::string frame_name(const SequenceInfo& cell, std::uint64_t n) {
  return lossy_text(std::string_view(frame_file_name(cell.prefix, cell.pad, n, cell.ext)));
}

}  // namespace

std::string unusable_frame_text(const SequenceInfo& cell, std::uint64_t n, const std::string& why) {
  std::string reason = why;
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z')
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  return "Couldn't use the frame \"" + frame_name(cell, n) + "\" in the folder \"" + folder_text(cell) +
         "\": " + reason;
}

std::string picture_entry_options(const RenderOptions& options) {
  return "option format_whitelist " + std::string(media_demuxers(MediaKind::Picture)) +
         "\noption pattern_type none\noption framerate " + rate_text(options.fpsNum, options.fpsDen) + "\n";
}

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

std::string with_lines(const std::string& text, const std::string& lines) {
  return lines.empty() ? text : text + "\n" + lines;
}

// Runs the encoder for a check as the render's process, so that a cancellation or the window's close stops
// it; true when it ended with success.
bool run_check(RenderState& state, std::vector<std::string> args, EncoderReport& report) {
  auto encoder = find_encoder();
  if (!encoder) return false;
  ChildCommand command = child_command(*encoder, std::move(args));
  command.pipe_stderr = true;
  auto started = spawn_child(command);
  if (!started) return false;
  const bool ended_well =
      run_recorded(state, std::move(*started), [&](std::string_view bytes) { report.feed(bytes); });
  report.finish();
  return ended_well;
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
        return "Couldn't find the frame \"" + frame_name(cell_, n) + "\" in the folder \"" +
               folder_text(cell_) +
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

std::string cut_short_text(const char* what, const std::string& file, double read, double whole) {
  const fs::path path(file);
  return std::string("Couldn't use the ") + what + " \"" + file_name_of(path) + "\" in the folder \"" +
         lossy_text(folder_above(path)) + "\": only its first " + fixed_decimals(read, 1) + " s of " +
         fixed_decimals(whole, 1) +
         " s could be read. The file may have been cut short, as an interrupted download or copy leaves "
         "it, or damaged.";
}

// The length a file's own index gives one of its streams, read as the encoder opens it; the file's whole
// length where it gives none, when the encode went wrong somewhere (a cut file's read fails); nothing where
// it gives none and the encode went well: a stream may end before the file does. Nothing also when the check
// was cancelled.
std::optional<double> own_length(RenderState& state, const std::string& file, MediaKind kind, unsigned stream,
                                 double whole, const EncoderReport& report) {
  EncoderReport index;
  (void)run_check(state,
                  {"-hide_banner", "-loglevel", "level+trace", "-protocol_whitelist", "file",
                   "-format_whitelist", media_demuxers(kind), "-i", file},
                  index);
  if (state.cancel_requested.load()) return std::nullopt;
  auto own = index.stream_durations().find(stream);
  if (own != index.stream_durations().end() && own->second) return *own->second;
  if (report.had_errors()) return whole;
  return std::nullopt;
}

// A clip whose picture stopped well short of the frames its own index promises.
std::optional<std::string> check_clip(RenderState& state, const SequenceInfo& cell, const InputReport& in,
                                      const EncoderReport& report) {
  // A clip whose own rate isn't known (one picture over a long sound reads as 0 fps) promises no count.
  if (!in.video_stream || cell.files.empty() || cell.fpsNum == 0 || cell.fpsDen == 0) return std::nullopt;
  const double rate = static_cast<double>(cell.fpsNum) / cell.fpsDen;
  const auto decoded = static_cast<double>(in.video_frames);
  auto whole = [&](double seconds) {
    const double promised = rate * seconds;
    return decoded + kClipSlackFrames + kClipSlackShare * promised >= promised;
  };
  if (whole(cell.duration)) return std::nullopt;
  // The picture may end before the file does, by the file's own index: only its own length counts.
  auto promised =
      own_length(state, cell.files.front(), MediaKind::Clip, *in.video_stream, cell.duration, report);
  if (!promised || whole(*promised)) return std::nullopt;
  return cut_short_text("clip", cell.files.front(), decoded / rate, *promised);
}

// A soundtrack whose sound ended well before its own length while the video still ran.
std::optional<std::string> check_soundtrack(RenderState& state, const RenderOptions& o, const InputReport& in,
                                            const EncoderReport& report) {
  if (!o.audio || !in.audio_stream || !in.duration || in.duration_guessed) return std::nullopt;
  auto rate = in.sample_rates.find(*in.audio_stream);
  if (rate == in.sample_rates.end() || rate->second <= 0) return std::nullopt;
  const double read = static_cast<double>(in.audio_samples) / rate->second;
  const double video = static_cast<double>(total_frames(o)) * o.fpsDen / o.fpsNum;
  auto whole = [&](double seconds) { return read + kSoundSlackSeconds >= std::min(seconds, video); };
  if (whole(*in.duration)) return std::nullopt;
  // The file's length may be its picture's: only the sound's own length counts.
  auto promised = own_length(state, *o.audio, MediaKind::Sound, *in.audio_stream, *in.duration, report);
  if (!promised || whole(*promised)) return std::nullopt;
  return cut_short_text("soundtrack", *o.audio, read, *promised);
}

}  // namespace

std::optional<std::string> check_inputs(RenderState& state, const InputPlan& plan,
                                        const EncoderReport& report, bool encoded) {
  if (plan.options == nullptr) return std::nullopt;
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
    return with_lines("Couldn't read every frame of the sequence in the folder \"" + folder_text(o.cells[c]) +
                          "\", so the video wasn't saved.",
                      report.errors().text());
  }
  if (!encoded) return std::nullopt;

  for (unsigned k = 0; k < plan.inputs.size(); ++k) {
    const PlannedInput& input = plan.inputs[k];
    const InputReport* in = report.input(k);
    if (in == nullptr) continue;
    std::optional<std::string> fault;
    if (input.kind == PlannedInput::Kind::Clip && input.cell < o.cells.size()) {
      fault = check_clip(state, o.cells[input.cell], *in, report);
    } else if (input.kind == PlannedInput::Kind::Soundtrack) {
      fault = check_soundtrack(state, o, *in, report);
    }
    if (fault || state.cancel_requested.load()) return fault;
  }
  return std::nullopt;
}

}  // namespace srl
