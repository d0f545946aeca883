// Picture kinds measured against the bundled decoder: each kind it shows right passes the header reader,
// each it shows black, in wrong colours or not at all is refused by name and kind before the encoder meets
// it. Oddities the decoder takes (stray bytes between a JPEG's segments, bytes after a PNG's end, an animated
// PNG) pass; a JPEG cut inside its header or one that is no JPEG past its signature is still damaged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <ostream>

#include "real_renders.hpp"
#include "render_run_support.hpp"
#include "shots.hpp"
#include "shots_fixtures.hpp"

namespace srl {
namespace {

using test::shell_quote;
using test::TempDir;

using Rgb = std::array<int, 3>;

// The four quadrants of every colour fixture, top left, top right, bottom left, bottom right.
constexpr std::array<Rgb, 4> kColours = {Rgb{255, 0, 0}, Rgb{0, 255, 0}, Rgb{0, 0, 255}, Rgb{255, 255, 255}};
// The same as a bilevel picture holds them.
constexpr std::array<Rgb, 4> kBilevel = {Rgb{0, 0, 0}, Rgb{255, 255, 255}, Rgb{255, 255, 255}, Rgb{0, 0, 0}};

constexpr int kWidth = 64, kHeight = 48;

// A 64 x 48 binary PPM of four quadrants, which every tool reads.
std::string quadrants_ppm(const std::array<Rgb, 4>& colours) {
  std::string out = "P6\n64 48\n255\n";
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const Rgb& c =
          colours[static_cast<std::size_t>((y >= kHeight / 2 ? 2 : 0) + (x >= kWidth / 2 ? 1 : 0))];
      for (int v : c) out += static_cast<char>(v);
    }
  }
  return out;
}

