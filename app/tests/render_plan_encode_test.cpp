// The real encoder accepts every shape of plan: each is encoded in a few frames and the result is probed.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "process.hpp"
#include "render.hpp"
#include "render_plan.hpp"
#include "test_support.hpp"

namespace srl {
namespace {

using Folders = std::map<std::size_t, fs::path>;
using test::picture_sequence;
using test::shell_quote;
using test::TempDir;

// Used by probe() alone, to read finished files back; the encodes go through test::kFfmpeg.
const fs::path kProbe = "/usr/bin/ffprobe";

// Fixtures shared by every case, made once with the encoder's own sources.
class Encode : public ::testing::Test {
 protected:
  // Runs once before the first test. The fixture steps depend on their order: a folder is made
  // before the encoder writes into it, and "gaps" loses its third frame before it is copied under
  // the two awkward names.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const fs::path d = dir_->path();
    // Failures are collected rather than asserted, so one bad command doesn't hide the next;
    // SetUp() then reports the whole text.
    auto make = [](const std::string& args) {
      if (!test::ffmpeg(args)) setup_error_ += "couldn't make a fixture: " + args + "\n";
    };
    fs::create_directories(d / "jpg");
    make("-f lavfi -i testsrc=s=64x48:r=10 -frames:v 3 " + shell_quote((d / "jpg/shot_%04d.jpg").string()));
    fs::create_directories(d / "alpha");
    // Half-transparent pictures, 40 wide against an output 64 wide, so this cell differs from the
    // JPEG one in both alpha and shape.
    make("-f lavfi -i testsrc=s=40x48:r=10,format=rgba,colorchannelmixer=aa=0.5 -frames:v 3 " +
         shell_quote((d / "alpha/p_%03d.png").string()));
    // Renamed only after the frames are written, because the encoder would read a "%" in an output
    // pattern as the start of a number field.
    fs::rename(d / "alpha", d / "100% done");
    fs::create_directories(d / "s0");
    make("-f lavfi -i testsrc=s=64x48:r=10 -frames:v 2 -pix_fmt rgb24 " +
         shell_quote((d / "s0/%04d.png").string()));
    fs::create_directories(d / "s20");
    make("-f lavfi -i testsrc=s=64x48:r=10 -frames:v 20 -pix_fmt rgb24 " +
         shell_quote((d / "s20/%04d.png").string()));
    // Half a second at 10 fps gives 5 pictures, the count that clip(..., 0.5, 10, true) declares
    // for this file. The two have to be changed together.
    make(
        "-f lavfi -i testsrc=s=80x60:r=10 -f lavfi -i sine=f=440:r=44100 -t 0.5 -c:v libx264 -c:a aac "
        "-shortest " +
        shell_quote((d / "clip_sound.mp4").string()));
    // Nine pictures at 30 fps and no sound: kept frame for frame they give 9 frames, retimed to
    // the 10 fps project they give 3.
    make("-f lavfi -i testsrc=s=48x64:r=30 -t 0.3 -c:v libx264 " + shell_quote((d / "clip_30.mp4").string()));
    make("-f lavfi -i sine=f=220:r=22050 -t 0.3 " + shell_quote((d / "song.wav").string()));
    // Frames 1, 2, 4 and 5 of a sequence in folders whose names a careless list would break on.
    fs::create_directories(d / "gaps");
    make("-f lavfi -i testsrc=s=64x48:r=10 -frames:v 5 " + shell_quote((d / "gaps/g_%04d.png").string()));
    fs::remove(d / "gaps/g_0003.png");
    fs::copy(d / "gaps", d / odd_name_);
    fs::copy(d / "gaps", d / newline_name_);
  }
  static void TearDownTestSuite() { delete dir_; }

  // A failure in SetUpTestSuite alone would only skip the tests; make it fail each of them.
  void SetUp() override { ASSERT_TRUE(setup_error_.empty()) << setup_error_; }

