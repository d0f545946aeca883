// Real renders of clips and soundtracks as users' files come: odd but whole ones render, every frame showing
// its own scene and the sound as long as the video; damaged, cut or changed ones are refused with a text that
// names the file, its folder and, where it is known, where the damage begins, and leave no video behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <ostream>
#include <random>
#include <sstream>

#include "encoder_report.hpp"
#include "input_checks.hpp"
#include "probe.hpp"
#include "real_renders.hpp"

namespace srl {
namespace {

using test::ffmpeg;
using test::shell_quote;

// The scenes of a clip, one a second: red, blue, yellow, red, …, as frame_colours reads them; a little noise
// in each frame, so that its packets are as large as a camera's.
constexpr const char* kSceneColours[] = {"red", "blue", "yellow"};
constexpr const char* kSceneLetters[] = {"rrr", "bbb", "yyy"};

// An encoder input of `seconds` scenes at `rate` frames a second.
std::string scenes(int seconds, const std::string& rate) {
  std::string graph, labels;
  for (int s = 0; s < seconds; ++s) {
    const std::string label = "[s" + std::to_string(s) + "]";
    graph += std::string("color=c=") + kSceneColours[s % 3] + ":s=96x64:r=" + rate +
             ":d=1,noise=alls=12:allf=t" + label + ";";
    labels += label;
  }
  return "-f lavfi -i \"" + graph + labels + "concat=n=" + std::to_string(seconds) + "\" ";
}

// A tone of `seconds` as an encoder input.
std::string tone(double seconds, int rate = 48000) {
  return "-f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(rate) +
         ":duration=" + std::to_string(seconds) + " ";
}

std::string out(const fs::path& f) { return shell_quote(f.string()); }

// Overwrites with random bytes every packet of the stream ("v" or "a") whose time lies in [from, to).
bool spoil_packets(const fs::path& file, const std::string& stream, double from, double to) {
  std::istringstream lines(test::run_shell("/usr/bin/ffprobe -v error -select_streams " + stream +
                                           " -show_entries packet=pts_time,pos,size -of csv=p=0 " +
                                           out(file) + " 2>/dev/null"));
  std::string bytes = test::read_bytes(file);
  std::mt19937 random(11);
  int spoilt = 0;
  for (std::string line; std::getline(lines, line);) {
    double at = 0;
    std::size_t size = 0, pos = 0;
    char c1 = 0, c2 = 0;
    std::istringstream fields(line);
    if (!(fields >> at >> c1 >> size >> c2 >> pos) || at < from || at >= to || pos + size > bytes.size())
      continue;
    for (std::size_t k = 0; k < size; ++k) bytes[pos + k] = static_cast<char>(random() & 0xFF);
    ++spoilt;
  }
  test::write_bytes(file, bytes);
  return spoilt > 0;
}

// Zeroes a few hundred bytes inside a video packet a little after halfway, amid a scene.
bool zero_middle_packet(const fs::path& file) {
  std::istringstream lines(
      test::run_shell("/usr/bin/ffprobe -v error -select_streams v -show_entries "
                      "packet=pos,size -of csv=p=0 " +
                      out(file) + " 2>/dev/null"));
  std::vector<std::pair<std::size_t, std::size_t>> packets;
  for (std::string line; std::getline(lines, line);) {
    const auto comma = line.find(',');
    if (comma != std::string::npos)
      packets.emplace_back(std::stoul(line.substr(comma + 1)), std::stoul(line));
  }
  if (packets.empty()) return false;
  const auto [at, size] = packets[std::min(packets.size() - 1, packets.size() / 2 + 6)];
  std::string bytes = test::read_bytes(file);
  const std::size_t n = std::min<std::size_t>(300, size / 2);
  if (n < 100 || at + size > bytes.size()) return false;
  bytes.replace(at + size / 3, n, std::string(n, '\0'));
  test::write_bytes(file, bytes);
  return true;
}

// Flips one bit in every 40th byte of the file's middle sixth, as a bad copy leaves it.
bool flip_bits_in_middle(const fs::path& file) {
  std::string bytes = test::read_bytes(file);
  if (bytes.size() < 6000) return false;
  std::mt19937 random(5);
  for (std::size_t k = bytes.size() * 5 / 12; k < bytes.size() * 7 / 12; k += 40)
    bytes[k] = static_cast<char>(bytes[k] ^ (1 << (random() % 8)));
  test::write_bytes(file, bytes);
  return true;
}

using Make = std::function<bool(const fs::path&)>;

struct MediaCase {
  std::string name{};
  std::string clip{};        // a clip's file name, or empty: a red picture held `seconds`
  Make make_clip{};          // writes the clip, before the scan
  std::string soundtrack{};  // a soundtrack's file name, or empty
  Make make_soundtrack{};
  double seconds = 0;  // how long the picture lasts when there is no clip
  std::uint32_t fps_num = 24, fps_den = 1;
  Make after_scan{};                        // changes the clip or the soundtrack after the scan
  int cut_during = 0;                       // cuts the soundtrack to this share while the video is being made
  std::vector<std::string> refused_with{};  // words of the error text; empty: it must render
  std::string shown{};  // a clip's colour in the middle of each second ("rby…"); empty: its scenes in order
  double sound_until = -1;  // when the video's sound falls silent; -1: as long as the video
  friend void PrintTo(const MediaCase& c, std::ostream* os) { *os << c.name; }
};

class MediaChecks : public test::RenderFixture, public ::testing::WithParamInterface<MediaCase> {};

TEST_P(MediaChecks, RendersWholeFilesAndRefusesDamagedOnes) {
  const MediaCase& c = GetParam();
  std::vector<SequenceInfo> cells;
  fs::path named;  // the file that must be named when refused
  if (!c.clip.empty()) {
    const fs::path file = path("clips") / c.clip;
    fs::create_directories(file.parent_path());
    ASSERT_TRUE(c.make_clip(file));
    std::vector<std::string> skipped;
    probe_clip(cells, skipped, file);
    ASSERT_EQ(cells.size(), 1u) << (skipped.empty() ? "" : skipped.front());
    named = file;
  } else {
    const fs::path picture = path("red.png");
    ASSERT_TRUE(ffmpeg("-f lavfi -i color=red:s=96x64 -frames:v 1 " + out(picture)));
    cells.push_back(test::slideshow_cell({picture}, c.seconds));
  }
  fs::path sound;
  if (!c.soundtrack.empty()) {
    sound = path("sound") / c.soundtrack;
    fs::create_directories(sound.parent_path());
    ASSERT_TRUE(c.make_soundtrack(sound));
    named = sound;
  }
  if (c.after_scan) {
    ASSERT_TRUE(c.after_scan(named));
  }
  std::atomic<bool> cut{false};
  std::vector<std::string> stages;
  auto hook = [&](const std::string& event, const Json& payload) {
    if (c.cut_during > 0 && event == "render-progress" && !cut.exchange(true))
      test::cut_to(sound, static_cast<std::size_t>(c.cut_during));
    if (event == "render-stage" && payload.is_string()) stages.push_back(payload.get<std::string>());
  };
  const test::Outcome r = render(cells, c.fps_num, sound.empty() ? "" : sound.string(), c.fps_den, hook);
  if (c.cut_during > 0) {
    ASSERT_TRUE(cut.load()) << "the render ended before it could be cut: " << r.text;
  }
  if (!c.refused_with.empty()) {
    const std::string what = c.soundtrack.empty() ? "clip" : "soundtrack";
    std::vector<std::string> holds = c.refused_with;
    holds.push_back(named.parent_path().string());
    expect_refused(r, "Couldn't use the " + what + " \"" + named.filename().string() + "\" in the folder",
                   holds);
    // A file read again for its damage: the page is told while it is.
    if (r.text.find("damaged from") != std::string::npos) {
      EXPECT_THAT(stages,
                  ::testing::Contains("Checking the " + what + " \"" + named.filename().string() + "\"…"));
    }
    return;
  }
  ASSERT_EQ(r.event, "render-done") << r.text;
  EXPECT_FALSE(fs::exists(r.output.string() + ".partial"));
  const test::Streams s = test::probe_streams(r.output);
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(s.frames, r.planned);
  // Each second's scene in its middle frame: a picture out of step or a frozen one shows another.
  const auto colours = test::frame_colours(r.output, test::kRenderHeight);
  ASSERT_EQ(static_cast<long>(colours.size()), r.planned);
  const double rate = static_cast<double>(c.fps_num) / c.fps_den;
  const double video = static_cast<double>(r.planned) / rate;
  for (int second = 0; second + 1 <= static_cast<int>(video); ++second) {
    const auto frame = static_cast<std::size_t>((second + 0.5) * rate);
    const auto at = static_cast<std::size_t>(second);
    const std::string want = c.clip.empty()        ? "rrr"
                             : at < c.shown.size() ? std::string(3, c.shown[at])
                                                   : kSceneLetters[at % 3];
    EXPECT_EQ(colours[frame], want) << "at " << second + 0.5 << " s, of "
                                    << ::testing::PrintToString(colours);
  }
  if (!c.soundtrack.empty() || (!cells[0].files.empty() && cells[0].hasAudio)) {
    EXPECT_NEAR(s.audio_seconds, s.video_seconds, 2 * test::kAacFrameSeconds);
    if (c.sound_until != -2) {
      EXPECT_NEAR(test::last_sound(r.output), c.sound_until < 0 ? video : c.sound_until, 0.1);
    }
  }
}

// Two MP3s joined into one file, as a joining tool leaves them: the second one's header amid the sound.
bool joined_mp3s(const fs::path& f) {
  const fs::path a = f.string() + ".1.mp3", b = f.string() + ".2.mp3";
  if (!ffmpeg(tone(3, 44100) + "-c:a libmp3lame " + out(a)) ||
      !ffmpeg("-f lavfi -i sine=frequency=660:sample_rate=44100:duration=3 -c:a libmp3lame " + out(b)))
    return false;
  test::write_bytes(f, test::read_bytes(a) + test::read_bytes(b));
  fs::remove(a);
  fs::remove(b);
  return true;
}

// Two seconds of MP3 with a Lyrics3 tag after its sound, as some taggers write it: read to its end.
bool mp3_with_lyrics(const fs::path& f) {
  if (!ffmpeg(tone(2, 44100) + "-c:a libmp3lame " + out(f))) return false;
  const std::string lyrics = "LYRICSBEGININD0000210EAL00012Some Album";
  const std::string size = std::to_string(lyrics.size());
  test::write_bytes(f, test::read_bytes(f) + lyrics + std::string(6 - size.size(), '0') + size + "LYRICS200");
  return true;
}

// Four seconds as a capture card writes them at `rate`, frames `from` to `to` dropped: empty chunks stand in
// their place and the picture before them is held.
Make avi_with_dropped_frames(const std::string& rate, int from, int to) {
  return [=](const fs::path& f) {
    return ffmpeg(scenes(4, rate) + tone(4) + "-vf \"select='not(between(n," + std::to_string(from) + "," +
                  std::to_string(to) + "))'\" -fps_mode passthrough -c:v mpeg4 -q:v 3 -c:a pcm_s16le " +
                  out(f));
  };
}

// Ten scenes with sound, x264 and AAC, keeping the recording's time stamps from 1.4 s on, as a remux does.
bool matroska_with_time_stamps_kept(const fs::path& f) {
  return ffmpeg(scenes(10, "25") + tone(10) +
                "-c:v libx264 -preset ultrafast -c:a aac -output_ts_offset 1.4 " + out(f));
}

// Ten scenes at 24 fps with two chapters, the second running to 14 s.
bool mp4_with_chapters_past_its_picture(const fs::path& f) {
  const fs::path chapters = f.string() + ".txt";
  test::write_bytes(chapters,
                    ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=3000\ntitle=One\n[CHAPTER]\n"
                    "TIMEBASE=1/1000\nSTART=3000\nEND=14000\ntitle=Two\n");
  const bool made =
      ffmpeg(scenes(10, "24") + tone(10) + "-i " + out(chapters) +
             " -map 0 -map 1 -map_chapters 2 -c:v libx264 -preset ultrafast -c:a aac " + out(f));
  fs::remove(chapters);
  return made;
}

// Ten scenes at 29.97 fps with subtitles, the last of them from 11 s to 13 s.
bool matroska_with_subtitles_past_its_picture(const fs::path& f) {
  const fs::path subtitles = f.string() + ".srt";
  test::write_bytes(subtitles,
                    "1\n00:00:00,500 --> 00:00:02,000\nHello\n\n2\n00:00:11,000 --> 00:00:13,000\nBye\n");
  const bool made =
      ffmpeg(scenes(10, "30000/1001") + tone(10) + "-i " + out(subtitles) +
             " -map 0 -map 1 -map 2 -c:v libx264 -preset ultrafast -c:a aac -c:s srt " + out(f));
  fs::remove(subtitles);
  return made;
}

// Three seconds of WAV whose data size is `size`, as a recorder writing to a pipe leaves the header.
Make wav_with_data_size(std::uint32_t size) {
  return [=](const fs::path& f) {
    if (!ffmpeg(tone(3, 44100) + "-c:a pcm_s16le " + out(f))) return false;
    std::string bytes = test::read_bytes(f);
    const auto data = bytes.find("data");
    if (data == std::string::npos) return false;
    bytes.replace(data + 4, 4, test::le(size, 4));
    bytes.replace(4, 4, test::le(0xFFFFFFFFU, 4));
    test::write_bytes(f, bytes);
    return true;
  };
}

// `seconds` of scenes at `rate` with sound, a key frame every two seconds; the key frame at 4 s spoilt: its
// bytes zeroed from a third of its way on (`bytes` of them; 0: all of it).
Make key_frame_zeroed(const std::string& rate, int seconds, std::size_t bytes) {
  return [=](const fs::path& f) {
    const double fps = rate == "30000/1001" ? 30000.0 / 1001 : std::stod(rate);
    const int key = static_cast<int>(std::lround(2 * fps));
    if (!ffmpeg(scenes(seconds, rate) + tone(seconds) + "-c:v libx264 -preset ultrafast -g " +
                std::to_string(key) + " -keyint_min " + std::to_string(key) + " -c:a aac " + out(f)))
      return false;
    std::istringstream lines(
        test::run_shell("/usr/bin/ffprobe -v error -select_streams v -show_entries "
                        "packet=pts_time,size,pos,flags -of csv=p=0 " +
                        out(f) + " 2>/dev/null"));
    std::string data = test::read_bytes(f);
    for (std::string line; std::getline(lines, line);) {
      double at = 0;
      std::size_t size = 0, pos = 0;
      char c1 = 0, c2 = 0, c3 = 0, flag = 0;
      std::istringstream fields(line);
      if (!(fields >> at >> c1 >> size >> c2 >> pos >> c3 >> flag) || flag != 'K' ||
          std::abs(at - 4.0) > 0.01)
        continue;
      const std::size_t from = bytes == 0 ? pos : pos + size / 3;
      const std::size_t n = bytes == 0 ? size : std::min(bytes, size / 2);
      data.replace(from, n, std::string(n, '\0'));
      test::write_bytes(f, data);
      return true;
    }
    return false;
  };
}

// Twenty seconds of tone as `codec` writes it, 7.5 % of its bytes from 40 % on replaced by garbage: about
// 1.5 s of sound lost.
Make tone_with_garbage(const std::string& codec) {
  return [=](const fs::path& f) {
    if (!ffmpeg(tone(20) + "-c:a " + codec + " " + out(f))) return false;
    std::string bytes = test::read_bytes(f);
    std::mt19937 random(4);
    for (std::size_t k = bytes.size() * 2 / 5; k < bytes.size() * 2 / 5 + bytes.size() * 3 / 40; ++k)
      bytes[k] = static_cast<char>(random() & 0xFF);
    test::write_bytes(f, bytes);
    return true;
  };
}

// Twenty minutes at 4 fps, its index in front, its last 2.4 s of data gone: its header still says 1,200 s.
// Silent: twenty minutes of sound would take the render a minute to encode.
bool twenty_minutes_missing_their_last_seconds(const fs::path& f) {
  if (!ffmpeg("-f lavfi -i testsrc2=s=32x32:r=4:d=1200 -c:v libx264 -preset ultrafast -movflags +faststart " +
              out(f)))
    return false;
  std::istringstream lines(
      test::run_shell("/usr/bin/ffprobe -v error -show_entries packet=pts_time,pos "
                      "-of csv=p=0 " +
                      out(f) + " 2>/dev/null"));
  std::size_t cut = 0;
  for (std::string line; std::getline(lines, line);) {
    double at = 0;
    std::size_t pos = 0;
    char comma = 0;
    std::istringstream fields(line);
    if (fields >> at >> comma >> pos && at >= 1197.6 && (cut == 0 || pos < cut)) cut = pos;
  }
  const std::string bytes = test::read_bytes(f);
  if (cut == 0 || cut >= bytes.size()) return false;
  test::write_bytes(f, bytes.substr(0, cut));
  return true;
}

const std::vector<MediaCase> kOrdinaryFiles = {
    {.name = "avi_with_dropped_frames",
     .clip = "capture.avi",
     .make_clip = avi_with_dropped_frames("25", 20, 29),
     .fps_num = 25},
    {.name = "matroska_sound_longer_than_its_picture_beside_two_joined_mp3s",
     .clip = "long_sound.mkv",
     .make_clip =
         [](const fs::path& f) {
           return ffmpeg(scenes(4, "24") + tone(5) + "-c:v libx264 -preset ultrafast -c:a aac " + out(f));
         },
     .soundtrack = "joined.mp3",
     .make_soundtrack = joined_mp3s,
     .shown = "rbyrr"},
    {.name = "webm_sound_longer_than_its_picture_beside_a_soundtrack_with_lyrics",
     .clip = "long_sound.webm",
     .make_clip =
         [](const fs::path& f) {
           return ffmpeg(scenes(3, "25") + tone(4) + "-c:v libvpx -b:v 200k -c:a libvorbis " + out(f));
         },
     .soundtrack = "lyrics.mp3",
     .make_soundtrack = mp3_with_lyrics,
     .fps_num = 30000,
     .fps_den = 1001,
     .sound_until = 2.0},
    // Cut from an open-GOP recording by stream copy: its first pictures refer to one left behind. The cut
    // starts at the third scene's key frame, its picture 0.72 s after its sound: the first picture is held.
    {.name = "open_gop_recording_cut_by_stream_copy",
     .clip = "cut.mp4",
     .make_clip =
         [](const fs::path& f) {
           const fs::path whole = f.string() + ".whole.ts";
           const bool made =
               ffmpeg(scenes(5, "25") + tone(5) +
                      "-c:v libx264 -preset ultrafast -bf 3 -x264-params open-gop=1:keyint=25:min-keyint=25 "
                      "-c:a aac " +
                      out(whole)) &&
               ffmpeg("-ss 1.3 -i " + out(whole) + " -c copy " + out(f));
           fs::remove(whole);
           return made;
         },
     .fps_num = 25,
     .shown = "yyr"},
    {.name = "matroska_with_bytes_zeroed_in_its_middle",
     .clip = "spoilt.mkv",
     .make_clip =
         [](const fs::path& f) {
           return ffmpeg(scenes(4, "25") + tone(4) + "-c:v libx264 -preset ultrafast -g 25 -c:a aac " +
                         out(f)) &&
                  zero_middle_packet(f);
         },
     .fps_num = 25},
    // A video's file as the soundtrack, its sound starting half a second after its picture.
    {.name = "soundtrack_from_a_video_whose_sound_starts_late",
     .soundtrack = "film.mp4",
     .make_soundtrack =
         [](const fs::path& f) {
           return ffmpeg(scenes(10, "25") + "-itsoffset 0.5 " + tone(3.6) +
                         "-c:v libx264 -preset ultrafast -c:a aac " + out(f));
         },
     .seconds = 5,
     .sound_until = -2},
    // No frame count: its length is a guess from its first frames' bit rate, 10.7 s for its 6 s.
    {.name = "vbr_mp3_without_a_frame_count",
     .soundtrack = "vbr.mp3",
     .make_soundtrack =
         [](const fs::path& f) {
           return ffmpeg(
               "-f lavfi -i "
               "\"aevalsrc=0.5*sin(2*PI*440*t)*lt(t\\,3)+0.5*(2*random(0)-1)*gte(t\\,3):s=44100:d=6\" "
               "-c:a libmp3lame -q:a 2 -write_xing 0 " +
               out(f));
         },
     .seconds = 5,
     .fps_num = 25},
    // At other rates of the page: a silent clip whose length isn't a whole number of seconds, and dropped
    // frames at a high rate.
    {.name = "silent_clip_of_four_and_a_half_seconds_at_15_fps",
     .clip = "silent.mp4",
     .make_clip =
         [](const fs::path& f) {
           return ffmpeg(scenes(5, "15") + "-t 4.5 -c:v libx264 -preset ultrafast " + out(f));
         },
     .fps_num = 15},
    {.name = "avi_with_dropped_frames_at_60_fps",
     .clip = "capture60.avi",
     .make_clip = avi_with_dropped_frames("60", 48, 71),
     .fps_num = 60},
    // Its header says 11.4 s, the end of its picture and sound on its own clock; the render holds its last
    // picture over what the scan counted besides (as with the two below).
    {.name = "matroska_remuxed_with_its_time_stamps_kept_at_25_fps",
     .clip = "remuxed.mkv",
     .make_clip = matroska_with_time_stamps_kept,
     .fps_num = 25,
     .shown = "rbyrbyrbyrr",
     .sound_until = 10.0},
    {.name = "mp4_whose_chapters_run_past_its_picture_at_24_fps",
     .clip = "chapters.mp4",
     .make_clip = mp4_with_chapters_past_its_picture,
     .shown = "rbyrbyrbyrrrrr",
     .sound_until = 10.0},
    {.name = "matroska_whose_subtitles_run_past_its_picture_at_29_97_fps",
     .clip = "subtitles.mkv",
     .make_clip = matroska_with_subtitles_past_its_picture,
     .fps_num = 30000,
     .fps_den = 1001,
     .shown = "rbyrbyrbyrrrr",
     .sound_until = 10.0},
    // As many downloaders save a stream; the decoder mends the burst in a picture that isn't a key frame.
    {.name = "mpegts_saved_as_mp4_with_bytes_zeroed_in_its_middle_at_25_fps",
     .clip = "stream.mp4",
     .make_clip =
         [](const fs::path& f) {
           return ffmpeg(scenes(10, "25") + tone(10) + "-c:v libx264 -preset ultrafast -c:a aac -f mpegts " +
                         out(f)) &&
                  zero_middle_packet(f);
         },
     .fps_num = 25},
    {.name = "wav_whose_header_holds_the_placeholder_7fffffff",
     .soundtrack = "piped.wav",
     .make_soundtrack = wav_with_data_size(0x7FFFFFFFU),
     .seconds = 5,
     .sound_until = 3.0},
    {.name = "wav_whose_header_holds_the_placeholder_7ffff000_at_29_97_fps",
     .soundtrack = "piped.wav",
     .make_soundtrack = wav_with_data_size(0x7FFFF000U),
     .seconds = 5,
     .fps_num = 30000,
     .fps_den = 1001,
     .sound_until = 3.0},
};
INSTANTIATE_TEST_SUITE_P(OrdinaryFiles, MediaChecks, ::testing::ValuesIn(kOrdinaryFiles),
                         [](const auto& info) { return info.param.name; });

const std::vector<MediaCase> kDamagedClips = {
    {.name = "mp4_whose_sound_is_garbage_from_1_to_3_s",
     .clip = "sound.mp4",
     .make_clip =
         [](const fs::path& f) {
           return ffmpeg(scenes(4, "24") + tone(4) + "-c:v libx264 -preset ultrafast -c:a aac " + out(f)) &&
                  spoil_packets(f, "a", 1.0, 3.0);
         },
     .refused_with = {"damaged from 1.0 s on"}},
    {.name = "mp4_whose_picture_is_garbage_from_1_5_to_2_5_s",
     .clip = "picture.mp4",
     .make_clip =
         [](const fs::path& f) {
           return ffmpeg(scenes(4, "30000/1001") + tone(4) +
                         "-c:v libx264 -preset ultrafast -g 30 -c:a aac " + out(f)) &&
                  spoil_packets(f, "v", 1.5, 2.5);
         },
     .fps_num = 30000,
     .fps_den = 1001,
     .refused_with = {"damaged from 1.5 s on"}},
    {.name = "avi_cut_to_60_percent_after_the_scan",
     .clip = "cut.avi",
     .make_clip =
         [](const fs::path& f) {
           return ffmpeg(scenes(4, "25") + tone(4) + "-c:v mpeg4 -q:v 3 -c:a pcm_s16le " + out(f));
         },
     .fps_num = 25,
     .after_scan = [](const fs::path& f) { return test::cut_to(f, 60); },
     .refused_with = {"only its first 2.", "of 4.0 s could be read"}},
    {.name = "mpegts_cut_to_60_percent_after_the_scan",
     .clip = "cut.ts",
     .make_clip =
         [](const fs::path& f) {
           return ffmpeg(scenes(4, "24") + tone(4) + "-c:v libx264 -preset ultrafast -c:a aac " + out(f));
         },
     .after_scan = [](const fs::path& f) { return test::cut_to(f, 60); },
     .refused_with = {"only its first 2.", "could be read"}},
    {.name = "four_seconds_replaced_by_two_after_the_scan",
     .clip = "replaced.mov",
     .make_clip =
         [](const fs::path& f) {
           return ffmpeg(scenes(4, "25") + tone(4) + "-c:v libx264 -preset ultrafast -c:a aac " + out(f));
         },
     .fps_num = 25,
     .after_scan =
         [](const fs::path& f) {
           return ffmpeg(scenes(2, "25") + tone(2) + "-c:v libx264 -preset ultrafast -c:a aac " + out(f));
         },
     .refused_with = {"only its first 2.0 s of 4.0 s could be read"}},
    {.name = "minute_long_matroska_cut_to_60_percent_after_the_scan",
     .clip = "long.mkv",
     .make_clip =
         [](const fs::path& f) {
           return ffmpeg("-f lavfi -i color=red:s=96x64:r=25:d=60 " + tone(60) +
                         "-c:v libx264 -preset ultrafast -c:a aac " + out(f));
         },
     .fps_num = 25,
     .after_scan = [](const fs::path& f) { return test::cut_to(f, 60); },
     .refused_with = {"could be read"}},
    // Not a picture of it reads: the encode itself fails, and the clip is still named first.
    {.name = "mp4_whose_picture_is_garbage_throughout",
     .clip = "noise.mp4",
     .make_clip =
         [](const fs::path& f) {
           return ffmpeg(scenes(3, "25") + "-c:v libx264 -preset ultrafast -g 25 " + out(f)) &&
                  spoil_packets(f, "v", 0.0, 3.0);
         },
     .fps_num = 25,
     .refused_with = {"damaged from 0.0 s on"}},
    // At the page's slowest and fastest rates. At 1 fps one packet lasts a second: a cut in its data is
    // damage from there on.
    {.name = "silent_mp4_cut_to_60_percent_after_the_scan_at_1_fps",
     .clip = "silent_cut.mp4",
     .make_clip =
         [](const fs::path& f) {
           return ffmpeg(
               "-f lavfi -i testsrc2=s=96x64:r=1:d=6 -c:v libx264 -preset ultrafast -movflags +faststart " +
               out(f));
         },
     .fps_num = 1,
     .after_scan = [](const fs::path& f) { return test::cut_to(f, 60); },
     .refused_with = {"it's damaged from "}},
    // An error on a key frame: the pictures up to the next one are built on it and stay smeared.
    {.name = "mp4_whose_key_frame_at_4_s_is_zeroed_at_24_fps",
     .clip = "key24.mp4",
     .make_clip = key_frame_zeroed("24", 10, 0),
     .refused_with = {"damaged from 4.0 s on"}},
    {.name = "mp4_with_300_bytes_zeroed_in_its_key_frame_at_4_s_at_25_fps",
     .clip = "key25.mp4",
     .make_clip = key_frame_zeroed("25", 10, 300),
     .fps_num = 25,
     .refused_with = {"damaged from 4.0 s on"}},
    {.name = "mp4_with_300_bytes_zeroed_in_its_key_frame_at_4_s_at_29_97_fps",
     .clip = "key2997.mp4",
     .make_clip = key_frame_zeroed("30000/1001", 10, 300),
     .fps_num = 30000,
     .fps_den = 1001,
     .refused_with = {"damaged from 4.0 s on"}},
    {.name = "twenty_minute_mp4_missing_its_last_2_4_s_at_4_fps",
     .clip = "long.mp4",
     .make_clip = twenty_minutes_missing_their_last_seconds,
     .fps_num = 4,
     .refused_with = {"only its first 1197.", "of 1200.0 s could be read"}},
    {.name = "mp4_whose_sound_is_garbage_from_1_to_3_s_at_60_fps",
     .clip = "sound60.mp4",
     .make_clip =
         [](const fs::path& f) {
           return ffmpeg(scenes(4, "60") + tone(4) + "-c:v libx264 -preset ultrafast -c:a aac " + out(f)) &&
                  spoil_packets(f, "a", 1.0, 3.0);
         },
     .fps_num = 60,
     .refused_with = {"damaged from 1.0 s on"}},
};
INSTANTIATE_TEST_SUITE_P(DamagedClips, MediaChecks, ::testing::ValuesIn(kDamagedClips),
                         [](const auto& info) { return info.param.name; });

const std::vector<MediaCase> kDamagedSoundtracks = {
    // Its header promises six seconds; the encoder works its length out from what the file holds.
    {.name = "wav_cut_to_half_after_it_was_added",
     .soundtrack = "song.wav",
     .make_soundtrack = [](const fs::path& f) { return ffmpeg(tone(6, 44100) + out(f)); },
     .seconds = 5,
     .after_scan = [](const fs::path& f) { return test::cut_to(f, 50); },
     .refused_with = {"only its first 3.0 s of 6.0 s could be read"}},
    {.name = "adts_aac_with_bit_errors",
     .soundtrack = "song.aac",
     .make_soundtrack =
         [](const fs::path& f) {
           return ffmpeg(tone(6, 44100) + "-c:a aac " + out(f)) && flip_bits_in_middle(f);
         },
     .seconds = 5,
     .refused_with = {"damaged from 2."}},
    {.name = "minute_long_wav_cut_while_the_video_is_made",
     .soundtrack = "song.wav",
     .make_soundtrack = [](const fs::path& f) { return ffmpeg(tone(60, 44100) + out(f)); },
     .seconds = 60,
     .fps_num = 30000,
     .fps_den = 1001,
     .cut_during = 50,
     .refused_with = {"changed while the video was being made"}},
    {.name = "minute_long_ogg_cut_while_the_video_is_made",
     .soundtrack = "song.ogg",
     .make_soundtrack =
         [](const fs::path& f) { return ffmpeg(tone(60, 44100) + "-c:a libvorbis " + out(f)); },
     .seconds = 60,
     .fps_num = 25,
     .cut_during = 50,
     .refused_with = {"changed while the video was being made"}},
};
// Garbage amid the sound: the decoder complains once or twice and resynchronises, and what follows would
// play early.
const std::vector<MediaCase> kSoundtracksWithGarbage = {
    {.name = "ogg_vorbis_at_24_fps",
     .soundtrack = "song.ogg",
     .make_soundtrack = tone_with_garbage("libvorbis"),
     .seconds = 20,
     .refused_with = {"damaged from "}},
    {.name = "opus_at_25_fps",
     .soundtrack = "song.opus",
     .make_soundtrack = tone_with_garbage("libopus"),
     .seconds = 20,
     .fps_num = 25,
     .refused_with = {"damaged from "}},
    {.name = "flac_at_29_97_fps",
     .soundtrack = "song.flac",
     .make_soundtrack = tone_with_garbage("flac"),
     .seconds = 20,
     .fps_num = 30000,
     .fps_den = 1001,
     .refused_with = {"damaged from "}},
    {.name = "mp3_without_a_frame_count_at_25_fps",
     .soundtrack = "song.mp3",
     .make_soundtrack = tone_with_garbage("libmp3lame -write_xing 0"),
     .seconds = 20,
     .fps_num = 25,
     .refused_with = {"damaged from "}},
};
INSTANTIATE_TEST_SUITE_P(SoundtracksWithGarbage, MediaChecks, ::testing::ValuesIn(kSoundtracksWithGarbage),
                         [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(DamagedSoundtracks, MediaChecks, ::testing::ValuesIn(kDamagedSoundtracks),
                         [](const auto& info) { return info.param.name; });

// Whole inputs cost one encoder run; a damaged clip costs one decode of its picture and sound besides.
TEST(MediaCheckCost, IsOneEncoderRunForWholeInputs) {
  test::TempDir work;
  const fs::path run = work / "run", calls = work / "calls.txt";
  test::copy_harness_for_others(run);
  const fs::path harness =
      test::harness_with_wrapped_encoder(run, work / "bin", "echo run >> " + shell_quote(calls.string()));
  const fs::path song = work / "song.wav";
  ASSERT_TRUE(ffmpeg(tone(2, 44100) + out(song)));
  for (const bool damaged : {false, true}) {
    const fs::path clip = work / (damaged ? "damaged.mp4" : "whole.mp4");
    ASSERT_TRUE(ffmpeg(scenes(2, "24") + tone(2) + "-c:v libx264 -preset ultrafast -c:a aac " + out(clip)));
    if (damaged) {
      ASSERT_TRUE(spoil_packets(clip, "v", 0.5, 1.5));
    }
    fs::remove(calls);
    test::HarnessSession session(harness, work.path());
    session.send(test::start_line(test::opts_json({test::clip_info(clip, 24, 2.0, true, 96, 64)},
                                                  work / "out.mp4", 64, 36, false, song.string())));
    const Json final = session.until(test::is_final_line, "the render's end", std::chrono::seconds(60));
    ASSERT_TRUE(final.is_object());
    EXPECT_EQ(final["event"], damaged ? "render-error" : "render-done") << final.dump();
    EXPECT_EQ(session.finish(), 0);
    std::istringstream lines(test::read_bytes(calls));
    std::size_t runs = 0;
    for (std::string line; std::getline(lines, line);) ++runs;
    EXPECT_EQ(runs, damaged ? 2u : 1u);
    fs::remove(work / "out.mp4");
  }
}

// ---- Files that went away or changed after they were added ----

struct ChangeCase {
  std::string name{};
  bool soundtrack = false;  // else a clip, scanned before the change
  std::string file{};
  std::function<bool(const fs::path&)> change{};
  std::string starts{};  // how the text begins: "Couldn't find the" or "Couldn't use the"
  std::string says{};
  std::uint32_t fps_num = 24, fps_den = 1;
  friend void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }
};

bool write_text(const fs::path& f) {
  test::write_bytes(f, "Shopping list: milk, bread.\n");
  return true;
}

class ChangedInputs : public test::RenderFixture, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangedInputs, AreNamedWithTheirFolderBeforeAnyEncoderLine) {
  const ChangeCase& c = GetParam();
  const fs::path file = path(c.soundtrack ? "sound" : "clips") / c.file;
  fs::create_directories(file.parent_path());
  std::vector<SequenceInfo> cells;
  if (c.soundtrack) {
    ASSERT_TRUE(ffmpeg(tone(3, 44100) + (file.extension() == ".ogg" ? "-c:a libvorbis " : "") + out(file)));
    const fs::path picture = path("red.png");
    ASSERT_TRUE(ffmpeg("-f lavfi -i color=red:s=96x64 -frames:v 1 " + out(picture)));
    cells.push_back(test::slideshow_cell({picture}, 2.0));
  } else {
    ASSERT_TRUE(ffmpeg(scenes(2, "25") + tone(2) + "-c:v libx264 -preset ultrafast -c:a aac " + out(file)));
    std::vector<std::string> skipped;
    probe_clip(cells, skipped, file);
    ASSERT_EQ(cells.size(), 1u);
  }
  ASSERT_TRUE(c.change(file));
  const test::Outcome r = render(cells, c.fps_num, c.soundtrack ? file.string() : "", c.fps_den);
  expect_refused(r,
                 c.starts + (c.soundtrack ? " soundtrack \"" : " clip \"") + file.filename().string() +
                     "\" in the folder \"" + file.parent_path().string() + "\": ",
                 {c.says});
}

const std::vector<ChangeCase> kChanges = {
    {.name = "clip_deleted",
     .file = "a.mp4",
     .change = [](const fs::path& f) { return fs::remove(f); },
     .starts = "Couldn't find the",
     .says = "it was moved or deleted after it was added."},
    {.name = "clip_emptied_at_25_fps",
     .file = "a.mp4",
     .change = [](const fs::path& f) { return test::cut_to(f, 0); },
     .starts = "Couldn't use the",
     .says = "it's empty now.",
     .fps_num = 25},
    // Its index lies at its end: "moov atom not found".
    {.name = "clip_cut_to_a_tenth_at_29_97_fps",
     .file = "a.mp4",
     .change = [](const fs::path& f) { return test::cut_to(f, 10); },
     .starts = "Couldn't use the",
     .says = "it can't be read as a video any more.",
     .fps_num = 30000,
     .fps_den = 1001},
    {.name = "clip_replaced_by_a_text",
     .file = "a.mp4",
     .change = write_text,
     .starts = "Couldn't use the",
     .says = "it can't be read as a video any more."},
    {.name = "clip_replaced_by_sound_alone",
     .file = "a.mp4",
     .change = [](const fs::path& f) { return ffmpeg(tone(2) + "-c:a aac -f mp4 " + out(f)); },
     .starts = "Couldn't use the",
     .says = "it holds no picture any more."},
    // "… matches no streams."
    {.name = "clip_replaced_by_a_silent_one_at_25_fps",
     .file = "a.mp4",
     .change =
         [](const fs::path& f) {
           return ffmpeg(scenes(2, "25") + "-c:v libx264 -preset ultrafast " + out(f));
         },
     .starts = "Couldn't use the",
     .says = "it holds no sound any more.",
     .fps_num = 25},
    {.name = "soundtrack_deleted_at_25_fps",
     .soundtrack = true,
     .file = "song.ogg",
     .change = [](const fs::path& f) { return fs::remove(f); },
     .starts = "Couldn't find the",
     .says = "it was moved or deleted after it was added.",
     .fps_num = 25},
    {.name = "soundtrack_emptied",
     .soundtrack = true,
     .file = "song.wav",
     .change = [](const fs::path& f) { return test::cut_to(f, 0); },
     .starts = "Couldn't use the",
     .says = "it's empty now."},
    // ".../song.ogg: End of file"
    {.name = "ogg_soundtrack_cut_to_its_first_bytes_at_29_97_fps",
     .soundtrack = true,
     .file = "song.ogg",
     .change =
         [](const fs::path& f) {
           test::write_bytes(f, test::read_bytes(f).substr(0, 40));
           return true;
         },
     .starts = "Couldn't use the",
     .says = "it can't be read as sound any more.",
     .fps_num = 30000,
     .fps_den = 1001},
    {.name = "soundtrack_replaced_by_a_silent_video",
     .soundtrack = true,
     .file = "song.wav",
     .change =
         [](const fs::path& f) {
           return ffmpeg(scenes(2, "25") + "-c:v libx264 -preset ultrafast -f mp4 " + out(f));
         },
     .starts = "Couldn't use the",
     .says = "it holds no sound any more."},
};
INSTANTIATE_TEST_SUITE_P(AfterTheyWereAdded, ChangedInputs, ::testing::ValuesIn(kChanges),
                         [](const auto& info) { return info.param.name; });

// Renders `cells` at 24 fps into `output`; `hook` sees each event as it is sent.
test::Outcome render_to(const fs::path& work, const std::vector<SequenceInfo>& cells, const fs::path& output,
                        const std::function<void(const std::string&, const Json&)>& hook = {}) {
  test::RecordingApp app;
  app.on_event = hook;
  const fs::path folder = work / "render";
  fs::create_directories(folder);
  RenderOptions o;
  o.cells = cells;
  o.fpsNum = 24;
  o.fpsDen = 1;
  o.crf = 30;
  o.outWidth = 160;
  o.outHeight = 90;
  o.output = output.string();
  test::admit(app.state());
  std::thread worker([&] { run_render(RenderJob{&app, folder, o, partial_path_for(output), output}); });
  app.wait_for_finals(1, std::chrono::seconds(120));
  worker.join();
  const auto finals = app.final_events();
  test::Outcome r{finals.back().name, "", output, static_cast<long>(total_frames(o))};
  r.text = finals.back().payload.is_string() ? finals.back().payload.get<std::string>()
                                             : finals.back().payload.dump();
  return r;
}

class OutputFolder : public test::RenderFixture {};

// A legal name of 251 bytes leaves no room for ".partial": the partial file takes a shorter name.
TEST_F(OutputFolder, ANameOfTheLongestLengthIsSaved) {
  const fs::path clip = path("a.mp4"), folder = path("videos");
  fs::create_directories(folder);
  ASSERT_TRUE(ffmpeg(scenes(2, "24") + "-c:v libx264 -preset ultrafast " + out(clip)));
  const fs::path output = folder / (std::string(240, 'v') + "\xC3\xA9\xC3\xA9\xC3\xA9.mp4");
  ASSERT_EQ(output.filename().native().size(), 250u);
  const fs::path longest = folder / (std::string(247, 'w') + ".mp4");
  for (const fs::path& name : {output, longest}) {
    const test::Outcome r = render_to(work_.path(), {test::clip_info(clip, 24, 2.0, false, 96, 64)}, name);
    ASSERT_EQ(r.event, "render-done") << r.text;
    EXPECT_EQ(test::probe_streams(name).frames, 48);
  }
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
  EXPECT_THAT(left, ::testing::UnorderedElementsAre(output.filename().string(), longest.filename().string()));
}

TEST_F(OutputFolder, RemovedDuringTheEncodeIsTold) {
  const fs::path clip = path("a.mp4"), folder = path("videos");
  fs::create_directories(folder);
  ASSERT_TRUE(ffmpeg(scenes(10, "24") + "-c:v libx264 -preset ultrafast " + out(clip)));
  bool removed = false;
  const test::Outcome r = render_to(work_.path(), {test::clip_info(clip, 24, 10.0, false, 96, 64)},
                                    folder / "out.mp4", [&](const std::string& event, const Json&) {
                                      if (event == "render-progress" && !removed)
                                        removed = fs::remove_all(folder) > 0;
                                    });
  ASSERT_TRUE(removed);
  ASSERT_EQ(r.event, "render-error");
  EXPECT_EQ(r.text,
            "Couldn't save the file: the folder \"" + folder.string() +
                "\" it was to be saved in is gone. It was moved or deleted while the video was being made.");
  EXPECT_FALSE(fs::exists(folder));
}

// ---- What the checks cost ----

// Four clips of four codecs, one of them cut from an open-GOP recording (a complaint or two of its decoder):
// only that one is read again, once, picture and sound together.
TEST(MediaCheckCost, OnlyTheClipInDoubtIsReadAgainOnce) {
  test::TempDir work;
  const fs::path cut = work / "cut.mp4", whole = work / "whole.ts";
  ASSERT_TRUE(ffmpeg(scenes(5, "25") + tone(5) +
                     "-c:v libx264 -preset ultrafast -bf 3 -x264-params open-gop=1:keyint=25:min-keyint=25 "
                     "-c:a aac " +
                     out(whole)));
  ASSERT_TRUE(ffmpeg("-ss 1.3 -i " + out(whole) + " -c copy " + out(cut)));
  const std::vector<std::pair<std::string, std::string>> others = {
      {"b.avi", "-c:v mpeg4 -q:v 3 -c:a pcm_s16le "},
      {"c.webm", "-c:v libvpx -b:v 200k -c:a libvorbis "},
      {"d.mov", "-c:v mjpeg -q:v 3 -c:a pcm_s16le "}};
  std::vector<SequenceInfo> cells;
  std::vector<std::string> skipped;
  probe_clip(cells, skipped, cut);
  for (const auto& [name, codecs] : others) {
    ASSERT_TRUE(ffmpeg(scenes(2, "25") + tone(2) + codecs + out(work / name)));
    probe_clip(cells, skipped, work / name);
  }
  ASSERT_EQ(cells.size(), 4u);
  const test::Counted c = test::counted_render(work.path(), cells, 25);
  EXPECT_EQ(c.final["event"], "render-done") << c.final.dump();
  EXPECT_EQ(c.runs, 2u);
}

// Kept at its own 24 fps in a 25 fps video, a silent clip plays faster and is whole: no check.
TEST(MediaCheckCost, ASilentClipKeptAtItsOwnRateIsNotReadAgain) {
  test::TempDir work;
  const fs::path clip = work / "silent.mp4";
  ASSERT_TRUE(ffmpeg(scenes(10, "24") + "-c:v libx264 -preset ultrafast " + out(clip)));
  const test::Counted c =
      test::counted_render(work.path(), {test::clip_info(clip, 24, 10.0, false, 96, 64)}, 25);
  EXPECT_EQ(c.final["event"], "render-done") << c.final.dump();
  EXPECT_EQ(c.runs, 1u);
}

// A check whose decoder is killed gives no verdict: the render isn't saved, and says why. The check run is
// the one that dumps its packets.
TEST(MediaCheckCost, ACheckWhoseDecoderDiesIsNoPass) {
  test::TempDir work;
  const fs::path clip = work / "clips" / "damaged.mp4";
  fs::create_directories(clip.parent_path());
  ASSERT_TRUE(ffmpeg(scenes(10, "24") + tone(10) + "-c:v libx264 -preset ultrafast -c:a aac " + out(clip)));
  ASSERT_TRUE(spoil_packets(clip, "v", 4.0, 6.0));
  const test::Counted c = test::counted_render(work.path(), {test::clip_info(clip, 24, 10.0, true, 96, 64)},
                                               24, "\ncase \"$*\" in *-dump*) kill -KILL $$;; esac");
  EXPECT_EQ(c.final["event"], "render-error") << c.final.dump();
  EXPECT_THAT(c.final["payload"].get<std::string>(),
              ::testing::StartsWith("Couldn't check the clip \"damaged.mp4\" in the folder \"" +
                                    clip.parent_path().string() + "\", so the video wasn't saved: "));
  EXPECT_EQ(c.runs, 2u);
  EXPECT_FALSE(fs::exists(work / "out.mp4"));
}

// The names the checks expect for each clip's rate filter are the ones the encoder gives them: each reports
// how far its picture reached, the second clip's after a sequence's filters and a restamped clip's setpts.
TEST(RateFilters, AreNamedAsTheEncoderNamesThem) {
  test::TempDir work;
  const fs::path a = work / "a.mp4", b = work / "b.mkv";
  ASSERT_TRUE(ffmpeg(scenes(2, "24") + tone(2) + "-c:v libx264 -preset ultrafast -c:a aac " + out(a)));
  ASSERT_TRUE(ffmpeg(scenes(3, "25") + "-c:v libx264 -preset ultrafast " + out(b)));
  RenderOptions o;
  o.fpsNum = 24;
  o.fpsDen = 1;
  o.outWidth = 160;
  o.outHeight = 90;
  o.cells = {test::clip_info(a, 24, 2.0, true, 96, 64), test::clip_info(b, 25, 3.0, false, 96, 64)};
  const std::string graph = build_filter_graph(o);
  const auto names = rate_filter_names(graph);
  ASSERT_EQ(names.size(), 2u) << graph;
  const fs::path graph_file = work / "graph.txt";
  test::write_bytes(graph_file, graph);
  const std::string log =
      test::run_shell("timeout 60 " + shell_quote(test::kFfmpeg.string()) +
                      " -hide_banner -nostats -loglevel level+verbose -i " + out(a) + " -i " + out(b) +
                      " -filter_complex_script " + out(graph_file) + " -map [vc] -map [ac] -f null - 2>&1");
  EncoderReport report;
  report.feed(log);
  report.finish();
  const auto& counts = report.filter_frames_out();
  ASSERT_TRUE(counts.contains(names.at(0))) << graph << "\n" << log;
  ASSERT_TRUE(counts.contains(names.at(1))) << graph << "\n" << log;
  // Two seconds at 24 fps; three seconds of 25 fps pictures kept frame for frame, 75 of them at 24 fps.
  EXPECT_EQ(counts.at(names.at(0)), 48u);
  EXPECT_EQ(counts.at(names.at(1)), 75u);
}

}  // namespace
}  // namespace srl
