// The encoder's report on its inputs, read from its error output.
#include "encoder_report.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "probe.hpp"

namespace srl {

namespace {

// The encoder's level numbers: panic 0, fatal 8, error 16, … trace 56; none for a line without one.
constexpr int kError = 16;
constexpr int kTrace = 56;
constexpr int kNoLevel = -100;
// So many of the error lines that name no part of the encoder are kept, to be matched with inputs.
constexpr std::size_t kPlainErrorsKept = 32;
// Matroska stores times in milliseconds, a sound packet's length in finer units: the two differ by up to
// this much without any sound being missing. Measured: no jump above 1.5 ms over whole Ogg Vorbis, Opus,
// FLAC, MP3, ADTS AAC, and the sound of MP4, MOV, Matroska, WebM, MPEG-TS and AVI files.
constexpr double kSoundClockUnit = 0.0015;
// So many jumps of a stream are kept; a sound that jumps more often is damaged all the same.
constexpr std::size_t kJumpsKept = 64;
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

// The seconds after "key" in a "-debug_ts" line ("pkt_pts_time:1.24"); nothing for NOPTS.
std::optional<double> debug_time(std::string_view text, std::string_view key) {
  const auto at = text.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + key.size());
  rest = rest.substr(0, rest.find(' '));
  return parse_float(rest);
}

// "HH:MM:SS.fraction" as seconds.
std::optional<double> clock_seconds(std::string_view text) {
  const auto first = text.find(':');
  const auto second = first == std::string_view::npos ? first : text.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto h = parse_float(text.substr(0, first));
  auto m = parse_float(text.substr(first + 1, second - first - 1));
  auto sec = parse_float(text.substr(second + 1));
  if (!h || !m || !sec) return std::nullopt;
  return *h * 3600 + *m * 60 + *sec;
}

// The name of a codec or demuxer after `marker` in the text, up to the first space or comma.
std::string word_after(std::string_view text, std::string_view marker) {
  const auto at = text.find(marker);
  if (at == std::string_view::npos) return {};
  std::string_view rest = text.substr(at + marker.size());
  return std::string(rest.substr(0, rest.find_first_of(" ,")));
}

// The text as the encoder's log prints it: control characters other than tab, line breaks and form feeds
// become "?".
std::string as_printed(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x08 || (b > 0x0D && b < 0x20)) c = '?';
  }
  return out;
}

// Where the first line break of the text is, and how long it is ("\r\n" ends one line, as the feed reads it).
std::pair<std::size_t, std::size_t> first_break(std::string_view text) {
  const std::size_t at = text.find_first_of("\r\n");
  if (at == std::string_view::npos) return {at, 0};
  return {at, text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1};
}

// Whether a part of the encoder named `source` reads or decodes for an input of that format and codecs.
bool reads_for(const std::string& source, const InputReport& in) {
  if (!in.format.empty() && source == in.format) return true;
  // A list's entries are read by picture readers of their own, opened as it goes.
  if (in.format == "concat") {
    for (std::string_view reader : {"image2", "png_pipe", "apng", "jpeg_pipe", "tiff_pipe"}) {
      if (source == reader) return true;
    }
  }
  return std::any_of(in.codecs.begin(), in.codecs.end(),
                     [&](const std::string& codec) { return !codec.empty() && source == codec; });
}

}  // namespace

void EncoderReport::know_names(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    std::string printed = as_printed(name);
    if (printed.find_first_of("\r\n") != std::string::npos) names_.push_back(std::move(printed));
  }
}

bool EncoderReport::in_name(std::string_view line, bool ended) {
  if (name_left_.empty()) return false;
  const auto [at, length] = first_break(name_left_);
  // Kept with the error it belongs to, as "-loglevel error" prints it.
  auto keep = [&] {
    if (level_ <= kError) errors_.append(std::string(line) + (ended ? "\n" : ""));
    return true;
  };
  if (at != std::string::npos) {
    if (ended && line == std::string_view(name_left_).substr(0, at)) {
      name_left_.erase(0, at + length);
      return keep();
    }
  } else if (line.starts_with(name_left_)) {
    // The name's last line: what follows it ("':") belongs to the line that quoted it.
    name_left_.clear();
    return keep();
  }
  name_left_.clear();
  return false;
}