// The colour at the middle of each quadrant of an RGB picture w x h whose picture lies at (x0, y0) with size
// pw x ph; none when there are too few bytes.
std::optional<std::array<Rgb, 4>> quadrant_colours(const std::string& rgb, int w, int x0, int y0, int pw,
                                                   int ph) {
  std::array<Rgb, 4> out{};
  for (std::size_t q = 0; q < 4; ++q) {
    const int x = x0 + pw / 4 + (q % 2 == 1 ? pw / 2 : 0), y = y0 + ph / 4 + (q >= 2 ? ph / 2 : 0);
    const std::size_t at =
        (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 3;
    if (at + 3 > rgb.size()) return std::nullopt;
    for (std::size_t k = 0; k < 3; ++k) out[q][k] = static_cast<unsigned char>(rgb[at + k]);
  }
  return out;
}

bool near(const std::array<Rgb, 4>& got, const std::array<Rgb, 4>& want) {
  for (std::size_t q = 0; q < 4; ++q) {
    for (std::size_t k = 0; k < 3; ++k) {
      if (std::abs(got[q][k] - want[q][k]) > 12) return false;
    }
  }
  return true;
}

std::string describe(const std::optional<std::array<Rgb, 4>>& colours) {
  if (!colours) return "nothing";
  std::string out;
  for (const Rgb& c : *colours)
    out += "(" + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + ")";
  return out;
}

// Grey as the tools make it from the colour quadrants (Rec. 709 weights).
std::array<Rgb, 4> grey(const std::array<Rgb, 4>& colours) {
  std::array<Rgb, 4> out{};
  for (std::size_t q = 0; q < 4; ++q) {
    const int v =
        static_cast<int>(0.2126 * colours[q][0] + 0.7152 * colours[q][1] + 0.0722 * colours[q][2] + 0.5);
    out[q] = {v, v, v};
  }
  return out;
}

// The colour quadrants as a TGA of `type` (1 colormapped, 2 true colour, 9 colormapped RLE), `depth` bits
// a pixel (8 for colormapped, 16 or 24), stored top row first or bottom row first.
std::string tga_quadrants(int type, int depth, bool top_down) {
  using test::le;
  const bool mapped = type == 1 || type == 9;
  auto colour = [](const Rgb& c, int bits) {
    if (bits == 24)
      return std::string{static_cast<char>(c[2]), static_cast<char>(c[1]), static_cast<char>(c[0])};
    return le(0x8000U | (static_cast<unsigned>(c[0] >> 3) << 10) | (static_cast<unsigned>(c[1] >> 3) << 5) |
                  static_cast<unsigned>(c[2] >> 3),
              2);
  };
  std::string out = std::string(1, '\0') + static_cast<char>(mapped ? 1 : 0) + static_cast<char>(type) +
                    (mapped ? le(0, 2) + le(4, 2) + std::string(1, '\x18') : std::string(5, '\0')) +
                    le(0, 2) + le(0, 2) + le(kWidth, 2) + le(kHeight, 2) + static_cast<char>(depth) +
                    static_cast<char>((top_down ? 0x20 : 0) | (depth == 16 ? 1 : 0));
  if (mapped) {
    for (const Rgb& c : kColours) out += colour(c, 24);
  }
  for (int row = 0; row < kHeight; ++row) {
    const int y = top_down ? row : kHeight - 1 - row;
    for (int half = 0; half < 2; ++half) {
      const std::size_t q = static_cast<std::size_t>((y >= kHeight / 2 ? 2 : 0) + half);
      const std::string pixel = mapped ? std::string(1, static_cast<char>(q)) : colour(kColours[q], depth);
      if (type == 9) {
        out += static_cast<char>(0x80 | (kWidth / 2 - 1));  // one run for each half row
        out += pixel;
      } else {
        for (int x = 0; x < kWidth / 2; ++x) out += pixel;
      }
    }
  }
  return out;
}

// The quadrants as an uncompressed little-endian TIFF in one strip: `photometric`, `samples` samples of 8
// bits a pixel, each pixel's bytes from `pixel(quadrant)`, and further SHORT fields (replacing those named).
std::string tiff_quadrants(int photometric, int samples, const std::function<std::string(std::size_t)>& pixel,
                           std::vector<std::pair<int, std::vector<int>>> more = {}) {
  using test::le;
  std::vector<std::pair<int, std::vector<int>>> fields = {
      {256, {kWidth}},  {257, {kHeight}},     {258, std::vector<int>(static_cast<std::size_t>(samples), 8)},
      {259, {1}},       {262, {photometric}}, {273, {0}},
      {277, {samples}}, {278, {kHeight}},     {279, {kWidth * kHeight * samples}}};
  for (auto& field : more) {
    auto same =
        std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == field.first; });
    if (same != fields.end()) {
      same->second = field.second;
    } else {
      fields.push_back(field);
    }
  }
  std::sort(fields.begin(), fields.end());
  const std::size_t directory_end = 8 + 2 + fields.size() * 12 + 4;
  std::string entries, far;
  for (const auto& [tag, values] : fields) {
    const bool is_long = tag == 273 || tag == 279;
    if (is_long) {
      entries += le(static_cast<std::uint64_t>(tag), 2) + le(4, 2) + le(1, 4);
      entries += tag == 273 ? std::string("DATA") : le(static_cast<std::uint64_t>(values[0]), 4);
    } else if (values.size() <= 2) {
      entries += le(static_cast<std::uint64_t>(tag), 2) + le(3, 2) + le(values.size(), 4);
      for (std::size_t k = 0; k < 2; ++k)
        entries += le(k < values.size() ? static_cast<std::uint64_t>(values[k]) : 0, 2);
    } else {
      entries += le(static_cast<std::uint64_t>(tag), 2) + le(3, 2) + le(values.size(), 4) +
                 le(directory_end + far.size(), 4);
      for (int v : values) far += le(static_cast<std::uint64_t>(v), 2);
    }
  }
  const std::size_t data_at = directory_end + far.size();
  entries.replace(entries.find("DATA"), 4, le(data_at, 4));
  std::string out = std::string("II*\0", 4) + le(8, 4) + le(fields.size(), 2) + entries + le(0, 4) + far;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x)
      out += pixel(static_cast<std::size_t>((y >= kHeight / 2 ? 2 : 0) + (x >= kWidth / 2 ? 1 : 0)));
  }
  return out;
}

std::string ycbcr_pixel(std::size_t q) {
  const Rgb& c = kColours[q];
  const double y = 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
  auto byte = [](double v) { return static_cast<char>(std::clamp(static_cast<int>(v + 0.5), 0, 255)); };
  return std::string{byte(y), byte((c[2] - y) / 1.772 + 128), byte((c[0] - y) / 1.402 + 128)};
}

