#include "probe.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "encoder.hpp"
#include "process.hpp"
#include "shots.hpp"

namespace srl {

namespace {

constexpr const char* kUnreadable = "Couldn't read that video. Is it a normal MP4 or MOV file?";

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Lines between "\n", a "\r" before the "\n" dropped.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    std::string_view line = text.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    pos = nl + 1;
  }
  return lines;
}

std::vector<std::string_view> split_text(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  std::size_t pos = 0;
  for (;;) {
    std::size_t at = text.find(separator, pos);
    if (at == std::string_view::npos) {
      pieces.push_back(text.substr(pos));
      return pieces;
    }
    pieces.push_back(text.substr(pos, at - pos));
    pos = at + separator.size();
  }
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// An unsigned 32-bit decimal: an optional "+", then one or more ASCII digits.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!is_ascii_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The first token WxH with both sides at least 16; codec tags like 0x31637661 never qualify.
std::optional<Size> stream_size(std::string_view line) {
  std::size_t pos = 0;
  while (pos <= line.size()) {
    std::size_t end = line.find_first_of(" ,()[]", pos);
    if (end == std::string_view::npos) end = line.size();
    std::string_view token = line.substr(pos, end - pos);
    std::size_t x = token.find('x');
    if (x != std::string_view::npos) {
      auto w = parse_u32(token.substr(0, x));
      auto h = parse_u32(token.substr(x + 1));
      if (w && h && *w >= 16 && *h >= 16) return Size{*w, *h};
    }
    pos = end + 1;
  }
  return std::nullopt;
}

// The pixel shape the stream line gives after "SAR" ("[SAR 64:45 DAR 16:9]"); square when none is given.
std::pair<std::uint32_t, std::uint32_t> sample_aspect(std::string_view line) {
  bool after_sar = false;
  std::size_t pos = 0;
  while (pos <= line.size()) {
    std::size_t end = line.find_first_of(" ,()[]", pos);
    if (end == std::string_view::npos) end = line.size();
    std::string_view token = line.substr(pos, end - pos);
    pos = end + 1;
    if (token.empty()) continue;
    if (after_sar) {
      const std::size_t colon = token.find(':');
      if (colon == std::string_view::npos) break;
      auto num = parse_u32(token.substr(0, colon));
      auto den = parse_u32(token.substr(colon + 1));
      if (num && den && *num > 0 && *den > 0) return {*num, *den};
      break;
    }
    after_sar = token == "SAR";
  }
  return {1, 1};
}

std::uint32_t clamp_u32(double v) {
  if (!(v >= 0)) return 0;
  if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

struct Rate {
  std::uint32_t num = 25;
  std::uint32_t den = 1;
};

Rate rate_fraction(double r) {
  static constexpr std::uint32_t kNtsc[] = {24000, 30000, 60000, 120000};
  for (std::uint32_t num : kNtsc) {
    if (std::fabs(r - static_cast<double>(num) / 1001.0) < 0.01) return Rate{num, 1001};
  }
  double n = std::round(r);
  if (std::fabs(r - n) < 0.01) return Rate{clamp_u32(n), 1};
  return Rate{clamp_u32(std::round(r * 1000.0)), 1000};
}

std::uint64_t frame_count(double frames) {
  double r = std::round(frames);
  if (!(r >= 1.0)) return 1;
  if (r >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

// A path's last component and the folder above it, trailing separators and "." set aside.
struct PathParts {
  std::string parent;
  std::string name;
};

PathParts path_parts(const fs::path& path) {
  std::string s = path.native();
  for (;;) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    if (s.size() >= 2 && s.compare(s.size() - 2, 2, "/.") == 0) {
      s.resize(s.size() - 1);
      continue;
    }
    break;
  }
  std::size_t slash = s.rfind('/');
  if (slash == std::string::npos) return {"", s == "." ? "" : s};
  std::string name = s.substr(slash + 1);
  std::size_t keep = slash;
  while (keep > 0 && s[keep - 1] == '/') --keep;
  std::string parent = keep == 0 ? "/" : s.substr(0, keep);
  if (name.empty()) parent.clear();  // the root alone has no parent
  return {parent, name};
}

// Stem and extension of a file name: split at the last ".", except for names like ".x" and "..".
std::pair<std::string, std::string> stem_and_extension(const std::string& name) {
  if (name == "..") return {"", ""};
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, ""};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the character starting at `i` of valid UTF-8 text; its length in *len.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t* len) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80 || i + 1 >= s.size()) {
    *len = 1;
    return c;
  }
  if (c < 0xE0) {
    *len = 2;
    return static_cast<char32_t>(((c & 0x1F) << 6) | (b(i + 1) & 0x3F));
  }
  if (c < 0xF0 && i + 2 < s.size()) {
    *len = 3;
    return static_cast<char32_t>(((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F));
  }
  if (i + 3 < s.size()) {
    *len = 4;
    return static_cast<char32_t>(((c & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) |
                                 (b(i + 3) & 0x3F));
  }
  *len = 1;
  return c;
}

}  // namespace

std::string_view trim_text(std::string_view text) {
  std::size_t len = 0;
  while (!text.empty() && is_white_space(decode_at(text, 0, &len))) text.remove_prefix(len);
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    if (!is_white_space(decode_at(text, start, &len)) || start + len != text.size()) break;
    text.remove_suffix(len);
  }
  return text;
}

