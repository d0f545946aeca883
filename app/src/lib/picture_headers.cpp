// Picture sizes from PNG, JPEG, TIFF and TGA headers; no picture is ever decoded.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "shots.hpp"

namespace srl {

namespace {

enum class Format { Png, Jpeg, Tiff, Tga };

// The reader named by the file's extension (A-Z folded only); none for other names.
std::optional<Format> format_of(const fs::path& picture) {
  std::string name = file_name_of(picture);
  if (name.empty() || name[0] == '.') return std::nullopt;
  auto dot = name.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  const std::string ext = lower_ascii(name.substr(dot + 1));
  if (ext == "png") return Format::Png;
  if (ext == "jpg" || ext == "jpeg") return Format::Jpeg;
  if (ext == "tif" || ext == "tiff") return Format::Tiff;
  if (ext == "tga") return Format::Tga;
  return std::nullopt;
}

const char* format_name(Format f) {
  switch (f) {
    case Format::Png:
      return "PNG";
    case Format::Jpeg:
      return "JPEG";
    case Format::Tiff:
      return "TIFF";
    case Format::Tga:
      return "TGA";
  }
  return "";
}

Error damaged(Format f) { return fail(std::string("The ") + format_name(f) + " header is damaged."); }
Error mismatched(Format f) { return fail(std::string("The file isn't a ") + format_name(f) + " picture."); }

// A file opened for reading at given offsets. Opened without blocking, so a pipe named like a
// picture can't hang the caller.
class HeaderFile {
 public:
  ~HeaderFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  Result<void> open(const fs::path& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) {
      int err = errno;
      if (err == ENOENT || err == ENOTDIR) return fail("The file doesn't exist.");
      return fail(system_error_text(err));
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return fail(last_system_error());
    switch (file_kind(st.st_mode)) {
      case FileKind::Folder:
        return fail("It's a folder, not a picture.");
      case FileKind::Other:
        return fail("It isn't a regular file.");
      case FileKind::File:
        break;
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
    if (size_ == 0) return fail("The file is empty.");
    return {};
  }

  std::uint64_t size() const { return size_; }

  // Reads up to n bytes at offset; fewer only at the end of the file.
  Result<std::string> read(std::uint64_t offset, std::size_t n) {
    std::string buf;
    if (offset >= size_) return buf;
    if (n > size_ - offset) n = static_cast<std::size_t>(size_ - offset);
    buf.resize(n);
    std::size_t done = 0;
    while (done < n) {
      ssize_t got = ::pread(fd_, buf.data() + done, n - done, static_cast<off_t>(offset + done));
      if (got < 0) {
        if (errno == EINTR) continue;
        return fail(last_system_error());
      }
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    buf.resize(done);
    return buf;
  }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

std::uint32_t be16(const std::string& b, std::size_t at) {
  return (static_cast<std::uint8_t>(b[at]) << 8) | static_cast<std::uint8_t>(b[at + 1]);
}
std::uint32_t be32(const std::string& b, std::size_t at) { return (be16(b, at) << 16) | be16(b, at + 2); }
std::uint32_t le16(const std::string& b, std::size_t at) {
  return static_cast<std::uint8_t>(b[at]) | (static_cast<std::uint8_t>(b[at + 1]) << 8);
}

bool starts_with(const std::string& bytes, std::string_view magic) {
  return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

// A file shorter than the signature is damaged when what it holds agrees with it, else another kind.
bool partly_matches(const std::string& bytes, std::string_view magic) {
  return bytes.size() < magic.size() && std::memcmp(bytes.data(), magic.data(), bytes.size()) == 0;
}

// What a picture's size is read from: the stored size and how the picture is to be turned for showing
// (1 to 8, as TIFF and Exif number them; 1 is as stored).
struct Header {
  PictureSize size;
  std::uint32_t orientation = 1;
  std::optional<std::string> unreadable;  // why the encoder can't show this kind of picture right
  PictureAlpha alpha = PictureAlpha::None;
};

struct TiffFields {
  std::uint64_t width = 0, height = 0;
  std::optional<std::uint64_t> orientation;  // as written, when the directory has one
  // What the pixels are, as far as telling the kinds the encoder decodes wrong needs: the first value of
  // each field, its default when the directory has none.
  bool big = false;
  bool tiled = false;
  std::uint64_t bits = 1, compression = 1, photometric = 2, sample_format = 1;
  std::optional<std::uint64_t> extra_samples;  // what the first extra sample is, when one is said
};

// An orientation outside 1 to 8 turns nothing.
std::uint32_t orientation_of(const TiffFields& fields) {
  const std::uint64_t o = fields.orientation.value_or(1);
  return o >= 1 && o <= 8 ? static_cast<std::uint32_t>(o) : 1;
}

// The first directory of a TIFF structure that starts at `base` in the file and ends at `end`: a TIFF file
// of its own, or the Exif block of a JPEG. Offsets inside it count from `base`.
Result<TiffFields> read_tiff_directory(HeaderFile& file, std::uint64_t base, std::uint64_t end) {
  auto read = [&](std::uint64_t at, std::size_t n) -> Result<std::string> {
    if (at > end - base) return std::string();
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, end - base - at));
    return file.read(base + at, n);
  };
  auto head = read(0, 16);
  if (!head) return std::move(head).take_error();
  const std::string& b = *head;
  bool little;
  if (starts_with(b, "II")) {
    little = true;
  } else if (starts_with(b, "MM")) {
    little = false;
  } else {
    return (b.size() == 1 && (b[0] == 'I' || b[0] == 'M')) ? damaged(Format::Tiff) : mismatched(Format::Tiff);
  }
  auto u = [&](const std::string& s, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) {
      std::uint64_t byte =
          static_cast<std::uint8_t>(s[at + static_cast<std::size_t>(little ? i : bytes - 1 - i)]);
      v |= byte << (8 * i);
    }
    return v;
  };
  if (b.size() < 8) return damaged(Format::Tiff);
  const std::uint64_t version = u(b, 2, 2);
  bool big;  // BigTIFF: 8-byte offsets and counts
  if (version == 42) {
    big = false;
  } else if (version == 43) {
    big = true;
    if (b.size() < 16 || u(b, 4, 2) != 8) return damaged(Format::Tiff);
  } else {
    return mismatched(Format::Tiff);
  }
  const std::uint64_t ifd = big ? u(b, 8, 8) : u(b, 4, 4);
  const int count_bytes = big ? 8 : 2, entry_bytes = big ? 20 : 12, value_at = big ? 12 : 8;
  auto count_raw = read(ifd, static_cast<std::size_t>(count_bytes));
  if (!count_raw) return std::move(count_raw).take_error();
  if (count_raw->size() < static_cast<std::size_t>(count_bytes)) return damaged(Format::Tiff);
  std::uint64_t count = u(*count_raw, 0, count_bytes);
  if (count == 0 || count > 0xFFFF) return damaged(Format::Tiff);
  auto entries = read(ifd + static_cast<std::uint64_t>(count_bytes),
                      static_cast<std::size_t>(count) * static_cast<std::size_t>(entry_bytes));
  if (!entries) return std::move(entries).take_error();
  count = std::min<std::uint64_t>(count, entries->size() / static_cast<std::size_t>(entry_bytes));
  TiffFields fields;
  fields.big = big;
  // The first value of a SHORT or LONG field, read where the entry points when it doesn't hold it.
  auto first_value = [&](std::size_t at, std::uint64_t type) -> std::optional<std::uint64_t> {
    const int size = type == 3 ? 2 : type == 4 ? 4 : 0;
    if (size == 0) return std::nullopt;
    const std::uint64_t n = u(*entries, at + 4, count_bytes == 8 ? 8 : 4);
    const std::size_t inline_bytes = big ? 8 : 4;
    if (n * static_cast<std::uint64_t>(size) <= inline_bytes)
      return u(*entries, at + static_cast<std::size_t>(value_at), size);
    auto far = read(u(*entries, at + static_cast<std::size_t>(value_at), big ? 8 : 4),
                    static_cast<std::size_t>(size));
    if (!far || far->size() < static_cast<std::size_t>(size)) return std::nullopt;
    return u(*far, 0, size);
  };
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::size_t at = static_cast<std::size_t>(i) * static_cast<std::size_t>(entry_bytes);
    const std::uint64_t tag = u(*entries, at, 2), type = u(*entries, at + 2, 2);
    if (tag == 322) fields.tiled = true;
    if (tag == 338) {
      fields.extra_samples = first_value(at, type);
      continue;
    }
    if (tag == 258 || tag == 259 || tag == 262 || tag == 339) {
      if (auto v = first_value(at, type)) {
        (tag == 258   ? fields.bits
         : tag == 259 ? fields.compression
         : tag == 262 ? fields.photometric
                      : fields.sample_format) = *v;
      }
      continue;
    }
    if (tag != 256 && tag != 257 && tag != 274) continue;
    std::uint64_t value;
    if (type == 3) {
      value = u(*entries, at + static_cast<std::size_t>(value_at), 2);  // SHORT
    } else if (type == 4) {
      value = u(*entries, at + static_cast<std::size_t>(value_at), 4);  // LONG
    } else if (type == 16 && big) {
      value = u(*entries, at + static_cast<std::size_t>(value_at), 8);  // LONG8
    } else if (tag == 274) {
      continue;  // an orientation of another type is no orientation
    } else {
      return damaged(Format::Tiff);
    }
    if (tag == 274) {
      fields.orientation = value;
    } else {
      (tag == 256 ? fields.width : fields.height) = value;
    }
  }
  return fields;
}

Result<Header> read_png(HeaderFile& file) {
  constexpr std::string_view kMagic("\x89PNG\r\n\x1a\n", 8);
  auto head = file.read(0, 24);
  if (!head) return std::move(head).take_error();
  const std::string& b = *head;
  if (!starts_with(b, kMagic))
    return partly_matches(b, kMagic) ? damaged(Format::Png) : mismatched(Format::Png);
  if (b.size() < 24 || be32(b, 8) != 13 || b.compare(12, 4, "IHDR") != 0) return damaged(Format::Png);
  PictureSize size{be32(b, 16), be32(b, 20)};
  if (size.width == 0 || size.height == 0 || size.width > 0x7FFFFFFF || size.height > 0x7FFFFFFF) {
    return damaged(Format::Png);
  }
  return Header{size, 1, std::nullopt};
}

bool is_sof(std::uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

Result<Header> read_jpeg(HeaderFile& file) {
  constexpr std::string_view kMagic("\xFF\xD8", 2);
  auto head = file.read(0, 2);
  if (!head) return std::move(head).take_error();
  if (!starts_with(*head, kMagic)) {
    return partly_matches(*head, kMagic) ? damaged(Format::Jpeg) : mismatched(Format::Jpeg);
  }
  // Walk the segments up to the first frame header, skipping each by its length.
  std::uint64_t pos = 2;
  std::uint32_t orientation = 1;
  constexpr std::size_t kChunk = 4096;
  // The frame header's reading, once met: it counts only when a scan follows it. Without one the decoder
  // prints nothing and shows another frame's picture in its place.
  std::optional<Header> frame;
  auto no_scan = [] { return fail("The JPEG is damaged: its picture data is missing."); };
  std::string buf;
  std::uint64_t buf_at = 0;
  auto byte_at = [&](std::uint64_t at) -> Result<int> {
    if (at < buf_at || at >= buf_at + buf.size()) {
      auto got = file.read(at, kChunk);
      if (!got) return std::move(got).take_error();
      buf = std::move(*got);
      buf_at = at;
      if (buf.empty()) return -1;
    }
    return static_cast<std::uint8_t>(buf[static_cast<std::size_t>(at - buf_at)]);
  };
  for (;;) {
    // Stray bytes before a marker (and stuffed FF 00 pairs) are passed over, as the decoders do.
    int marker = 0x00;
    while (marker == 0x00) {
      int lead = 0;
      while (lead != 0xFF) {
        auto b = byte_at(pos++);
        if (!b) return std::move(b).take_error();
        if (*b < 0) return frame ? no_scan() : damaged(Format::Jpeg);
        lead = *b;
      }
      marker = 0xFF;
      while (marker == 0xFF) {  // fill bytes
        auto m = byte_at(pos++);
        if (!m) return std::move(m).take_error();
        if (*m < 0) return frame ? no_scan() : damaged(Format::Jpeg);
        marker = *m;
      }
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length of their own
    if (marker == 0xDA && frame) return *frame;
    if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA) return frame ? no_scan() : damaged(Format::Jpeg);
    auto seg = file.read(pos, 7);
    if (!seg) return std::move(seg).take_error();
    if (seg->size() < 2) return frame ? no_scan() : damaged(Format::Jpeg);
    std::uint32_t length = be16(*seg, 0);
    if (length < 2) return damaged(Format::Jpeg);
    if (is_sof(static_cast<std::uint8_t>(marker)) && !frame) {
      if (length < 8 || seg->size() < 7) return damaged(Format::Jpeg);
      PictureSize size{be16(*seg, 5), be16(*seg, 3)};
      if (size.width == 0 || size.height == 0) return damaged(Format::Jpeg);
      // The encoder's decoder has no arithmetic decoding: it refuses such a JPEG with lines of its own.
      if (marker >= 0xC9) {
        return Header{size, orientation,
                      "It's a JPEG with arithmetic coding, which can't be read here; save it as an ordinary "
                      "(baseline or progressive) JPEG."};
      }
      frame = Header{size, orientation, std::nullopt};
    }
    // As the encoder reads them: each Exif block's orientation replaces the one before; a damaged block
    // or one without an orientation changes nothing.
    if (marker == 0xE1 && length >= 8 && !frame) {
      auto id = file.read(pos + 2, 6);
      if (!id) return std::move(id).take_error();
      if (*id == std::string_view("Exif\0\0", 6)) {
        auto fields = read_tiff_directory(file, pos + 8, pos + length);
        if (fields && fields->orientation) orientation = orientation_of(*fields);
      }
    }
    pos += length;
    if (pos >= file.size()) return frame ? no_scan() : damaged(Format::Jpeg);
  }
}

// Why the encoder can't show this TIFF's pixels as they are, measured against its decoder: it shows some of
// these kinds black or in wrong colours without a word, and refuses the others with lines of its own.
// Nothing for the kinds it reads right.
std::optional<std::string> unreadable_tiff_kind(const TiffFields& f) {
  const std::string cant = ", which can't be read here; ";
  if (f.big) return "It's a BigTIFF" + cant + "save it as an ordinary TIFF.";
  if (f.compression == 6 || f.compression == 7) {
    return "It's a TIFF with JPEG compression" + cant + "save it with LZW or no compression.";
  }
  // None, CCITT fax, LZW, Deflate (both numbers), PackBits and LZMA decode right.
  constexpr std::uint64_t kReadable[] = {1, 2, 3, 4, 5, 8, 32773, 32946, 34925};
  if (std::find(std::begin(kReadable), std::end(kReadable), f.compression) == std::end(kReadable)) {
    const std::string name = f.compression == 50000   ? "ZSTD"
                             : f.compression == 50001 ? "WebP"
                             : f.compression == 34712 ? "JPEG 2000"
                                                      : "an unusual";
    return "It's a TIFF with " + name + " compression" + cant + "save it with LZW or no compression.";
  }
  if (f.tiled) return "It's a tiled TIFF" + cant + "save it in strips, without tiles.";
  if (f.sample_format == 3) {
    return "It's a TIFF with floating-point samples" + cant + "save it with 8 or 16 bits per sample.";
  }
  if (f.bits > 16) {
    return "It's a TIFF with " + std::to_string(f.bits) + " bits per sample" + cant +
           "save it with 8 or 16 bits per sample.";
  }
  if (f.photometric == 5 && f.bits == 16) {
    return "It's a 16-bit CMYK TIFF" + cant + "save it as 8-bit CMYK or as RGB.";
  }
  if (f.photometric == 8 || f.photometric == 9 || f.photometric == 10) {
    return "It's a TIFF in Lab colours" + cant + "save it as RGB.";
  }
  return std::nullopt;
}

Result<Header> read_tiff(HeaderFile& file) {
  auto fields = read_tiff_directory(file, 0, file.size());
  if (!fields) return std::move(fields).take_error();
  const std::uint64_t width = fields->width, height = fields->height;
  if (width == 0 || height == 0 || width > 0xFFFFFFFF || height > 0xFFFFFFFF) return damaged(Format::Tiff);
  // The first extra sample is the alpha: associated (1) means colours stored premultiplied by it, as
  // compositing tools write them; unassociated (2) or unspecified (0) are straight.
  PictureAlpha alpha = PictureAlpha::None;
  if (fields->extra_samples)
    alpha = *fields->extra_samples == 1 ? PictureAlpha::Premultiplied : PictureAlpha::Straight;
  return Header{PictureSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)},
                orientation_of(*fields), unreadable_tiff_kind(*fields), alpha};
}

Result<Header> read_tga(HeaderFile& file) {
  // TGA has no signature: a header whose kinds are all known is taken as one.
  auto head = file.read(0, 18);
  if (!head) return std::move(head).take_error();
  const std::string& b = *head;
  if (b.size() < 3) return mismatched(Format::Tga);
  const auto map_type = static_cast<std::uint8_t>(b[1]), image_type = static_cast<std::uint8_t>(b[2]);
  const bool known_type = image_type == 1 || image_type == 2 || image_type == 3 || image_type == 9 ||
                          image_type == 10 || image_type == 11;
  if (map_type > 1 || !known_type) return mismatched(Format::Tga);
  if (b.size() < 18) return damaged(Format::Tga);
  const auto depth = static_cast<std::uint8_t>(b[16]);
  if (depth != 8 && depth != 15 && depth != 16 && depth != 24 && depth != 32) return damaged(Format::Tga);
  PictureSize size{le16(b, 12), le16(b, 14)};
  if (size.width == 0 || size.height == 0) return damaged(Format::Tga);
  return Header{size, 1, std::nullopt};
}

Result<Header> read_format(HeaderFile& file, Format format) {
  switch (format) {
    case Format::Png:
      return read_png(file);
    case Format::Jpeg:
      return read_jpeg(file);
    case Format::Tiff:
      return read_tiff(file);
    case Format::Tga:
      return read_tga(file);
  }
  return damaged(format);
}

Result<Header> read_header(const fs::path& picture, Format format) {
  HeaderFile file;
  auto opened = file.open(picture);
  if (!opened) return std::move(opened).take_error();
  return read_format(file, format);
}

}  // namespace

