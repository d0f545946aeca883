// Whether each clip and the soundtrack were read whole. The encode's report casts doubt on an input (errors
// from its own decoders or demuxer, its picture or sound ending early); only such an input is decoded again,
// alone, its picture and sound in one run, to tell where its damage lies and how far it reaches. A file the
// encode couldn't open is named with what became of it.
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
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

// A clip may end short of what the scan read by the scan's rounding of the length to the hundredth, and by
// its last picture's length, which containers count differently (a picture is taken to last a frame).
// Measured over whole MP4, MOV, Matroska, WebM, MPEG-TS and AVI clips at 1, 15, 23.976, 25, 29.97 and 60 fps:
// picture and sound reach the promise, 0 ms short at most.
constexpr double kScanRounding = 0.01;
// A soundtrack may fall short of its header's length by what its decoder drops: an MP3's encoder delay and
// padding, the header's rounding. Measured over whole WAV, FLAC, MP3, AAC, M4A, Ogg, Opus and AC-3 files at
// 8 to 48 kHz: 0 to 1764 samples short (MP3 at 44.1 kHz). Two MP3 frames.
constexpr double kSoundSlackSamples = 2304;
// Errors over packets that last longer than this in all are damage; less is a burst the decoder mends, as
// the pictures before the first key frame of a clip cut from an open-GOP recording, or a few spoilt bytes.
// An error on a key frame counts up to the next key frame: the pictures between are built on it.
constexpr double kBurstSeconds = 0.25;
// A packet's time and its picture's time, each printed to the microsecond, may differ by their rounding.
constexpr double kFrameTimeRounding = 0.000002;
// A sound whose packets' times jump by more than this has lost or gained sound there: the sound after it
// plays early or late by that much. A frame at 25 fps, where a shift begins to show against the picture;
// whole files jump by 1.5 ms at most, garbage amid an Ogg, Opus or FLAC file by 1.9 to 3.0 s.
constexpr double kSoundJumpSeconds = 0.04;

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

// A file the encoder couldn't read as it was when it was added, told by what is at its name now.
std::optional<std::string> gone_text(const char* what, const std::string& file) {
  const fs::path path(file);
  auto kind = file_status(path);
  if (!kind) {
    return std::string("Couldn't find the ") + what + " \"" + file_name_of(path) + "\" in the folder \"" +
           lossy_text(folder_above(path)) + "\": it was moved or deleted after it was added.";
  }
  if (*kind == FileKind::Folder) return file_text(what, file) + "it's a folder now, not a file.";
  if (*kind == FileKind::File) {
    if (auto stamp = file_stamp(file); stamp && stamp->size == 0)
      return file_text(what, file) + "it's empty now. It was changed after it was added.";
  }
  return std::nullopt;
}

std::string unreadable_text(const char* what, const std::string& file, const char* kind) {
  return file_text(what, file) + "it can't be read as " + kind +
         " any more. It may have been changed, replaced or cut after it was added.";
}

// The check itself couldn't be made: no verdict, and never "done".
std::string unchecked_text(const char* what, const std::string& file, const std::string& why) {
  const fs::path path(file);
  return std::string("Couldn't check the ") + what + " \"" + file_name_of(path) + "\" in the folder \"" +
         lossy_text(folder_above(path)) + "\", so the video wasn't saved: " + why;
}

// What one decode of a clip or soundtrack alone saw, over the streams the render reads: where its damage
// begins and how far its picture and sound reached, on the file's own clock (seconds).
struct Seen {
  double origin = 0.0;  // the file's start
  std::optional<double> began, reached;
  std::optional<double> damaged_from;
  // Where the picture and sound end by the file's own account; nothing where it gives no length of theirs.
  std::optional<double> own_end;
  bool has_picture = false;      // the file has a video stream
  std::optional<double> length;  // its header's length now
};