// One picture kind: how it is made from the quadrants, and what the reader says of it ("" when it reads).
struct Kind {
  std::string name;
  std::string ext;
  // A shell line making {out} from {colour} (the colour PPM), {tiff} (the same as an RGB TIFF) or {bilevel}
  // (a black and white PPM).
  std::string make;
  std::string refusal;  // the kind's words in the refusal; empty when the kind reads right
  bool grey = false;
  bool bilevel = false;
  std::function<std::string()> bytes;  // when set, the file is these bytes
  Kind(std::string name_, std::string ext_, std::string make_, std::string refusal_ = "", bool grey_ = false,
       bool bilevel_ = false, std::function<std::string()> bytes_ = {})
      : name(std::move(name_)),
        ext(std::move(ext_)),
        make(std::move(make_)),
        refusal(std::move(refusal_)),
        grey(grey_),
        bilevel(bilevel_),
        bytes(std::move(bytes_)) {}
  friend void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }
};

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Makes the kind's file in `dir`; empty when the tools couldn't.
fs::path make_kind(const Kind& k, const fs::path& dir) {
  const fs::path colour = dir / "colour.ppm", bilevel = dir / "bilevel.ppm", tiff = dir / "colour.tif",
                 out = dir / (k.name + "." + k.ext);
  if (k.bytes) {
    test::write_bytes(out, k.bytes());
    return out;
  }
  if (!fs::exists(colour)) {
    test::write_bytes(colour, quadrants_ppm(kColours));
    test::write_bytes(bilevel, quadrants_ppm(kBilevel));
  }
  std::string line = replace_all(k.make, "{colour}", shell_quote(colour.string()));
  line = replace_all(line, "{bilevel}", shell_quote(bilevel.string()));
  line = replace_all(line, "{tiff}", shell_quote(tiff.string()));
  line = replace_all(line, "{ffmpeg}", shell_quote(test::kFfmpeg.string()) + " -v error -y");
  line = replace_all(line, "{out}", shell_quote(out.string()));
  int status = 0;
  // {tiff}: an uncompressed RGB TIFF, the start of libtiff's own conversions.
  test::run_shell("convert " + shell_quote(colour.string()) + " -type TrueColor -compress none " +
                      shell_quote(tiff.string()) + " && (" + line + ") 2>&1",
                  &status);
  return status == 0 && fs::exists(out) ? out : fs::path();
}

const std::string kLzw = "convert {colour} -type TrueColor -compress lzw {out}";