  // Valid only between SetUpTestSuite and TearDownTestSuite, while dir_ points to a folder.
  static fs::path path(const fs::path& name) { return dir_->path() / name; }

  // Describes a clip without opening it, so the caller's duration, rate and sound flag must match
  // the real file. A URL also passes through unchanged, since fs::path keeps its double slash.
  static SequenceInfo clip(const fs::path& file, double duration, std::uint32_t num, bool sound) {
    SequenceInfo s;
    s.mode = "video";
    s.dir = file.parent_path().string();
    s.files = {file.string()};
    s.duration = duration;
    s.fpsNum = num;
    s.fpsDen = 1;
    s.hasAudio = sound;
    s.start = 1;
    s.end = 1;
    return s;
  }

  // The listed files name a picture that no fixture creates. The real pictures come from the
  // slides folder given to encode(), so a plan that opened the listed ones would fail.
  static SequenceInfo slideshow(std::size_t pictures, double hold) {
    SequenceInfo s;
    s.mode = "slideshow";
    for (std::size_t k = 0; k < pictures; ++k) s.files.push_back(path("elsewhere.png").string());
    s.count = pictures;
    s.hold = hold;
    s.start = 1;
    s.end = pictures;
    return s;
  }

  // Common settings at 10 fps. The odd size checks that the plan rounds up to even numbers, and
  // the output name goes unused because encode() passes its own path for the result.
  static RenderOptions options(std::vector<SequenceInfo> cells) {
    RenderOptions o;
    o.cells = std::move(cells);
    o.fpsNum = 10;
    o.fpsDen = 1;
    o.crf = 35;
    o.outWidth = 63;  // raised to 64 x 48
    o.outHeight = 47;
    o.output = "unused.mp4";
    return o;
  }

  // A gap list as the render job writes it: the last present frame stands in for a missing one.
  static fs::path write_gap_list(const fs::path& folder, const fs::path& list, std::uint64_t start,
                                 std::uint64_t end, double frame_time) {
    // With frames 1 to 5 and the third missing, the entries are 1, 2, 2, 4, 5 and a closing 5.
    // Numbers may have at most four digits, because the padding length is an unsigned subtraction
    // from 4.
    std::string text;
    // Starts at the first frame of the range, which should exist: until a present frame is met
    // there is no earlier one to stand in.
    fs::path current =
        folder / ("g_" + std::string(4 - std::to_string(start).size(), '0') + std::to_string(start) + ".png");
    for (std::uint64_t j = start; j <= end; ++j) {
      std::string n = std::to_string(j);
      fs::path frame = folder / ("g_" + std::string(4 - n.size(), '0') + n + ".png");
      if (fs::exists(frame)) current = frame;
      // "pattern_type none" makes the image reader take the name literally, so a "%" in a folder
      // isn't treated as a number pattern. The quoting protects the list's own syntax, which is a
      // separate matter.
      text += "file '" + quote_concat_path(current) + "'\noption pattern_type none\nduration " +
              fixed_decimals(frame_time, 9) + "\n";
    }
    // The last picture is named once more without a duration, since the concat reader otherwise
    // doesn't honour the duration of the final entry.
    text += "file '" + quote_concat_path(current) + "'\noption pattern_type none\n";
    test::write_bytes(list, text);
    return list;
  }

  // What one encode produced. After a failure only ok and error carry meaning; the rest keep their
  // defaults. audio_seconds stays 0 when there is no sound stream.
  struct Outcome {
    bool ok = false;
    std::string error;
    std::uint64_t frames = 0;
    std::string video_tag;
    int width = 0, height = 0;
    bool audio = false;
    double audio_seconds = 0;
    std::vector<std::string> boxes;  // top-level boxes in file order
  };

  // Prints bare values, one to a line, without keys or section marks. Counting frames makes the
  // probe decode the stream, so the number is what can really be read and not what a header
  // claims.
  static std::string probe(const fs::path& file, const std::string& entries) {
    return test::run_shell(shell_quote(kProbe.string()) + " -v error -count_frames " + entries +
                           " -of default=nw=1:nk=1 " + shell_quote(file.string()));
  }