// Errors that spoil more than a burst, and where the first of them lies. A key frame's error counts up to
// the next key frame; one after which no picture came counts up to the next picture that did (a key frame
// spoilt beyond recognition is no longer marked as one). `origin`: the file's start, from which decoded
// pictures are timed; what lies before it (pictures an edit list cuts away, as at the start of a clip cut from
// an open-GOP recording by stream copy) is never shown, and only spoilt time from there on counts.
std::optional<double> damage_of(const StreamTimes& t, double origin) {
  double covered = 0.0;
  std::optional<double> first;
  for (const auto& [at, length] : t.error_packets) {
    double span = std::max(length, 0.001);
    const double end = t.last_packet_end.value_or(at + length);
    if (t.key_packets.contains(at)) {
      auto next = t.key_packets.upper_bound(at);
      span = std::max(span, (next != t.key_packets.end() ? *next : end) - at);
    }
    if (!t.frames.empty()) {
      // A picture of its own time counts as shown, however it was mended.
      auto next = t.frames.lower_bound(at - origin - kFrameTimeRounding);
      span = std::max(span, (next != t.frames.end() ? *next + origin : end) - at);
    }
    const double shown = at + span - std::max(at, origin);
    if (shown <= 0) continue;
    covered += shown;
    if (!first) first = std::max(at, origin);
  }
  if (covered > kBurstSeconds) return first;
  return std::nullopt;
}

// A sound that lost or gained time: a jump in its packets' times, packets that decoded to less sound than
// they span, or (after errors) bytes of the file that no packet's time accounts for.
std::optional<double> sound_damage(const StreamTimes& t, const StreamTimes& all, double decoded) {
  std::optional<double> from;
  auto note = [&](double at) { from = std::min(from.value_or(at), at); };
  for (const auto& [at, by] : t.jumps) {
    if (std::abs(by) > kSoundJumpSeconds) note(at);
  }
  if (auto errors = damage_of(t, 0.0)) note(*errors);
  if (t.error_packets.empty()) return from;
  if (t.first_packet && t.last_packet_end && decoded > 0 &&
      *t.last_packet_end - *t.first_packet - decoded > kBurstSeconds)
    note(t.error_packets.begin()->first);
  // Skipped bytes: where the decoder resynchronised past garbage, the file's bytes run on while the times
  // don't.
  const auto& pos = all.sound_positions;
  if (pos.size() > 2 && pos.back().first > pos.front().first && pos.back().second > pos.front().second) {
    const double rate =
        static_cast<double>(pos.back().second - pos.front().second) / (pos.back().first - pos.front().first);
    for (std::size_t k = 1; k < pos.size(); ++k) {
      const double bytes = static_cast<double>(pos[k].second - pos[k - 1].second);
      const double seconds = pos[k].first - pos[k - 1].first;
      if (bytes > 0 && (bytes - rate * seconds) / rate > kBurstSeconds) note(pos[k - 1].first);
    }
  }
  return from;
}

