// Files in formats other than the usual ones, under the usual names: every reader that reads the one file
// it is given is let in for its kind, through the harness's probes, scans, thumbnails and real renders;
// readers that open other files, devices or the network stay out of every list.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "encoder.hpp"
#include "live_harness.hpp"
#include "render_options.hpp"
#include "render_plan.hpp"
#include "render_run_support.hpp"

namespace srl {
namespace {

using test::LiveHarness;
using test::TempDir;

std::vector<std::string> split_names(const std::string& list) {
  std::vector<std::string> out;
  std::istringstream in(list);
  for (std::string name; std::getline(in, name, ',');) out.push_back(name);
  return out;
}

// The encoder lets a reader in when any of its names is on the list.
bool allowed(MediaKind kind, const std::string& reader) {
  const auto list = split_names(media_demuxers(kind));
  for (const auto& name : split_names(reader)) {
    for (const auto& item : list) {
      if (item == name) return true;
    }
  }
  return false;
}

TEST(SingleFileReaders, NoReaderOfOtherFilesDevicesOrTheNetworkIsAllowed) {
  const char* const others[] = {"concat",
                                "hls",
                                "dash",
                                "imf",
                                "mlv",
                                "vobsub",
                                "alias_pix",
                                "brender_pix",
                                "svg_pipe",
                                "sdp",
                                "rtp",
                                "rtsp",
                                "sap",
                                "lavfi",
                                "alsa",
                                "fbdev",
                                "iec61883",
                                "jack",
                                "kmsgrab",
                                "libcdio",
                                "libdc1394",
                                "openal",
                                "oss",
                                "pulse",
                                "video4linux2,v4l2",
                                "x11grab",
                                "ffmetadata",
                                "webm_dash_manifest",
                                "tedcaptions"};
  for (MediaKind kind : {MediaKind::Clip, MediaKind::Sound, MediaKind::Picture}) {
    for (const char* reader : others) EXPECT_FALSE(allowed(kind, reader)) << reader;
  }
  // The image demuxer reads patterns: only pictures, which the program always names itself, may use it.
  EXPECT_FALSE(allowed(MediaKind::Clip, "image2"));
  EXPECT_FALSE(allowed(MediaKind::Sound, "image2"));
  EXPECT_TRUE(allowed(MediaKind::Picture, "image2"));
}

// A misspelt name would refuse its files without a word.
TEST(SingleFileReaders, EveryListedNameIsAReaderOfTheBundledEncoder) {
  const std::string table =
      test::run_shell(test::shell_quote(test::kFfmpeg.string()) + " -hide_banner -demuxers");
  std::set<std::string> names;
  std::istringstream in(table);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string flags, name;
    if (!(words >> flags >> name) || flags.find('D') == std::string::npos || flags == "D.") continue;
    for (const auto& part : split_names(name)) names.insert(part);
  }
  ASSERT_GT(names.size(), 200U) << table;
  for (MediaKind kind : {MediaKind::Clip, MediaKind::Sound, MediaKind::Picture}) {
    for (const auto& name : split_names(media_demuxers(kind))) EXPECT_EQ(names.count(name), 1U) << name;
  }
}

// The mean loudness of a video's sound in dB; -200 when it has none.
double mean_volume(const fs::path& video) {
  const std::string out =
      test::run_shell(test::shell_quote(test::kFfmpeg.string()) + " -hide_banner -nostats -i " +
                      test::shell_quote(video.string()) + " -map 0:a:0 -af volumedetect -f null - 2>&1");
  const auto at = out.find("mean_volume: ");
  return at == std::string::npos ? -200.0 : std::strtod(out.c_str() + at + 13, nullptr);
}

// Each frame's colour on the whole, as "r,g,b" rounded to steps of 32, so that coding noise is ignored.
std::vector<std::string> frame_colours(const fs::path& video) {
  const std::string bytes = test::rgb_frames(video, "scale=1:1:flags=area");
  std::vector<std::string> out;
  auto step = [](char c) { return std::to_string((static_cast<unsigned char>(c) + 16) / 32 * 32); };
  for (std::size_t i = 0; i + 3 <= bytes.size(); i += 3) {
    out.push_back(step(bytes[i]) + "," + step(bytes[i + 1]) + "," + step(bytes[i + 2]));
  }
  return out;
}

class OtherFormats : public ::testing::Test {
 protected:
  // Runs a render of `opts` to its end; its final event, null when none came in time.
  Json render(LiveHarness& harness, const std::string& opts) {
    auto line = harness.ask(test::start_line(opts), std::chrono::seconds(10));
    while (line && !test::is_final_line(*line) && !line->contains("err")) {
      line = harness.next(std::chrono::seconds(60));
    }
    return line ? *line : Json();
  }

  // A file of a format: what it is, its name, and how the encoder writes it.
  struct Format {
    const char* what;
    const char* name;
    const char* make;
  };

