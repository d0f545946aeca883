// The final encode's argument list and filter graph, compared whole; concat quoting; the partial path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <sstream>

#include "encoder.hpp"
#include "render.hpp"
#include "render_plan.hpp"
#include "render_run.hpp"
#include "test_support.hpp"

namespace srl {
namespace {

using Folders = std::map<std::size_t, fs::path>;

// The readers each kind of input is limited to. The clips' and sounds' long lists stand for themselves
// here by a word of their own.
#define PICTURES "image2,png_pipe,apng,jpeg_pipe,tiff_pipe"
// Stands in for the long reader list that media_demuxers() gives for clips. It is a macro so that
// it can be pasted between adjacent string literals, and it contains no space so that words()
// keeps it as one word.
#define CLIPS "<clip-readers>"
#define SOUNDS "<sound-readers>"
using test::picture_sequence;

// Swaps a placeholder for the real list, on a match of the whole word; other words, the
// spelled-out PICTURES list among them, come back unchanged. Because the lists come from
// media_demuxers(), the expectations follow a change to them without being edited here.
std::string expand_readers(const std::string& word) {
  if (word == CLIPS) return media_demuxers(MediaKind::Clip);
  if (word == SOUNDS) return media_demuxers(MediaKind::Sound);
  return word;
}

// Turns an expected command line into the argument vector that the plan should hold. It splits at
// whitespace with no quoting, so an argument that itself contains a space can't be written this
// way, and each piece of a multi-line literal has to end in a space or two arguments would run
// together.
std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(expand_readers(w));
  return out;
}

// Builds a one-file video shot. Its length comes from the duration and not from a frame range:
// 10.0 s in a 24/1 render is trimmed at frame 240. The rate given here is the clip's own, which
// may differ from the render's.
SequenceInfo clip(std::string path, double duration, std::uint32_t num, std::uint32_t den, bool sound) {
  SequenceInfo s;
  s.mode = "video";
  s.dir = "/c";
  s.ext = "mov";
  s.start = 1;
  s.end = 1;
  s.files = {std::move(path)};
  s.duration = duration;
  s.fpsNum = num;
  s.fpsDen = den;
  s.hasAudio = sound;
  return s;
}

// Builds a slideshow in which each picture is held for the given number of seconds. Two pictures
// at 2.5 s last 5 s, which is 149.85 frames at 30000/1001 and is expected as 150.
SequenceInfo slideshow(std::vector<std::string> files, double hold) {
  SequenceInfo s;
  s.mode = "slideshow";
  s.count = files.size();
  s.start = 1;
  s.end = files.size();
  // The move comes after both uses of files.size(), since a moved-from vector no longer has a
  // dependable size.
  s.files = std::move(files);
  s.hold = hold;
  return s;
}

// Fills in what every render needs. The soundtrack, the spherical flag and retime keep their
// defaults, and a test that needs one of them sets it on the returned value.
RenderOptions options(std::vector<SequenceInfo> cells, std::uint32_t num, std::uint32_t den, std::uint32_t w,
                      std::uint32_t h, std::uint8_t crf) {
  RenderOptions o;
  o.cells = std::move(cells);
  o.fpsNum = num;
  o.fpsDen = den;
  o.outWidth = w;
  o.outHeight = h;
  o.crf = crf;
  o.output = "/o/v.mp4";
  return o;
}

// Calls the builder with a fixed graph file and partial output, which is why the expected lists
// contain /t/graph.txt after -/filter_complex and end in /o/v.mp4.partial. The paths are just text
// to compare; the tests here create no such files.
EncoderPlan plan(const RenderOptions& o, const Folders& slides = {}, const Folders& gaps = {}) {
  return build_encoder_args(o, slides, gaps, "/t/graph.txt", "/o/v.mp4.partial");
}

// One render with its complete expected result. The args text is split by words() before the
// comparison, while the graph is compared as a single string, so its line breaks and semicolons
// count too.
struct WholeCase {
  const char* what;
  RenderOptions options;
  // Both maps are keyed by the shot's index among the cells: key 0 gives the folder of prepared
  // slides for the first shot, key 2 in gaps gives the list file that replaces the numbered
  // pattern of the third.
  Folders slides;
  Folders gaps;
  const char* args;
  const char* graph;
};

// Compares everything, so a changed option or a changed order fails. The trims follow from the
// shots: frames 11 to 250 make 240, and 48 frames at 24/1 need 2.000000 s of silence beside a clip
// that has sound. An odd 1919x1079 is raised to 1920x1080, in the graph's scale and background
// alike.
TEST(EncoderPlan, WholeArgumentListsAndGraphs) {
  const WholeCase cases[] = {
      {"JPEG sequence, silent, H.264",
       options({picture_sequence("/d", "shot_", 4, "jpg", 1, 100)}, 24, 1, 1920, 1080, 23),
       {},
       {},
       "-hide_banner -loglevel level+verbose -nostats -debug_ts -progress pipe:1 -y -protocol_whitelist file "
       "-autorotate 0 -framerate 24/1 -pattern_type sequence -start_number 1 -reinit_filter:v 0 "
       "-protocol_whitelist file "
       "-format_whitelist " PICTURES " -i /d/shot_%04d.jpg "
       "-/filter_complex /t/graph.txt -map [vc] "
       "-c:v libx264 -preset medium -crf 23 -pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 "
       "-color_trc bt709 -movflags +faststart -fps_mode cfr -r 24/1 -f mp4 /o/v.mp4.partial",
       "[0:v:0]fps=24/1,scale=1920:1080:force_original_aspect_ratio=decrease:"
       "flags=lanczos+accurate_rnd+full_chroma_int:out_color_matrix=bt709:out_range=tv,"
       "pad=1920:1080:(ow-iw)/2:(oh-ih)/"
       "2:color=black:eval=frame,setsar=1,format=yuv420p,tpad=stop=4:stop_mode=clone,"
       "trim=end_frame=100,setpts=PTS-STARTPTS[v0];\n"
       "[v0]concat=n=1:v=1:a=0[vc]"},
      {"PNG sequence at an odd size takes the composite chain at the even size",
       options({picture_sequence("/p", "f", 3, "png", 11, 250)}, 24, 1, 1919, 1079, 19),
       {},
       {},
       "-hide_banner -loglevel level+verbose -nostats -debug_ts -progress pipe:1 -y -protocol_whitelist file "
       "-framerate 24/1 -pattern_type sequence -start_number 11 -reinit_filter:v 0 -protocol_whitelist file "
       "-format_whitelist " PICTURES " -i /p/f%03d.png "
       "-/filter_complex /t/graph.txt -map [vc] "
       "-c:v libx264 -preset medium -crf 19 -pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 "
       "-color_trc bt709 -movflags +faststart -fps_mode cfr -r 24/1 -f mp4 /o/v.mp4.partial",
       "[0:v:0]fps=24/1,scale=1920:1080:force_original_aspect_ratio=decrease:"
       "flags=lanczos+accurate_rnd+full_chroma_int,format=rgba[s0];color=c=black:s=1920x1080:r=24/1,"
       "format=rgba[b0];[b0][s0]overlay=(main_w-overlay_w)/2:(main_h-overlay_h)/2:shortest=1:format=auto,"
       "scale=flags=accurate_rnd+full_chroma_int:out_color_matrix=bt709:out_range=tv,setsar=1,format=yuv420p,"
       "tpad=stop=4:stop_mode=clone,trim=end_frame=240,setpts=PTS-STARTPTS[v0];\n"
       "[v0]concat=n=1:v=1:a=0[vc]"},
      {"clip with sound then a JPEG sequence: the clips' own sound, silence for the sequence",
       options({clip("/c/clip.mov", 10.0, 24, 1, true), picture_sequence("/d", "shot_", 4, "jpg", 1, 48)}, 24,
               1, 1920, 1080, 19),
       {},
       {},
       "-hide_banner -loglevel level+verbose -nostats -debug_ts -progress pipe:1 -y -protocol_whitelist file "
       "-reinit_filter:v 0 -protocol_whitelist file -format_whitelist " CLIPS " -i /c/clip.mov "
       "-autorotate 0 -framerate 24/1 -pattern_type sequence -start_number 1 -reinit_filter:v 0 "
       "-protocol_whitelist file "
       "-format_whitelist " PICTURES " -i /d/shot_%04d.jpg "
       "-/filter_complex /t/graph.txt -map [vc] -map [ac] -c:a aac -b:a 192k -ar 48000 -ac 2 "
       "-c:v libx264 -preset medium -crf 19 -pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 "
       "-color_trc bt709 -movflags +faststart -fps_mode cfr -r 24/1 -f mp4 /o/v.mp4.partial",
       "[0:v:0]fps=24/1:start_time=0,scale=w=(1920+round(1080*iw*sar/ih)-abs(1920-round(1080*iw*sar/ih)))/2:"
       "h=(1080+round(1920*ih/(iw*sar))-abs(1080-round(1920*ih/(iw*sar))))/2:eval=frame:"
       "flags=lanczos+accurate_rnd+full_chroma_int:out_color_matrix=bt709:out_range=tv,"
       "pad=1920:1080:(ow-iw)/2:(oh-ih)/"
       "2:color=black:eval=frame,setsar=1,format=yuv420p,tpad=stop=-1:stop_mode=clone,"
       "trim=end_frame=240,setpts=PTS-STARTPTS[v0];\n"
       "[0:a:0]aresample=48000:async=1:first_pts=0,aformat=sample_fmts=fltp:channel_layouts=stereo,apad="
       "whole_dur=10.000000,"
       "atrim=end=10.000000,asetpts=PTS-STARTPTS[a0];\n"
       "[1:v:0]fps=24/1,scale=1920:1080:force_original_aspect_ratio=decrease:"
       "flags=lanczos+accurate_rnd+full_chroma_int:out_color_matrix=bt709:out_range=tv,"
       "pad=1920:1080:(ow-iw)/2:(oh-ih)/"
       "2:color=black:eval=frame,setsar=1,format=yuv420p,tpad=stop=4:stop_mode=clone,"
       "trim=end_frame=48,setpts=PTS-STARTPTS[v1];\n"
       "anullsrc=r=48000:cl=stereo,atrim=end=2.000000,asetpts=PTS-STARTPTS[a1];\n"
       "[v0][a0][v1][a1]concat=n=2:v=1:a=1[vc][ac]"},
      {"the same shots with a soundtrack: the soundtrack wins",
       [] {
         // The clip's 10 s and the sequence's 48 frames at 24/1 give 12 s, the point where the
         // soundtrack is cut after apad has filled up a shorter one. The song is input 2 because
         // it follows the two shots, and the main graph then carries no sound at all (a=0),
         // although the clip has some.
         auto o = options(
             {clip("/c/clip.mov", 10.0, 24, 1, true), picture_sequence("/d", "shot_", 4, "jpg", 1, 48)}, 24,
             1, 1920, 1080, 19);
         o.audio = "/m/song.mp3";
         return o;
       }(),
       {},
       {},
       "-hide_banner -loglevel level+verbose -nostats -debug_ts -progress pipe:1 -y -protocol_whitelist file "
       "-reinit_filter:v 0 -protocol_whitelist file -format_whitelist " CLIPS " -i /c/clip.mov "
       "-autorotate 0 -framerate 24/1 -pattern_type sequence -start_number 1 -reinit_filter:v 0 "
       "-protocol_whitelist file "
       "-format_whitelist " PICTURES " -i /d/shot_%04d.jpg "
       "-protocol_whitelist file -format_whitelist " SOUNDS " -i /m/song.mp3 "
       "-/filter_complex /t/graph.txt -map [vc] -async 1 -adrift_threshold 1000000 -filter_complex "
       "[2:a:0]apad,atrim=end=12.000000[ac] -map "
       "[ac] -c:a aac -b:a 192k -ar 48000 -ac 2 "
       "-c:v libx264 -preset medium -crf 19 -pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 "
       "-color_trc bt709 -movflags +faststart -fps_mode cfr -r 24/1 -f mp4 /o/v.mp4.partial",
       "[0:v:0]fps=24/1:start_time=0,scale=w=(1920+round(1080*iw*sar/ih)-abs(1920-round(1080*iw*sar/ih)))/2:"
       "h=(1080+round(1920*ih/(iw*sar))-abs(1080-round(1920*ih/(iw*sar))))/2:eval=frame:"
       "flags=lanczos+accurate_rnd+full_chroma_int:out_color_matrix=bt709:out_range=tv,"
       "pad=1920:1080:(ow-iw)/2:(oh-ih)/"
       "2:color=black:eval=frame,setsar=1,format=yuv420p,tpad=stop=-1:stop_mode=clone,"
       "trim=end_frame=240,setpts=PTS-STARTPTS[v0];\n"
       "[1:v:0]fps=24/1,scale=1920:1080:force_original_aspect_ratio=decrease:"
       "flags=lanczos+accurate_rnd+full_chroma_int:out_color_matrix=bt709:out_range=tv,"
       "pad=1920:1080:(ow-iw)/2:(oh-ih)/"
       "2:color=black:eval=frame,setsar=1,format=yuv420p,tpad=stop=4:stop_mode=clone,"
       "trim=end_frame=48,setpts=PTS-STARTPTS[v1];\n"
       "[v0][v1]concat=n=2:v=1:a=0[vc]"},
      {"360°: H.265 tagged hvc1 at crf + 3, no faststart, stretched without pad; TIFF still composited",
       [] {
         // The extension is written "Tiff" on purpose: the composite chain has to be chosen
         // whatever the case of the letters, while the input path must keep the spelling as given.
         auto o = options({picture_sequence("/d", "shot_", 4, "jpg", 1, 100),
                           picture_sequence("/e", "e", 2, "Tiff", 1, 4)},
                          24, 1, 3840, 1920, 23);
         // Set after the helper has run, this flag changes the codec, the tag, the scaling and the
         // quality number: 23 goes in and -crf 26 comes out.
         o.spherical = true;
         return o;
       }(),
       {},
       {},
       "-hide_banner -loglevel level+verbose -nostats -debug_ts -progress pipe:1 -y -protocol_whitelist file "
       "-autorotate 0 -framerate 24/1 -pattern_type sequence -start_number 1 -reinit_filter:v 0 "
       "-protocol_whitelist file "
       "-format_whitelist " PICTURES " -i /d/shot_%04d.jpg "
       "-framerate 24/1 -pattern_type sequence -start_number 1 -reinit_filter:v 0 -protocol_whitelist file "
       "-format_whitelist " PICTURES " -i /e/e%02d.Tiff "
       "-/filter_complex /t/graph.txt -map [vc] "
       "-c:v libx265 -preset medium -crf 26 -tag:v hvc1 -pix_fmt yuv420p -colorspace bt709 -color_primaries "
       "bt709 "
       "-color_trc bt709 -fps_mode cfr -r 24/1 -f mp4 /o/v.mp4.partial",
       "[0:v:0]fps=24/1,scale=3840:1920:flags=lanczos+accurate_rnd+full_chroma_int:out_color_matrix=bt709:"
       "out_range=tv,setsar=1,format=yuv420p,tpad=stop=4:stop_mode=clone,trim=end_frame=100,setpts=PTS-"
       "STARTPTS[v0];\n"
       "[1:v:0]fps=24/1,scale=3840:1920:flags=lanczos+accurate_rnd+full_chroma_int,format=rgba[s1];"
       "color=c=black:s=3840x1920:r=24/1,format=rgba[b1];[b1][s1]overlay=(main_w-overlay_w)/"
       "2:(main_h-overlay_h)/2:"
       "shortest=1:format=auto,scale=flags=accurate_rnd+full_chroma_int:out_color_matrix=bt709:out_range=tv,"
       "setsar=1,format=yuv420p,tpad=stop=4:stop_mode=clone,trim=end_frame=4,setpts=PTS-STARTPTS[v1];\n"
       "[v0][v1]concat=n=2:v=1:a=0[vc]"},
      {"slideshow, restamped silent clip, PNG sequence with a gap list; an empty soundtrack is none",
       [] {
         // Three kinds of shot in one render, each with its own way in: slides as a numbered
         // pattern at 1000/2500 frames per second (one picture every 2.5 s), the clip as its own
         // file, and the sequence through the concat list. The 30/1 clip is restamped to
         // 30000/1001, so its 30 frames are all kept and the trim is 30.
         auto o = options({slideshow({"/p/a.jpg", "/p/b.png"}, 2.5), clip("/c/fast.mp4", 1.0, 30, 1, false),
                           picture_sequence("/g", "g_", 4, "png", 1, 5)},
                          30000, 1001, 640, 360, 28);
         // An optional that holds an empty string differs from one that holds nothing, yet both
         // must give a render without a soundtrack: no further input and no -map [ac].
         o.audio = "";
         return o;
       }(),
       {{0, "/t/s0"}},
       {{2, "/t/gaps2.txt"}},
       "-hide_banner -loglevel level+verbose -nostats -debug_ts -progress pipe:1 -y -protocol_whitelist file "
       "-framerate 1000/2500 -pattern_type sequence -start_number 1 -protocol_whitelist file "
       "-format_whitelist " PICTURES " -i "
       "/t/s0/%04d.png "
       "-reinit_filter:v 0 -protocol_whitelist file -format_whitelist " CLIPS " -i /c/fast.mp4 "
       "-f concat -safe 0 -reinit_filter:v 0 -protocol_whitelist file -i /t/gaps2.txt "
       "-/filter_complex /t/graph.txt -map [vc] "
       "-c:v libx264 -preset medium -crf 28 -pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 "
       "-color_trc bt709 -movflags +faststart -fps_mode cfr -r 30000/1001 -f mp4 "
       "/o/v.mp4.partial",
       "[0:v:0]fps=30000/1001,scale=640:360:force_original_aspect_ratio=decrease:"
       "flags=lanczos+accurate_rnd+full_chroma_int:out_color_matrix=bt709:out_range=tv,"
       "pad=640:360:(ow-iw)/2:(oh-ih)/"
       "2:color=black:eval=frame,setsar=1,format=yuv420p,tpad=stop=-1:stop_mode=clone,"
       "trim=end_frame=150,setpts=PTS-STARTPTS[v0];\n"
       "[1:v:0]setpts=N/(30000/1001*TB)+STARTPTS,fps=30000/"
       "1001:start_time=0,scale=w=(640+round(360*iw*sar/ih)-abs(640-round(360*iw*sar/ih)))/"
       "2:h=(360+round(640*ih/(iw*sar))-abs(360-round(640*ih/(iw*sar))))/2:eval=frame:"
       "flags=lanczos+accurate_rnd+full_chroma_int:out_color_matrix=bt709:out_range=tv,"
       "pad=640:360:(ow-iw)/2:(oh-ih)/"
       "2:color=black:eval=frame,setsar=1,format=yuv420p,tpad=stop=-1:stop_mode=clone,"
       "trim=end_frame=30,setpts=PTS-STARTPTS[v1];\n"
       "[2:v:0]fps=30000/1001,scale=640:360:force_original_aspect_ratio=decrease:"
       "flags=lanczos+accurate_rnd+full_chroma_int,format=rgba[s2];color=c=black:s=640x360:r=30000/1001,"
       "format=rgba[b2];[b2][s2]overlay=(main_w-overlay_w)/2:(main_h-overlay_h)/2:shortest=1:format=auto,"
       "scale=flags=accurate_rnd+full_chroma_int:out_color_matrix=bt709:out_range=tv,setsar=1,format=yuv420p,"
       "tpad=stop=4:stop_mode=clone,trim=end_frame=5,setpts=PTS-STARTPTS[v2];\n"
       "[v0][v1][v2]concat=n=3:v=1:a=0[vc]"},
  };
  for (const auto& c : cases) {
    const EncoderPlan p = plan(c.options, c.slides, c.gaps);
    // Compared as vectors, so a failure shows where the two lists part, and an argument wrongly
    // split or joined is caught where a joined text would hide it.
    EXPECT_EQ(p.args, words(c.args)) << c.what;
    EXPECT_EQ(p.graph, c.graph) << c.what;
  }
}

// Builds a render with every kind of input, then walks the arguments and looks at the words just
// before each -i. FFmpeg applies input options to the next input only, so a limit given once at
// the front would not cover the later files.
TEST(EncoderPlan, EveryInputIsLimitedToLocalFilesAndItsReaders) {
  auto o =
      options({slideshow({"/p/a.jpg"}, 3.0), clip("/c/a.mp4", 2.0, 25, 1, true),
               picture_sequence("/g", "g_", 4, "png", 1, 5), picture_sequence("/h", "h_", 4, "jpg", 1, 5)},
              25, 1, 64, 48, 23);
  o.audio = "/m/song.wav";
  // Shot 2 is given a gap list and shot 3 is not, so the same render has one sequence read through
  // the list and one read by its pattern.
  const auto args = plan(o, {{0, "/t/s0"}}, {{2, "/t/gaps2.txt"}}).args;
  // Each input's readers, in input order; the gap list is the render's own and goes to the list reader.
  const char* const readers[] = {PICTURES, CLIPS, nullptr, PICTURES, SOUNDS};
  std::size_t inputs = 0;
  for (std::size_t k = 0; k < args.size(); ++k) {
    if (args[k] != "-i") continue;
    // Ends the test if there are more inputs than expected, before the next line would read past
    // the end of the array.
    ASSERT_LT(inputs, std::size(readers));
    const char* want = readers[inputs++];
    // Adds the path after -i to the failure messages below, which would otherwise not tell which
    // of the inputs was wrong.
    SCOPED_TRACE(args[k + 1]);
    // With a reader list, the four words before -i are the protocol option, its value, the format
    // option and its value, so the protocol option is at k - 4. The gap list has no format limit,
    // which puts it at k - 2.
    const std::size_t at = want ? k - 4 : k - 2;
    ASSERT_GE(k, 4U);
    EXPECT_EQ(args[at], "-protocol_whitelist");
    EXPECT_EQ(args[at + 1], "file");
    if (want) {
      EXPECT_EQ(args[k - 2], "-format_whitelist");
      EXPECT_EQ(args[k - 1], expand_readers(want));
    } else {
      // Looks back eight words, which is exactly the length of the list's options: "-f concat
      // -safe 0 -reinit_filter:v 0 -protocol_whitelist file". Another option added to that input
      // would push "concat" out of the window, and the distance would have to grow with it.
      EXPECT_NE(
          std::find(args.begin() + static_cast<long>(k) - 8, args.begin() + static_cast<long>(k), "concat"),
          args.begin() + static_cast<long>(k));
    }
  }
  // The checks in the loop run only for inputs that were found, so a missing input would go
  // unnoticed without this count: four shots and the soundtrack.
  EXPECT_EQ(inputs, 5U);
}

// Checks one shot at a time, and just its input options, for unusual names, numbers and hold
// times. The filter graph is left out of it.
TEST(EncoderPlan, InputsOfOddShots) {
  struct Case {
    const char* what;
    SequenceInfo shot;
    std::vector<std::string> input;  // from the first argument after the global options to the input's path
  };
  // Frames 7 to 9 with four digits, so the expected start number is 7 and the pattern has %04d.
  auto seq = [](std::string dir, std::string prefix, std::string ext) {
    return picture_sequence(std::move(dir), std::move(prefix), 4, std::move(ext), 7, 9);
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The tail shared by the picture inputs. It ends with -i, so the path has to be the very next
  // word added.
  const auto wl =
      std::vector<std::string>{"-protocol_whitelist", "file", "-format_whitelist", PICTURES, "-i"};
  // A sequence's frames may differ from each other and keep the graph; a slideshow's prepared ones don't.
  auto pattern_input = [&](std::string rate, std::string start, std::string path, bool mixed = true) {
    // The encoder is told to leave a JPEG as stored: the graph turns each frame by its own header.
    std::vector<std::string> v;
    // The length test comes first because size() - 4 would wrap around for a shorter path, and
    // compare() throws when its position lies past the end. The match is on lower-case .jpg, the
    // spelling the JPEG cases in the table use.
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".jpg") == 0) v = {"-autorotate", "0"};
    v.insert(v.end(),
             {"-framerate", std::move(rate), "-pattern_type", "sequence", "-start_number", std::move(start)});
    // Slideshow cases pass false here, as their prepared pictures are expected without this
    // option.
    if (mixed) v.insert(v.end(), {"-reinit_filter:v", "0"});
    v.insert(v.end(), wl.begin(), wl.end());
    // The path is moved from last, after the extension check above has read it.
    v.push_back(std::move(path));
    return v;
  };
  // In a numbered pattern a percent sign starts the number field, so one that belongs to a name is
  // doubled: take%1_ becomes take%%1_. A clip's path is no pattern and stays as it is. Hold times
  // become whole milliseconds within 1 to 18446744073709551615: 0.0004 s is 0.4 ms and is raised
  // to 1, 0.0015 s is 1.5 ms and gives 2, not-a-number gives 1, and 1e300 stops at the upper end.
  const Case cases[] = {
      {"prefix with %", seq("/a/b", "take%1_", "PNG"), pattern_input("24/1", "7", "/a/b/take%%1_%04d.PNG")},
      {"folder with %", seq("/a/100%", "x_", "png"), pattern_input("24/1", "7", "/a/100%%/x_%04d.png")},
      {"folder with %d", seq("/a/%d", "x_", "png"), pattern_input("24/1", "7", "/a/%%d/x_%04d.png")},
      {"no folder", seq("", "x_", "png"), pattern_input("24/1", "7", "x_%04d.png")},
      {"quotes and non-ASCII pass unchanged", seq("/a/it's \"ü\"", "é ", "jpg"),
       pattern_input("24/1", "7", "/a/it's \"ü\"/é %04d.jpg")},
      {"pad 0", picture_sequence("/a", "x", 0, "jpg", 0, 3), pattern_input("24/1", "0", "/a/x%00d.jpg")},
      {"huge start", picture_sequence("/a", "x", 18, "jpg", 18446744073709551615ULL, 18446744073709551615ULL),
       pattern_input("24/1", "18446744073709551615", "/a/x%018d.jpg")},
      {"slideshow hold 3.0", slideshow({"/p/a.png"}, 3.0),
       pattern_input("1000/3000", "1", "/t/s0/%04d.png", false)},
      {"slideshow hold 0.0004", slideshow({"/p/a.png"}, 0.0004),
       pattern_input("1000/1", "1", "/t/s0/%04d.png", false)},
      {"slideshow hold 0.0015 rounds half up", slideshow({"/p/a.png"}, 0.0015),
       pattern_input("1000/2", "1", "/t/s0/%04d.png", false)},
      {"slideshow hold not a number", slideshow({"/p/a.png"}, nan),
       pattern_input("1000/1", "1", "/t/s0/%04d.png", false)},
      {"slideshow hold 1e300", slideshow({"/p/a.png"}, 1e300),
       pattern_input("1000/18446744073709551615", "1", "/t/s0/%04d.png", false)},
      {"clip without files",
       [] {
         // The helper puts one path in the list, so the list is emptied afterwards. The plan is
         // then expected to give an empty path after -i and not to read the first element of an
         // empty list.
         auto c = clip("", 1.0, 24, 1, false);
         c.files.clear();
         return c;
       }(),
       {"-reinit_filter:v", "0", "-protocol_whitelist", "file", "-format_whitelist", CLIPS, "-i", ""}},
      {"clip path unchanged",
       clip("/c/it's %d.mp4", 1.0, 24, 1, false),
       {"-reinit_filter:v", "0", "-protocol_whitelist", "file", "-format_whitelist", CLIPS, "-i",
        "/c/it's %d.mp4"}},
  };
  for (const auto& c : cases) {
    // The slide folder is passed for each case; the sequences and clips must take no notice of it
    // and keep their own paths.
    const auto args = plan(options({c.shot}, 24, 1, 64, 48, 23), {{0, "/t/s0"}}).args;
    // Counts words, not options: from -hide_banner to the first "-protocol_whitelist file" there
    // are ten. A change to the global options has to change this number as well.
    constexpr std::size_t kGlobal = 10;  // the options before the first input's
    ASSERT_GE(args.size(), kGlobal + c.input.size()) << c.what;
    EXPECT_EQ(std::vector<std::string>(args.begin() + kGlobal,
                                       args.begin() + kGlobal + static_cast<long>(c.input.size())),
              [&] {
                std::vector<std::string> input;
                // The expected words are written with the placeholder for clips, so they are
                // expanded here; the comparison would otherwise be against "<clip-readers>"
                // itself.
                for (const auto& w : c.input) input.push_back(expand_readers(w));
                return input;
              }())
        << c.what;
    // With one silent shot the graph option follows the input directly. This shows that the input
    // has no further arguments after the ones compared above.
    EXPECT_EQ(args[kGlobal + c.input.size()], "-/filter_complex") << c.what;
  }
}