// Decodes the file's picture (when `picture`) and sound alone, once, as the render's process. Nothing and
// `why` set when the check couldn't be made; nothing with `why` empty when it was cancelled.
std::optional<Seen> decode_alone(RenderState& state, const InputPlan& plan, const char* what,
                                 const std::string& file, MediaKind kind, bool picture, bool sound,
                                 double frame_seconds, std::string& why) {
  announce_check(plan, std::string("the ") + what + " \"" + file_name_of(fs::path(file)) + "\"");
  auto encoder = find_encoder();
  if (!encoder) {
    why = encoder.error();
    return std::nullopt;
  }
  std::vector<std::string> args = {"-hide_banner", "-nostats", "-threads", "1", "-debug_ts", "-dump",
                                   // At trace level the file's own lengths of its streams are told.
                                   "-loglevel", "level+trace", "-protocol_whitelist", "file",
                                   "-format_whitelist", media_demuxers(kind), "-i", file};
  if (picture) args.insert(args.end(), {"-map", "0:v:0?"});
  if (sound) args.insert(args.end(), {"-map", "0:a:0?", "-af", "ashowinfo"});
  args.insert(args.end(), {"-fps_mode", "passthrough", "-f", "null", "-"});
  EncoderReport report(kCheckErrorChars);
  const bool ended_well = run_check(state, std::move(args), report);
  if (state.cancel_requested.load()) return std::nullopt;
  const InputReport* in = report.input(0);
  // A run that ended, with success or not, told what it read; one that was killed or crashed didn't.
  if (in == nullptr || !(report.told_counts() || (report.closed_input() && !report.streams().empty()))) {
    if (auto gone = gone_text(what, file)) {
      why = *gone;
    } else if (in == nullptr && report.had_errors()) {
      why = unreadable_text(what, file, picture ? "a video" : "sound");
    } else {
      why = unchecked_text(what, file,
                           ended_well ? "the encoder didn't tell what it read of it."
                                      : "the encoder stopped before it had read it through.");
    }
    why = with_lines(why, report.errors().text());
    return std::nullopt;
  }
  Seen seen;
  seen.origin = in->start.value_or(0.0);
  seen.has_picture = in->has_picture;
  auto reach = [&](double from, double to) {
    seen.began = std::min(seen.began.value_or(from), from);
    seen.reached = std::max(seen.reached.value_or(to), to);
  };
  auto damaged = [&](double at) { seen.damaged_from = std::min(seen.damaged_from.value_or(at), at); };
  // The file's own end of a stream: its header's start and length; a Matroska track's length tag (an end
  // time on the file's clock, as its writers set it). A length worked out from the packets' times promises
  // nothing.
  auto own_end = [&](unsigned s) -> std::optional<double> {
    if (report.duration_estimate() != "pts") {
      auto length = report.stream_durations().find(s);
      if (length != report.stream_durations().end() && length->second) {
        auto start = report.stream_starts().find(s);
        return (start != report.stream_starts().end() ? start->second : seen.origin) + *length->second;
      }
    }
    if (auto tag = in->tagged_durations.find(s); tag != in->tagged_durations.end()) return tag->second;
    return std::nullopt;
  };
  auto promise = [&](unsigned s) {
    if (auto end = own_end(s)) seen.own_end = std::max(seen.own_end.value_or(*end), *end);
  };
  // Only the streams it decoded tell of their packets.
  for (const auto& [s, t] : report.streams()) {
    if (!t.sound) {
      // Decoded pictures are timed from the file's start; none decoded reached nothing.
      if (t.first_packet)
        reach(*t.first_packet, t.last_frame ? seen.origin + *t.last_frame + frame_seconds : *t.first_packet);
      if (auto d = damage_of(t, seen.origin)) damaged(*d);
    } else {
      if (t.first_packet && t.last_packet_end) reach(*t.first_packet, *t.last_packet_end);
      double decoded = 0.0;
      if (auto r = in->sample_rates.find(s); r != in->sample_rates.end() && r->second > 0)
        decoded = static_cast<double>(in->audio_samples) / r->second;
      if (auto d = sound_damage(t, report.stream_times(), report.told_counts() ? decoded : 0.0)) damaged(*d);
    }
    promise(s);
  }
  seen.length = in->duration;
  return seen;
}

// Whether its own decoders or its demuxer printed an error.
bool errors_of_its_own(const InputReport& in) { return in.complaints + in.opening_complaints > 0; }

bool changed(const PlannedInput& input, const std::string& file) {
  return input.stamp && file_stamp(file) != input.stamp;
}

// An input the failed encode couldn't open, or that no longer holds what the render reads of it.
std::optional<std::string> not_as_added(RenderState& state, const char* what, const std::string& file,
                                        const InputReport* in, bool needs_picture, bool needs_sound,
                                        const EncoderReport& report) {
  if (auto gone = gone_text(what, file)) return gone;
  EncoderReport opened(kCheckErrorChars);
  if (in == nullptr) {
    // The encode may have stopped before it opened its inputs: the file is opened on its own to tell.
    (void)run_check(
        state,
        {"-hide_banner", "-loglevel", kReportLevel, "-protocol_whitelist", "file", "-format_whitelist",
         media_demuxers(needs_picture ? MediaKind::Clip : MediaKind::Sound), "-i", file},
        opened);
    if (state.cancel_requested.load() || !opened.closed_input()) return std::nullopt;
    in = opened.input(0);
    if (in == nullptr)
      return with_lines(unreadable_text(what, file, needs_picture ? "a video" : "sound"),
                        report.errors().text());
  }
  if (needs_picture && !in->has_picture)
    return file_text(what, file) +
           "it holds no picture any more. It was changed or replaced after it was added.";
  if (needs_sound && in->sample_rates.empty())
    return file_text(what, file) +
           "it holds no sound any more. It was changed or replaced after it was added.";
  return std::nullopt;
}

