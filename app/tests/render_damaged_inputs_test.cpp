// Real renders of shots whose files are damaged or merely unusual. A sequence frame that is empty, cut
// short, garbage after its header, another kind of picture under the sequence's extension, or a TIFF the
// encoder can't decode; a clip or a soundtrack that ends before its header says: the render is refused with a
// text naming the file, and neither the video nor its partial file is left. Frames that differ only in their
// JFIF segment or resolution tags, a clip with a few spoilt bytes or with sound a little longer than its
// picture, and a soundtrack shorter than the video render every planned frame, each showing its own picture.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <ostream>
#include <random>
#include <sstream>
#include <thread>

#include "probe.hpp"
#include "real_renders.hpp"
#include "render.hpp"
#include "render_plan.hpp"
#include "render_run.hpp"
#include "render_run_support.hpp"
#include "shots_fixtures.hpp"
#include "turned_photos.hpp"

namespace srl {
namespace {

using test::cut_to;
using test::frame_colours;
using test::header_seconds;
using test::last_sound;
using test::Outcome;
using test::shell_quote;

std::string frame_name(std::size_t number, const std::string& ext) {
  char name[32];
  std::snprintf(name, sizeof name, "f_%04zu.", number);
  return name + ext;
}

// A little-endian 2-bit palette TIFF with an alpha channel, 96 x 64: its size and orientation read well, but
// the encoder has no decoder for such pixels.
std::string palette_tiff_with_alpha(std::uint32_t orientation) {
  using test::le;
  auto entry = [](std::uint16_t tag, std::uint16_t type, std::uint32_t count, const std::string& value) {
    return le(tag, 2) + le(type, 2) + le(count, 4) + value;
  };
  auto shorts = [](std::uint32_t v) { return le(v, 2) + le(0, 2); };
  const std::uint32_t entries = 12, colours_at = 8 + 2 + entries * 12 + 4, data_at = colours_at + 24;
  std::string out = std::string("II*\0", 4) + le(8, 4) + le(entries, 2);
  out += entry(256, 3, 1, shorts(96)) + entry(257, 3, 1, shorts(64)) + entry(258, 3, 2, le(2, 2) + le(2, 2)) +
         entry(259, 3, 1, shorts(1)) + entry(262, 3, 1, shorts(3)) + entry(273, 4, 1, le(data_at, 4)) +
         entry(274, 3, 1, shorts(orientation)) + entry(277, 3, 1, shorts(2)) + entry(278, 3, 1, shorts(64)) +
         entry(279, 4, 1, le(96 * 64 / 2, 4)) + entry(320, 3, 12, le(colours_at, 4)) +
         entry(338, 3, 1, shorts(2));
  out += le(0, 4);
  for (int k = 0; k < 12; ++k) out += le(k % 2 == 0 ? 0 : 65535, 2);
  return out + std::string(96 * 64 / 2, '\x1B');
}

// The file's first bytes and then random ones, as long as it was: its header reads, its picture doesn't.
std::string garbage_after_header(const std::string& bytes) {
  std::string out = bytes.substr(0, std::min<std::size_t>(600, bytes.size() / 2));
  std::mt19937 random(7);
  while (out.size() < bytes.size()) out += static_cast<char>(random() & 0xFF);
  return out;
}

// Spoils a file as `how` says: "empty", "cut" (its first 40 %), "garbage", "undecodable" (the palette TIFF),
// or a codec's file name extension ("png", "webp", "gif", "bmp", "jpg"): the same picture of that kind, under
// the old name. False when the file couldn't be made.
bool spoil(const fs::path& file, const std::string& how, std::uint32_t orientation = 1) {
  const std::string bytes = test::read_bytes(file);
  if (how == "empty") {
    test::write_bytes(file, "");
  } else if (how == "cut") {
    test::write_bytes(file, bytes.substr(0, bytes.size() * 2 / 5));
  } else if (how == "garbage") {
    test::write_bytes(file, garbage_after_header(bytes));
  } else if (how == "undecodable") {
    test::write_bytes(file, palette_tiff_with_alpha(orientation));
  } else {
    const fs::path other = file.string() + "." + how;
    if (!test::ffmpeg("-i " + shell_quote(file.string()) + " -frames:v 1 " + shell_quote(other.string()))) {
      return false;
    }
    fs::rename(other, file);
  }
  return true;
}

// Where in the file the first video packet from halfway on that isn't a key frame lies, and its size: an
// error in a key frame spoils every picture up to the next one.
std::pair<std::size_t, std::size_t> middle_video_packet(const fs::path& file) {
  std::istringstream lines(test::run_shell(
      "/usr/bin/ffprobe -v error -select_streams v -show_entries packet=size,pos,flags -of csv=p=0 " +
      shell_quote(file.string()) + " 2>/dev/null"));
  std::vector<std::pair<std::size_t, std::size_t>> packets;
  std::vector<bool> key;
  for (std::string line; std::getline(lines, line);) {
    const auto comma = line.find(',');
    const auto second = line.find(',', comma + 1);
    if (comma == std::string::npos || second == std::string::npos) continue;
    packets.emplace_back(std::stoul(line.substr(comma + 1)), std::stoul(line.substr(0, comma)));
    key.push_back(line.substr(second + 1).starts_with("K"));
  }
  for (std::size_t k = packets.size() / 2; k < packets.size(); ++k) {
    if (!key[k]) return packets[k];
  }
  return {0, 0};
}

class DamagedInputs : public test::RenderFixture {};

// ---- A damaged frame in a numbered sequence ----

// Where the damaged frame "X" lies among the others ("o"), in a complete sequence and in one with a gap "_".
struct Place {
  const char* name;
  const char* complete;
  const char* gapped;
};
constexpr Place kPlaces[] = {
    {"middle", "ooXoo", "o_Xoo"}, {"second_of_three", "oXo", "oX_o"}, {"last", "ooooX", "o_ooX"}};

struct FrameCase {
  std::string ext;
  std::string layout;  // "complete", "gap", or "turned" (photos turned 1, 6, 1, 6…)
  std::string place;
  std::string pattern;
  std::string damage;  // as spoil() reads it
  std::string name() const { return ext + "_" + layout + "_" + place + "_" + damage; }
  friend void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name(); }
};

// Every damage in every layout and place; a picture of another kind in each layout once, its place moving on
// from kind to kind.
std::vector<FrameCase> frame_cases(const std::string& ext, const std::vector<std::string>& layouts,
                                   const std::vector<std::string>& damages,
                                   const std::vector<std::string>& kinds) {
  std::vector<FrameCase> out;
  auto add = [&](const std::string& layout, const Place& p, const std::string& damage) {
    out.push_back({ext, layout, p.name, layout == "gap" ? p.gapped : p.complete, damage});
  };
  for (std::size_t l = 0; l < layouts.size(); ++l) {
    for (const Place& p : kPlaces) {
      for (const auto& d : damages) {
        // An uncompressed TIFF with its directory in front still reads as a picture whatever its pixels are.
        if (!(d == "garbage" && ext == "tif" && layouts[l] == "turned")) add(layouts[l], p, d);
      }
    }
    for (std::size_t k = 0; k < kinds.size(); ++k) add(layouts[l], kPlaces[(l + k) % 3], kinds[k]);
  }
  return out;
}

class DamagedFrame : public DamagedInputs, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(DamagedFrame, IsRefusedNamingItAndLeavesNoVideo) {
  const FrameCase& c = GetParam();
  const fs::path folder = path("shot");
  const std::string& p = c.pattern;
  if (c.layout == "turned") {
    std::string description;
    for (std::size_t k = 0; k < p.size(); ++k) description += p[k] == '_' ? "_ " : k % 2 == 0 ? "r1 " : "b6 ";
    ASSERT_TRUE(test::write_turned(folder, c.ext, description.substr(0, description.size() - 1)));
  } else {
    fs::create_directories(folder);
    ASSERT_TRUE(test::ffmpeg("-f lavfi -i testsrc2=size=96x64:rate=24 -frames:v " + std::to_string(p.size()) +
                             " " + shell_quote((folder / ("f_%04d." + c.ext)).string())));
    for (std::size_t k = 0; k < p.size(); ++k) {
      if (p[k] == '_') fs::remove(folder / frame_name(k + 1, c.ext));
    }
  }
  const std::size_t damaged = p.find('X');
  const std::string name = frame_name(damaged + 1, c.ext);
  ASSERT_TRUE(spoil(folder / name, c.damage, damaged % 2 == 0 ? 1 : 6));