std::optional<double> parse_float(std::string_view text) {
  // Grammar: [+-] (digits [. digits] | . digits) [(e|E) [+-] digits], and nothing else.
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::size_t mantissa_start = i;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < text.size() && is_ascii_digit(text[i])) ++i, ++int_digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_ascii_digit(text[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  const std::size_t mantissa_end = i;
  std::int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) exp_negative = text[i++] == '-';
    std::size_t exp_digits = 0;
    while (i < text.size() && is_ascii_digit(text[i])) {
      if (exponent < 100000000) exponent = exponent * 10 + (text[i] - '0');
      ++i, ++exp_digits;
    }
    if (exp_digits == 0) return std::nullopt;
    if (exp_negative) exponent = -exponent;
  }
  if (i != text.size()) return std::nullopt;

  std::string_view body = text.substr(mantissa_start);
  double value = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Beyond the range of a double: infinity for huge magnitudes, zero for tiny ones.
    std::int64_t leading = 0;  // decimal position of the first non-zero digit, relative to the point
    bool found = false;
    std::int64_t position = static_cast<std::int64_t>(int_digits);
    for (std::size_t k = mantissa_start; k < mantissa_end; ++k) {
      if (text[k] == '.') continue;
      if (text[k] != '0') {
        leading = position;
        found = true;
        break;
      }
      --position;
    }
    value = (found && leading + exponent > 0) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::optional<double> parse_rate_token(std::string_view line, std::string_view unit) {
  for (std::string_view piece : split_text(line, ", ")) {
    piece = trim_text(piece);
    if (piece.size() < 4 || piece.size() < unit.size() || piece.substr(piece.size() - unit.size()) != unit) {
      continue;
    }
    std::string_view number = piece.substr(0, piece.size() - unit.size());
    double scale = 1.0;
    if (!number.empty() && number.back() == 'k') {
      number.remove_suffix(1);
      scale = 1000.0;
    }
    if (auto value = parse_float(number)) return *value * scale;
  }
  return std::nullopt;
}

std::optional<double> parse_duration(std::string_view report) {
  static constexpr std::string_view kMarker = "Duration: ";
  std::size_t at = report.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = report.substr(at + kMarker.size());
  std::size_t next = rest.find(kMarker);
  if (next != std::string_view::npos) rest = rest.substr(0, next);
  std::size_t comma = rest.find(',');
  if (comma != std::string_view::npos) rest = rest.substr(0, comma);
  auto pieces = split_text(trim_text(rest), ":");
  if (pieces.size() < 3) return std::nullopt;
  auto hours = parse_float(pieces[0]);
  auto minutes = parse_float(pieces[1]);
  auto seconds = parse_float(pieces[2]);
  if (!hours || !minutes || !seconds) return std::nullopt;
  return (*hours * 3600.0 + *minutes * 60.0) + *seconds;
}