  TempDir dir_;
  fs::path temp_ = dir_ / "tmp";
};

TEST_F(OtherFormats, SoundsAreProbedAndRenderedAsSoundtracks) {
  const Format cases[] = {
      {"Wave64 named .wav", "w64.wav", "-f w64"},
      {"CAF named .m4a", "caf.m4a", "-c:a pcm_s16le -f caf"},
      {"raw AC-3 named .aac", "ac3.aac", "-c:a ac3 -f ac3"},
      {"MP2 named .mp3", "mp2.mp3", "-c:a mp2 -f mp2"},
  };
  fs::create_directories(temp_);
  ASSERT_TRUE(test::make_frames(dir_ / "frames", "f_", "png", 24));
  const SequenceInfo frames = test::sequence_cell(dir_ / "frames", "f_", "png", 1, 24);
  LiveHarness harness(temp_);
  int id = 0;
  // A failed check ends its own row only.
  auto row = [&](const Format& c) {
    const fs::path sound = dir_ / c.name;
    ASSERT_TRUE(test::ffmpeg("-f lavfi -i sine=frequency=440:duration=2 " + std::string(c.make) + " " +
                             test::shell_quote(sound.string())));

    auto probed = harness.ask(test::request(++id, "probe_audio", Json{{"path", sound.string()}}),
                              std::chrono::seconds(10));
    ASSERT_TRUE(probed.has_value());
    ASSERT_TRUE(probed->contains("ok")) << *probed;
    EXPECT_NEAR((*probed)["ok"]["duration"].get<double>(), 2.0, 0.1);

    const fs::path output = dir_ / (std::string(c.name) + ".mp4");
    const std::string opts = test::opts_json({frames}, output, 64, 36, false, sound.string());
    const Json last = render(harness, opts);
    ASSERT_TRUE(last.is_object()) << "the render didn't end in time";
    ASSERT_EQ(last.value("event", ""), "render-done") << last;
    const auto probe = test::probe_file(output);
    ASSERT_TRUE(probe.ok);
    EXPECT_EQ(probe.frames, 24);
    EXPECT_TRUE(probe.has_audio);
    EXPECT_GT(mean_volume(output), -40.0) << "the soundtrack came out silent";
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    row(c);
  }
}

TEST_F(OtherFormats, ClipsAreScannedThumbnailedAndRendered) {
  // Key frames every half second, as cameras write them: a thumbnail's seek into a stream lands on one.
  const Format cases[] = {
      {"MPEG-TS named .mp4", "ts.mp4", "-c:v libx264 -g 12 -pix_fmt yuv420p -c:a aac -f mpegts"},
      {"MPEG-PS named .mp4", "ps.mp4", "-c:v mpeg2video -q:v 2 -c:a mp2 -f vob"},
      {"ASF named .avi", "asf.avi", "-c:v wmv2 -q:v 2 -c:a wmav2 -f asf"},
  };
  fs::create_directories(temp_);
  LiveHarness harness(temp_);
  int id = 0;
  auto row = [&](const Format& c) {
    const fs::path clip = dir_ / c.name;
    ASSERT_TRUE(test::ffmpeg("-f lavfi -i color=c=blue:s=64x36:r=25:d=2 -f lavfi -i sine=frequency=440:d=2 " +
                             std::string(c.make) + " " + test::shell_quote(clip.string())));

    auto scanned = harness.ask(test::scan(++id, {clip.string()}), std::chrono::seconds(10));
    ASSERT_TRUE(scanned.has_value());
    ASSERT_TRUE(scanned->contains("ok")) << *scanned;
    ASSERT_EQ((*scanned)["ok"]["cells"].size(), 1U) << *scanned;
    auto cell = sequence_info_from_json((*scanned)["ok"]["cells"][0]);
    ASSERT_TRUE(cell) << cell.error();
    EXPECT_EQ(cell->mode, "video");
    // Two seconds at 25 frames a second; a container may add a few hundredths to the length.
    EXPECT_GE(cell->count, 50U);
    EXPECT_LE(cell->count, 52U);
    EXPECT_EQ(cell->width, 64U);
    EXPECT_EQ(cell->height, 36U);
    EXPECT_TRUE(cell->hasAudio);

    std::string cell_text;
    sequence_info_to_json(*cell, cell_text);
    auto thumb = harness.ask(test::request(++id, "thumbnail", Json{{"cell", Json::parse(cell_text)}}),
                             std::chrono::seconds(10));
    ASSERT_TRUE(thumb.has_value());
    ASSERT_TRUE(thumb->contains("ok")) << *thumb;
    EXPECT_EQ(frame_colours((*thumb)["ok"].get<std::string>()), std::vector<std::string>{"0,0,256"});

    const fs::path output = dir_ / (std::string(c.name) + ".out.mp4");
    const std::string opts = test::opts_json({*cell}, output);
    auto options = render_options_from_json(Json::parse(opts));
    ASSERT_TRUE(options) << options.error();
    const Json last = render(harness, opts);
    ASSERT_TRUE(last.is_object()) << "the render didn't end in time";
    ASSERT_EQ(last.value("event", ""), "render-done") << last;
    const auto probe = test::probe_file(output);
    ASSERT_TRUE(probe.ok);
    EXPECT_EQ(probe.frames, static_cast<long>(total_frames(*options)));
    EXPECT_EQ(frame_colours(output), std::vector<std::string>(total_frames(*options), "0,0,256"));
    EXPECT_TRUE(probe.has_audio);
    EXPECT_GT(mean_volume(output), -40.0) << "the clip's sound came out silent";
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    row(c);
  }
}

}  // namespace
}  // namespace srl