  const auto missing = static_cast<std::uint64_t>(std::count(p.begin(), p.end(), '_'));
  const Outcome r = render({test::sequence_cell(folder, "f_", c.ext, 1, p.size(), missing)}, 24);
  expect_refused(r, "Couldn't use the frame \"" + name + "\"", {folder.string()});
  EXPECT_THAT(r.text, ::testing::Not(::testing::HasSubstr("moved or deleted")));
}

std::string frame_case_name(const ::testing::TestParamInfo<FrameCase>& info) { return info.param.name(); }

INSTANTIATE_TEST_SUITE_P(Png, DamagedFrame,
                         ::testing::ValuesIn(frame_cases("png", {"complete", "gap"},
                                                         {"empty", "cut", "garbage"}, {"jpg"})),
                         frame_case_name);
INSTANTIATE_TEST_SUITE_P(Jpeg, DamagedFrame,
                         ::testing::ValuesIn(frame_cases("jpg", {"complete", "gap", "turned"},
                                                         {"empty", "cut", "garbage"},
                                                         {"png", "webp", "gif", "bmp"})),
                         frame_case_name);
INSTANTIATE_TEST_SUITE_P(Tiff, DamagedFrame,
                         ::testing::ValuesIn(frame_cases("tif", {"complete", "gap", "turned"},
                                                         {"empty", "cut", "garbage"}, {"png"})),
                         frame_case_name);
// A TIFF whose header reads well but whose pixels the encoder can't decode, among turned photos.
INSTANTIATE_TEST_SUITE_P(UndecodableTiff, DamagedFrame,
                         ::testing::ValuesIn(frame_cases("tif", {"turned"}, {"undecodable"}, {})),
                         frame_case_name);

// A camera's Exif block the encoder can't make sense of says nothing about the picture: it still shows.
TEST_F(DamagedInputs, AFrameWithAnUnreadableExifBlockShowsItsOwnPicture) {
  const fs::path folder = path("shot");
  ASSERT_TRUE(test::write_turned(folder, "jpg", "r0 b0 r0"));
  const fs::path odd = folder / frame_name(2, "jpg");
  std::string bytes = test::read_bytes(odd);
  std::mt19937 random(3);
  std::string exif = std::string("Exif\0\0II*\0\x08\0\0\0", 14);
  while (exif.size() < 214) exif += static_cast<char>(random() & 0xFF);
  bytes.insert(2, "\xFF\xE1" + test::be(exif.size() + 2, 2) + exif);
  test::write_bytes(odd, bytes);
  const Outcome r = render({test::sequence_cell(folder, "f_", "jpg", 1, 3)}, 24);
  expect_made(r, 3, {"rrr", "bby", "rrr"});
}

// ---- Turned photos whose frames differ in their JFIF segment or resolution tags ----

struct TaggedCase {
  std::string name;
  std::string ext;
  std::string description;  // as write_turned reads it
  std::vector<std::string> colours;
  friend void PrintTo(const TaggedCase& c, std::ostream* os) { *os << c.name; }
};

const std::string kRed = "rrr", kUpright = "bby";

// "j": as a phone saves it (Exif, no JFIF); "d": 72 dpi (an editor's JFIF segment, or a TIFF's tags).
const std::vector<TaggedCase> kTaggedCases = {
    {"jpeg_phone_6_among_editor_72dpi_1", "jpg", "r1d b6j r1d b6j", {kRed, kUpright, kRed, kUpright}},
    {"jpeg_phone_6_among_editor_72dpi_without_exif",
     "jpg",
     "r0d b6j r0d b6j r0d",
     {kRed, kUpright, kRed, kUpright, kRed}},
    {"jpeg_phone_6_and_8_editor_72dpi_1_a_gap", "jpg", "b6j r1d _ b8j", {kUpright, kRed, kRed, kUpright}},
    // The encoder's own JFIF segment reads like none: the upright part starts at 72 dpi and goes on without.
    {"jpeg_editor_72dpi_first_among_encoder_and_phone_frames",
     "jpg",
     "r0d b6j r1 b8 r1j",
     {kRed, kUpright, kRed, kUpright, kRed}},
    {"tiff_72dpi_1_among_untagged_6", "tif", "r1d b6 r1d b6", {kRed, kUpright, kRed, kUpright}},
    {"tiff_72dpi_6_among_untagged_1", "tif", "r1 b6d r1 b6d", {kRed, kUpright, kRed, kUpright}},
    {"tiff_mixed_tags_a_gap", "tif", "b6d r1 _ b6 r1d", {kUpright, kRed, kRed, kUpright, kRed}},
    {"tiff_72dpi_rgba_among_untagged_rgb", "tif", "r1da b6 r1 b6da", {kRed, kUpright, kRed, kUpright}},
};

class TaggedPhotos : public DamagedInputs, public ::testing::WithParamInterface<TaggedCase> {};

TEST_P(TaggedPhotos, RenderEveryFrameUprightInItsSlot) {
  const TaggedCase& c = GetParam();
  const fs::path folder = path("shot");
  ASSERT_TRUE(test::write_turned(folder, c.ext, c.description));
  const auto frames =
      static_cast<std::uint64_t>(std::count(c.description.begin(), c.description.end(), ' ') + 1);
  const auto missing =
      static_cast<std::uint64_t>(std::count(c.description.begin(), c.description.end(), '_'));
  const Outcome r = render({test::sequence_cell(folder, "f_", c.ext, 1, frames, missing)}, 24);
  expect_made(r, static_cast<long>(frames), c.colours);
}

INSTANTIATE_TEST_SUITE_P(Mixed, TaggedPhotos, ::testing::ValuesIn(kTaggedCases),
                         [](const auto& info) { return info.param.name; });

// ---- Clips and soundtracks ----

// Red with a little noise in every frame, so that its picture outweighs its sound in the file; a keyframe a
// second.
std::string red_clip(double picture_seconds, double sound_seconds) {
  return "-f lavfi -t " + std::to_string(picture_seconds) +
         " -i \"color=red:s=96x64:r=25,noise=alls=20:allf=t\" -f lavfi -t " + std::to_string(sound_seconds) +
         " -i sine=frequency=440:sample_rate=48000 -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p "
         "-c:a aac -movflags +faststart ";
}

struct FileCase {
  std::string name;
  std::string file;
  std::function<bool(const fs::path&)> make;  // false when the file couldn't be made
  bool refused;
  long frames = 0;         // the plan's count, spelled out so a change in the counting shows here too
  double sound_ends = -1;  // when the video's sound falls silent; -1: not looked at
  friend void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }
};