Result<PictureSize> picture_dimensions(const fs::path& picture) {
  auto format = format_of(picture);
  if (!format) return fail("Only PNG, JPEG, TIFF and TGA pictures can be read.");
  auto header = read_header(picture, *format);
  if (!header) return std::move(header).take_error();
  if (header->unreadable) return fail(*header->unreadable);
  // Orientations 5 to 8 turn the picture a quarter: it is shown with width and height swapped.
  if (header->orientation >= 5) return PictureSize{header->size.height, header->size.width};
  return header->size;
}

bool may_be_turned(const fs::path& picture) {
  auto format = format_of(picture);
  return format && (*format == Format::Jpeg || *format == Format::Tiff);
}

std::uint32_t picture_orientation(const fs::path& picture) {
  if (!may_be_turned(picture)) return 1;
  auto header = read_header(picture, *format_of(picture));
  return header ? header->orientation : 1;
}

namespace {

// What kind of picture the first bytes of a file say it is; empty when none of the usual kinds.
std::string sniffed_kind(const std::string& b) {
  if (starts_with(b, "\x89PNG\r\n\x1A\n")) return "PNG";
  if (starts_with(b, "\xFF\xD8")) return "JPEG";  // stray bytes may follow, which decoders pass over
  if (starts_with(b, std::string_view("II*\0", 4)) || starts_with(b, std::string_view("MM\0*", 4)))
    return "TIFF";
  if (starts_with(b, "GIF87a") || starts_with(b, "GIF89a")) return "GIF";
  if (starts_with(b, "BM")) return "BMP";
  if (b.size() >= 12 && starts_with(b, "RIFF") && b.compare(8, 4, "WEBP") == 0) return "WebP";
  if (b.size() >= 12 && b.compare(4, 4, "ftyp") == 0) {
    const std::string brand = b.substr(8, 4);
    if (brand == "avif" || brand == "avis") return "AVIF";
    if (brand == "heic" || brand == "heix" || brand == "hevc" || brand == "hevx" || brand == "heim" ||
        brand == "heis" || brand == "mif1" || brand == "msf1") {
      return "HEIC";
    }
  }
  if (starts_with(b, "\xFF\x0A") || starts_with(b, std::string_view("\0\0\0\x0CJXL ", 8))) return "JPEG XL";
  if (starts_with(b, std::string_view("\0\0\0\x0CjP  ", 8)) || starts_with(b, "\xFF\x4F\xFF\x51"))
    return "JPEG 2000";
  if (starts_with(b, "8BPS")) return "Photoshop";
  return "";
}

// "a" or "an" before a kind's name, as it is spoken: "an AVIF", "a HEIC".
std::string with_article(const std::string& kind) {
  return (std::string("AEIOU").find(kind[0]) != std::string::npos ? "an " : "a ") + kind;
}

// A slideshow picture's reader, chosen by its first bytes where they are a kind the encoder reads, as viewers
// choose it: browsers save PNGs under JPEG names. A TGA has no signature, so only its name tells it; bytes of
// no known kind go to the reader the name says, which tells a damaged header from another kind.
Result<Format> slideshow_format(HeaderFile& file, const fs::path& picture) {
  auto head = file.read(0, 16);
  if (!head) return std::move(head).take_error();
  const std::string kind = sniffed_kind(*head);
  for (Format f : {Format::Png, Format::Jpeg, Format::Tiff}) {
    if (kind == format_name(f)) return f;
  }
  if (!kind.empty()) {
    return fail("It's " + with_article(kind) +
                " picture, which can't be read here; save it as a PNG or JPEG picture.");
  }
  if (auto format = format_of(picture)) return *format;
  return fail("Only PNG, JPEG, TIFF and TGA pictures can be read.");
}

Result<Header> slideshow_header(const fs::path& picture, Format& format) {
  HeaderFile file;
  if (auto opened = file.open(picture); !opened) return std::move(opened).take_error();
  auto chosen = slideshow_format(file, picture);
  if (!chosen) return std::move(chosen).take_error();
  format = *chosen;
  auto header = read_format(file, format);
  if (!header) return std::move(header).take_error();
  if (header->unreadable) return fail(*header->unreadable);
  return header;
}

}  // namespace

