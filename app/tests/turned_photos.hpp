#pragma once
// Photos stored as cameras, phones and editors store them, turned by their orientation tag; and what a
// finished video holds: its streams, and the colours its frames show.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "json.hpp"
#include "shots_fixtures.hpp"
#include "test_support.hpp"

namespace srl::test {

// One AAC frame at 48 kHz.
constexpr double kAacFrameSeconds = 1024.0 / 48000.0;

struct Streams {
  bool ok = false;
  long frames = -1;
  double video_seconds = -1;
  double audio_seconds = -1;  // -1: no sound track
  std::string video_codec;
};

inline Streams probe_streams(const fs::path& file) {
  Streams s;
  int status = 0;
  const std::string out = run_shell("/usr/bin/ffprobe -v error -count_frames -show_streams -of json " +
                                        shell_quote(file.string()) + " 2>/dev/null",
                                    &status);
  if (status != 0) return s;
  const Json j = Json::parse(out, nullptr, false);
  if (!j.is_object() || !j.contains("streams")) return s;
  s.ok = true;
  for (const auto& stream : j["streams"]) {
    const std::string type = stream.value("codec_type", "");
    const double seconds = std::stod(stream.value("duration", "-1"));
    if (type == "video") {
      s.frames = std::stol(stream.value("nb_read_frames", "-1"));
      s.video_seconds = seconds;
      s.video_codec = stream.value("codec_name", "");
    } else if (type == "audio") {
      s.audio_seconds = seconds;
    }
  }
  return s;
}

// Photos stored as a camera stores them, with the orientation that shows them upright: 96 x 64 as shown, red
// all over, or blue with a yellow block of 56 x 42 at the top right. Written from a description such as
// "r0 b6 _ r1h": a colour, an orientation (0: a JPEG without Exif), "h" for half the size, "a" for RGBA
// (TIFF), "d" for 72 dpi (a TIFF's resolution tags; a JPEG's JFIF segment, as an editor saves it), "j" for a
// JPEG as a phone saves it (Exif only, no JFIF segment); "_" is a missing frame.
struct Shown {
  char colour;
  std::uint32_t orientation;
  bool half = false, rgba = false, dpi = false, phone = false;
};

// Where the stored pixel (x, y) of a w x h stored picture shows, once turned by its orientation.
inline std::pair<std::uint32_t, std::uint32_t> shown_at(std::uint32_t o, std::uint32_t x, std::uint32_t y,
                                                        std::uint32_t w, std::uint32_t h) {
  switch (o) {
    case 2:
      return {w - 1 - x, y};
    case 3:
      return {w - 1 - x, h - 1 - y};
    case 4:
      return {x, h - 1 - y};
    case 5:
      return {y, x};
    case 6:
      return {h - 1 - y, x};
    case 7:
      return {h - 1 - y, w - 1 - x};
    case 8:
      return {y, w - 1 - x};
  }
  return {x, y};
}

// The stored pixels as RGB(A) bytes, and the stored size.
inline std::string stored_pixels(const Shown& f, std::uint32_t& w, std::uint32_t& h) {
  const std::uint32_t sw = f.half ? 48 : 96, sh = f.half ? 32 : 64;
  const bool sideways = f.orientation >= 5;
  w = sideways ? sh : sw;
  h = sideways ? sw : sh;
  std::string out;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const auto [u, v] = shown_at(f.orientation, x, y, w, h);
      const bool block = u * 96 >= (96 - 56) * sw && v * 64 < 42 * sh;
      out += f.colour == 'r' ? std::string("\xFF\0\0", 3)
             : block         ? std::string("\xFF\xFF\0", 3)
                             : std::string("\0\0\xFF", 3);
      if (f.rgba) out += '\xFF';
    }
  }
  return out;
}