// TIFF kinds, as scanners, editors and libtiff's tools write them.
const std::vector<Kind> kTiffKinds = {
    {"none", "tif", "tiffcp -c none {tiff} {out}", ""},
    {"lzw", "tif", kLzw, ""},
    {"packbits", "tif", "tiffcp -c packbits {tiff} {out}", ""},
    {"deflate", "tif", "tiffcp -c zip {tiff} {out}", ""},
    {"lzma", "tif", "tiffcp -c lzma {tiff} {out}", ""},
    {"big_endian", "tif", "tiffcp -B -c lzw {tiff} {out}", ""},
    {"separate_planes", "tif", "tiffcp -p separate {tiff} {out}", ""},
    {"rgb16", "tif", "convert {colour} -type TrueColor -depth 16 -compress none {out}", ""},
    {"signed16", "tif", "convert {colour} -type TrueColor -depth 16 -define quantum:format=signed {out}", ""},
    {"rgba_unassociated", "tif",
     "convert {colour} -type TrueColorAlpha -define tiff:alpha=unassociated {out}", ""},
    {"rgba_associated", "tif", "convert {colour} -type TrueColorAlpha -define tiff:alpha=associated {out}",
     ""},
    {"palette8", "tif", "convert {colour} -type palette -compress none {out}", ""},
    {"palette2", "tif", "convert {colour} -type palette -depth 4 -compress none {out}", ""},
    {"bilevel_none", "tif", "convert {bilevel} -colorspace gray -depth 1 -compress none {out}", "", false,
     true},
    {"cmyk8", "tif", "convert {colour} -colorspace cmyk -compress lzw {out}", ""},
    {"grey8", "tif", "convert {colour} -colorspace gray -depth 8 -compress none {out}", "", true},
    {"grey16", "tif", "convert {colour} -colorspace gray -depth 16 -compress none {out}", "", true},
    {"bilevel_g4", "tif",
     "convert {bilevel} -colorspace gray -depth 1 -compress none TIFF:{out}.1 && tiffcp -c g4 {out}.1 {out}",
     "", false, true},
    {"bilevel_g3", "tif",
     "convert {bilevel} -colorspace gray -depth 1 -compress none TIFF:{out}.1 && tiffcp -c g3 {out}.1 {out}",
     "", false, true},
    {"jpeg_ycbcr", "tif", "tiffcp -c jpeg -r 16 {tiff} {out}", "TIFF with JPEG compression"},
    {"jpeg_rgb", "tif", "convert {colour} -type TrueColor -compress jpeg {out}",
     "TIFF with JPEG compression"},
    {"tiles", "tif", "tiffcp -t -w 16 -l 16 {tiff} {out}", "tiled TIFF"},
    {"tiles_lzw", "tif", "tiffcp -c lzw -t -w 16 -l 16 {tiff} {out}", "tiled TIFF"},
    {"cmyk16", "tif", "convert {colour} -colorspace cmyk -depth 16 -compress none {out}", "16-bit CMYK TIFF"},
    // The tool writes floating-point TIFFs whole but ends with an error over a predictor tag it can't set.
    {"float16", "tif",
     "convert {colour} -type TrueColor -define quantum:format=floating-point -depth 16 -compress none {out}; "
     "test -s {out}",
     "TIFF with floating-point samples"},
    {"float32", "tif",
     "convert {colour} -type TrueColor -define quantum:format=floating-point -depth 32 -compress none {out}; "
     "test -s {out}",
     "TIFF with floating-point samples"},
    {"uint32", "tif", "convert {colour} -type TrueColor -depth 32 -compress none {out}",
     "TIFF with 32 bits per sample"},
    {"bigtiff", "tif", "tiffcp -8 {tiff} {out}", "BigTIFF"},
    {"zstd", "tif", "tiffcp -c zstd {tiff} {out}", "TIFF with ZSTD compression"},
    {"lab", "tif", "convert {colour} -colorspace Lab -compress none {out}", "TIFF in Lab colours"},
    {"min_is_white", "tif", "", "", true, false,
     [] {
       return tiff_quadrants(
           0, 1, [](std::size_t q) { return std::string(1, static_cast<char>(255 - grey(kColours)[q][0])); });
     }},
    // The old JPEG scheme's number over plain pixels: the decoder shows black, without a word.
    {"old_style_jpeg", "tif", "", "TIFF with JPEG compression", false, false,
     [] {
       return tiff_quadrants(2, 3,
                             [](std::size_t q) {
                               return std::string{static_cast<char>(kColours[q][0]),
                                                  static_cast<char>(kColours[q][1]),
                                                  static_cast<char>(kColours[q][2])};
                             },
                             {{259, {6}}});
     }},
    {"ycbcr_uncompressed", "tif", "", "", false, false,
     [] {
       return tiff_quadrants(6, 3, ycbcr_pixel, {{530, {1, 1}}});
     }},
};

