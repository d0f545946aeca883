// Real renders of sequences and slideshows whose pictures are odd but whole, or damaged. A picture the
// decoder reads into its own picture renders in its slot, whatever metadata complaint, trailing bytes, second
// picture or later animation frames it carries; a picture that decodes with errors is refused by name at
// every frame rate, its render leaving no video behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "real_renders.hpp"
#include "shots_fixtures.hpp"
#include "turned_photos.hpp"

namespace srl {
namespace {

using test::Outcome;
using test::shell_quote;
using test::TempDir;

constexpr int kHeight = 90;  // frame_colours reads a 160-pixel-wide video

std::string frame_name(std::size_t number, const std::string& ext) {
  char name[32];
  std::snprintf(name, sizeof name, "f_%04zu.", number);
  return name + ext;
}

const char* colour_name(char c) { return c == 'r' ? "red" : c == 'b' ? "blue" : "yellow"; }

// A whole picture of one colour ('r', 'b' or 'y'), 64 x 48, as the encoder writes `ext`; as ImageMagick
// writes it with `tool` "convert" (a PNG with a palette and text chunks after its pixels).
std::string plain_picture(const fs::path& work, char colour, const std::string& ext,
                          const std::string& tool = "ffmpeg") {
  const fs::path file = work / (tool + "_" + colour + "." + ext);
  if (!fs::exists(file)) {
    const std::string name = colour_name(colour), out = shell_quote(file.string());
    if (tool == "convert") {
      test::run_shell("convert -size 64x48 xc:" + name + " " + out);
    } else {
      test::ffmpeg("-f lavfi -i color=c=" + name + ":s=64x48 -frames:v 1 " + out);
    }
  }
  return test::read_bytes(file);
}

// A detailed picture (so that its compressed data fills the file), 64 x 48.
std::string busy_picture(const fs::path& work, const std::string& ext) {
  const fs::path file = work / ("busy." + ext);
  test::ffmpeg("-f lavfi -i testsrc2=s=64x48 -frames:v 1 " + shell_quote(file.string()));
  return test::read_bytes(file);
}

// A JPEG's bytes with a segment put right after its start marker.
std::string with_segment(const std::string& jpeg, std::uint8_t marker, const std::string& body) {
  return jpeg.substr(0, 2) + '\xFF' + static_cast<char>(marker) + test::be(body.size() + 2, 2) + body +
         jpeg.substr(2);
}

// How a frame file is made odd or damaged, from the whole picture of its colour.
using Change = std::string (*)(const fs::path& work, char colour, const std::string& ext);

// Ordinary files.
std::string crlf_after_end(const fs::path& w, char c, const std::string& e) {
  return plain_picture(w, c, e) + "\r\n";
}
std::string zeros_after_end(const fs::path& w, char c, const std::string& e) {
  return plain_picture(w, c, e) + std::string(6, '\0');
}
// Saved over a bigger picture in place: the old file's tail is still there.
std::string old_tail_after_end(const fs::path& w, char c, const std::string& e) {
  const std::string bigger = busy_picture(w, e);
  return plain_picture(w, c, e) + bigger.substr(bigger.size() / 3);
}
std::string second_picture_appended(const fs::path& w, char c, const std::string& e) {
  return plain_picture(w, c, e) + plain_picture(w, c == 'b' ? 'y' : 'b', e);
}
// Animated: its first frame in its colour, a second in another.
std::string animated(const fs::path& w, char c, const std::string&) {
  const fs::path file = w / (std::string("animated_") + c + ".png");
  const std::string other = colour_name(c == 'b' ? 'y' : 'b');
  test::ffmpeg("-f lavfi -i color=c=" + std::string(colour_name(c)) +
               ":s=64x48:r=5:d=0.2 -f lavfi -i color=c=" + other +
               ":s=64x48:r=5:d=0.2 -filter_complex concat=n=2 -plays 0 -f apng " +
               shell_quote(file.string()));
  return test::read_bytes(file);
}
std::string malformed_exif(const fs::path& w, char c, const std::string& e) {
  return with_segment(plain_picture(w, c, e), 0xE1, std::string("Exif\0\0XX*\0\x08\0\0\0", 14));
}
std::string empty_exif(const fs::path& w, char c, const std::string& e) {
  return with_segment(plain_picture(w, c, e), 0xE1, std::string("Exif\0\0", 6));
}
// A few bytes that belong to no segment, just before the scan.
std::string with_stray_bytes(const std::string& jpeg) {
  const std::size_t scan = jpeg.find("\xFF\xDA");
  if (scan == std::string::npos) return jpeg;
  return jpeg.substr(0, scan) + std::string("\0\x13\x37", 3) + jpeg.substr(scan);
}
std::string stray_bytes_between_segments(const fs::path& w, char c, const std::string& e) {
  return with_stray_bytes(plain_picture(w, c, e));
}

std::string magick_crlf_after_end(const fs::path& w, char c, const std::string& e) {
  return plain_picture(w, c, e, "convert") + "\r\n";
}
std::string magick_malformed_exif(const fs::path& w, char c, const std::string& e) {
  return with_segment(plain_picture(w, c, e, "convert"), 0xE1, std::string("Exif\0\0XX*\0\x08\0\0\0", 14));
}

// A text chunk whose checksum is wrong, before the pixels: the decoder doesn't look at it.
std::string bad_checksum_in_a_text_chunk(const fs::path& w, char c, const std::string& e) {
  const std::string png = plain_picture(w, c, e);
  return png.substr(0, 33) + test::be(5, 4) + std::string("tEXtab\0cd", 9) + std::string(4, '\0') +
         png.substr(33);
}
std::string without_its_end_marker(const fs::path& w, char c, const std::string& e) {
  const std::string jpeg = plain_picture(w, c, e);
  return jpeg.substr(0, jpeg.size() - 2);
}

// Damage: the frame's colour no longer matters.
std::string cut_in_half(const fs::path& w, char, const std::string& e) {
  const std::string bytes = busy_picture(w, e);
  return bytes.substr(0, bytes.size() / 2);
}
std::string cut_at_60_percent(const fs::path& w, char, const std::string& e) {
  const std::string bytes = busy_picture(w, e);
  return bytes.substr(0, bytes.size() * 3 / 5);
}
// Progressive, as ImageMagick writes it, cut in half: its later scans are missing.
std::string progressive_cut_in_half(const fs::path& w, char, const std::string& e) {
  const fs::path file = w / ("progressive." + e);
  busy_picture(w, "png");
  test::run_shell("convert " + shell_quote((w / "busy.png").string()) + " -interlace JPEG -quality 90 " +
                  shell_quote(file.string()));
  const std::string bytes = test::read_bytes(file);
  return bytes.substr(0, bytes.size() / 2);
}
// A block of its compressed strip zeroed: the decoder's runs go out of bounds.
std::string block_zeroed(const fs::path& w, char, const std::string& e) {
  std::string bytes = busy_picture(w, e);
  bytes.replace(bytes.size() / 3, 64, std::string(64, '\0'));
  return bytes;
}

// Writes a sequence f_0001… from a pattern of colours ('r', 'b', 'y'; '_' a missing frame), frame `odd`
// (from 1) made by `change`; gives the colours each slot shows.
std::vector<std::string> write_sequence(const fs::path& work, const fs::path& folder, const std::string& ext,
                                        const std::string& pattern, std::size_t odd, Change change) {
  fs::create_directories(folder);
  std::vector<std::string> shown;
  char last = pattern[0];
  for (std::size_t k = 0; k < pattern.size(); ++k) {
    if (pattern[k] != '_') {
      last = pattern[k];
      const fs::path file = folder / frame_name(k + 1, ext);
      test::write_bytes(file, k + 1 == odd ? change(work, last, ext) : plain_picture(work, last, ext));
    }
    shown.emplace_back(3, last);
  }
  return shown;
}

// Turned JPEG photos from a pattern of 'r' (red, stored upright) and 'b' (blue, stored turned: orientation
// 6); gives the colours each slot shows, none when the photos couldn't be written.
std::vector<std::string> write_turned_sequence(const fs::path& folder, const std::string& pattern) {
  std::string description;
  std::vector<std::string> shown;
  for (char c : pattern) {
    description += c == 'r' ? "r1 " : "b6 ";
    shown.emplace_back(c == 'r' ? "rrr" : "bby");
  }
  description.pop_back();
  if (!test::write_turned(folder, "jpg", description)) return {};
  return shown;
}

// 42 frames, red, blue and yellow in turn, with gaps where `gapped`.
std::string long_pattern(bool gapped) {
  std::string p;
  for (std::size_t k = 0; k < 42; ++k) p += "rby"[k % 3];
  if (gapped) {
    for (std::size_t k : {3, 4, 11, 20, 21, 22, 35}) p[k] = '_';
  }
  return p;
}

class FrameChecks : public ::testing::Test {
 protected:
  Outcome render(const std::vector<SequenceInfo>& cells, std::uint32_t num, std::uint32_t den = 1) {
    return test::render_for_real(work_.path(), cells, num, den, kHeight);
  }
  SequenceInfo cell(const fs::path& folder, const std::string& ext, const std::string& pattern) const {
    const auto missing = static_cast<std::uint64_t>(std::count(pattern.begin(), pattern.end(), '_'));
    return test::sequence_cell(folder, "f_", ext, 1, pattern.size(), missing);
  }