const std::vector<FileCase> kClipCases = {
    {"index_at_the_head_cut_at_60_percent", "cut.mp4",
     [](const fs::path& f) {
       return test::ffmpeg(red_clip(4, 4) + shell_quote(f.string())) && cut_to(f, 60);
     },
     true},
    // The decoder hides the spoilt blocks.
    {"bytes_zeroed_in_its_middle", "spoilt.mp4",
     [](const fs::path& f) {
       if (!test::ffmpeg(red_clip(4, 4) + shell_quote(f.string()))) return false;
       const auto [at, size] = middle_video_packet(f);
       std::string bytes = test::read_bytes(f);
       if (size < 600 || at + size > bytes.size()) return false;
       bytes.replace(at + size / 3, 300, std::string(300, '\0'));
       test::write_bytes(f, bytes);
       return true;
     },
     false, 100},
    {"sound_40_ms_longer_than_its_picture", "long_sound.mp4",
     [](const fs::path& f) { return test::ffmpeg(red_clip(4, 4.04) + shell_quote(f.string())); }, false, 101},
    // Matroska gives no length of each stream, only the file's.
    {"matroska_cut_at_60_percent", "cut.mkv",
     [](const fs::path& f) {
       return test::ffmpeg(red_clip(4, 4) + "-f matroska " + shell_quote(f.string())) && cut_to(f, 60);
     },
     true},
    {"matroska_sound_a_second_longer_than_its_picture", "long_sound.mkv",
     [](const fs::path& f) {
       return test::ffmpeg(red_clip(4, 5) + "-f matroska " + shell_quote(f.string()));
     },
     false, 126},
};