std::optional<std::string> check_clip(RenderState& state, const InputPlan& plan, const PlannedInput& input,
                                      bool encoded, unsigned k, const SequenceInfo& cell,
                                      const InputReport* reported, const EncoderReport& report) {
  if (cell.files.empty()) return std::nullopt;
  const RenderOptions& o = *plan.options;
  const std::string& file = cell.files.front();
  if (reported == nullptr) {
    return encoded ? std::nullopt : not_as_added(state, "clip", file, reported, true, cell.hasAudio, report);
  }
  const InputReport& in = *reported;
  if (!encoded && (!in.has_picture || (cell.hasAudio && in.sample_rates.empty())))
    return not_as_added(state, "clip", file, reported, true, cell.hasAudio, report);
  const double own_rate = cell.fpsDen == 0 ? 0.0 : static_cast<double>(cell.fpsNum) / cell.fpsDen;
  const double project_rate = static_cast<double>(o.fpsNum) / o.fpsDen;
  // A clip kept frame for frame at its own rate runs through the rate filter one picture a frame.
  const bool kept = !o.retime && own_rate > 0 && std::abs(own_rate - project_rate) > 0.01;
  const double out_rate = kept ? own_rate : project_rate;
  // How far the encode took its picture and sound, in the clip's seconds.
  double reached = 0.0;
  if (auto out = report.filter_frames_out().find(input.rate_filter);
      out != report.filter_frames_out().end()) {
    reached = static_cast<double>(out->second) / out_rate;
  } else if (own_rate > 0) {
    reached = static_cast<double>(in.video_frames) / own_rate;
  }
  if (in.audio_stream) {
    if (auto rate = in.sample_rates.find(*in.audio_stream); rate != in.sample_rates.end() && rate->second > 0)
      reached = std::max(reached, static_cast<double>(in.audio_samples) / rate->second);
  }
  const double frame_seconds = own_rate > 0 ? 1.0 / own_rate : 1.0 / project_rate;
  const double allowance = frame_seconds + kScanRounding;
  // One picture held over a long sound reads as no rate: its length is its sound's.
  const bool judged_by_length = cell.duration > 0 && (own_rate > 0 || in.audio_stream);
  const bool suspect = report.decode_failures().contains(k) || errors_of_its_own(in) ||
                       (encoded && judged_by_length && reached + allowance < cell.duration);
  if (!suspect) return std::nullopt;
  if (changed(input, file)) return changed_text("clip", file);

  std::string why;
  auto seen = decode_alone(state, plan, "clip", file, MediaKind::Clip, true, cell.hasAudio || in.audio_stream,
                           frame_seconds, why);
  if (!seen) return why.empty() ? std::nullopt : std::optional<std::string>(why);
  if (seen->damaged_from) return damaged_text("clip", file, *seen->damaged_from - seen->origin);
  if (!judged_by_length || !seen->reached) return std::nullopt;
  // What the render takes from the clip, on its clock; while the file's length is still the one it was
  // added with, less what its picture and sound don't cover by the file's own account (chapters, subtitles,
  // a start offset counted into the length).
  double promised = seen->origin + cell.duration;
  const bool as_added = seen->length && std::abs(*seen->length - cell.duration) <= kScanRounding;
  if (as_added && seen->own_end) promised = std::min(promised, *seen->own_end);
  if (*seen->reached + allowance >= promised) return std::nullopt;
  const double began = seen->began.value_or(seen->origin);
  return cut_short_text("clip", file, *seen->reached - began, promised - began);
}