  TempDir work_;
};

// ---- Odd but whole frames render, each in its slot ----

struct OddCase {
  std::string name;
  std::string ext;
  std::string pattern;  // as write_sequence reads it; "turned:" and a pattern for write_turned_sequence
  std::size_t odd;      // the odd frame, from 1
  Change change;
  friend void PrintTo(const OddCase& c, std::ostream* os) { *os << c.name; }
};

const std::vector<OddCase> kOddCases = {
    {"png_crlf_after_its_end_first_of_complete", "png", "rbyrby", 1, crlf_after_end},
    {"png_crlf_after_its_end_first_of_gapped", "png", "rb_yrb", 1, crlf_after_end},
    {"png_zeros_after_its_end_middle_of_gapped", "png", "rb_yrb", 4, zeros_after_end},
    {"png_old_tail_after_its_end_first_of_complete", "png", "byrbyr", 1, old_tail_after_end},
    {"png_old_tail_after_its_end_held_in_gapped", "png", "rb__yr", 2, old_tail_after_end},
    {"png_second_picture_appended_held_in_gapped", "png", "ry__br", 2, second_picture_appended},
    {"png_second_picture_appended_first_of_complete", "png", "rbyrby", 1, second_picture_appended},
    {"animated_png_held_in_gapped", "png", "ry__br", 2, animated},
    {"jpeg_malformed_exif_first_of_complete", "jpg", "rbyrby", 1, malformed_exif},
    {"jpeg_empty_exif_middle_of_gapped", "jpg", "rb_yrb", 4, empty_exif},
    {"jpeg_stray_bytes_between_segments_first_of_gapped", "jpg", "rb_yrb", 1, stray_bytes_between_segments},
    {"jpeg_bytes_after_its_end_middle_of_complete", "jpg", "rbyrby", 3, zeros_after_end},
    {"imagemagick_png_crlf_after_its_end_first_of_gapped", "png", "rb_yrb", 1, magick_crlf_after_end},
    {"imagemagick_jpeg_malformed_exif_held_in_gapped", "jpg", "ry__br", 2, magick_malformed_exif},
    {"png_bad_checksum_in_a_text_chunk_held_in_gapped", "png", "ry__br", 2, bad_checksum_in_a_text_chunk},
    {"jpeg_without_its_end_marker_first_of_complete", "jpg", "rbyrby", 1, without_its_end_marker},
    {"turned_jpeg_malformed_exif", "jpg", "turned:rbrbbr", 3, malformed_exif},
    {"turned_jpeg_stray_bytes_between_segments", "jpg", "turned:rbrbbr", 2, stray_bytes_between_segments},
};

class OddFrame : public FrameChecks, public ::testing::WithParamInterface<OddCase> {};

// At 25 fps, where the checks' own runs used to complain of their timing.
TEST_P(OddFrame, RendersEveryFrameInItsSlot) {
  const OddCase& c = GetParam();
  const fs::path folder = work_ / "shot";
  std::vector<std::string> shown;
  std::string pattern = c.pattern;
  if (pattern.starts_with("turned:")) {
    pattern = pattern.substr(7);
    shown = write_turned_sequence(folder, pattern);
    ASSERT_FALSE(shown.empty());
    // The odd frame keeps its own Exif block, the new segment goes in front of it.
    const fs::path file = folder / frame_name(c.odd, c.ext);
    const std::string bytes = test::read_bytes(file);
    if (c.change == malformed_exif) {
      test::write_bytes(file, with_segment(bytes, 0xE1, std::string("Exif\0\0XX*\0\x08\0\0\0", 14)));
    } else {
      test::write_bytes(file, with_stray_bytes(bytes));
    }
  } else {
    shown = write_sequence(work_.path(), folder, c.ext, pattern, c.odd, c.change);
  }
  const Outcome r = render({cell(folder, c.ext, pattern)}, 25);
  test::expect_made(r, static_cast<long>(pattern.size()), shown, kHeight);
}

INSTANTIATE_TEST_SUITE_P(Whole, OddFrame, ::testing::ValuesIn(kOddCases),
                         [](const auto& info) { return info.param.name; });

// ---- Damaged frames are named at every rate ----

struct Rate {
  std::uint32_t num, den;
  std::string name() const { return std::to_string(num) + (den == 1 ? "" : "_" + std::to_string(den)); }
};

struct DamageCase {
  std::string ext;
  Change damage;
  std::string damage_name;
  std::string layout;  // "complete", "gap" or "turned"
  Rate rate;
  std::string name() const { return damage_name + "_" + ext + "_" + layout + "_at_" + rate.name() + "fps"; }
  friend void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name(); }
};

struct Damage {
  std::string ext;
  Change change;
  std::string name;
};
const Damage kDamages[] = {
    {"jpg", cut_in_half, "cut_in_half"},
    {"png", cut_at_60_percent, "cut_short"},
    {"tif", block_zeroed, "block_zeroed"},
};

std::vector<DamageCase> damage_cases() {
  std::vector<DamageCase> out;
  for (const Damage& d : kDamages) {
    for (Rate rate : {Rate{24, 1}, Rate{25, 1}, Rate{30000, 1001}}) {
      for (const char* layout : {"complete", "gap"}) out.push_back({d.ext, d.change, d.name, layout, rate});
    }
  }
  for (Rate rate : {Rate{25, 1}, Rate{30000, 1001}})
    out.push_back({"jpg", cut_in_half, "cut_in_half", "turned", rate});
  // The other rates the page offers, the damage and layout taking turns.
  const Rate others[] = {{1, 1},  {2, 1},        {4, 1},  {8, 1},  {12, 1},
                         {15, 1}, {24000, 1001}, {30, 1}, {50, 1}, {60, 1}};
  for (std::size_t k = 0; k < std::size(others); ++k) {
    const Damage& d = kDamages[k % std::size(kDamages)];
    out.push_back({d.ext, d.change, d.name, k % 2 == 0 ? "complete" : "gap", others[k]});
  }
  return out;
}

class DamagedFrame : public FrameChecks, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedFrame, IsNamedAndLeavesNoVideo) {
  const DamageCase& c = GetParam();
  const fs::path folder = work_ / "shot";
  const std::size_t damaged = 31;
  std::string pattern;
  if (c.layout == "turned") {
    pattern = std::string(21, 'r') + std::string(21, 'b');
    std::rotate(pattern.begin(), pattern.begin() + 5, pattern.end());
    ASSERT_FALSE(write_turned_sequence(folder, pattern).empty());
    const fs::path file = folder / frame_name(damaged, c.ext);
    const std::string bytes = test::read_bytes(file);
    test::write_bytes(file, bytes.substr(0, bytes.size() / 2));
  } else {
    pattern = long_pattern(c.layout == "gap");
    write_sequence(work_.path(), folder, c.ext, pattern, damaged, c.damage);
  }
  ASSERT_NE(pattern[damaged - 1], '_');
  const Outcome r = render({cell(folder, c.ext, pattern)}, c.rate.num, c.rate.den);
  test::expect_refused(r,
                       "Couldn't use the frame \"" + frame_name(damaged, c.ext) + "\" in the folder \"" +
                           folder.string() + "\": ",
                       {"damaged or cut short"});
}