  // Walks the file from box to box by size without entering them. A box starts with a 4-byte size
  // and a 4-byte type, and the size includes that header: a first box of size 32 puts the next one
  // at offset 32.
  static std::vector<std::string> top_level_boxes(const fs::path& file) {
    const std::string bytes = test::read_bytes(file);
    std::vector<std::string> types;
    std::uint64_t pos = 0;
    // Reads n bytes as a big-endian number, so 00 00 01 00 gives 256. It checks no bounds; callers
    // make sure that the bytes are there.
    auto be = [&](std::uint64_t at, int n) {
      std::uint64_t v = 0;
      for (int k = 0; k < n; ++k) v = (v << 8) | static_cast<unsigned char>(bytes[at + k]);
      return v;
    };
    while (pos + 8 <= bytes.size()) {
      std::uint64_t size = be(pos, 4);
      types.push_back(bytes.substr(pos + 4, 4));
      // Size 1 means that the true size follows the type as 64 bits, and size 0 that the box runs
      // to the end of the file.
      if (size == 1 && pos + 16 <= bytes.size()) size = be(pos + 8, 8);
      if (size == 0) size = bytes.size() - pos;
      // A size smaller than the header can't lead to a next box, and a size of 0 here would loop
      // forever. The type already read stays in the result.
      if (size < 8) break;
      pos += size;
    }
    return types;
  }

  // Builds the plan, writes its filter graph, runs the encoder and measures the file. Both maps
  // are keyed by the zero-based index of the cell. Everything is read into the Outcome before
  // returning, because the result lies in a folder local to this call.
  static Outcome encode(const RenderOptions& o, const Folders& slides = {}, const Folders& gaps = {}) {
    TempDir work;
    const fs::path graph = work / "graph.txt";
    const fs::path partial = work / "v.mp4.partial";
    const EncoderPlan plan = build_encoder_args(o, slides, gaps, graph, partial);
    // The plan's arguments were built with the path of this file, so its text has to be on disk
    // before the encoder starts.
    test::write_bytes(graph, plan.graph);
    Outcome out;
    // Spawned through the process layer, which gives this encoder the argument form it knows.
    auto run = run_child_output(child_command(test::kFfmpeg, plan.args));
    // The encoder couldn't be run at all; an encoder that ran and failed is handled below through
    // its exit status, with its own messages as the error.
    if (!run) {
      out.error = run.error();
      return out;
    }
    out.ok = run->status.success();
    out.error = run->err;
    if (!out.ok) return out;
    std::istringstream v(probe(
        partial, "-select_streams v:0 -show_entries stream=codec_tag_string,width,height,nb_read_frames"));
    v >> out.video_tag >> out.width >> out.height >> out.frames;  // in the probe's field order
    const std::string a = probe(partial, "-select_streams a:0 -show_entries stream=duration");
    // The probe prints nothing when no stream matches, so empty text means no sound.
    out.audio = !a.empty();
    if (out.audio) out.audio_seconds = std::stod(a);
    out.boxes = top_level_boxes(partial);
    return out;
  }