Result<FrameHeader> frame_header(const fs::path& frame) {
  auto format = format_of(frame);
  if (!format) return FrameHeader{};
  HeaderFile file;
  if (auto opened = file.open(frame); !opened) return std::move(opened).take_error();
  // TGA has no signature to tell another kind by.
  if (*format != Format::Tga) {
    auto head = file.read(0, 12);
    if (!head) return std::move(head).take_error();
    const std::string kind = sniffed_kind(*head);
    if (!kind.empty() && kind != format_name(*format)) {
      return fail("It's " + with_article(kind) + " picture under a " + format_name(*format) +
                  " picture's name.");
    }
  }
  auto header = read_format(file, *format);
  if (!header) return std::move(header).take_error();
  if (header->unreadable) return fail(*header->unreadable);
  return FrameHeader{header->orientation, header->alpha};
}

Result<PictureSize> slideshow_picture_size(const fs::path& picture) {
  Format format = Format::Png;
  auto header = slideshow_header(picture, format);
  if (!header) return std::move(header).take_error();
  if (header->orientation >= 5) return PictureSize{header->size.height, header->size.width};
  return header->size;
}

Result<SlideshowPicture> slideshow_picture(const fs::path& picture) {
  Format format = Format::Png;
  auto header = slideshow_header(picture, format);
  if (!header) return std::move(header).take_error();
  SlideshowPicture out;
  out.alpha = header->alpha;
  switch (format) {
    case Format::Png:
      out.decoder = "png";
      break;
    case Format::Jpeg:
      out.decoder = "mjpeg";  // which turns the picture by its Exif orientation itself
      break;
    case Format::Tiff:
      out.decoder = "tiff";
      out.upright = turn_filters(header->orientation);
      break;
    case Format::Tga:
      out.decoder = "targa";
      break;
  }
  return out;
}

std::optional<std::string> unreadable_picture_kind(const fs::path& picture) {
  auto format = format_of(picture);
  if (!format) return std::nullopt;
  auto header = read_header(picture, *format);
  return header ? header->unreadable : std::nullopt;
}

std::string turn_filters(std::uint32_t orientation) {
  static constexpr const char* kTurns[] = {"",
                                           "",
                                           "hflip",
                                           "hflip,vflip",
                                           "vflip",
                                           "transpose=cclock_flip",
                                           "transpose=clock",
                                           "transpose=clock_flip",
                                           "transpose=cclock"};
  return orientation <= 8 ? kTurns[orientation] : "";
}

std::string upright_filter(const fs::path& picture) {
  // The encoder turns a JPEG by its Exif orientation itself, but shows a TIFF as stored.
  auto format = format_of(picture);
  if (!format || *format != Format::Tiff) return "";
  return turn_filters(picture_orientation(picture));
}

}  // namespace srl