void EncoderReport::name_starts(std::string_view line, std::string_view text) {
  for (const std::string& name : names_) {
    const auto [at, length] = first_break(name);
    const std::string_view first = std::string_view(name).substr(0, at);
    if (first.empty() || !line.ends_with(first)) continue;
    // Quoted, in parentheses, or opening a message of its own ("PATH: reason").
    const std::size_t pos = line.size() - first.size();
    if (pos == 0 || line[pos - 1] == '\'' || line[pos - 1] == '(' || text.size() == first.size()) {
      name_left_ = name.substr(at + length);
      return;
    }
  }
}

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
  if (last_packet_ && !packet_pictured_) times_.packets_without_picture.insert(last_packet_->first);
  packet_pictured_ = true;
  next_packet_lines_.clear();
  charge_errors();
}

std::optional<unsigned> EncoderReport::owner_of(const std::string& pointer) const {
  if (auto it = pointer_owner_.find(pointer); it != pointer_owner_.end()) return it->second;
  return std::nullopt;
}

void EncoderReport::charge_errors() {
  // A context printing while its input was opened belongs to that input: its demuxer, or the context its
  // streams were probed with, which later parses their packets (printed as "NULL" once its decoder closed).
  for (const auto& [source, pointer, k] : opening_parts_) {
    auto it = inputs_.find(k);
    if (it == inputs_.end() || pointer_owner_.count(pointer) != 0) continue;
    if (source == "NULL" || reads_for(source, it->second)) pointer_owner_[pointer] = k;
  }
  for (auto& [k, in] : inputs_) in.complaints = in.opening_complaints = 0;
  for (const PartError& e : part_errors_) {
    if (!e.reading) {
      // Printed before the header of the input it was opening.
      if (auto it = inputs_.find(e.opening_input); it != inputs_.end()) ++it->second.opening_complaints;
      continue;
    }
    std::optional<unsigned> owner = owner_of(e.pointer);
    if (!owner) {
      std::vector<unsigned> readers;
      for (const auto& [k, in] : inputs_) {
        if (reads_for(e.source, in)) readers.push_back(k);
      }
      std::vector<unsigned> lists;
      for (unsigned k : readers) {
        if (inputs_[k].format == "concat") lists.push_back(k);
      }
      if (!e.last_file && times_.packets > 0 && !lists.empty()) {
        // Printed with "-debug_ts" before the first packet was read, when no decoder had a packet yet: a
        // list's reader, in a thread of its own, taking a first look at the next file it opens (which
        // decodes it in part, into a motion photo's appended video). Decoding that file tells.
        for (unsigned k : lists) ++inputs_[k].opening_complaints;
        continue;
      }
      if (readers.size() == 1) {
        owner = readers.front();
      } else if (e.last_file && std::find(readers.begin(), readers.end(), *e.last_file) != readers.end()) {
        // Decoded as that input's packet was read: with "-debug_ts", the latest packet's input.
        owner = e.last_file;
      } else {
        // Several inputs of that codec, and nothing in the report tells which one printed it (a decoder's
        // threads print from contexts of their own): each of them stays in doubt.
        for (unsigned k : readers) ++inputs_[k].complaints;
        continue;
      }
    }
    if (auto it = inputs_.find(*owner); it != inputs_.end()) ++it->second.complaints;
  }
}

const StreamTimes* EncoderReport::stream_times(unsigned index) const {
  auto it = streams_.find(index);
  return it == streams_.end() ? nullptr : &it->second;
}