class DamagedClip : public DamagedInputs, public ::testing::WithParamInterface<FileCase> {};

TEST_P(DamagedClip, IsRefusedWhenCutShortAndRendersOtherwise) {
  const FileCase& c = GetParam();
  const fs::path file = path("clips") / c.file;
  fs::create_directories(file.parent_path());
  ASSERT_TRUE(c.make(file));
  SequenceInfo clip;
  clip.mode = "video";
  clip.dir = file.parent_path().string();
  clip.files = {file.string()};
  clip.fpsNum = 25;
  clip.fpsDen = 1;
  clip.duration = header_seconds(file);
  ASSERT_GT(clip.duration, 3.9);
  clip.hasAudio = true;
  clip.width = 96;
  clip.height = 64;
  const Outcome r = render({clip}, 25);
  if (c.refused) {
    expect_refused(r, "Couldn't use the clip \"" + c.file + "\"", {clip.dir, "could be read"});
    return;
  }
  expect_made(r, c.frames, std::vector<std::string>(static_cast<std::size_t>(c.frames), kRed));
  const test::Streams s = test::probe_streams(r.output);
  EXPECT_NEAR(s.audio_seconds, s.video_seconds, test::kAacFrameSeconds);
}

INSTANTIATE_TEST_SUITE_P(Clips, DamagedClip, ::testing::ValuesIn(kClipCases),
                         [](const auto& info) { return info.param.name; });