namespace {

// The path as the encoder's log prints it: control bytes other than tab to carriage return become "?".
std::string logged_path(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x08 || (b > 0x0D && b < 0x20)) c = '?';
  }
  return lossy_text(std::string_view(out));
}

// The line break that ends a line at `pos`, or the end of the text: where the next line starts.
std::optional<std::size_t> after_line_end(std::string_view text, std::size_t pos) {
  if (pos == text.size()) return pos;
  if (text[pos] == '\n') return pos + 1;
  if (text.substr(pos, 2) == "\r\n") return pos + 2;
  return std::nullopt;
}

// "Stream #0:N", then an optional "[id]" and "(language)", then ": ": the stream's kind and details.
std::optional<std::string_view> stream_details(std::string_view line) {
  static constexpr std::string_view kLead = "  Stream #0:";
  if (!line.starts_with(kLead)) return std::nullopt;
  std::size_t pos = kLead.size();
  const std::size_t digits = pos;
  while (pos < line.size() && is_ascii_digit(line[pos])) ++pos;
  if (pos == digits) return std::nullopt;
  for (auto [open, close] : {std::pair{'[', ']'}, std::pair{'(', ')'}}) {
    if (pos < line.size() && line[pos] == open) {
      pos = line.find(close, pos);
      if (pos == std::string_view::npos) return std::nullopt;
      ++pos;
    }
  }
  if (line.substr(pos, 2) != ": ") return std::nullopt;
  return line.substr(pos + 2);
}

}  // namespace

std::optional<StreamReport> read_input_report(std::string_view report, const fs::path& input) {
  // The header quotes the path the encoder was given, which may hold anything, line breaks included: it
  // is matched whole, so no part of a name is ever read as a line of its own.
  static constexpr std::string_view kHead = "Input #0, ";
  const std::string tail = ", from '" + logged_path(input.native()) + "':";
  std::optional<std::size_t> body;
  for (std::size_t at = 0; at < report.size() && !body; ++at) {
    at = report.find(kHead, at);
    if (at == std::string_view::npos) break;
    if (at != 0 && report[at - 1] != '\n') continue;
    // The demuxer's names: letters, digits and commas, never a quote or a line break.
    const std::size_t from = report.find(", from '", at + kHead.size());
    if (from == std::string_view::npos) break;
    const std::string_view names = report.substr(at + kHead.size(), from - at - kHead.size());
    if (names.find_first_of("\n' ") != std::string_view::npos) continue;
    if (report.substr(from, tail.size()) != tail) continue;
    body = after_line_end(report, from + tail.size());
  }
  if (!body) return std::nullopt;

  // The input's own lines are indented; the first line that isn't ends them. Metadata and side data stand
  // four spaces or more deep, and a metadata value's line breaks are indented further still, so only the
  // encoder's own lines start two spaces deep.
  StreamReport out;
  bool side_data = false;
  for (std::string_view line : text_lines(report.substr(*body))) {
    if (!line.starts_with("  ")) break;
    if (line.starts_with("    ")) {
      if (out.streams.empty()) continue;
      if (!line.starts_with("      ")) {
        side_data = line == "    Side data:";
      } else if (side_data) {
        out.streams.back().side_data.push_back(line.substr(6));
      }
      continue;
    }
    side_data = false;
    if (line.starts_with("  Duration: ")) {
      if (!out.duration_line) out.duration_line = line;
    } else if (auto details = stream_details(line)) {
      out.streams.push_back(ReportedStream{*details, {}});
    } else if (!out.streams.empty()) {
      // A program's or chapter's heading: what follows it isn't the last stream's.
      out.streams.push_back(ReportedStream{});
    }
  }
  return out;
}