// An uncompressed little-endian TIFF, RGB or RGBA, with an orientation tag, and resolution tags when `dpi`.
inline std::string turned_tiff(const Shown& f) {
  std::uint32_t w = 0, h = 0;
  const std::string pixels = stored_pixels(f, w, h);
  const std::uint32_t samples = f.rgba ? 4 : 3, entries = (f.rgba ? 11 : 10) + (f.dpi ? 3 : 0),
                      values_at = 8 + 2 + entries * 12 + 4, data_at = values_at + (f.dpi ? 16 : 0);
  auto entry = [](std::uint16_t tag, std::uint16_t type, std::uint32_t v) {
    return le(tag, 2) + le(type, 2) + le(1, 4) + (type == 3 ? le(v, 2) + le(0, 2) : le(v, 4));
  };
  std::string out = std::string("II*\0", 4) + le(8, 4) + le(entries, 2);
  out += entry(256, 3, w) + entry(257, 3, h) + entry(258, 3, 8) + entry(259, 3, 1) + entry(262, 3, 2) +
         entry(273, 4, data_at) + entry(274, 3, std::max<std::uint32_t>(f.orientation, 1)) +
         entry(277, 3, samples) + entry(278, 3, h) + entry(279, 4, static_cast<std::uint32_t>(pixels.size()));
  // 72 / 1 pixels per inch across and down.
  if (f.dpi) out += entry(282, 5, values_at) + entry(283, 5, values_at + 8) + entry(296, 3, 2);
  if (f.rgba) out += entry(338, 3, 2);  // unassociated alpha
  out += le(0, 4);
  if (f.dpi) out += le(72, 4) + le(1, 4) + le(72, 4) + le(1, 4);
  return out + pixels;
}

// True when every frame was written.
inline bool write_turned(const fs::path& folder, const std::string& ext, const std::string& description) {
  fs::create_directories(folder);
  std::size_t number = 0, at = 0;
  while (at < description.size()) {
    std::size_t end = description.find(' ', at);
    if (end == std::string::npos) end = description.size();
    const std::string word = description.substr(at, end - at);
    at = end + 1;
    char name[32];
    std::snprintf(name, sizeof name, "f_%04zu.", ++number);
    const fs::path file = folder / (name + ext);
    if (word == "_") continue;
    auto has = [&](char c) { return word.find(c, 2) != std::string::npos; };
    const Shown f{word[0], static_cast<std::uint32_t>(word[1] - '0'), has('h'), has('a'), has('d'), has('j')};
    if (ext == "tif") {
      write_bytes(file, turned_tiff(f));
      continue;
    }
    std::uint32_t w = 0, h = 0;
    const fs::path raw = file.string() + ".rgb", plain = file.string() + ".plain.jpg";
    write_bytes(raw, stored_pixels(f, w, h));
    if (!ffmpeg("-f rawvideo -pix_fmt rgb24 -s " + std::to_string(w) + "x" + std::to_string(h) + " -i " +
                shell_quote(raw.string()) + " -q:v 2 " + shell_quote(plain.string()))) {
      return false;
    }
    std::string bytes = read_bytes(plain);
    // The encoder's own JFIF segment comes right after the start marker.
    if ((f.phone || f.dpi) && bytes.compare(2, 2, "\xFF\xE0") == 0) {
      bytes.erase(2, 2 + static_cast<std::size_t>(static_cast<unsigned char>(bytes[4]) << 8 |
                                                  static_cast<unsigned char>(bytes[5])));
    }
    if (f.orientation != 0) bytes = with_exif(bytes, exif_segment(f.orientation, true));
    if (f.dpi) bytes.insert(2, std::string("\xFF\xE0\0\x10JFIF\0\x01\x01\x01\0\x48\0\x48\0\0", 18));
    write_bytes(file, bytes);
    fs::remove(raw);
    fs::remove(plain);
  }
  return true;
}

// Each frame's colour at three points of a 160-pixel-wide video, as "r" (red), "y" (yellow), "b" (blue), "k"
// (black) or "?". A turned photo shows "bby" only when upright: each of the other seven ways it could be
// turned shows another three.
inline std::vector<std::string> frame_colours(const fs::path& video, int height) {
  const std::string bytes = rgb_frames(video);
  std::vector<std::string> out;
  const std::size_t frame = std::size_t{160} * static_cast<std::size_t>(height) * 3;
  for (std::size_t at = 0; at + frame <= bytes.size(); at += frame) {
    std::string c;
    for (auto [x, y] : {std::pair{21, 6}, {56, 46}, {76, 6}}) {
      const std::size_t p = at + (static_cast<std::size_t>(y) * 160 + static_cast<std::size_t>(x)) * 3;
      const int r = static_cast<unsigned char>(bytes[p]), g = static_cast<unsigned char>(bytes[p + 1]),
                b = static_cast<unsigned char>(bytes[p + 2]);
      c += r > 150 && g < 100 && b < 100   ? 'r'
           : r > 150 && g > 150 && b < 100 ? 'y'
           : b > 150 && r < 100 && g < 100 ? 'b'
           : r < 50 && g < 50 && b < 50    ? 'k'
                                           : '?';
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace srl::test