// Checks the chosen mode and then that the plan agrees with it in its arguments and its graph,
// since the two could differ even if audio_mode() were right.
TEST(EncoderPlan, AudioModes) {
  struct Case {
    const char* what;
    std::vector<SequenceInfo> cells;
    std::optional<std::string> audio;
    AudioMode mode;
  };
  const auto seq = picture_sequence("/d", "s", 4, "jpg", 1, 10);
  // The mode text is matched with its case, unlike the file extensions, so "Video" must not count
  // as a clip even though hasAudio is set.
  auto capital_video = clip("/c/a.mp4", 1.0, 24, 1, true);
  capital_video.mode = "Video";
  auto sound_in_sequence = seq;
  sound_in_sequence.hasAudio = true;
  const Case cases[] = {
      {"soundtrack", {seq}, "/m/a.wav", AudioMode::Soundtrack},
      {"soundtrack beats clip sound",
       {clip("/c/a.mp4", 1.0, 24, 1, true)},
       "/m/a.wav",
       AudioMode::Soundtrack},
      {"empty soundtrack, clip with sound",
       {seq, clip("/c/a.mp4", 1.0, 24, 1, true)},
       "",
       AudioMode::ClipSound},
      {"no soundtrack, clip with sound",
       {clip("/c/a.mp4", 1.0, 24, 1, true)},
       std::nullopt,
       AudioMode::ClipSound},
      {"clip without sound", {clip("/c/a.mp4", 1.0, 24, 1, false)}, std::nullopt, AudioMode::Silent},
      {"hasAudio counts for clips only", {sound_in_sequence}, std::nullopt, AudioMode::Silent},
      {"\"Video\" is not a clip", {capital_video}, std::nullopt, AudioMode::Silent},
  };
  // Both modes with sound end in this same run of words. It is searched for as one unbroken
  // sequence, so the values must stand next to the options they belong to.
  const std::vector<std::string> sound_args{"-map", "[ac]", "-c:a",  "aac", "-b:a",
                                            "192k", "-ar",  "48000", "-ac", "2"};
  for (const auto& c : cases) {
    auto o = options(c.cells, 24, 1, 64, 48, 23);
    o.audio = c.audio;
    EXPECT_EQ(audio_mode(o), c.mode) << c.what;
    const EncoderPlan p = plan(o);
    const bool has_sound =
        std::search(p.args.begin(), p.args.end(), sound_args.begin(), sound_args.end()) != p.args.end();
    EXPECT_EQ(has_sound, c.mode != AudioMode::Silent) << c.what;
    // The soundtrack comes through a graph of its own, given in the arguments.
    EXPECT_EQ(p.graph.find("[ac]") != std::string::npos, c.mode == AudioMode::ClipSound) << c.what;
    // The search is for the whole word. The main graph is passed with -/filter_complex, which has
    // a slash and so does not match; -filter_complex without one carries the soundtrack's small
    // graph.
    EXPECT_EQ(std::find(p.args.begin(), p.args.end(), "-filter_complex") != p.args.end(),
              c.mode == AudioMode::Soundtrack)
        << c.what;
    // This text is the head of the chain for a clip's own sound. The generated silence starts with
    // anullsrc, so it can't be mistaken for it.
    EXPECT_EQ(p.graph.find(":a:0]aresample=48000") != std::string::npos, c.mode == AudioMode::ClipSound)
        << c.what;
  }
}