// JPEG, PNG and TGA kinds.
const std::vector<Kind> kOtherKinds = {
    {"jpeg_baseline", "jpg", "{ffmpeg} -i {colour} -q:v 2 {out}", ""},
    {"jpeg_progressive", "jpg", "convert {colour} -quality 95 -interlace JPEG {out}", ""},
    {"jpeg_grey", "jpg", "convert {colour} -colorspace gray -quality 95 {out}", "", true},
    {"jpeg_cmyk_adobe", "jpg", "convert {colour} -colorspace cmyk -quality 95 {out}", ""},
    {"jpeg_rgb_untransformed", "jpg", "cjpeg -rgb {colour} > {out}", ""},
    {"jpeg_lossless", "jpg", "{ffmpeg} -i {colour} -c:v ljpeg -strict -1 {out}", ""},
    {"jpeg_arithmetic", "jpg", "cjpeg -arithmetic {colour} > {out}", "JPEG with arithmetic coding"},
    {"jpeg_arithmetic_progressive", "jpg", "cjpeg -arithmetic -progressive {colour} > {out}",
     "JPEG with arithmetic coding"},
    {"png_rgb", "png", "{ffmpeg} -i {colour} {out}", ""},
    {"png_rgb48", "png", "{ffmpeg} -i {colour} -pix_fmt rgb48be {out}", ""},
    {"png_palette", "png", "convert {colour} -type palette {out}", ""},
    {"png_grey_alpha", "png", "convert {colour} -colorspace gray -alpha set {out}", "", true},
    {"png_grey16", "png", "convert {colour} -colorspace gray -depth 16 {out}", "", true},
    {"png_grey1", "png", "convert {bilevel} -define png:bit-depth=1 -define png:color-type=0 {out}", "",
     false, true},
    {"png_interlaced", "png", "convert {colour} -interlace PNG {out}", ""},
    // Told to write top-down: without it the tool stores the top row first under a bottom-up origin.
    {"tga_rle", "tga", "convert {colour} -orient TopLeft -compress RLE {out}", ""},
    {"tga_grey", "tga", "convert {colour} -colorspace gray -orient TopLeft {out}", "", true},
    {"tga_top_down", "tga", "{ffmpeg} -i {colour} {out}", ""},
    {"tga_32_bit", "tga", "{ffmpeg} -i {colour} -pix_fmt bgra {out}", ""},
    {"tga_bottom_up", "tga", "", "", false, false, [] { return tga_quadrants(2, 24, false); }},
    {"tga_16_bit", "tga", "", "", false, false, [] { return tga_quadrants(2, 16, true); }},
    {"tga_colormapped", "tga", "", "", false, false, [] { return tga_quadrants(1, 8, false); }},
    {"tga_colormapped_rle", "tga", "", "", false, false, [] { return tga_quadrants(9, 8, true); }},
};

const Kind& kind_named(const std::string& name) {
  for (const auto* table : {&kTiffKinds, &kOtherKinds}) {
    for (const Kind& k : *table) {
      if (k.name == name) return k;
    }
  }
  throw std::runtime_error("no kind " + name);
}

class PictureKinds : public ::testing::TestWithParam<Kind> {
 protected:
  TempDir dir_;
};

// The bundled decoder shows each kind as the table says, and the header reader agrees: a kind that shows
// right reads with its size, the others are refused naming their kind and what to do.
TEST_P(PictureKinds, DecoderAndReaderAgreeWithTheTable) {
  const Kind& k = GetParam();
  const fs::path file = make_kind(k, dir_.path());
  ASSERT_FALSE(file.empty()) << "couldn't make " << k.name;
  const auto want = k.bilevel ? kBilevel : k.grey ? grey(kColours) : kColours;
  const auto shown = quadrant_colours(test::rgb_frames(file), kWidth, 0, 0, kWidth, kHeight);
  const bool right = shown && near(*shown, want);
  EXPECT_EQ(right, k.refusal.empty()) << "the decoder shows " << describe(shown);

  auto size = picture_dimensions(file);
  auto header = frame_header(file);
  if (k.refusal.empty()) {
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(size->width, 64U);
    EXPECT_EQ(size->height, 48U);
    EXPECT_TRUE(header) << header.error();
  } else {
    ASSERT_FALSE(size);
    EXPECT_THAT(size.error(),
                ::testing::StartsWith("It's a " + k.refusal + ", which can't be read here; save it "));
    ASSERT_FALSE(header);
    EXPECT_EQ(header.error(), size.error());
  }
}

std::string kind_name(const ::testing::TestParamInfo<Kind>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Tiff, PictureKinds, ::testing::ValuesIn(kTiffKinds), kind_name);
INSTANTIATE_TEST_SUITE_P(Other, PictureKinds, ::testing::ValuesIn(kOtherKinds), kind_name);

// ---- Oddities the decoder shows ----

// A JPEG the encoder wrote, spoilt as `spoil` says; true when the decoder still shows its quadrants.
struct JpegOddity {
  std::string name;
  std::function<std::string(const std::string&)> spoil;
  bool reads;  // by the header reader: stray bytes are passed over, damage is not
};

// Where the first segment after SOI ends.
std::size_t after_first_segment(const std::string& jpeg) {
  return 4 + ((static_cast<unsigned char>(jpeg[4]) << 8) | static_cast<unsigned char>(jpeg[5]));
}

