// TIFFs whose colours are stored premultiplied by their alpha ("associated" alpha, as compositing and 3D
// tools write them) show over black as stored, as viewers show them; straight alpha is laid over black as
// before. Each fixture is rendered in one video beside an opaque picture of the colour it must show, as a
// sequence and as a slideshow picture, and the rendered pixels are compared.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>

#include "real_renders.hpp"
#include "render_run_support.hpp"
#include "shots_fixtures.hpp"

namespace srl {
namespace {

using test::shell_quote;
using Rgb = std::array<int, 3>;

constexpr int kW = 64, kH = 36;

// An uncompressed one-strip TIFF of kW x kH pixels all holding `sample` (one value per sample, 8 or 16
// bits), written byte by byte. `extra` is the ExtraSamples value, none for no such field.
std::string flat_tiff(bool little, int bits, int photometric, std::optional<int> extra,
                      const std::vector<int>& sample) {
  auto num = [&](std::uint64_t v, int bytes) { return little ? test::le(v, bytes) : test::be(v, bytes); };
  const auto spp = static_cast<std::uint32_t>(sample.size());
  std::string pixel;
  for (int v : sample) pixel += num(static_cast<std::uint64_t>(v), bits / 8);
  std::string data;
  for (int k = 0; k < kW * kH; ++k) data += pixel;
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count;
    std::string value;  // four bytes, or where they lie
  };
  std::vector<Entry> entries;
  auto short_entry = [&](std::uint16_t tag, std::uint32_t v) {
    entries.push_back({tag, 3, 1, num(v, 2) + num(0, 2)});
  };
  const std::uint32_t data_at = 8;
  const std::uint32_t bits_at = data_at + static_cast<std::uint32_t>(data.size());
  std::string bits_values;
  for (std::uint32_t k = 0; k < spp; ++k) bits_values += num(static_cast<std::uint64_t>(bits), 2);
  const std::uint32_t ifd_at = bits_at + static_cast<std::uint32_t>(bits_values.size());
  short_entry(256, kW);
  short_entry(257, kH);
  if (spp <= 2) {
    entries.push_back({258, 3, spp, bits_values + std::string(4 - bits_values.size(), '\0')});
  } else {
    entries.push_back({258, 3, spp, num(bits_at, 4)});
  }
  short_entry(259, 1);
  short_entry(262, static_cast<std::uint32_t>(photometric));
  entries.push_back({273, 4, 1, num(data_at, 4)});
  short_entry(277, spp);
  short_entry(278, kH);
  entries.push_back({279, 4, 1, num(data.size(), 4)});
  short_entry(284, 1);
  if (extra) short_entry(338, static_cast<std::uint32_t>(*extra));
  std::string out = little ? std::string("II*\0", 4) : std::string("MM\0*", 4);
  out += num(ifd_at, 4) + data + bits_values + num(entries.size(), 2);
  for (const Entry& e : entries) out += num(e.tag, 2) + num(e.type, 2) + num(e.count, 4) + e.value;
  return out + num(0, 4);
}

bool shell_ok(const std::string& command) {
  int status = 0;
  test::run_shell(command + " 2>&1", &status);
  return status == 0;
}

// The stored samples of a picture's first pixel as the encoder decodes them to RGBA.
std::array<int, 4> stored_rgba(const fs::path& picture) {
  const std::string bytes =
      test::run_shell(shell_quote(test::kFfmpeg.string()) + " -v error -i " + shell_quote(picture.string()) +
                      " -frames:v 1 -f rawvideo -pix_fmt rgba - 2>/dev/null");
  std::array<int, 4> out{-1, -1, -1, -1};
  for (std::size_t k = 0; k < 4 && k < bytes.size(); ++k) out[k] = static_cast<unsigned char>(bytes[k]);
  return out;
}

struct AlphaCase {
  std::string name;
  // Writes the fixture; gives the colour it must show over black, or nothing when it couldn't be made.
  std::function<std::optional<Rgb>(const fs::path&)> make;
  std::uint32_t num, den;
  friend void PrintTo(const AlphaCase& c, std::ostream* os) { *os << c.name; }
};

// A fixture written byte by byte that must show `shown`.
AlphaCase bytes_case(const std::string& name, bool little, int bits, int photometric,
                     std::optional<int> extra, std::vector<int> sample, Rgb shown, std::uint32_t num,
                     std::uint32_t den = 1) {
  return {name,
          [=](const fs::path& file) -> std::optional<Rgb> {
            test::write_bytes(file, flat_tiff(little, bits, photometric, extra, sample));
            return shown;
          },
          num, den};
}

// Made by ImageMagick from a straight colour and alpha; what it must show is read from what was stored:
// the stored colour itself when premultiplied, the colour times its alpha when straight.
AlphaCase magick_case(const std::string& name, const std::string& colour, const std::string& options,
                      bool premultiplied, std::uint32_t num, std::uint32_t den = 1) {
  return {name,
          [=](const fs::path& file) -> std::optional<Rgb> {
            if (!shell_ok("convert -size " + std::to_string(kW) + "x" + std::to_string(kH) + " " +
                          shell_quote("xc:" + colour) + " " + options + " -define tiff:alpha=" +
                          (premultiplied ? "associated " : "unassociated ") + shell_quote(file.string()))) {
              return std::nullopt;
            }
            const auto s = stored_rgba(file);
            if (s[3] < 0) return std::nullopt;
            if (premultiplied) return Rgb{s[0], s[1], s[2]};
            return Rgb{(s[0] * s[3] + 127) / 255, (s[1] * s[3] + 127) / 255, (s[2] * s[3] + 127) / 255};
          },
          num, den};
}

// The python fixture made over again by libtiff's own copier, LZW-compressed.
AlphaCase tiffcp_case(std::uint32_t num, std::uint32_t den) {
  return {
      "libtiff_lzw_premultiplied_8bit",
      [](const fs::path& file) -> std::optional<Rgb> {
        const fs::path plain = file.string() + ".plain";
        test::write_bytes(plain, flat_tiff(true, 8, 2, 1, {20, 90, 30, 128}));
        if (!shell_ok("tiffcp -c lzw " + shell_quote(plain.string()) + " " + shell_quote(file.string()))) {
          return std::nullopt;
        }
        fs::remove(plain);
        return Rgb{20, 90, 30};
      },
      num, den};
}

const std::vector<AlphaCase> kCases = {
    bytes_case("premultiplied_rgba_8bit", true, 8, 2, 1, {20, 90, 30, 128}, {20, 90, 30}, 24),
    bytes_case("premultiplied_rgba_16bit", true, 16, 2, 1, {20 * 257, 90 * 257, 30 * 257, 128 * 257},
               {20, 90, 30}, 25),
    bytes_case("premultiplied_grey_8bit", true, 8, 1, 1, {90, 128}, {90, 90, 90}, 30000, 1001),
    bytes_case("premultiplied_grey_16bit_big_endian", false, 16, 1, 1, {90 * 257, 128 * 257}, {90, 90, 90},
               24),
    bytes_case("premultiplied_quarter_alpha_big_endian", false, 8, 2, 1, {10, 40, 60, 64}, {10, 40, 60}, 25),
    bytes_case("premultiplied_opaque", true, 8, 2, 1, {200, 100, 50, 255}, {200, 100, 50}, 24),
    bytes_case("premultiplied_clear", true, 8, 2, 1, {0, 0, 0, 0}, {0, 0, 0}, 24),
    // Straight alpha stays as it was: the colour times its alpha.
    bytes_case("straight_rgba_8bit", true, 8, 2, 2, {20, 90, 30, 128}, {10, 45, 15}, 24),
    bytes_case("unspecified_alpha_8bit", true, 8, 2, 0, {20, 90, 30, 128}, {10, 45, 15}, 30000, 1001),
    bytes_case("straight_grey_16bit", true, 16, 1, 2, {90 * 257, 128 * 257}, {45, 45, 45}, 25),
    magick_case("magick_premultiplied_8bit", "rgba(200,100,50,0.5)", "-depth 8", true, 24),
    magick_case("magick_premultiplied_16bit", "rgba(200,100,50,0.3)", "-depth 16", true, 25),
    magick_case("magick_premultiplied_grey_16bit", "graya(35%,0.5)", "", true, 30000, 1001),
    magick_case("magick_premultiplied_grey_8bit_zip", "graya(70%,0.25)", "-depth 8 -compress zip", true, 24),
    magick_case("magick_straight_8bit", "rgba(200,100,50,0.5)", "-depth 8", false, 25),
    tiffcp_case(24, 1),
};

// The colour at the middle of each frame of a 160 x 90 render.
std::vector<Rgb> middle_colours(const fs::path& video) {
  const std::string bytes = test::rgb_frames(video);
  const std::size_t frame = std::size_t{160} * test::kRenderHeight * 3;
  const std::size_t middle = (std::size_t{45} * 160 + 80) * 3;
  std::vector<Rgb> out;
  for (std::size_t at = 0; at + frame <= bytes.size(); at += frame) {
    Rgb c{};
    for (std::size_t k = 0; k < 3; ++k) c[k] = static_cast<unsigned char>(bytes[at + middle + k]);
    out.push_back(c);
  }
  return out;
}

std::string describe(const Rgb& c) {
  return "(" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]) + ")";
}