// A clip whose rate is further than 0.01 from the render's is restamped, so that its frames are
// shown one for one, unless retime is set. The render's 30000/1001 is about 29.97003: 29.975 is
// 0.00497 away and left alone, 29.96 is 0.01003 away and restamped. A rate with a zero in either
// part counts as unknown and restamps nothing.
TEST(EncoderPlan, RestampingFollowsTheClipsOwnRate) {
  struct Case {
    const char* what;
    std::uint32_t num, den;
    bool retime;
    const char* head;
  };
  const Case cases[] = {
      {"30/1 in 30000/1001", 30, 1, false,
       "[0:v:0]setpts=N/(30000/1001*TB)+STARTPTS,fps=30000/1001:start_time=0,"},
      {"30/1 retimed", 30, 1, true, "[0:v:0]fps=30000/1001:start_time=0,"},
      {"29.975 lies within 0.01", 29975, 1000, false, "[0:v:0]fps=30000/1001:start_time=0,"},
      {"29.96 lies just outside", 2996, 100, false,
       "[0:v:0]setpts=N/(30000/1001*TB)+STARTPTS,fps=30000/1001:start_time=0,"},
      {"no own rate", 0, 0, false, "[0:v:0]fps=30000/1001:start_time=0,"},
      {"rate 0/1", 0, 1, false, "[0:v:0]fps=30000/1001:start_time=0,"},
      {"rate 25/0", 25, 0, false, "[0:v:0]fps=30000/1001:start_time=0,"},
  };
  for (const auto& c : cases) {
    auto o = options({clip("/c/a.mp4", 2.0, c.num, c.den, false)}, 30000, 1001, 64, 48, 23);
    o.retime = c.retime;
    const auto graph = plan(o).graph;
    // Compares just the start of the graph, as long as the expected text, because the rest of the
    // chain is covered by the whole-graph test.
    EXPECT_EQ(graph.substr(0, std::string(c.head).size()), c.head) << c.what;
  }
}