  static TempDir* dir_;
  static inline std::string setup_error_;
  // Holds characters special to the shell, to concat lists or to filter text: single and double
  // quotes, a backslash, a hash, and a letter outside ASCII.
  static inline const std::string odd_name_ = "it's ü\\ #1 \"q\" ''";
  // Written unescaped into a list, the part after the line break would be a complete "file" entry
  // of its own.
  static inline const std::string newline_name_ = "nl\nfile 'elsewhere.png'";
};

TempDir* Encode::dir_ = nullptr;

// One row of the table: the first four members are what goes in, audio and tag what the finished
// file must show.
struct Shape {
  const char* what;
  RenderOptions options;
  Folders slides;
  Folders gaps;
  bool audio;
  const char* tag;
};

// Gives -1 for a missing box, which the caller rules out before comparing positions; otherwise a
// missing "moov" would pass as lying in front.
std::ptrdiff_t index_of(const std::vector<std::string>& boxes, const std::string& type) {
  auto it = std::find(boxes.begin(), boxes.end(), type);
  return it == boxes.end() ? -1 : it - boxes.begin();
}

TEST_F(Encode, EveryShapeOfPlan) {
  const auto jpg = picture_sequence(path("jpg"), "shot_", 4, "jpg", 1, 3);
  const auto png = picture_sequence(path("100% done"), "p_", 3, "png", 1, 3);
  // Takes the options by value, so a change stays within its own row.
  auto with = [](RenderOptions o, auto change) {
    change(o);
    return o;
  };
  std::vector<Shape> shapes;
  shapes.push_back({"JPEG sequence, silent", options({jpg}), {}, {}, false, "avc1"});
  shapes.push_back({"PNG with transparency in a folder named with %, then JPEG",
                    options({png, jpg}),
                    {},
                    {},
                    false,
                    "avc1"});
  shapes.push_back({"gap list in a folder with quotes, a backslash and non-ASCII",
                    options({picture_sequence(path(odd_name_), "g_", 4, "png", 1, 5)}),
                    {},
                    {{0, write_gap_list(path(odd_name_), path("gaps0.txt"), 1, 5, 0.1)}},
                    false,
                    "avc1"});
  shapes.push_back(
      {"prepared slideshow pictures", options({slideshow(2, 0.2)}), {{0, path("s0")}}, {}, false, "avc1"});
  // 20 pictures of 1.4 ms enter at 1 ms each: 20 frames of the planned 28 at 1000 fps.
  shapes.push_back({"slideshow whose hold is cut to the millisecond: its last picture holds",
                    with(options({slideshow(20, 0.0014)}), [](RenderOptions& o) { o.fpsNum = 1000; }),
                    {{0, path("s20")}},
                    {},
                    false,
                    "avc1"});
  // 5 clip frames and 3 pictures make 0.8 s of video, while the clip brings 0.5 s of sound;
  // silence has to fill the rest.
  shapes.push_back({"clip with sound then a sequence: silence for the sequence",
                    options({clip(path("clip_sound.mp4"), 0.5, 10, true), jpg}),
                    {},
                    {},
                    true,
                    "avc1"});
  // 3 pictures and 3 retimed clip frames last 0.6 s, twice the length of the song, so the sound
  // must be extended.
  shapes.push_back({"soundtrack shorter than the video, retimed clip",
                    with(options({jpg, clip(path("clip_30.mp4"), 0.3, 30, false)}),
                         [&](RenderOptions& o) {
                           o.audio = path("song.wav").string();
                           o.retime = true;
                         }),
                    {},
                    {},
                    true,
                    "avc1"});
  shapes.push_back({"clip kept frame for frame at its own rate",
                    options({clip(path("clip_30.mp4"), 0.3, 30, false)}),
                    {},
                    {},
                    false,
                    "avc1"});
  shapes.push_back({"360°: H.265, stretched, composite and plain chains",
                    with(options({jpg, png}), [](RenderOptions& o) { o.spherical = true; }),
                    {},
                    {},
                    false,
                    "hvc1"});
  // 5 clip frames and 2 pictures of 0.1 s give 7 frames. The slides key is 1 because the slideshow
  // is the second cell.
  shapes.push_back({"360° with clip sound and a slideshow",
                    with(options({clip(path("clip_sound.mp4"), 0.5, 10, true), slideshow(2, 0.1)}),
                         [](RenderOptions& o) { o.spherical = true; }),
                    {{1, path("s0")}},
                    {},
                    true,
                    "hvc1"});

  for (const auto& s : shapes) {
    SCOPED_TRACE(s.what);
    const Outcome out = encode(s.options, s.slides, s.gaps);
    // Ends the whole test, not just this row, as a failed encode leaves nothing to measure.
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.frames, total_frames(s.options));
    EXPECT_EQ(out.width, 64);
    EXPECT_EQ(out.height, 48);
    EXPECT_EQ(out.video_tag, s.tag);
    EXPECT_EQ(out.audio, s.audio);
    if (s.audio) {
      // The sound is as long as the video, within one AAC frame.
      const double video_seconds =
          static_cast<double>(out.frames) * s.options.fpsDen / static_cast<double>(s.options.fpsNum);
      EXPECT_NEAR(out.audio_seconds, video_seconds, 1024.0 / 48000.0);
    }
    const auto moov = index_of(out.boxes, "moov"), mdat = index_of(out.boxes, "mdat");
    ASSERT_GE(moov, 0);
    ASSERT_GE(mdat, 0);
    if (s.options.spherical) {
      EXPECT_EQ(out.boxes.back(), "moov");  // left at the end for the 360° tagging
    } else {
      EXPECT_LT(moov, mdat);  // moved to the front
    }
  }
}