std::optional<std::string> check_soundtrack(RenderState& state, const InputPlan& plan, bool encoded,
                                            const PlannedInput& input, unsigned k,
                                            const InputReport* reported, const EncoderReport& report) {
  const RenderOptions& o = *plan.options;
  if (!o.audio) return std::nullopt;
  const std::string& file = *o.audio;
  if (reported == nullptr || !reported->audio_stream) {
    if (encoded && reported != nullptr) return std::nullopt;
    if (!encoded) return not_as_added(state, "soundtrack", file, reported, false, true, report);
    return std::nullopt;
  }
  const InputReport& in = *reported;
  // The length the file promised as the encode began: its header's, where the encoder read one or worked it
  // out from the size of uncompressed sound; none from the bit rate of compressed sound, nor from a header
  // that promises more than the file can hold.
  std::optional<double> promised;
  const bool uncompressed = std::any_of(in.codecs.begin(), in.codecs.end(),
                                        [](const std::string& c) { return c.starts_with("pcm_"); });
  if (in.duration && !input.no_promise && (!in.duration_guessed || uncompressed)) promised = in.duration;
  if (input.header_seconds) promised = std::max(promised.value_or(0.0), *input.header_seconds);
  const double video = static_cast<double>(total_frames(o)) * o.fpsDen / o.fpsNum;
  std::optional<double> wanted;
  if (promised) wanted = std::min(*promised, video);

  double reached = 0.0;
  double slack = 0.0;
  if (auto rate = in.sample_rates.find(*in.audio_stream); rate != in.sample_rates.end() && rate->second > 0) {
    reached = static_cast<double>(in.audio_samples) / rate->second;
    slack = kSoundSlackSamples / rate->second;
  }
  const bool suspect = report.decode_failures().contains(k) || errors_of_its_own(in) ||
                       (encoded && wanted && reached + slack < *wanted);
  if (!suspect) return std::nullopt;
  if (changed(input, file)) return changed_text("soundtrack", file);

  std::string why;
  auto sound = decode_alone(state, plan, "soundtrack", file, MediaKind::Sound, false, true, 0.0, why);
  if (!sound) return why.empty() ? std::nullopt : std::optional<std::string>(why);
  if (sound->damaged_from) return damaged_text("soundtrack", file, *sound->damaged_from - sound->origin);
  if (!wanted || !sound->reached) return std::nullopt;
  const double read = *sound->reached - sound->origin;
  if (read + slack >= *wanted) return std::nullopt;
  // A video's sound may end before its picture, by the file's own index.
  if (sound->has_picture && sound->own_end && *sound->reached + slack >= *sound->own_end) return std::nullopt;
  return cut_short_text("soundtrack", file, read, *promised);
}

}  // namespace

std::optional<FileStamp> file_stamp(const std::string& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{static_cast<std::uintmax_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::optional<double> wav_header_seconds(const std::string& file, bool* no_promise) {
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
      // A header written before the length was known leaves 0 or a placeholder near the largest size
      // (0xFFFFFFFF, 0x7FFFFFFF, 0x7FFFF000 as recorders writing to a pipe leave it): such a size past the
      // file's end promises nothing. A size of its own past the end is a file cut short.
      const auto here = static_cast<std::uintmax_t>(in.tellg());
      const auto stamp = file_stamp(file);
      constexpr std::uint32_t kPlaceholders = 0x7FFF0000U;
      if (byte_rate == 0 || size == 0 || !stamp || (size >= kPlaceholders && here + size > stamp->size)) {
        if (no_promise != nullptr) *no_promise = true;
        return std::nullopt;
      }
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
    // The encoder opens its inputs in order and stops at the first it can't: only that one is at fault.
    if (in == nullptr && (encoded || (k > 0 && report.input(k - 1) == nullptr))) continue;
    std::optional<std::string> fault;
    if (input.kind == PlannedInput::Kind::Clip && input.cell < o.cells.size()) {
      fault = check_clip(state, plan, input, encoded, k, o.cells[input.cell], in, report);
    } else if (input.kind == PlannedInput::Kind::Soundtrack) {
      fault = check_soundtrack(state, plan, encoded, input, k, in, report);
    }
    if (fault || state.cancel_requested.load()) return fault;
  }
  return std::nullopt;
}

}  // namespace srl