// The rounding of one colour through 4:2:0 video and back, measured on these fixtures: an opaque reference
// comes out up to 3 off the colour it holds (dark colours), and a fixture up to 2 off its reference (the
// overlay's rounding of straight alpha). Colours multiplied by their alpha a second time (the fault) came out
// 7 to 45 off.
constexpr int kSlack = 3;

bool near(const Rgb& a, const Rgb& b) {
  for (std::size_t k = 0; k < 3; ++k) {
    if (std::abs(a[k] - b[k]) > kSlack) return false;
  }
  return true;
}

class AlphaKinds : public ::testing::TestWithParam<AlphaCase> {
 protected:
  test::TempDir work_;
};

// Cells: the opaque reference as a sequence of 2 frames, the fixture as a sequence of 3 frames, the fixture
// as a slideshow picture, the reference as a slideshow picture; each shot compared with its reference.
TEST_P(AlphaKinds, ShowOverBlackAsViewersShowThem) {
  const AlphaCase& c = GetParam();
  const fs::path shot = work_ / "shot", reference = work_ / "reference";
  fs::create_directories(shot);
  fs::create_directories(reference);
  const auto shown = c.make(shot / "f_0001.tif");
  ASSERT_TRUE(shown) << "the fixture couldn't be made";
  fs::copy_file(shot / "f_0001.tif", shot / "f_0002.tif");
  fs::copy_file(shot / "f_0001.tif", shot / "f_0003.tif");
  const std::string opaque = flat_tiff(true, 8, 2, std::nullopt, {(*shown)[0], (*shown)[1], (*shown)[2]});
  test::write_bytes(reference / "r_0001.tif", opaque);
  test::write_bytes(reference / "r_0002.tif", opaque);
  const double hold = static_cast<double>(c.den) / c.num;  // one frame
  const auto r = test::render_for_real(
      work_.path(),
      {test::sequence_cell(reference, "r_", "tif", 1, 2), test::sequence_cell(shot, "f_", "tif", 1, 3),
       test::slideshow_cell({shot / "f_0001.tif"}, hold),
       test::slideshow_cell({reference / "r_0001.tif"}, hold)},
      c.num, c.den, test::kRenderHeight);
  ASSERT_EQ(r.event, "render-done") << r.text;
  const auto colours = middle_colours(r.output);
  ASSERT_EQ(colours.size(), 7U);
  const Rgb& sequence_reference = colours[0];
  const Rgb& slideshow_reference = colours[6];
  EXPECT_TRUE(near(sequence_reference, *shown))
      << describe(sequence_reference) << " for " << describe(*shown);
  for (std::size_t k = 2; k < 5; ++k) {
    EXPECT_TRUE(near(colours[k], sequence_reference))
        << "sequence frame " << k - 1 << ": " << describe(colours[k]) << " for " << describe(*shown);
  }
  EXPECT_TRUE(near(colours[5], slideshow_reference))
      << "slideshow: " << describe(colours[5]) << " for " << describe(*shown);
}