std::size_t marker_at(const std::string& jpeg, const char* marker) {
  return jpeg.find(std::string(marker, 2), 2);
}

const std::vector<JpegOddity> kJpegOddities = {
    {"stray_bytes_after_start",
     [](const std::string& j) { return j.substr(0, 2) + "\x12\x34" + j.substr(2); }, true},
    {"stray_bytes_between_segments",
     [](const std::string& j) {
       const std::size_t at = after_first_segment(j);
       return j.substr(0, at) + std::string("\x00\x00\x7F", 3) + j.substr(at);
     },
     true},
    {"stuffed_pair_before_frame",
     [](const std::string& j) {
       const std::size_t at = marker_at(j, "\xFF\xC0");
       return j.substr(0, at) + std::string("\xFF\x00\x55", 3) + j.substr(at);
     },
     true},
    {"cut_inside_header", [](const std::string& j) { return j.substr(0, marker_at(j, "\xFF\xC0") + 4); },
     false},
    {"no_markers_after_start", [](const std::string& j) { return j.substr(0, 2) + std::string(600, '\x20'); },
     false},
};

class JpegOddities : public ::testing::TestWithParam<JpegOddity> {};

TEST_P(JpegOddities, StrayBytesPassAndDamageIsNamed) {
  const JpegOddity& c = GetParam();
  TempDir dir;
  const fs::path made = make_kind(kind_named("jpeg_baseline"), dir.path());
  ASSERT_FALSE(made.empty());
  const fs::path file = dir / (c.name + ".jpg");
  test::write_bytes(file, c.spoil(test::read_bytes(made)));
  auto size = picture_dimensions(file);
  if (c.reads) {
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(size->width, 64U);
    EXPECT_EQ(size->height, 48U);
    const auto shown = quadrant_colours(test::rgb_frames(file), kWidth, 0, 0, kWidth, kHeight);
    EXPECT_TRUE(shown && near(*shown, kColours)) << describe(shown);
  } else {
    ASSERT_FALSE(size);
    EXPECT_EQ(size.error(), "The JPEG header is damaged.");
  }
}

INSTANTIATE_TEST_SUITE_P(Jpeg, JpegOddities, ::testing::ValuesIn(kJpegOddities),
                         [](const ::testing::TestParamInfo<JpegOddity>& info) { return info.param.name; });

// Bytes after a PNG's end and an animated PNG's extra chunks are no damage.
TEST(PngOddities, TailsAndAnimationPassTheReader) {
  TempDir dir;
  const fs::path png = make_kind(kind_named("png_rgb"), dir.path());
  ASSERT_FALSE(png.empty());
  const std::string bytes = test::read_bytes(png);
  const fs::path apng = dir / "animated.png";
  ASSERT_TRUE(test::ffmpeg("-f lavfi -i testsrc2=s=64x48:r=4 -frames:v 3 -plays 0 -f apng " +
                           shell_quote(apng.string())));
  ASSERT_NE(test::read_bytes(apng).find("acTL"), std::string::npos);
  const std::vector<std::pair<std::string, std::string>> files = {
      {"crlf.png", bytes + "\r\n"},
      {"zeros.png", bytes + std::string(512, '\0')},
      {"old_tail.png", bytes + bytes.substr(bytes.size() / 3)},
  };
  for (const auto& [name, content] : files) {
    test::write_bytes(dir / name, content);
    auto size = picture_dimensions(dir / name);
    ASSERT_TRUE(size) << name << ": " << size.error();
    EXPECT_EQ(size->width, 64U) << name;
    EXPECT_TRUE(frame_header(dir / name)) << name;
    const auto shown = quadrant_colours(test::rgb_frames(dir / name), kWidth, 0, 0, kWidth, kHeight);
    EXPECT_TRUE(shown && near(*shown, kColours)) << name << " " << describe(shown);
  }
  auto size = picture_dimensions(apng);
  ASSERT_TRUE(size) << size.error();
  EXPECT_EQ(size->height, 48U);
  EXPECT_TRUE(frame_header(apng));
}

// ---- Real renders ----

constexpr int kOutHeight = 90;  // 160 x 90: a 64 x 48 picture fills 120 x 90 in the middle