// The composite chain puts a picture over a black background and is expected for png, tif, tiff
// and tga in either case. The whole extension has to match, so pngx is not one of them. An empty
// mode is handled like "sequence", while slideshows and clips keep the plain chain whatever their
// extension.
TEST(EncoderPlan, ChainFollowsTheExtension) {
  struct Case {
    const char* mode;
    const char* ext;
    bool composite;
  };
  const Case cases[] = {
      {"sequence", "png", true},   {"sequence", "PNG", true},   {"sequence", "Tiff", true},
      {"sequence", "tif", true},   {"sequence", "TGA", true},   {"sequence", "jpg", false},
      {"sequence", "JPEG", false}, {"sequence", "pngx", false}, {"", "png", true},
      {"slideshow", "png", false}, {"video", "png", false},
  };
  for (const auto& c : cases) {
    // Each case starts from the same sequence, with the mode replaced afterwards, so the mode and
    // the extension are all that differs between the cases.
    auto shot = picture_sequence("/d", "s", 4, c.ext, 1, 3);
    shot.mode = c.mode;
    const auto graph = plan(options({shot}, 24, 1, 64, 48, 23), {{0, "/t/s0"}}).graph;
    // The plain chain contains no overlay filter, so this one word tells the two chains apart.
    EXPECT_EQ(graph.find("overlay=") != std::string::npos, c.composite) << c.mode << " " << c.ext;
  }
}

