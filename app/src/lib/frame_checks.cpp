// Which frame of a sequence couldn't be read, found by reading its frames again.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <variant>

#include "encoder.hpp"
#include "input_checks.hpp"
#include "render.hpp"
#include "render_plan.hpp"
#include "shots.hpp"

namespace srl {

namespace {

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

// Why a check couldn't be made: no verdict on the file, which the render names with the reason.
struct Unchecked {
  std::string why;
};

// Decodes a JPEG's bytes without its metadata segments, handed to the encoder through a socket it reads as
// a pipe: nothing is written to disk. True when they read as one whole picture without a complaint.
std::variant<bool, Unchecked> bare_jpeg_reads(RenderState& state, const std::string& bytes,
                                              std::string* lines) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    return Unchecked{"a pipe to the encoder couldn't be made: " + system_error_text(errno)};
  UniqueFd ours(ends[0]), theirs(ends[1]);
  auto encoder = find_encoder();
  if (!encoder) return Unchecked{encoder.error()};
  ChildCommand command =
      child_command(*encoder, {"-hide_banner", "-loglevel", kReportLevel, "-protocol_whitelist", "pipe",
                               "-format_whitelist", "jpeg_pipe", "-f", "jpeg_pipe", "-threads", "1", "-i",
                               "pipe:" + std::to_string(theirs.get()), "-map", "0:v:0", "-f", "null", "-"});
  command.pipe_stderr = true;
  command.pass_fds = {theirs.get()};
  auto started = spawn_child(command);
  theirs.reset();
  if (!started) return Unchecked{"the encoder couldn't be started: " + started.error()};
  // Written beside the reading of its messages, so that neither side waits on the other.
  std::thread writer([fd = ours.get(), &bytes] {
    std::size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
  });
  EncoderReport report(kCheckErrorChars);
  const bool ended_well =
      run_recorded(state, std::move(*started), [&](std::string_view b) { report.feed(b); });
  report.finish();
  writer.join();
  if (state.cancel_requested.load()) return Unchecked{"the render was cancelled"};
  if (!ended_well && !report.told_counts())
    return Unchecked{"the encoder reading it stopped before it ended"};
  if (lines != nullptr) *lines = report.errors().text();
  const InputReport* in = report.input(0);
  return in != nullptr && in->video_frames == 1 && in->complaints == 0 && report.decode_failures().empty();
}

// Finds the frame of a sequence that can't be read as a picture: one decode of its frames, in their order,
// each complaint tied to the packet (the frame) it followed.
class FrameCheck {
 public:
  FrameCheck(RenderState& state, const InputPlan& plan, std::size_t index, const SequenceInfo& cell)
      : state_(state), plan_(plan), index_(index), cell_(cell) {}