INSTANTIATE_TEST_SUITE_P(Tiff, AlphaKinds, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<AlphaCase>& info) { return info.param.name; });

class AlphaSequences : public ::testing::Test {
 protected:
  // Frames f_0001.tif … f_{count}.tif, each written by `frame(n)`.
  fs::path frames(int count, const std::function<std::string(int)>& frame) {
    const fs::path folder = work_ / "shot";
    fs::create_directories(folder);
    for (int n = 1; n <= count; ++n) {
      char name[32];
      std::snprintf(name, sizeof name, "f_%04d.tif", n);
      test::write_bytes(folder / name, frame(n));
    }
    return folder;
  }
  test::TempDir work_;
};

// A sequence whose frames store their alpha both ways is refused, naming the first frame of the second way
// and its folder; frames without alpha go with either.
TEST_F(AlphaSequences, FramesOfBothKindsAreRefusedAndOpaqueFramesGoWithEither) {
  const std::string premultiplied = flat_tiff(true, 8, 2, 1, {20, 90, 30, 128});
  const std::string straight = flat_tiff(true, 8, 2, 2, {20, 90, 30, 128});
  const std::string opaque = flat_tiff(true, 8, 2, std::nullopt, {20, 90, 30});
  {
    const fs::path folder = frames(40, [&](int n) {
      return n < 25 ? premultiplied : n == 25 ? opaque : straight;
    });
    const auto r = test::render_for_real(work_.path(), {test::sequence_cell(folder, "f_", "tif", 1, 40)}, 25,
                                         1, test::kRenderHeight);
    test::expect_refused(r,
                         "Couldn't use the frame \"f_0026.tif\" in the folder \"" + folder.string() + "\": ",
                         {"premultiplied", "\"f_0001.tif\"", "same kind of transparency"});
  }
  {
    fs::remove_all(work_ / "shot");
    // Gapped: frame 3 missing, the premultiplied frame after the straight ones.
    const fs::path folder = frames(6, [&](int n) { return n < 5 ? straight : premultiplied; });
    fs::remove(folder / "f_0003.tif");
    const auto r = test::render_for_real(work_.path(), {test::sequence_cell(folder, "f_", "tif", 1, 6, 1)},
                                         30000, 1001, test::kRenderHeight);
    test::expect_refused(r,
                         "Couldn't use the frame \"f_0005.tif\" in the folder \"" + folder.string() + "\": ",
                         {"premultiplied by its transparency", "\"f_0001.tif\""});
  }
  {
    fs::remove_all(work_ / "shot");
    const fs::path folder = frames(4, [&](int n) { return n % 2 == 0 ? opaque : premultiplied; });
    const auto r = test::render_for_real(work_.path(), {test::sequence_cell(folder, "f_", "tif", 1, 4)}, 24,
                                         1, test::kRenderHeight);
    ASSERT_EQ(r.event, "render-done") << r.text;
    const auto colours = middle_colours(r.output);
    ASSERT_EQ(colours.size(), 4U);
    for (const Rgb& c : colours)
      EXPECT_TRUE(near(c, colours[1])) << describe(c) << " for " << describe(colours[1]);
    EXPECT_GT(colours[0][1], 80) << "shown at full strength, not darkened by its alpha";
  }
}

}  // namespace
}  // namespace srl