TEST_F(Encode, GapListThatANameCannotBreakOutOf) {
  const fs::path list = write_gap_list(path(newline_name_), path("gaps_nl.txt"), 1, 5, 0.1);
  const std::string text = test::read_bytes(list);
  // Seventeen lines, each an entry, an option or a duration of its own; the name's line break started none.
  std::istringstream in(text);
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line); ++lines) {
    EXPECT_TRUE(line.rfind("file '", 0) == 0 || line == "option pattern_type none" ||
                line.rfind("duration ", 0) == 0)
        << line;
    EXPECT_EQ(line.find('\r'), std::string::npos);
  }
  // Five frames of three lines each, plus the two closing lines.
  EXPECT_EQ(lines, 17U);
  EXPECT_EQ(text.find("elsewhere"), std::string::npos);
  // The encoder refuses such a list as a whole rather than reading some other file.
  const Outcome out =
      encode(options({picture_sequence(path(newline_name_), "g_", 4, "png", 1, 5)}), {}, {{0, list}});
  EXPECT_FALSE(out.ok);
}

TEST_F(Encode, PatternInputsFromOddFoldersWithoutGaps) {
  // Pattern inputs are single arguments: quotes, backslashes, line breaks and "%" reach the encoder intact.
  const struct {
    const char* what;
    std::string folder;
  } cases[] = {
      {"quotes, backslash and non-ASCII", odd_name_},
      {"line feed", newline_name_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Frames 1 and 2 lie before the gap in these folders, so the range is complete and no list is
    // needed.
    const Outcome out = encode(options({picture_sequence(path(c.folder), "g_", 4, "png", 1, 2)}));
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.frames, 2U);
  }
}

TEST_F(Encode, InputsOtherThanLocalFilesAreRefused) {
  // A soundtrack and a clip named by URL: each input carries its own whitelist, so neither is opened.
  const struct {
    const char* what;
    RenderOptions options;
  } cases[] = {
      {"soundtrack as a second input",
       [] {
         // The local pictures come first so that the URL is a later input, which shows that the
         // restriction isn't limited to the first one.
         auto o = options({picture_sequence(path("jpg"), "shot_", 4, "jpg", 1, 3)});
         o.audio = "http://127.0.0.1:9/song.wav";
         return o;
       }()},
      {"clip as a second input", options({picture_sequence(path("jpg"), "shot_", 4, "jpg", 1, 3),
                                          clip("http://127.0.0.1:9/a.mp4", 1.0, 10, false)})},
  };
  for (const auto& c : cases) {
    const Outcome out = encode(c.options);
    EXPECT_FALSE(out.ok) << c.what;
    // A refused connection would fail the encode too; the word in the message shows that the
    // protocol was turned down instead.
    EXPECT_NE(out.error.find("whitelist"), std::string::npos) << c.what << ": " << out.error;
  }
}

}  // namespace
}  // namespace srl