INSTANTIATE_TEST_SUITE_P(AtEveryRate, DamagedFrame, ::testing::ValuesIn(damage_cases()),
                         [](const auto& info) { return info.param.name(); });

// ---- Slideshow pictures ----

struct PictureCase {
  std::string name;
  std::string ext;
  Change change;
  bool refused;
  friend void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }
};

const std::vector<PictureCase> kPictureCases = {
    {"jpeg_cut_in_half", "jpg", cut_in_half, true},
    {"tiff_block_zeroed", "tif", block_zeroed, true},
    {"png_cut_short", "png", cut_at_60_percent, true},
    {"progressive_jpeg_cut_in_half", "jpg", progressive_cut_in_half, true},
    {"imagemagick_png_crlf_after_its_end", "png", magick_crlf_after_end, false},
    {"jpeg_malformed_exif", "jpg", malformed_exif, false},
    {"jpeg_stray_bytes_between_segments", "jpg", stray_bytes_between_segments, false},
    {"png_old_tail_after_its_end", "png", old_tail_after_end, false},
    {"png_second_picture_appended", "png", second_picture_appended, false},
};

class SlideshowPicture : public FrameChecks, public ::testing::WithParamInterface<PictureCase> {};

// Between two whole pictures, a fifth of a second each at 25 fps.
TEST_P(SlideshowPicture, IsRefusedByNameWhenDamagedAndShownOtherwise) {
  const PictureCase& c = GetParam();
  const fs::path folder = work_ / "pictures";
  fs::create_directories(folder);
  const fs::path first = folder / ("a." + c.ext), odd = folder / ("b." + c.ext),
                 last = folder / ("c." + c.ext);
  test::write_bytes(first, plain_picture(work_.path(), 'r', c.ext));
  test::write_bytes(odd, c.change(work_.path(), 'y', c.ext));
  test::write_bytes(last, plain_picture(work_.path(), 'r', c.ext));
  const Outcome r = render({test::slideshow_cell({first, odd, last}, 0.2)}, 25);
  if (c.refused) {
    test::expect_refused(
        r, "Couldn't use the picture \"b." + c.ext + "\" in the folder \"" + folder.string() + "\": ",
        {"damaged or cut short"});
    return;
  }
  std::vector<std::string> shown(5, "rrr");
  shown.insert(shown.end(), 5, "yyy");
  shown.insert(shown.end(), 5, "rrr");
  test::expect_made(r, 15, shown, kHeight);
}

