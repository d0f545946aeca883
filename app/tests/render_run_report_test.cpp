// The encoder's report read line by line: its errors as "-loglevel error" prints them, and what it read of
// each input, from the texts the bundled encoder really writes.
#include <gtest/gtest.h>

#include "input_checks.hpp"
#include "test_support.hpp"

namespace srl {
namespace {

// What the encoder writes at "-loglevel level+verbose" while it opens an MP3 without a frame count and a
// JPEG sequence, encodes, and ends: cut to the lines that matter and a few that must not.
constexpr const char* kReport =
    "[mp3 @ 0x55a1] [warning] Estimating duration from bitrate, this may be inaccurate\n"
    "[info] Input #0, mp3, from 'a.mp3':\n"
    "[info]   Duration: 00:00:06.03, start: 0.025057, bitrate: 64 kb/s\n"
    "[info]   Stream #0:0: Audio: mp3, 44100 Hz, mono, fltp, 128 kb/s\n"
    "[info] Input #1, image2, from '/d/f_%04d.jpg':\n"
    "[info]   Duration: 00:00:01.00, start: 0.000000, bitrate: N/A\n"
    "[info]   Stream #1:0: Video: mjpeg (Baseline), yuvj420p(pc), 64x48 [SAR 1:1 DAR 4:3], 5 fps, 5 tbr\n"
    "[info] Input #2, mov,mp4,m4a,3gp,3g2,mj2, from 'c.m4a':\n"
    "[info]   Duration: 00:00:02.50, start: 0.000000, bitrate: 72 kb/s\n"
    "[info]   Stream #2:0[0x1](und): Audio: aac (LC) (mp4a / 0x6134706D), 48000 Hz, stereo, fltp\n"
    "[info] Stream mapping:\n"
    "[info] Output #0, mp4, to 'out.mp4':\n"
    "[info]   Stream #0:1: Audio: aac (LC), 22050 Hz, stereo, fltp, 192 kb/s\n"
    "[AVIOContext @ 0x55a2] [verbose] Statistics: 242 bytes read, 0 seeks\n"
    "[mjpeg @ 0x55a3] [error] overread 8\n"
    "[mjpeg @ 0x55a3] [warning] EOI missing, emulating\n"
    "[mjpeg @ 0x55a6] [error] mjpeg: error decoding EXIF data\n"
    "[error] Error while decoding stream #1:0: Invalid data found when processing input\n"
    "[error] /d/f_%04d.jpg: Invalid data found when processing input\n"
    "Consider increasing the value for the 'analyzeduration'\n"
    "[verbose] Input file #0 (a.mp3):\n"
    "[verbose]   Input stream #0:0 (audio): 115 packets read (48043 bytes); 115 frames decoded (131375 "
    "samples); \n"
    "[verbose] Input file #1 (/d/f_%04d.jpg):\n"
    "[verbose]   Input stream #1:0 (video): 5 packets read (1209 bytes); 4 frames decoded; \n"
    "[verbose]   Input stream #2:0 (audio): 50 packets read (1209 bytes); 49 frames decoded (50176 samples); "
    "\n"
    "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55a4] [trace] stream 0: start_time: 0 duration: 4\n"
    "[matroska,webm @ 0x55a5] [trace] stream 1: start_time: 0.023 duration: NOPTS\n";

TEST(EncoderReport, ReadsWhatTheEncoderSaysOfEachInputWhereverTheTextIsCut) {
  // Fed whole, line by line, and a byte at a time: the same report.
  const std::string text = kReport;
  for (std::size_t piece : {text.size(), std::size_t{64}, std::size_t{1}}) {
    SCOPED_TRACE(piece);
    EncoderReport r(2000);
    for (std::size_t at = 0; at < text.size(); at += piece) r.feed(text.substr(at, piece));
    r.finish();

    const InputReport* mp3 = r.input(0);
    ASSERT_NE(mp3, nullptr);
    EXPECT_TRUE(mp3->duration_guessed);
    EXPECT_NEAR(*mp3->duration, 6.03, 1e-9);
    EXPECT_EQ(mp3->sample_rates.at(0), 44100.0);
    EXPECT_EQ(mp3->audio_stream, 0u);
    EXPECT_EQ(mp3->audio_samples, 131375u);

    const InputReport* seq = r.input(1);
    ASSERT_NE(seq, nullptr);
    EXPECT_FALSE(seq->duration_guessed);
    EXPECT_EQ(seq->video_stream, 0u);
    EXPECT_EQ(seq->video_frames, 4u);

    const InputReport* m4a = r.input(2);
    ASSERT_NE(m4a, nullptr);
    EXPECT_FALSE(m4a->duration_guessed);
    EXPECT_NEAR(*m4a->duration, 2.5, 1e-9);
    // The output's sound stream, also "Stream #0:1", belongs to no input.
    EXPECT_EQ(m4a->sample_rates.size(), 1u);
    EXPECT_EQ(m4a->sample_rates.at(0), 48000.0);
    EXPECT_EQ(mp3->sample_rates.count(1), 0u);
    EXPECT_EQ(m4a->audio_samples, 50176u);

    EXPECT_EQ(r.decode_failures(), std::set<unsigned>{1});
    EXPECT_EQ(r.error_sources(), std::set<std::string>{"mjpeg"});
    ASSERT_EQ(r.plain_errors().size(), 2u);
    EXPECT_EQ(r.plain_errors()[1], "/d/f_%04d.jpg: Invalid data found when processing input");
    EXPECT_TRUE(r.had_errors());
    EXPECT_TRUE(r.told_counts());
    // Errors as "-loglevel error" prints them; a line that goes on with an error's message counts with it.
    // A complaint about metadata alone is shown with the others, but names no part at fault.
    EXPECT_EQ(r.errors().text(),
              "[mjpeg @ 0x55a3] overread 8\n"
              "[mjpeg @ 0x55a6] mjpeg: error decoding EXIF data\n"
              "Error while decoding stream #1:0: Invalid data found when processing input\n"
              "/d/f_%04d.jpg: Invalid data found when processing input\n"
              "Consider increasing the value for the 'analyzeduration'");
    ASSERT_EQ(r.stream_durations().size(), 2u);
    EXPECT_EQ(r.stream_durations().at(0), 4.0);
    EXPECT_FALSE(r.stream_durations().at(1).has_value());
  }
}

// The formats each graph set its sound sources up for, as the encoder tells them when it sets a graph up:
// a second format before the output began is the first frame's, after it a change partway; and a change the
// graph refused outright.
TEST(EncoderReport, TellsTheFormatsEachInputsSoundWasSetUpFor) {
  const std::string text =
      "[info] Stream mapping:\n"
      "[graph_0_in_0_1 @ 0x5501] [verbose] tb:1/44100 samplefmt:fltp samplerate:44100 chlayout:mono\n"
      "[graph_0_in_1_1 @ 0x5502] [verbose] tb:1/22050 samplefmt:fltp samplerate:22050 chlayout:mono\n"
      "[graph_0_in_1_1 @ 0x5503] [verbose] tb:1/22050 samplefmt:fltp samplerate:22050 chlayout:stereo\n"
      "[info] Output #0, mp4, to '/proc/self/fd/4':\n"
      "[graph_0_in_0_1 @ 0x5504] [verbose] tb:1/48000 samplefmt:fltp samplerate:48000 chlayout:stereo\n"
      "[graph_0_in_1_1 @ 0x5505] [verbose] tb:1/22050 samplefmt:fltp samplerate:22050 chlayout:stereo\n"
      "[graph_1_in_3_0 @ 0x5506] [verbose] tb:1/44100 samplefmt:s16p samplerate:44100 chlayout:stereo\n"
      "[graph_0_in_2_0 @ 0x5507] [error] Changing audio frame properties on the fly is not supported.\n"
      "[graph_0_in_2_0 @ 0x5507] [verbose] tb:1/25 w:64 h:36 pixfmt:yuv420p\n";
  for (std::size_t piece : {text.size(), std::size_t{1}}) {
    SCOPED_TRACE(piece);
    EncoderReport r;
    for (std::size_t at = 0; at < text.size(); at += piece) r.feed(text.substr(at, piece));
    r.finish();
    ASSERT_EQ(r.sound_formats().size(), 3u);
    EXPECT_EQ(r.sound_formats().at(0),
              (std::set<std::string>{"samplefmt:fltp samplerate:44100 chlayout:mono",
                                     "samplefmt:fltp samplerate:48000 chlayout:stereo"}));
    EXPECT_EQ(r.sound_formats().at(1).size(), 2u);
    EXPECT_EQ(r.sound_formats().at(3).size(), 1u);
    EXPECT_EQ(r.sound_changed_midway(), std::set<unsigned>{0});
    EXPECT_EQ(r.sound_refused(), std::set<unsigned>{2});
  }
}

TEST(EncoderReport, UntaggedOutputAndEndlessLinesKeepTheirTailAndMemoryFlat) {
  // A program that writes no levels (as a test encoder does) is all error output, as before: blank lines
  // kept, a carriage return and a line feed one line end even when a read falls between them.
  EncoderReport plain(100);
  plain.feed("something went wrong\r");
  plain.feed("\n\nand then");
  plain.feed(" this");
  plain.finish();
  EXPECT_EQ(plain.errors().text(), "something went wrong\n\nand then this");
  EXPECT_FALSE(plain.had_errors());
  EXPECT_FALSE(plain.told_counts());

  EncoderReport metadata(100);
  metadata.feed("[mjpeg @ 0x55a6] [error] mjpeg: error decoding EXIF data\n");
  EXPECT_FALSE(metadata.had_errors());
  EXPECT_TRUE(metadata.error_sources().empty());

  // Megabytes without a line feed are taken in pieces; the tail is the same.
  EncoderReport endless(700);
  const std::string block(100000, 'e');
  for (int k = 0; k < 30; ++k) endless.feed(block);
  endless.finish();
  EXPECT_EQ(endless.errors().text(), std::string(700, 'e'));
  EXPECT_LT(endless.errors().held_bytes(), 10000u);
}

// The bundled encoder's own report on a sequence missing a frame it was told of, read as the render reads it.
TEST(EncoderReport, TheBundledEncodersReportCountsWhatItDecoded) {
  test::TempDir dir;
  ASSERT_TRUE(test::ffmpeg("-f lavfi -i testsrc2=s=64x48:r=5 -frames:v 5 " +
                           test::shell_quote((dir.path() / "f_%04d.png").string())));
  const std::string cut = test::read_bytes(dir.path() / "f_0003.png");
  test::write_bytes(dir.path() / "f_0003.png", cut.substr(0, cut.size() / 3));
  const std::string out = test::run_shell(
      test::shell_quote(test::kFfmpeg.string()) + " -hide_banner -loglevel " + kReportLevel +
      " -framerate 5 -i " + test::shell_quote((dir.path() / "f_%04d.png").string()) + " -f null - 2>&1");
  // Its statistics line, ended by a carriage return, is followed on the same row by the decoding error.
  EncoderReport r;
  r.feed(out);
  r.finish();
  ASSERT_NE(r.input(0), nullptr) << out;
  EXPECT_EQ(r.input(0)->video_frames, 4u) << out;
  EXPECT_EQ(r.decode_failures(), std::set<unsigned>{0}) << out;
  EXPECT_NE(r.errors().text().find("Error while decoding stream #0:0"), std::string::npos) << out;
}

}  // namespace
}  // namespace srl