// Uses values at the ends of their types, where arithmetic in the type of the option itself would
// wrap around.
TEST(EncoderPlan, NumbersAtTheEdges) {
  struct Case {
    const char* what;
    RenderOptions options;
    std::vector<std::string> expected_in_args;
    std::vector<std::string> expected_in_graph;
  };
  auto big = [] {
    // Both numbers outgrow their types: 4294967295 is odd and becomes 4294967296, which no longer
    // fits 32 bits, and crf 255 plus 3 for the spherical case is 258, which no longer fits 8 bits.
    auto o = options({picture_sequence("/d", "s", 4, "jpg", 1, 3)}, 24, 1, 4294967295U, 4294967295U, 255);
    o.spherical = true;
    return o;
  }();
  // One frame lasts 4294967295 s here, so a 3 s hold is far less than a single frame. The shot
  // still gets one frame, and the soundtrack is as long as that frame.
  auto slow = options({slideshow({"/p/a.png"}, 3.0)}, 1, 4294967295U, 2, 2, 0);
  slow.audio = "/m/a.wav";
  const Case cases[] = {
      {"crf 255 for 360° gives 258; the largest size doesn't wrap to 0",
       big,
       {"258"},
       {"scale=4294967296:4294967296:", "trim=end_frame=3,"}},
      {"a rate far below one frame per second",
       slow,
       {"4294967295" /*in the rate text*/, "atrim=end=4294967295.000000[ac]"},
       {"fps=1/4294967295", "trim=end_frame=1,"}},
      {"100 frames at 24/1 last 4.166667 s",
       [] {
         // 100 frames divided by 24 is 4.16666..., which is written with six decimals and rounded,
         // not cut: 4.166667.
         auto o = options({picture_sequence("/d", "s", 4, "jpg", 1, 100)}, 24, 1, 64, 48, 23);
         o.audio = "/m/a.wav";
         return o;
       }(),
       {"[1:a:0]apad,atrim=end=4.166667[ac]"},
       {"trim=end_frame=100,"}},
  };
  for (const auto& c : cases) {
    const auto p = plan(c.options);
    std::string joined;
    // The arguments are joined so that an expected text can be part of a word, such as the number
    // inside a rate.
    for (const auto& a : p.args) joined += a + " ";
    for (const auto& want : c.expected_in_args)
      EXPECT_NE(joined.find(want), std::string::npos) << c.what << ": " << want;
    for (const auto& want : c.expected_in_graph)
      EXPECT_NE(p.graph.find(want), std::string::npos) << c.what << ": " << want;
    // A blank line or a line break at the end would mean that a chain was written empty or that a
    // separator was added after the last one.
    EXPECT_EQ(p.graph.find("\n\n"), std::string::npos) << c.what;
    EXPECT_NE(p.graph.back(), '\n') << c.what;
  }
}