// One picture held over five minutes of sound, as a song's upload is made: the encoder reports its rate as
// 0.0033 fps, which reads as no rate at all. Its picture lasts as long as its sound by its own index.
TEST_F(DamagedInputs, AClipOfOnePictureOverItsWholeSoundRendersWhole) {
  const fs::path picture = path("red.png"), file = path("still.mp4");
  ASSERT_TRUE(test::ffmpeg("-f lavfi -i color=red:s=96x64 -frames:v 1 " + shell_quote(picture.string())));
  ASSERT_TRUE(test::ffmpeg("-framerate 1/300 -i " + shell_quote(picture.string()) +
                           " -f lavfi -i sine=duration=300 -c:v libx264 -pix_fmt yuv420p -c:a aac -b:a 32k " +
                           shell_quote(file.string())));
  std::vector<SequenceInfo> cells;
  std::vector<std::string> skipped;
  probe_clip(cells, skipped, file);
  ASSERT_EQ(cells.size(), 1u) << (skipped.empty() ? "" : skipped.front());
  ASSERT_EQ(cells[0].fpsNum, 0u);
  // At one frame a second, to keep the render short.
  const Outcome r = render(cells, 1);
  ASSERT_EQ(r.event, "render-done") << r.text;
  EXPECT_EQ(r.planned, 300);
  EXPECT_EQ(test::probe_streams(r.output).frames, 300);
}

std::string tone(double seconds) {
  return "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds) + " ";
}

const std::vector<FileCase> kSoundtrackCases = {
    {"m4a_index_at_the_head_cut_at_half", "song.m4a",
     [](const fs::path& f) {
       return test::ffmpeg(tone(6) + "-c:a aac -movflags +faststart " + shell_quote(f.string())) &&
              cut_to(f, 50);
     },
     true},
    // The encoder writes the frame count into the file's first frame.
    {"mp3_with_its_frame_count_cut_at_half", "song.mp3",
     [](const fs::path& f) {
       return test::ffmpeg(tone(6) + "-c:a libmp3lame " + shell_quote(f.string())) && cut_to(f, 50);
     },
     true},
    // A video's file, whose sound ends two seconds before its picture: silence after the sound.
    {"mp4_whose_sound_ends_before_its_picture", "film.mp4",
     [](const fs::path& f) { return test::ffmpeg(red_clip(6, 4) + shell_quote(f.string())); }, false, 120,
     4.0},
    // Whole, and a second long by its own header: silence after it.
    {"wav_shorter_than_the_video", "song.wav",
     [](const fs::path& f) { return test::ffmpeg(tone(1) + shell_quote(f.string())); }, false, 120, 1.0},
};

class DamagedSoundtrack : public DamagedInputs, public ::testing::WithParamInterface<FileCase> {};

TEST_P(DamagedSoundtrack, IsRefusedWhenCutShortAndRendersOtherwise) {
  const FileCase& c = GetParam();
  const fs::path file = path("sound") / c.file, picture = path("red.png");
  fs::create_directories(file.parent_path());
  ASSERT_TRUE(c.make(file));
  ASSERT_TRUE(test::ffmpeg("-f lavfi -i color=red:s=96x64 -frames:v 1 " + shell_quote(picture.string())));
  // Five seconds of picture.
  const Outcome r = render({test::slideshow_cell({picture}, 5.0)}, 24, file.string());
  if (c.refused) {
    expect_refused(r, "Couldn't use the soundtrack \"" + c.file + "\"",
                   {file.parent_path().string(), "could be read"});
    return;
  }
  expect_made(r, c.frames, std::vector<std::string>(static_cast<std::size_t>(c.frames), kRed));
  const test::Streams s = test::probe_streams(r.output);
  EXPECT_NEAR(s.audio_seconds, s.video_seconds, test::kAacFrameSeconds);
  EXPECT_NEAR(last_sound(r.output), c.sound_ends, 0.05);
}

INSTANTIATE_TEST_SUITE_P(Soundtracks, DamagedSoundtrack, ::testing::ValuesIn(kSoundtrackCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace srl