  // The text for the frame at fault; nothing when every frame reads. An Unchecked when the check couldn't be
  // made or finish.
  std::variant<std::optional<std::string>, Unchecked> run(const std::vector<std::uint64_t>& numbers) {
    // Each frame still there and still the picture it was: cheap, and it tells what a decoder can't.
    for (std::size_t k = 0; k < numbers.size(); ++k) {
      if (k % 4096 == 0 && state_.cancel_requested.load()) return Unchecked{"the render was cancelled"};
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
    announce_check(plan_, "the frames in the folder \"" + sequence_folder_text(cell_) + "\"");
    const std::string name = "check" + std::to_string(index_);
    const fs::path list = join_path(plan_.folder, name + ".txt");
    const auto link = whole_picture_link(plan_.folder, name, fs::path(cell_.dir));
    if (auto written = write_list(list, link, numbers); !written)
      return Unchecked{"its list of frames couldn't be written in the temporary folder: " + written.error()};
    EncoderReport report(kCheckErrorChars);
    report.pictures_one_by_one();
    report.know_names({lossy_text(list), lossy_text(join_path(fs::path(cell_.dir), cell_.prefix)),
                       link ? lossy_text(join_path(*link, cell_.prefix)) : std::string()});
    std::vector<std::string> args = {"-hide_banner", "-loglevel", kReportLevel, "-debug_ts", "-threads", "1"};
    const std::string ext = lower_ascii(cell_.ext);
    if (ext == "jpg" || ext == "jpeg") args.insert(args.end(), {"-autorotate", "0"});
    args.insert(args.end(), {"-protocol_whitelist", "file", "-format_whitelist", "concat", "-f", "concat",
                             "-safe", "0", "-i", lossy_text(list), "-map", "0:v:0", "-f", "null", "-"});
    const bool ended_well = run_check(state_, std::move(args), report);
    (void)remove_file(list);
    if (link) (void)remove_file(*link);
    if (state_.cancel_requested.load()) return Unchecked{"the render was cancelled"};
    if (!ended_well)
      return Unchecked{"the encoder reading its frames again stopped before it had read them all"};
    const StreamTimes& t = report.stream_times();
    // Each entry lasts a second: the packet's time is the frame's place in the list.
    std::set<std::size_t> doubtful;
    auto place = [&](double time) { return static_cast<std::size_t>(std::llround(std::max(0.0, time))); };
    for (const auto& [time, length] : t.error_packets) doubtful.insert(place(time));
    for (double time : t.packets_without_picture) doubtful.insert(place(time));
    // The reading stopped at a frame: the frames after it weren't read.
    if (t.packets < numbers.size()) doubtful.insert(static_cast<std::size_t>(t.packets));
    for (std::size_t k : doubtful) {
      if (k >= numbers.size()) continue;
      const std::uint64_t n = numbers[k];
      std::string lines;
      for (const auto& [time, text] : t.error_lines) {
        if (place(time) == k) lines += text;
      }
      if (is_jpeg(sequence_frame_path(cell_, n))) {
        auto bytes = file_bytes(sequence_frame_path(cell_, n));
        if (!bytes) return unusable(n, "it can't be read.", "");
        if (std::string bare = without_metadata(*bytes); bare.size() != bytes->size()) {
          // Its metadata alone may have drawn the complaint: its picture is read once more without it.
          auto whole = bare_jpeg_reads(state_, bare, nullptr);
          if (auto* why = std::get_if<Unchecked>(&whole)) return *why;
          if (std::get<bool>(whole)) continue;
        }
      }
      return unusable(n, kUnreadablePicture, tail_chars(lines, kCheckErrorChars));
    }
    return std::nullopt;
  }

 private:
  std::string unusable(std::uint64_t n, const std::string& why, const std::string& lines) const {
    return with_lines(unusable_frame_text(cell_, n, why), lines);
  }

  // The frames as a concat list, each read as the render reads it and lasting a second.
  Result<void> write_list(const fs::path& list, const std::optional<fs::path>& link,
                          const std::vector<std::uint64_t>& numbers) const {
    FileWriter out;
    Result<void> made = out.open_new(list);
    const std::string literal = picture_entry_options(*plan_.options) + "duration 1\n";
    for (std::size_t k = 0; k < numbers.size() && made; ++k) {
      const fs::path file = through_link(link, fs::path(cell_.dir),
                                         frame_file_name(cell_.prefix, cell_.pad, numbers[k], cell_.ext));
      made = out.write("file '" + quote_concat_path(file) + "'\n" + literal);
    }
    if (made) made = out.finish();
    if (!made) (void)remove_file(list);
    return made;
  }

  RenderState& state_;
  const InputPlan& plan_;
  std::size_t index_;
  const SequenceInfo& cell_;
};

// What the report tells of a sequence input: nothing wrong; its own decoder or reader complained; or, for
// certain, a picture of this input was not read.
enum class Sign { None, Maybe, Sure };

Sign sequence_sign(const PlannedInput& input, unsigned k, const EncoderReport& report, bool encoded) {
  const InputReport* in = report.input(k);
  if (encoded && report.told_counts()) {
    if (in == nullptr || in->video_frames < input.frames) return Sign::Sure;
  }
  if (report.decode_failures().count(k) != 0) return Sign::Sure;
  // Its first look at a picture as it opens an input decodes it only in part (past a PNG's end, into its
  // trailing bytes): what reading it through says counts.
  if (in != nullptr && in->complaints > 0) return Sign::Maybe;
  return Sign::None;
}

}  // namespace

std::optional<bool> pictures_read_whole(RenderState& state, const std::vector<fs::path>& files,
                                        const fs::path& folder, const RenderOptions& options,
                                        std::string* lines) {
  (void)folder;
  (void)options;
  if (state.cancel_requested.load() || files.empty()) return std::nullopt;
  for (const fs::path& file : files) {
    if (is_jpeg(file)) {
      auto bytes = file_bytes(file);
      if (!bytes) return std::nullopt;
      auto whole = bare_jpeg_reads(state, without_metadata(*bytes), lines);
      if (std::holds_alternative<Unchecked>(whole)) return std::nullopt;
      if (!std::get<bool>(whole)) return false;
      continue;
    }
    // Read whole by the image reader, as one picture; a "%" in its path stands for itself.
    EncoderReport report(kCheckErrorChars);
    report.know_names({lossy_text(file)});
    const bool ended_well = run_check(state,
                                      {"-hide_banner",
                                       "-loglevel",
                                       kReportLevel,
                                       "-protocol_whitelist",
                                       "file",
                                       "-format_whitelist",
                                       "image2",
                                       "-f",
                                       "image2",
                                       "-pattern_type",
                                       "none",
                                       "-threads",
                                       "1",
                                       "-i",
                                       lossy_text(file),
                                       "-map",
                                       "0:v:0",
                                       "-f",
                                       "null",
                                       "-"},
                                      report);
    if (state.cancel_requested.load()) return std::nullopt;
    if (!ended_well && !report.told_counts()) return std::nullopt;
    if (lines != nullptr) *lines = report.errors().text();
    const InputReport* in = report.input(0);
    if (in == nullptr || in->video_frames != 1 || in->complaints > 0 || !report.decode_failures().empty())
      return false;
  }
  return true;
}

std::optional<std::string> check_sequences(RenderState& state, const InputPlan& plan,
                                           const EncoderReport& report, bool encoded) {
  const RenderOptions& o = *plan.options;

  // The sequences to read again, in shot order, each with the surest sign of its inputs.
  std::vector<std::pair<std::size_t, Sign>> suspects;
  for (unsigned k = 0; k < plan.inputs.size(); ++k) {
    const PlannedInput& input = plan.inputs[k];
    if (input.kind != PlannedInput::Kind::Sequence || input.cell >= o.cells.size()) continue;
    const Sign sign = sequence_sign(input, k, report, encoded);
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
    auto found = FrameCheck(state, plan, c, cell).run(numbers);
    if (state.cancel_requested.load()) return std::nullopt;
    if (auto* why = std::get_if<Unchecked>(&found)) {
      return with_lines("Couldn't check the frames in the folder \"" + sequence_folder_text(cell) +
                            "\": " + why->why +
                            ". The encoder's report cast doubt on them, so the video wasn't saved.",
                        "");
    }
    if (auto& text = std::get<std::optional<std::string>>(found)) return text;
    if (sign == Sign::Sure) {
      // A picture certainly went unread, though each frame reads well now.
      return with_lines("Couldn't read every frame of the sequence in the folder \"" +
                            sequence_folder_text(cell) + "\", so the video wasn't saved.",
                        report.errors().text());
    }
  }
  return std::nullopt;
}

}  // namespace srl