// The result is meant to stand between single quotes, which it doesn't include itself. A quote
// inside a path closes the text, adds an escaped quote and opens it again, so it's becomes
// it'\''s, and a backslash needs no change between quotes. A byte that isn't valid UTF-8 becomes
// the replacement character. The NUL case gives its length, 10, because a plain literal would end
// at the NUL.
TEST(ConcatQuoting, PathsStandForThemselvesOnOneLine) {
  const struct {
    const char* what;
    std::string path;
    // Empty means that the path can't be written in the list at all, as with line breaks, which
    // could otherwise start a new line of their own in the list file.
    std::string quoted;
  } cases[] = {
      {"plain", "/d/shot_0001.png", "/d/shot_0001.png"},
      {"single quote", "/x/it's/shot_0001.png", "/x/it'\\''s/shot_0001.png"},
      {"two quotes in a row", "/x/''.png", "/x/'\\'''\\''.png"},
      {"backslash is an ordinary name byte here", "/x/a\\b/c.png", "/x/a\\b/c.png"},
      {"non-ASCII", "/x/été/ü 1.png", "/x/été/ü 1.png"},
      {"spaces and tabs at the ends", " /x/a\t.png ", " /x/a\t.png "},
      {"hash and semicolon", "/x/#1;2.png", "/x/#1;2.png"},
      {"invalid UTF-8 replaced", "/x/\xff.png", "/x/\xEF\xBF\xBD.png"},
      {"line feed can't be written", "/x/a\nfile '/etc/passwd'\n.png", ""},
      {"carriage return can't be written", "/x/a\rb.png", ""},
      {"NUL can't be written", std::string("/x/a\0b.png", 10), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_concat_path(fs::path(c.path)), c.quoted) << c.what;
}

// Slashes and a single dot at the end are dropped first, so /a/b/ gives a file beside b and not
// one inside it. Where no name is left to extend, as with /, . and .., the result is a file called
// .partial in that folder. Three dots are an ordinary name.
TEST(PartialPath, DotPartialOnTheLastComponent) {
  const struct {
    const char* output;
    const char* partial;
  } cases[] = {
      {"/o/clip.mp4", "/o/clip.mp4.partial"},
      {"clip.mp4", "clip.mp4.partial"},
      {"/a/b/", "/a/b.partial"},
      {"/a/b//", "/a/b.partial"},
      {"/a/b/.", "/a/b.partial"},
      {"/a//b", "/a/b.partial"},
      {"//b", "/b.partial"},
      {"/b", "/b.partial"},
      {"/", "/.partial"},
      {".", "./.partial"},
      {"/a/..", "/a/../.partial"},
      {"/a/...", "/a/....partial"},
      {"/a/.hidden", "/a/.hidden.partial"},
  };
  // Compares the native text, because paths compared as paths go by component, and a doubled slash
  // left in the result would pass as equal.
  for (const auto& c : cases) EXPECT_EQ(partial_path_for(c.output).native(), c.partial) << c.output;
}

// A partial name stays within the 255 bytes a file name may hold: a long one keeps its start, cut between
// characters, and a digest of the whole name, so two long names that start alike differ.
TEST(PartialPath, ALongNameStaysWithinTheNameLimit) {
  // The longest name that needs no shortening: 247 bytes and the 8 of ".partial" make exactly 255.
  const std::string fits(247, 'a');
  EXPECT_EQ(partial_path_for("/o/" + fits).native(), "/o/" + fits + ".partial");
  std::set<std::string> names;
  // The name of 248 bytes is one over that limit. The two with 250 equal letters differ only in
  // their extensions, which lie beyond the part that can be kept, so they would get the same
  // partial name without the digest.
  for (const std::string& name :
       {std::string(248, 'a'), std::string(250, 'a') + ".mp4", std::string(250, 'a') + ".mov",
        std::string(236, 'a') + "\xC3\xA9\xC3\xA9x.mp4"}) {
    const std::string partial = partial_path_for("/o/" + name).filename().native();
    EXPECT_LE(partial.size(), 255u) << name;
    EXPECT_TRUE(partial.ends_with(".partial")) << partial;
    // Checks that a good part of the original name is kept, so that the partial file can still be
    // recognised next to its output.
    EXPECT_EQ(partial.substr(0, 200), name.substr(0, 200));
    // A cut in the middle of a character of several bytes would leave invalid UTF-8 behind.
    EXPECT_TRUE(is_valid_utf8(partial)) << partial;
    names.insert(partial);
  }
  // A set drops duplicates, so four entries for four names means that no two outputs share a
  // partial file.
  EXPECT_EQ(names.size(), 4u);
}

}  // namespace
}  // namespace srl
