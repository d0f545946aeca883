// Whether each clip and the soundtrack were read whole. The encode's report casts doubt on an input (errors
// from its own decoders or demuxer, its picture or sound ending early); only such an input is decoded again,
// alone and stream by stream, to tell where its damage lies and how far it reaches.
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "encoder.hpp"
#include "input_checks.hpp"
#include "probe.hpp"
#include "render.hpp"
#include "render_plan.hpp"
#include "shots.hpp"

namespace srl {

namespace {

// How far a clip's picture and sound may fall short of its scanned length: a few frames' worth, and a little
// more on a long clip, whose length the scan reads rounded.
constexpr double kClipSlackSeconds = 0.15;
constexpr double kClipSlackShare = 0.002;
// How far a soundtrack may fall short of its length, in seconds, before it counts as cut short.
constexpr double kSoundSlackSeconds = 0.25;
// Errors over packets that last longer than this in all are damage; less is a burst the decoder mends, as
// the pictures before the first key frame of a clip cut from an open-GOP recording, or a few spoilt bytes.
constexpr double kBurstSeconds = 0.25;

std::string file_text(const char* what, const std::string& file) {
  const fs::path path(file);
  return std::string("Couldn't use the ") + what + " \"" + file_name_of(path) + "\" in the folder \"" +
         lossy_text(folder_above(path)) + "\": ";
}

std::string cut_short_text(const char* what, const std::string& file, double read, double whole) {
  return file_text(what, file) + "only its first " + fixed_decimals(std::max(read, 0.0), 1) + " s of " +
         fixed_decimals(whole, 1) +
         " s could be read. The file may have been cut short, as an interrupted download or copy leaves "
         "it, or damaged.";
}

std::string damaged_text(const char* what, const std::string& file, double from) {
  return file_text(what, file) + "it's damaged from " + fixed_decimals(std::max(from, 0.0), 1) +
         " s on. The file may have been spoilt in a copy or download; a copy from its source may be whole.";
}

std::string changed_text(const char* what, const std::string& file) {
  return file_text(what, file) +
         "it was changed while the video was being made. Make the video again once the file is no longer "
         "being written.";
}

// A stream as a decode of it alone saw it: where its damage begins, and how far it reached, from the file's
// start. Nothing when the run couldn't be made or was cancelled.
struct StreamSeen {
  std::optional<double> damaged_from;
  double reached = 0.0;
  bool has_picture = false;  // the file has a video stream besides
};

std::optional<StreamSeen> decode_alone(RenderState& state, const std::string& file, MediaKind kind,
                                       bool picture, double frame_seconds) {
  EncoderReport report(64);
  (void)run_check(state,
                  {"-hide_banner",
                   "-nostats",
                   "-threads",
                   "1",
                   "-debug_ts",
                   "-loglevel",
                   "level+verbose",
                   "-protocol_whitelist",
                   "file",
                   "-format_whitelist",
                   media_demuxers(kind),
                   "-i",
                   file,
                   "-map",
                   picture ? "0:v:0" : "0:a:0",
                   "-fps_mode",
                   "passthrough",
                   "-f",
                   "null",
                   "-"},
                  report);
  if (state.cancel_requested.load()) return std::nullopt;
  const InputReport* in = report.input(0);
  if (in == nullptr) return std::nullopt;
  const double origin = in->start.value_or(0.0);
  const StreamTimes& t = report.stream_times();
  StreamSeen seen;
  seen.has_picture = in->has_picture;
  if (picture) {
    if (t.last_frame) seen.reached = *t.last_frame + frame_seconds - origin;
  } else if (t.last_packet_end) {
    seen.reached = *t.last_packet_end - origin;
  }
  double covered = 0.0;
  for (const auto& [at, length] : t.error_packets) covered += std::max(length, 0.001);
  if (covered > kBurstSeconds && !t.error_packets.empty())
    seen.damaged_from = t.error_packets.begin()->first - origin;
  return seen;
}

// Where the stream's own index says it ends, from the file's start; nothing where it says nothing.
std::optional<double> own_end(RenderState& state, const std::string& file, MediaKind kind, unsigned stream) {
  EncoderReport index;
  (void)run_check(state,
                  {"-hide_banner", "-loglevel", "level+trace", "-protocol_whitelist", "file",
                   "-format_whitelist", media_demuxers(kind), "-i", file},
                  index);
  if (state.cancel_requested.load()) return std::nullopt;
  auto own = index.stream_durations().find(stream);
  if (own == index.stream_durations().end() || !own->second) return std::nullopt;
  auto start = index.stream_starts().find(stream);
  const InputReport* in = index.input(0);
  const double from = start == index.stream_starts().end() ? 0.0 : start->second;
  return from + *own->second - (in != nullptr ? in->start.value_or(0.0) : 0.0);
}

// Whether its own decoders or its demuxer printed an error.
bool errors_of_its_own(const InputReport& in) { return in.complaints + in.opening_complaints > 0; }

bool changed(const PlannedInput& input, const std::string& file) {
  return input.stamp && file_stamp(file) != input.stamp;
}

std::optional<std::string> check_clip(RenderState& state, const RenderOptions& o, const PlannedInput& input,
                                      bool encoded, unsigned k, const SequenceInfo& cell,
                                      const InputReport& in, const EncoderReport& report) {
  if (cell.files.empty()) return std::nullopt;
  const std::string& file = cell.files.front();
  const double own_rate = cell.fpsDen == 0 ? 0.0 : static_cast<double>(cell.fpsNum) / cell.fpsDen;
  const double project_rate = static_cast<double>(o.fpsNum) / o.fpsDen;
  const double slack = kClipSlackSeconds + kClipSlackShare * cell.duration;
  // How far the encode took its picture and sound.
  double reached = 0.0;
  if (auto out = report.filter_frames_out().find(input.rate_filter);
      out != report.filter_frames_out().end()) {
    reached = static_cast<double>(out->second) / project_rate;
  } else if (own_rate > 0) {
    reached = static_cast<double>(in.video_frames) / own_rate;
  }
  if (in.audio_stream) {
    if (auto rate = in.sample_rates.find(*in.audio_stream); rate != in.sample_rates.end() && rate->second > 0)
      reached = std::max(reached, static_cast<double>(in.audio_samples) / rate->second);
  }
  // One picture held over a long sound reads as no rate: its length is its sound's.
  const bool judged_by_length = cell.duration > 0 && (own_rate > 0 || in.audio_stream);
  const bool suspect = report.decode_failures().contains(k) || errors_of_its_own(in) ||
                       (encoded && judged_by_length && reached + slack < cell.duration);
  if (!suspect) return std::nullopt;
  if (changed(input, file)) return changed_text("clip", file);

  const double frame_seconds = own_rate > 0 ? 1.0 / own_rate : 0.0;
  std::optional<StreamSeen> picture, sound;
  if (in.video_stream || cell.fpsNum > 0) {
    picture = decode_alone(state, file, MediaKind::Clip, true, frame_seconds);
    if (!picture) return std::nullopt;
  }
  if (cell.hasAudio || in.audio_stream) {
    sound = decode_alone(state, file, MediaKind::Clip, false, 0.0);
    if (!sound) return std::nullopt;
  }
  // Damage in sound the encode didn't use doesn't show in the video.
  std::optional<double> damaged_from;
  if (picture && picture->damaged_from) damaged_from = picture->damaged_from;
  if (sound && in.audio_stream && sound->damaged_from)
    damaged_from = std::min(damaged_from.value_or(*sound->damaged_from), *sound->damaged_from);
  if (damaged_from) return damaged_text("clip", file, *damaged_from);
  const double whole = std::max(picture ? picture->reached : 0.0, sound ? sound->reached : 0.0);
  if (judged_by_length && whole + slack < cell.duration)
    return cut_short_text("clip", file, whole, cell.duration);
  return std::nullopt;
}

std::optional<std::string> check_soundtrack(RenderState& state, const RenderOptions& o, bool encoded,
                                            const PlannedInput& input, unsigned k, const InputReport& in,
                                            const EncoderReport& report) {
  if (!o.audio || !in.audio_stream) return std::nullopt;
  const std::string& file = *o.audio;
  // The length the file promised as the encode began: its header's, where the encoder read one or worked it
  // out from the size of uncompressed sound; none from the bit rate of compressed sound.
  std::optional<double> promised;
  const bool uncompressed = std::any_of(in.codecs.begin(), in.codecs.end(),
                                        [](const std::string& c) { return c.starts_with("pcm_"); });
  if (in.duration && (!in.duration_guessed || uncompressed)) promised = in.duration;
  if (input.header_seconds) promised = std::max(promised.value_or(0.0), *input.header_seconds);
  const double video = static_cast<double>(total_frames(o)) * o.fpsDen / o.fpsNum;
  std::optional<double> wanted;
  if (promised) wanted = std::min(*promised, video);

  double reached = 0.0;
  if (auto rate = in.sample_rates.find(*in.audio_stream); rate != in.sample_rates.end() && rate->second > 0)
    reached = static_cast<double>(in.audio_samples) / rate->second;
  const bool suspect = report.decode_failures().contains(k) || errors_of_its_own(in) ||
                       (encoded && wanted && reached + kSoundSlackSeconds < *wanted);
  if (!suspect) return std::nullopt;
  if (changed(input, file)) return changed_text("soundtrack", file);

  auto sound = decode_alone(state, file, MediaKind::Sound, false, 0.0);
  if (!sound) return std::nullopt;
  if (sound->damaged_from) return damaged_text("soundtrack", file, *sound->damaged_from);
  if (!wanted || sound->reached + kSoundSlackSeconds >= *wanted) return std::nullopt;
  // A video's sound may end before its picture, by the file's own index: read only while the file is as it
  // was when the encode began.
  if (sound->has_picture && !changed(input, file)) {
    auto own = own_end(state, file, MediaKind::Sound, *in.audio_stream);
    if (state.cancel_requested.load()) return std::nullopt;
    if (own && sound->reached + kSoundSlackSeconds >= *own) return std::nullopt;
  }
  return cut_short_text("soundtrack", file, sound->reached, *promised);
}

}  // namespace

std::optional<FileStamp> file_stamp(const std::string& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{static_cast<std::uintmax_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::optional<double> wav_header_seconds(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  char head[12];
  if (!in.read(head, sizeof head) || std::memcmp(head, "RIFF", 4) != 0 ||
      std::memcmp(head + 8, "WAVE", 4) != 0)
    return std::nullopt;
  auto le32 = [](const unsigned char* b) {
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
  };
  std::uint32_t byte_rate = 0;
  // Chunks up to the sound's, a few of them at most.
  for (int chunk = 0; chunk < 32; ++chunk) {
    unsigned char id[8];
    if (!in.read(reinterpret_cast<char*>(id), sizeof id)) return std::nullopt;
    const std::uint32_t size = le32(id + 4);
    if (std::memcmp(id, "fmt ", 4) == 0) {
      unsigned char fmt[16];
      if (size < sizeof fmt || !in.read(reinterpret_cast<char*>(fmt), sizeof fmt)) return std::nullopt;
      byte_rate = le32(fmt + 8);
      in.seekg(static_cast<std::streamoff>(size - sizeof fmt + (size & 1U)), std::ios::cur);
    } else if (std::memcmp(id, "data", 4) == 0) {
      // A header written before the length was known leaves 0 or the largest size.
      if (byte_rate == 0 || size == 0 || size == 0xFFFFFFFFU) return std::nullopt;
      return static_cast<double>(size) / byte_rate;
    } else {
      in.seekg(static_cast<std::streamoff>(size) + static_cast<std::streamoff>(size & 1U), std::ios::cur);
    }
  }
  return std::nullopt;
}

std::map<std::size_t, std::string> rate_filter_names(std::string_view graph) {
  std::map<std::size_t, std::string> out;
  std::size_t index = 0;
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t clip_input = kNone;  // the input whose picture the chain reads, until its rate filter
  std::size_t pos = 0;
  while (pos <= graph.size()) {
    const std::size_t end = std::min(graph.find_first_of(",;", pos), graph.size());
    std::string_view filter = graph.substr(pos, end - pos);
    while (!filter.empty() && (filter.front() == '\n' || filter.front() == ' ')) filter.remove_prefix(1);
    // Labels before it: "[3:v:0]" names an input's picture.
    while (filter.starts_with("[")) {
      const auto close = filter.find(']');
      if (close == std::string_view::npos) break;
      const std::string_view label = filter.substr(1, close - 1);
      if (label.ends_with(":v:0")) {
        std::size_t k = 0;
        if (std::from_chars(label.data(), label.data() + label.size(), k).ptr ==
            label.data() + label.size() - 4)
          clip_input = k;
      }
      filter.remove_prefix(close + 1);
    }
    const std::string_view name = filter.substr(0, filter.find_first_of("=[@"));
    if (!name.empty()) {
      if (name == "fps" && clip_input != kNone) {
        out[clip_input] = "Parsed_fps_" + std::to_string(index);
        clip_input = kNone;
      }
      ++index;
    }
    if (end < graph.size() && graph[end] == ';') clip_input = kNone;
    pos = end + 1;
  }
  return out;
}

std::optional<std::string> check_media(RenderState& state, const InputPlan& plan, const EncoderReport& report,
                                       bool encoded) {
  const RenderOptions& o = *plan.options;
  for (unsigned k = 0; k < plan.inputs.size(); ++k) {
    const PlannedInput& input = plan.inputs[k];
    const InputReport* in = report.input(k);
    if (in == nullptr) continue;
    std::optional<std::string> fault;
    if (input.kind == PlannedInput::Kind::Clip && input.cell < o.cells.size()) {
      fault = check_clip(state, o, input, encoded, k, o.cells[input.cell], *in, report);
    } else if (input.kind == PlannedInput::Kind::Soundtrack) {
      fault = check_soundtrack(state, o, encoded, input, k, *in, report);
    }
    if (fault || state.cancel_requested.load()) return fault;
  }
  return std::nullopt;
}

}  // namespace srl
