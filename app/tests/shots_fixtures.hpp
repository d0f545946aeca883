#pragma once
// Tiny picture files written from bytes: headers that give a size, and nothing a decoder would need.
#include <cstdint>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace srl::test {

inline std::string be(std::uint64_t v, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

inline std::string le(std::uint64_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

inline std::string png_bytes(std::uint32_t w, std::uint32_t h) {
  return std::string("\x89PNG\r\n\x1a\n", 8) + be(13, 4) + "IHDR" + be(w, 4) + be(h, 4) +
         std::string("\x08\x02\x00\x00\x00", 5) + be(0, 4) /* crc, not checked */ + be(0, 4) + "IEND" +
         be(0xAE426082, 4);
}

// SOI, a JFIF APP0 segment, a comment, a baseline (or other) frame header, then a scan header without data.
inline std::string jpeg_bytes(std::uint32_t w, std::uint32_t h, std::uint8_t sof = 0xC0) {
  std::string app0 =
      std::string("\xFF\xE0", 2) + be(16, 2) + std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14);
  std::string comment = std::string("\xFF\xFE", 2) + be(7, 2) + "hello";
  std::string dht = std::string("\xFF\xC4", 2) + be(4, 2) + std::string("\x00\x00", 2);
  std::string frame = std::string("\xFF", 1) + static_cast<char>(sof) + be(17, 2) + "\x08" + be(h, 2) +
                      be(w, 2) + std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
  std::string scan =
      std::string("\xFF\xDA", 2) + be(12, 2) + std::string("\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00", 10);
  return std::string("\xFF\xD8", 2) + app0 + comment + dht + std::string("\xFF\xFF", 2) /* fill */ +
         frame.substr(1) + scan + std::string("\xFF\xD9", 2);
}

// A classic TIFF whose first directory lies behind some filler, width and length as SHORT or LONG.
inline std::string tiff_bytes(std::uint32_t w, std::uint32_t h, bool little, bool long_values) {
  auto num = [&](std::uint64_t v, int bytes) { return little ? le(v, bytes) : be(v, bytes); };
  auto entry = [&](std::uint16_t tag, std::uint32_t v) {
    std::string e = num(tag, 2) + num(long_values ? 4 : 3, 2) + num(1, 4);
    e += long_values ? num(v, 4) : num(v, 2) + num(0, 2);
    return e;
  };
  std::string out = little ? std::string("II*\0", 4) : std::string("MM\0*", 4);
  out += num(16, 4);
  out += std::string(8, '\0');
  out += num(4, 2);
  out += entry(254, 0) + entry(256, w) + entry(257, h) + entry(259, 1);
  out += num(0, 4);
  return out;
}

// An Exif block (APP1 segment) whose first directory holds an orientation of the given type (3 SHORT).
inline std::string exif_segment(std::uint32_t orientation, bool little, std::uint16_t type = 3) {
  auto num = [&](std::uint64_t v, int bytes) { return little ? le(v, bytes) : be(v, bytes); };
  std::string tiff = little ? std::string("II*\0", 4) : std::string("MM\0*", 4);
  tiff += num(8, 4) + num(2, 2);
  tiff += num(0x010F, 2) + num(2, 2) + num(4, 4) + std::string("Cam\0", 4);  // the maker, to pass over
  tiff += num(0x0112, 2) + num(type, 2) + num(1, 4) +
          (type == 3 ? num(orientation, 2) + num(0, 2) : num(orientation, 4));
  tiff += num(0, 4);
  const std::string body = std::string("Exif\0\0", 6) + tiff;
  return std::string("\xFF\xE1", 2) + be(body.size() + 2, 2) + body;
}

// A JPEG's bytes with an Exif block put right after its start marker.
inline std::string with_exif(const std::string& jpeg, const std::string& segment) {
  return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

// An uncompressed RGB TIFF with an orientation tag; `red(x, y)` tells the stored pixels that are red, the
// others are blue.
template <class Red>
std::string rgb_tiff(std::uint32_t w, std::uint32_t h, std::uint32_t orientation, bool little, Red red) {
  auto num = [&](std::uint64_t v, int bytes) { return little ? le(v, bytes) : be(v, bytes); };
  auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t v) {
    return num(tag, 2) + num(type, 2) + num(1, 4) + (type == 3 ? num(v, 2) + num(0, 2) : num(v, 4));
  };
  const std::uint32_t entries = 10, data_at = 8 + 2 + entries * 12 + 4;
  std::string out = little ? std::string("II*\0", 4) : std::string("MM\0*", 4);
  out += num(8, 4) + num(entries, 2);
  out += entry(256, 3, w) + entry(257, 3, h) + entry(258, 3, 8) + entry(259, 3, 1) + entry(262, 3, 2) +
         entry(273, 4, data_at) + entry(274, 3, orientation) + entry(277, 3, 3) + entry(278, 3, h) +
         entry(279, 4, w * h * 3);
  out += num(0, 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x)
      out += red(x, y) ? std::string("\xFF\0\0", 3) : std::string("\0\0\xFF", 3);
  }
  return out;
}

inline std::string tga_bytes(std::uint32_t w, std::uint32_t h) {
  return std::string("\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00", 12) + le(w, 2) + le(h, 2) +
         std::string("\x18\x20", 2) + std::string(3 * 2, '\x7F');
}

// A picture of the given size for a file name's extension (png, jpg/jpeg, tif/tiff, tga; any case).
inline std::string picture_bytes(const std::string& name, std::uint32_t w, std::uint32_t h) {
  std::string ext = name.substr(name.rfind('.') + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "png") return png_bytes(w, h);
  if (ext == "jpg" || ext == "jpeg") return jpeg_bytes(w, h);
  if (ext == "tif" || ext == "tiff") return tiff_bytes(w, h, true, false);
  if (ext == "tga") return tga_bytes(w, h);
  return "not a picture";
}

inline void write_picture(const fs::path& path, std::uint32_t w = 64, std::uint32_t h = 48) {
  write_bytes(path, picture_bytes(path.filename().string(), w, h));
}

// Makes entries in a folder from short descriptions:
//   "name"         a 64x48 picture for the name's extension
//   "name=WxH"     a picture of that size
//   "name!"        a picture cut short inside its header
//   "name/"        a sub-folder
//   "name->target" a symbolic link to target (relative to the folder)
inline void make_entries(const fs::path& dir, const std::vector<std::string>& entries) {
  fs::create_directories(dir);
  for (const std::string& e : entries) {
    if (auto arrow = e.find("->"); arrow != std::string::npos) {
      fs::create_symlink(e.substr(arrow + 2), dir / e.substr(0, arrow));
    } else if (e.back() == '/') {
      fs::create_directories(dir / e.substr(0, e.size() - 1));
    } else if (e.back() == '!') {
      const std::string name = e.substr(0, e.size() - 1);
      write_bytes(dir / name, picture_bytes(name, 64, 48).substr(0, 12));
    } else if (auto eq = e.find('='); eq != std::string::npos) {
      const std::string name = e.substr(0, eq);
      const auto x = e.find('x', eq);
      write_bytes(dir / name, picture_bytes(name, static_cast<std::uint32_t>(std::stoul(e.substr(eq + 1))),
                                            static_cast<std::uint32_t>(std::stoul(e.substr(x + 1)))));
    } else {
      write_bytes(dir / e, picture_bytes(e, 64, 48));
    }
  }
}

}  // namespace srl::test