class KindRenders : public ::testing::Test {
 protected:
  // Frames f_0001.tif … of the colour quadrants, frame `odd` (1-based, 0 for none) made as `kind`.
  fs::path sequence(int count, int odd, const std::string& kind, const std::string& normal = "lzw") {
    const fs::path folder = work_ / "shot";
    fs::create_directories(folder);
    const fs::path plain = make_kind(kind_named(normal), work_.path());
    const fs::path other = odd > 0 ? make_kind(kind_named(kind), work_.path()) : fs::path();
    EXPECT_FALSE(plain.empty());
    for (int n = 1; n <= count; ++n) fs::copy_file(n == odd ? other : plain, folder / frame_name(n));
    return folder;
  }

  static std::string frame_name(int n) {
    char name[32];
    std::snprintf(name, sizeof name, "f_%04d.tif", n);
    return name;
  }

  static void expect_refused(const test::Outcome& r, const std::string& start,
                             const std::vector<std::string>& holds) {
    test::expect_refused(r, start, holds);
    EXPECT_THAT(r.text, ::testing::Not(::testing::HasSubstr("damaged")));
  }

  TempDir work_;
};

TEST_F(KindRenders, ARefusedFrameInTheMiddleOfASequenceEndsTheRenderNamingIt) {
  for (const std::string kind : {"jpeg_rgb", "cmyk16"}) {
    SCOPED_TRACE(kind);
    fs::remove_all(work_ / "shot");
    const fs::path folder = sequence(40, 20, kind);
    const auto r = test::render_for_real(work_.path(), {test::sequence_cell(folder, "f_", "tif", 1, 40)}, 24,
                                         1, kOutHeight);
    expect_refused(r,
                   "Couldn't use the frame \"f_0020.tif\" in the folder \"" + folder.string() + "\": it's a ",
                   {kind_named(kind).refusal, "save it "});
  }
}

TEST_F(KindRenders, ARefusedSlideshowPictureEndsTheRenderNamingIt) {
  const fs::path folder = sequence(3, 2, "tiles");
  const auto r = test::render_for_real(
      work_.path(),
      {test::slideshow_cell({folder / frame_name(1), folder / frame_name(2), folder / frame_name(3)}, 0.5)},
      24, 1, kOutHeight);
  expect_refused(r,
                 "Couldn't use the picture \"f_0002.tif\" in the folder \"" + folder.string() + "\": it's a ",
                 {"tiled TIFF", "save it "});
}

TEST_F(KindRenders, TheScanOfASequenceWhoseFirstFrameIsRefusedNamesTheKind) {
  const fs::path folder = sequence(3, 1, "float16");
  auto scanned = scan_paths({folder});
  ASSERT_FALSE(scanned);
  EXPECT_THAT(scanned.error(), ::testing::HasSubstr("TIFF with floating-point samples"));
  EXPECT_THAT(scanned.error(), ::testing::HasSubstr("save it with 8 or 16 bits per sample"));
}

// Kinds that read right render with every frame showing its quadrants.
TEST_F(KindRenders, KindsThatReadRightRenderEveryFrameRight) {
  const fs::path folder = work_ / "shot";
  fs::create_directories(folder);
  const std::vector<std::string> kinds = {"cmyk8", "separate_planes", "rgb16", "deflate", "big_endian"};
  for (std::size_t n = 0; n < kinds.size(); ++n) {
    const fs::path made = make_kind(kind_named(kinds[n]), work_.path());
    ASSERT_FALSE(made.empty()) << kinds[n];
    fs::copy_file(made, folder / frame_name(static_cast<int>(n) + 1));
  }
  const auto r = test::render_for_real(
      work_.path(), {test::sequence_cell(folder, "f_", "tif", 1, kinds.size())}, 24, 1, kOutHeight);
  ASSERT_EQ(r.event, "render-done") << r.text;
  const std::string rgb = test::rgb_frames(r.output);
  const std::size_t frame = 160 * kOutHeight * 3;
  ASSERT_EQ(rgb.size(), frame * kinds.size());
  for (std::size_t n = 0; n < kinds.size(); ++n) {
    const auto shown = quadrant_colours(rgb.substr(n * frame, frame), 160, 20, 0, 120, kOutHeight);
    EXPECT_TRUE(shown && near(*shown, kColours)) << kinds[n] << ": " << describe(shown);
  }
}

}  // namespace
}  // namespace srl