Result<SequenceInfo> clip_from_report(const fs::path& clip, std::string_view report) {
  auto input = read_input_report(report, clip);
  if (!input) return fail(kUnreadable);
  const ReportedStream* video = nullptr;
  bool has_audio = false;
  for (const ReportedStream& stream : input->streams) {
    if (stream.details.starts_with("Audio:")) has_audio = true;
    if (!video && stream.details.starts_with("Video:") && !contains(stream.details, "attached pic")) {
      video = &stream;
    }
  }
  if (!video) return fail(kUnreadable);
  const std::string_view stream = video->details;
  auto size = stream_size(stream);
  if (!size) return fail(kUnreadable);

  auto r = parse_rate_token(stream, " fps");
  if (!r) r = parse_rate_token(stream, " tbr");
  Rate rate = (r && *r > 0 && *r < 1000) ? rate_fraction(*r) : Rate{25, 1};

  bool quarter_turn = false;
  for (std::string_view entry : video->side_data) {
    if (!entry.starts_with("displaymatrix: ")) continue;
    quarter_turn = quarter_turn || contains(entry, "rotation of 90") || contains(entry, "rotation of -90") ||
                   contains(entry, "rotation of 270");
  }
  auto duration = input->duration_line ? parse_duration(*input->duration_line) : std::nullopt;
  if (!duration) return fail(kUnreadable);

  PathParts parts = path_parts(clip);
  auto [stem, ext] = stem_and_extension(parts.name);
  const std::string path_text = lossy_text(clip);

  SequenceInfo shot;
  shot.dir = lossy_text(std::string_view(parts.parent));
  shot.prefix = lossy_text(std::string_view(stem));
  shot.pad = 0;
  shot.ext = lossy_text(std::string_view(ext));
  shot.start = 1;
  shot.end = 1;
  shot.count = frame_count(static_cast<double>(rate.num) / static_cast<double>(rate.den) * *duration);
  shot.missing = 0;
  // The size players show: pixels meant wider than tall widen the picture, taller ones heighten it.
  const auto [sar_num, sar_den] = sample_aspect(stream);
  Size shown = *size;
  if (sar_num > sar_den) {
    shown.width = clamp_u32(std::round(static_cast<double>(size->width) * sar_num / sar_den));
  } else if (sar_den > sar_num) {
    shown.height = clamp_u32(std::round(static_cast<double>(size->height) * sar_den / sar_num));
  }
  shot.width = quarter_turn ? shown.height : shown.width;
  shot.height = quarter_turn ? shown.width : shown.height;
  shot.firstFrame = path_text;
  shot.defaultOutput = lossy_text(default_output_path(fs::path(parts.parent), stem));
  shot.otherSequences = 0;
  shot.sizeMismatch = false;
  shot.mode = "video";
  shot.files = {path_text};
  shot.hold = 3.0;
  shot.fpsNum = rate.num;
  shot.fpsDen = rate.den;
  shot.duration = *duration;
  shot.hasAudio = has_audio;
  return shot;
}

void probe_clip(std::vector<SequenceInfo>& cells, std::vector<std::string>& skipped, const fs::path& clip) {
  auto shot = [&]() -> Result<SequenceInfo> {
    auto encoder = find_encoder();
    if (!encoder) return std::move(encoder).take_error();
    if (!encoder_may_open(clip)) return fail(kUnreadable);
    std::vector<std::string> args = {"-hide_banner"};
    add_media_options(args, MediaKind::Clip);
    args.insert(args.end(), {"-i", clip.native()});
    auto run = run_child_output(child_command(*encoder, std::move(args)));
    if (!run) return fail("Couldn't start the encoder: " + run.error());
    // The exit status is not looked at: with no output named the encoder always "fails".
    return clip_from_report(clip, lossy_text(std::string_view(run->err)));
  }();
  if (shot) {
    cells.push_back(std::move(*shot));
  } else {
    skipped.push_back(file_name_of(clip) + ": " + shot.error());
  }
}

}  // namespace srl