void EncoderReport::take_packet(unsigned index, double at, double length, bool sound) {
  StreamTimes& t = streams_[index];
  t.sound = sound;
  t.first_packet = std::min(t.first_packet.value_or(at), at);
  t.last_packet_end = std::max(t.last_packet_end.value_or(at + length), at + length);
  if (dump_stream_ && *dump_stream_ == index && dump_key_) t.key_packets.insert(at);
  stream_last_packet_[index] = {at, length};
  last_packet_stream_ = index;
  if (!sound) return;
  // Sound packets follow on from each other; a container's clock rounds their times to its own unit, a
  // millisecond in Matroska, so only a miss of more than that is a jump.
  if (auto next = next_sound_time_.find(index); next != next_sound_time_.end()) {
    const double by = at - next->second;
    if (std::abs(by) > kSoundClockUnit && t.jumps.size() < kJumpsKept) t.jumps.emplace_back(next->second, by);
  }
  if (length > 0) {
    next_sound_time_[index] = at + length;
  } else {
    next_sound_time_.erase(index);
  }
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
  if (!piece && in_name(line, ended)) return;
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
    std::optional<std::size_t> part_error;
    if (tagged && !about_metadata(text)) {
      had_errors_ = true;
      if (!part.empty()) {
        std::string source(part.substr(0, part.find(" @ ")));
        const auto at = part.find(" @ ");
        part_errors_.push_back({source, at == std::string_view::npos ? "" : std::string(part.substr(at + 3)),
                                reading_, headers_, last_file_});
        part_error = part_errors_.size() - 1;
        if (reading_) reading_error_sources_.insert(source);
        error_sources_.insert(std::move(source));
      } else if (plain_errors_.size() < kPlainErrorsKept) {
        plain_errors_.emplace_back(text);
      }
      if (text.starts_with("Error while decoding stream #")) {
        if (auto id = stream_id(text, "#")) {
          decode_failures_.insert(id->first);
          // The decoder's own complaint just before it, printed on the same thread: its context is that
          // input's.
          if (last_part_error_) {
            const PartError& e = part_errors_[*last_part_error_];
            auto it = inputs_.find(id->first);
            if (it != inputs_.end() && reads_for(e.source, it->second) && !e.pointer.empty())
              pointer_owner_.emplace(e.pointer, id->first);
          }
        }
      }
      if (part.starts_with("graph_") && text.starts_with("Changing audio frame properties")) {
        if (auto at = part.find("_in_"); at != std::string_view::npos) {
          if (auto input = leading_number<unsigned>(part.substr(at + 4))) sound_refused_.insert(*input);
        }
      }
      // A decode run writes to the null muxer, whose complaints are about its output, not the input.
      const std::string kept_line =
          (part.empty() ? std::string(text) : "[" + std::string(part) + "] " + std::string(text)) + "\n";
      if (one_by_one_ && reading_ && (!last_packet_ || packet_pictured_) && !part.starts_with("null @")) {
        // Its packet's picture is out: the reader's first look at the next file, which decodes it only in
        // part (into a PNG's trailing bytes). What decoding that file says counts.
        if (next_packet_lines_.size() < kLongestLine) next_packet_lines_ += kept_line;
      } else if (last_packet_ && !part.starts_with("null @")) {
        times_.error_packets[last_packet_->first] = last_packet_->second;
        std::string& lines = times_.error_lines[last_packet_->first];
        if (lines.size() < kLongestLine) lines += kept_line;
        // Charged to the stream the decoder names, else to the one whose packet was read last.
        std::optional<unsigned> stream = last_packet_stream_;
        if (text.starts_with("Error while decoding stream #")) {
          if (auto id = stream_id(text, "#"); id && id->first == 0) stream = id->second;
        }
        if (stream) {
          if (auto at = stream_last_packet_.find(*stream); at != stream_last_packet_.end())
            streams_[*stream].error_packets[at->second.first] = at->second.second;
        }
      }
    }
    if (tagged) last_part_error_ = part_error;
  } else if (tagged) {
    last_part_error_.reset();
  }
  // What printed while the inputs were opened, to learn which contexts are whose.
  if (tagged && !part.empty() && !reading_ && !piece) {
    const auto at = part.find(" @ ");
    if (at != std::string_view::npos)
      opening_parts_.emplace_back(std::string(part.substr(0, at)), std::string(part.substr(at + 3)),
                                  headers_);
  }
  if (!piece && ended) name_starts(line, text);

  if (piece) return;
  // A packet as "-dump" tells of it, before the demuxer's line about it: "stream #1:", "  keyframe=1", ….
  if (tagged && part.empty() && text.starts_with("stream #") && text.ends_with(":")) {
    dump_stream_ = leading_number<unsigned>(text.substr(8));
    dump_key_ = false;
    return;
  }
  if (dump_stream_ && text == "  keyframe=1") {
    dump_key_ = true;
    return;
  }
  // A decode run's packets and frames, with "-debug_ts".
  if (text.starts_with("demuxer -> ist_index:")) {
    const auto index = leading_number<unsigned>(text.substr(21));
    if (index) {
      last_file_.reset();
      unsigned first = 0;
      for (const auto& [k, count] : stream_counts_) {
        if (*index < first + count) {
          last_file_ = k;
          break;
        }
        first += count;
      }
    }
    auto at = debug_time(text, " pkt_pts_time:");
    if (!at) at = debug_time(text, " pkt_dts_time:");
    if (last_packet_ && !packet_pictured_) times_.packets_without_picture.insert(last_packet_->first);
    packet_pictured_ = false;
    ++times_.packets;
    if (at) {
      const double length = debug_time(text, " duration_time:").value_or(0.0);
      last_packet_ = std::pair{*at, length};
      times_.last_packet_end = std::max(times_.last_packet_end.value_or(*at + length), *at + length);
      if (index) take_packet(*index, *at, length, text.find(" type:audio ") != std::string_view::npos);
    } else {
      last_packet_.reset();
    }
    next_packet_lines_.clear();
    dump_stream_.reset();
    return;
  }
  if (text.starts_with("decoder -> ist_index:")) {
    packet_pictured_ = true;
    auto at = debug_time(text, " frame_pts_time:");
    if (!at) at = debug_time(text, " best_effort_ts_time:");
    if (at) {
      times_.last_frame = std::max(times_.last_frame.value_or(*at), *at);
      if (auto index = leading_number<unsigned>(text.substr(21))) {
        StreamTimes& t = streams_[*index];
        t.last_frame = std::max(t.last_frame.value_or(*at), *at);
        t.frames.insert(*at);
      }
    }
    return;
  }
  if (tagged && part.empty() && text.starts_with("Output #")) output_begun_ = true;
  // A graph's sound source as the graph is set up: "[graph_0_in_2_1 @ 0x…] tb:1/44100 samplefmt:fltp …",
  // input 2, stream 1.
  if (part.starts_with("graph_") && text.starts_with("tb:")) {
    const auto in_at = part.find("_in_");
    const auto format_at = text.find(" samplefmt:");
    if (in_at != std::string_view::npos && format_at != std::string_view::npos) {
      if (auto input = leading_number<unsigned>(part.substr(in_at + 4))) {
        auto& formats = sound_formats_[*input];
        if (formats.emplace(text.substr(format_at + 1)).second && formats.size() > 1 && output_begun_)
          sound_changed_midway_.insert(*input);
      }
    }
    return;
  }
  // A decoded sound frame and where its packet lay in the file, from "ashowinfo".
  if (part.starts_with("Parsed_ashowinfo_")) {
    auto at = debug_time(text, " pts_time:");
    auto pos_at = text.find(" pos:");
    if (at && pos_at != std::string_view::npos) {
      std::string_view pos = text.substr(pos_at + 5);
      std::int64_t value = 0;
      auto [end, ec] = std::from_chars(pos.data(), pos.data() + pos.size(), value);
      if (ec == std::errc() && end != pos.data() && value >= 0)
        times_.sound_positions.emplace_back(*at, value);
    }
    return;
  }
  // An input closed: "[AVIOContext @ 0x…] Statistics: 100885 bytes read, 2 seeks".
  if (part.starts_with("AVIOContext @") && text.starts_with("Statistics: ") &&
      text.find(" bytes read") != std::string_view::npos) {
    closed_input_ = true;
    return;
  }
  // How the encoder worked out the length: "format: start_time: 0 duration: 9 (estimate from stream) …".
  if (level == kTrace && text.starts_with("format: start_time: ") && duration_estimate_.empty()) {
    if (const auto at = text.find("(estimate from "); at != std::string_view::npos) {
      std::string_view rest = text.substr(at + 15);
      duration_estimate_ = std::string(rest.substr(0, rest.find(')')));
    }
    return;
  }
  // A filter's count as it closes: "100 frames in, 100 frames out; …".
  if (!part.empty() && text.find(" frames in, ") != std::string_view::npos) {
    if (auto out = number_before<std::uint64_t>(text, " frames out"))
      filter_frames_out_[std::string(part.substr(0, part.find(" @ ")))] = *out;
    return;
  }
  // The inputs as the encoder opened them.
  if (text.starts_with("Input #")) {
    current_input_ = leading_number<unsigned>(text.substr(7));
    if (current_input_) {
      headers_ = *current_input_ + 1;
      InputReport& in = inputs_[*current_input_];
      in.duration_guessed = guessed_pending_;
      guessed_pending_ = false;
      const auto from = text.find(", from '");
      const auto comma = text.find(", ");
      if (from != std::string_view::npos && comma < from)
        in.format = std::string(text.substr(comma + 2, from - comma - 2));
    }
    return;
  }
  if (text.starts_with("Output #") || text.starts_with("Stream mapping:")) {
    current_input_.reset();
    metadata_stream_.reset();
    if (text.starts_with("Stream mapping:")) reading_ = true;
    return;
  }
  if (text.find("Estimating duration from bitrate") != std::string_view::npos) {
    guessed_pending_ = true;
    return;
  }
  if (current_input_ && text.starts_with("  Duration: ")) {
    InputReport& in = inputs_[*current_input_];
    if (!in.duration) in.duration = parse_duration(text);
    if (const auto at = text.find(", start: "); at != std::string_view::npos && !in.start) {
      std::string_view rest = text.substr(at + 9);
      in.start = parse_float(rest.substr(0, rest.find(',')));
    }
    return;
  }
  // A stream's own length among its metadata: "      DURATION        : 00:00:04.023000000".
  if (current_input_ && metadata_stream_ && text.starts_with("      DURATION ")) {
    if (const auto colon = text.find(": "); colon != std::string_view::npos) {
      if (auto seconds = clock_seconds(text.substr(colon + 2)))
        inputs_[*current_input_].tagged_durations[*metadata_stream_] = *seconds;
    }
    return;
  }
  // A stream's line: two spaces deep, or four within a program.
  if (current_input_ && (text.starts_with("  Stream #") || text.starts_with("    Stream #"))) {
    auto id = stream_id(text, "Stream #");
    metadata_stream_.reset();
    if (id && id->first == *current_input_) {
      metadata_stream_ = id->second;
      unsigned& count = stream_counts_[id->first];
      count = std::max(count, id->second + 1);
    }
  }
  if (current_input_ && text.find(": Video: ") != std::string_view::npos) {
    auto id = stream_id(text, "Stream #");
    if (id && id->first == *current_input_) {
      InputReport& in = inputs_[id->first];
      in.has_picture = true;
      in.codecs.push_back(word_after(text, ": Video: "));
    }
    return;
  }
  if (current_input_ && text.find(": Audio: ") != std::string_view::npos) {
    auto id = stream_id(text, "Stream #");
    auto hz = number_before<double>(text, " Hz");
    if (id && id->first == *current_input_)
      inputs_[id->first].codecs.push_back(word_after(text, ": Audio: "));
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
    if (auto start = leading_number<double>(text.substr(text.find(": start_time: ") + 14)))
      stream_starts_[*s] = *start;
  }
}

}  // namespace srl