INSTANTIATE_TEST_SUITE_P(OneOfThree, SlideshowPicture, ::testing::ValuesIn(kPictureCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
// ---- Folder names that read like the encoder's report are data ----

struct NamedCase {
  std::string name;
  std::string folder;  // the shot's folder name, line breaks and all
  std::string ext;
  bool gapped;
  bool damaged;  // frame 31 cut short
  Rate rate;
  friend void PrintTo(const NamedCase& c, std::ostream* os) { *os << c.name; }
};

std::vector<NamedCase> named_cases() {
  const std::pair<const char*, std::string> names[] = {
      {"error_line", "x\n[error] Error while decoding stream #0:0"},
      {"duration_line", "x\n  Duration: 10:00:00.00, start: 0.000000, bitrate: N/A"},
      {"stream_and_input_lines",
       "a\r\n  Stream #0:0: Video: mjpeg, yuvj420p, 160x90\n[info] Input #1, image2, from 'b"},
  };
  std::vector<NamedCase> out;
  const Rate rates[] = {{24, 1}, {25, 1}, {30000, 1001}};
  std::size_t k = 0;
  for (const auto& [label, folder] : names) {
    for (bool damaged : {false, true}) {
      const Rate rate = rates[k % std::size(rates)];
      const bool gapped = k % 2 == 1;
      const char* ext = k % 3 == 2 ? "png" : "jpg";
      out.push_back({std::string(label) + (damaged ? "_damaged" : "_clean") + (gapped ? "_gapped_" : "_") +
                         ext + "_at_" + std::to_string(rate.num) + "_" + std::to_string(rate.den),
                     folder, ext, gapped, damaged, rate});
      ++k;
    }
  }
  return out;
}

std::string same_picture(const fs::path& w, char colour, const std::string& e) {
  return plain_picture(w, colour, e);
}

class NamedFolder : public FrameChecks, public ::testing::WithParamInterface<NamedCase> {};

// A clean sequence renders whole, a damaged frame is named with its folder, and only that sequence is read
// again, once.
TEST_P(NamedFolder, IsReadAsDataBesideAnotherSequence) {
  const NamedCase& c = GetParam();
  const fs::path odd = work_ / c.folder;
  const fs::path plain = work_ / "plain";
  const std::string pattern = long_pattern(c.gapped);
  std::vector<std::string> shown = write_sequence(work_.path(), odd, c.ext, pattern, c.damaged ? 31 : 0,
                                                  c.damaged ? cut_in_half : same_picture);
  const std::string other = "rbyrbyrbyrby";
  const auto more = write_sequence(work_.path(), plain, "jpg", other, 0, same_picture);
  shown.insert(shown.end(), more.begin(), more.end());
  std::vector<std::string> checks;
  const Outcome r = test::render_for_real(
      work_.path(), {cell(odd, c.ext, pattern), cell(plain, "jpg", other)}, c.rate.num, c.rate.den, kHeight,
      "", [&](const std::string& event, const Json& payload) {
        if (event == "render-stage" && payload.get<std::string>().starts_with("Checking"))
          checks.push_back(payload.get<std::string>());
      });
  if (!c.damaged) {
    test::expect_made(r, static_cast<long>(pattern.size() + other.size()), shown, kHeight);
    EXPECT_TRUE(checks.empty()) << "a clean render reads nothing again";
    return;
  }
  test::expect_refused(
      r, "Couldn't use the frame \"" + frame_name(31, c.ext) + "\" in the folder \"" + odd.string() + "\": ",
      {"damaged or cut short"});
  ASSERT_EQ(checks.size(), 1U);
  EXPECT_EQ(checks[0], "Checking the frames in the folder \"" + odd.string() + "\"…");
}

INSTANTIATE_TEST_SUITE_P(LineBreaks, NamedFolder, ::testing::ValuesIn(named_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace srl
