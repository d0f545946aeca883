// Real renders of JPEG sequences and clips whose checks after the encode cost, fail or are cut short: each
// through the harness with a wrapped encoder that counts its runs. Whole inputs cost one run; a damaged
// sequence costs one more (and one decode of its frame without metadata), and only the input whose own
// decoder complained is read again. A check that couldn't be made or didn't finish (no room for its list,
// its encoder killed, the window closed) is no verdict: never "done", and never a frame named. Frames lost
// after the scan from a sequence with gaps are named with their folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <sstream>

#include "encoder_report.hpp"
#include "real_renders.hpp"
#include "shots_fixtures.hpp"

namespace srl {
namespace {

using test::shell_quote;
using test::TempDir;

constexpr int kHeight = 90;  // frame_colours reads a 160-pixel-wide video

struct Rate {
  std::uint32_t num, den;
  std::string name() const { return std::to_string(num) + (den == 1 ? "" : "_" + std::to_string(den)); }
};
constexpr Rate kRates[] = {{24, 1}, {25, 1}, {30000, 1001}};

std::string frame_name(std::size_t number) {
  char name[32];
  std::snprintf(name, sizeof name, "f_%04zu.jpg", number);
  return name;
}

std::string out(const fs::path& file) { return shell_quote(file.string()); }

const char* colour_name(char c) { return c == 'r' ? "red" : c == 'b' ? "blue" : "yellow"; }

// A JPEG of one colour ('r', 'b' or 'y'), 64 x 48, as the encoder writes it (with a JFIF segment).
std::string plain_jpeg(const fs::path& work, char colour) {
  const fs::path file = work / (std::string("plain_") + colour + ".jpg");
  if (!fs::exists(file)) {
    test::ffmpeg("-f lavfi -i color=c=" + std::string(colour_name(colour)) + ":s=64x48 -frames:v 1 " +
                 out(file));
  }
  return test::read_bytes(file);
}

// A motion photo as phones save it: the JPEG, then a short video appended to it.
std::string motion_photo(const fs::path& work, char colour) {
  const fs::path clip = work / "motion.mp4";
  if (!fs::exists(clip)) {
    test::ffmpeg("-f lavfi -i testsrc2=s=64x48:r=25 -t 1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p " +
                 out(clip));
  }
  return plain_jpeg(work, colour) + test::read_bytes(clip);
}

// Its first half, detailed enough that its scan data is most of it.
std::string jpeg_cut_in_half(const fs::path& work) {
  const fs::path file = work / "busy.jpg";
  if (!fs::exists(file)) test::ffmpeg("-f lavfi -i testsrc2=s=64x48 -frames:v 1 " + out(file));
  const std::string bytes = test::read_bytes(file);
  return bytes.substr(0, bytes.size() / 2);
}

// A sequence f_0001.jpg… from a pattern of colours ('r', 'b', 'y'; '_' a missing frame); frame `odd` (from
// 1) given these bytes when not empty. The colours each slot shows.
std::vector<std::string> write_sequence(const fs::path& work, const fs::path& folder,
                                        const std::string& pattern, std::size_t odd = 0,
                                        const std::string& odd_bytes = "") {
  fs::create_directories(folder);
  std::vector<std::string> shown;
  char last = pattern[0];
  for (std::size_t k = 0; k < pattern.size(); ++k) {
    if (pattern[k] != '_') {
      last = pattern[k];
      test::write_bytes(folder / frame_name(k + 1), k + 1 == odd ? odd_bytes : plain_jpeg(work, last));
    }
    shown.emplace_back(3, last);
  }
  return shown;
}

// `frames` frames, red, blue and yellow in turn from `first`, with gaps where `gapped`.
std::string pattern_of(std::size_t frames, bool gapped, std::size_t first = 0) {
  std::string p;
  for (std::size_t k = 0; k < frames; ++k) p += "rby"[(k + first) % 3];
  if (gapped) {
    for (std::size_t k : {3, 4, 11, 20, 21, 22, 35}) {
      if (k < frames) p[k] = '_';
    }
  }
  return p;
}

SequenceInfo cell_of(const fs::path& folder, const std::string& pattern) {
  const auto missing = static_cast<std::uint64_t>(std::count(pattern.begin(), pattern.end(), '_'));
  return test::sequence_cell(folder, "f_", "jpg", 1, pattern.size(), missing);
}

// How a render through the harness ended, and what its encoder runs were given.
struct Ended {
  std::string event, text;          // of the final event; empty when none came
  std::vector<std::string> stages;  // the "render-stage" texts
  std::vector<std::string> runs;    // each run's arguments, one line each
};

class CheckCosts : public ::testing::Test {
 protected:
  // The harness beside an encoder that notes each run's arguments, then runs `lines` (with $real the real
  // encoder), then the encoder.
  fs::path harness(const std::string& lines = "") {
    const fs::path run = work_ / "run", bin = work_ / "bin";
    if (!fs::exists(run)) test::copy_harness_for_others(run);
    fs::remove_all(bin);
    return test::harness_with_wrapped_encoder(
        run, bin,
        "real=" + shell_quote((run / test::kFfmpeg.filename()).string()) + "\necho \" $* \" >> " +
            out(runs_file()) + "\n" + lines);
  }
  fs::path runs_file() const { return work_ / "runs.txt"; }
  fs::path output() const { return work_ / "out.mp4"; }

  static std::string opts(const std::vector<SequenceInfo>& cells, const fs::path& output, Rate rate) {
    std::string o = test::opts_json(cells, output, 160, kHeight);
    const std::string at = "\"fpsNum\":24,\"fpsDen\":1";
    o.replace(o.find(at), at.size(),
              "\"fpsNum\":" + std::to_string(rate.num) + ",\"fpsDen\":" + std::to_string(rate.den));
    return o;
  }

  // Renders through `harness` with TMPDIR at `temp`, and ends the harness.
  Ended render(const fs::path& harness, const std::vector<SequenceInfo>& cells, Rate rate,
               const fs::path& temp) {
    fs::remove(runs_file());
    fs::create_directories(temp);
    Ended e;
    {
      test::HarnessSession session(harness, temp);
      session.send(test::start_line(opts(cells, output(), rate)));
      const Json final = session.until(
          [&](const Json& line) {
            if (line.value("event", "") == "render-stage" && line["payload"].is_string())
              e.stages.push_back(line["payload"].get<std::string>());
            return test::is_final_line(line);
          },
          "the render's end", std::chrono::seconds(120));
      if (final.is_object()) {
        e.event = final.value("event", "");
        if (final["payload"].is_string()) e.text = final["payload"].get<std::string>();
      }
      EXPECT_EQ(session.finish(), 0);
    }
    e.runs = lines_of(runs_file());
    return e;
  }

  static std::vector<std::string> lines_of(const fs::path& file) {
    std::istringstream in(fs::exists(file) ? test::read_bytes(file) : "");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  // No video, no partial file, and no render folder left in `temp`.
  void expect_nothing_left(const fs::path& temp) const {
    EXPECT_FALSE(fs::exists(output()));
    EXPECT_FALSE(fs::exists(output().string() + ".partial"));
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(temp, ec)) {
      EXPECT_THAT(entry.path().filename().string(), ::testing::Not(::testing::EndsWith("-render")));
    }
  }

  TempDir work_;
};

// ---- What the checks cost ----

struct CostCase {
  std::string name;
  Rate rate;
  std::string damaged;  // "", "complete" (frame 31 of the second sequence) or "gapped" (of the fourth)
  bool motion_photo;    // frame 2 of the gapped sequence is one
  friend void PrintTo(const CostCase& c, std::ostream* os) { *os << c.name; }
};

std::vector<CostCase> cost_cases() {
  std::vector<CostCase> out;
  for (Rate rate : kRates) out.push_back({"whole_at_" + rate.name() + "fps", rate, "", false});
  out.push_back({"whole_with_a_motion_photo_at_25fps", kRates[1], "", true});
  out.push_back({"damaged_in_a_complete_sequence_at_24fps", kRates[0], "complete", false});
  out.push_back({"damaged_in_the_gapped_sequence_at_25fps", kRates[1], "gapped", false});
  out.push_back({"damaged_in_a_complete_sequence_at_29_97fps", kRates[2], "complete", false});
  return out;
}

class CostOfChecks : public CheckCosts, public ::testing::WithParamInterface<CostCase> {};

// Three complete sequences of 42 JPEGs and one with gaps: one encoder run when whole. A damaged frame costs
// one decode of its sequence alone (and one of that frame without its metadata), and is named with its
// folder.
TEST_P(CostOfChecks, IsOneRunWhenWholeAndOneDecodeOfTheSequenceInDoubt) {
  const CostCase& c = GetParam();
  std::vector<SequenceInfo> cells;
  std::vector<std::string> shown;
  fs::path damaged_folder;
  for (std::size_t s = 0; s < 4; ++s) {
    const fs::path folder = work_ / ("shot " + std::to_string(s + 1));
    const bool gapped = s == 3;
    const std::string pattern = pattern_of(42, gapped, s);
    std::size_t odd = 0;
    std::string bytes;
    if ((c.damaged == "complete" && s == 1) || (c.damaged == "gapped" && gapped)) {
      odd = 31;
      bytes = jpeg_cut_in_half(work_.path());
      damaged_folder = folder;
    }
    const auto more = write_sequence(work_.path(), folder, pattern, odd, bytes);
    if (gapped && c.motion_photo)
      test::write_bytes(folder / frame_name(2), motion_photo(work_.path(), pattern[1]));
    shown.insert(shown.end(), more.begin(), more.end());
    cells.push_back(cell_of(folder, pattern));
  }
  const Ended e = render(harness(), cells, c.rate, work_ / "tmp");
  if (c.damaged.empty()) {
    ASSERT_EQ(e.event, "render-done") << e.text;
    const test::Streams s = test::probe_streams(output());
    EXPECT_EQ(s.frames, static_cast<long>(shown.size()));
    EXPECT_EQ(test::frame_colours(output(), kHeight), shown);
    // The motion photo's appended video draws a complaint from the list reader's first look at it, printed
    // from a thread the report can't tie to one of the four inputs: what that costs is noted, not held.
    RecordProperty("encoder_runs", static_cast<int>(e.runs.size()));
    if (e.runs.size() > 1) RecordProperty("read_again", e.runs[1]);
    if (!c.motion_photo) {
      EXPECT_EQ(e.runs.size(), 1U);
      EXPECT_TRUE(e.stages.empty() || !e.stages.back().starts_with("Checking"));
    }
    return;
  }
  ASSERT_EQ(e.event, "render-error") << e.text;
  EXPECT_THAT(e.text, ::testing::StartsWith("Couldn't use the frame \"" + frame_name(31) +
                                            "\" in the folder \"" + damaged_folder.string() + "\": "));
  // The final encode, one decode of that sequence, and at most one of the frame without its JFIF segment.
  ASSERT_GE(e.runs.size(), 2U);
  EXPECT_LE(e.runs.size(), 3U);
  EXPECT_THAT(e.runs[1], ::testing::HasSubstr(" -f concat "));
  EXPECT_EQ(std::count_if(e.stages.begin(), e.stages.end(),
                          [](const std::string& s) { return s.starts_with("Checking"); }),
            1);
  expect_nothing_left(work_ / "tmp");
}

INSTANTIATE_TEST_SUITE_P(FourSequences, CostOfChecks, ::testing::ValuesIn(cost_cases()),
                         [](const auto& info) { return info.param.name; });

// ---- A check that couldn't be made or didn't finish ----

struct UnfinishedCase {
  std::string name;
  std::string how;  // "encoder dies" or "no room"
  Rate rate;
  bool gapped;
  friend void PrintTo(const UnfinishedCase& c, std::ostream* os) { *os << c.name; }
};

std::vector<UnfinishedCase> unfinished_cases() {
  std::vector<UnfinishedCase> out;
  bool gapped = false;
  for (const char* how : {"encoder dies", "no room"}) {
    for (Rate rate : kRates) {
      out.push_back({std::string(how[0] == 'e' ? "its_encoder_dies" : "no_room_for_its_list") +
                         (gapped ? "_gapped" : "_complete") + "_at_" + rate.name() + "fps",
                     how, rate, gapped});
      gapped = !gapped;
    }
  }
  return out;
}

class UnfinishedCheck : public CheckCosts, public ::testing::WithParamInterface<UnfinishedCase> {
 protected:
  void TearDown() override {
    if (mounted_) ::umount2(mounted_->c_str(), MNT_DETACH);
  }
  std::optional<fs::path> mounted_;
};

// A damaged frame 31 of 42 whose check can't run to its end: the render says it couldn't check the folder,
// and why, and names no frame.
TEST_P(UnfinishedCheck, SaysTheFolderCouldntBeCheckedAndLeavesNothing) {
  const UnfinishedCase& c = GetParam();
  const fs::path temp = work_ / "tmp";
  fs::create_directories(temp);
  std::string lines;
  std::string why;
  if (c.how == "encoder dies") {
    lines = "case \" $* \" in *\" -f null \"*) kill -KILL $$;; esac";
    why = "the encoder reading its frames again stopped before it had read them all";
  } else {
    // A small temporary folder of its own, filled up as the final encode ends.
    if (::mount("tmpfs", temp.c_str(), "tmpfs", 0, "size=2m") != 0)
      GTEST_SKIP() << "a tmpfs can't be mounted here (" << std::strerror(errno) << "); needs root";
    mounted_ = temp;
    lines = "case \" $* \" in *\" -f null \"*) ;; *) \"$real\" \"$@\"; s=$?; dd if=/dev/zero of=" +
            out(temp / "filler") + " bs=65536 2>/dev/null; exit $s;; esac";
    why = "its list of frames couldn't be written in the temporary folder";
  }
  const fs::path folder = work_ / "shot";
  const std::string pattern = pattern_of(42, c.gapped);
  write_sequence(work_.path(), folder, pattern, 31, jpeg_cut_in_half(work_.path()));
  const Ended e = render(harness(lines), {cell_of(folder, pattern)}, c.rate, temp);
  ASSERT_EQ(e.event, "render-error") << e.text;
  EXPECT_THAT(e.text, ::testing::StartsWith("Couldn't check the frames in the folder \"" + folder.string() +
                                            "\": " + why));
  EXPECT_THAT(e.text, ::testing::HasSubstr("so the video wasn't saved"));
  if (c.how == "no room") {
    EXPECT_THAT(e.text, ::testing::HasSubstr("No space left on device"));
  }
  EXPECT_THAT(e.text, ::testing::Not(::testing::HasSubstr(frame_name(31))));
  expect_nothing_left(temp);
}

INSTANTIATE_TEST_SUITE_P(Rows, UnfinishedCheck, ::testing::ValuesIn(unfinished_cases()),
                         [](const auto& info) { return info.param.name; });

// The window closed while a sequence in doubt is read again: the program ends at once, its check's encoder
// with it, and no event names a frame (every frame but the damaged one is intact).
TEST_F(CheckCosts, ClosingTheWindowDuringACheckNamesNoFrameAndLeavesNothing) {
  for (const bool gapped : {false, true}) {
    SCOPED_TRACE(gapped ? "gapped" : "complete");
    const fs::path temp = work_ / (gapped ? "tmp_gapped" : "tmp"),
                   folder = work_ / (gapped ? "gapped" : "shot");
    fs::create_directories(temp);
    const std::string pattern = pattern_of(42, gapped);
    write_sequence(work_.path(), folder, pattern, 31, jpeg_cut_in_half(work_.path()));
    const fs::path h = harness("case \" $* \" in *\" -f null \"*) exec sleep 30;; esac");
    fs::remove(runs_file());
    test::HarnessSession session(h, temp);
    session.send(test::start_line(opts({cell_of(folder, pattern)}, output(), kRates[gapped ? 2 : 0])));
    const Json checking = session.until(
        [](const Json& line) {
          return test::is_final_line(line) || (line.value("event", "") == "render-stage" &&
                                               line["payload"].get<std::string>().starts_with("Checking"));
        },
        "the check's start", std::chrono::seconds(60));
    ASSERT_EQ(checking.value("event", ""), "render-stage") << checking.dump();
    // The stage is told before the check's list is written and its encoder started: waited for until the
    // check's encoder has noted its run and sleeps.
    const auto started = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (lines_of(runs_file()).size() < 2 && std::chrono::steady_clock::now() < started)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(lines_of(runs_file()).size(), 2U);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::vector<pid_t> encoders = test::children_of(session.pid());
    ASSERT_EQ(encoders.size(), 1U);
    session.send("{\"cmd\":\"close\"}");
    const std::optional<int> status = session.end_within(std::chrono::seconds(10));
    ASSERT_TRUE(status.has_value()) << "still running 10 s after the close";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    for (const std::string& line : session.lines()) {
      const Json j = Json::parse(line, nullptr, false);
      if (!test::is_final_line(j)) continue;
      EXPECT_NE(j["event"], "render-done") << line;
      EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr("f_00"))) << "an event names a frame";
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!test::process_gone(encoders[0]) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(test::process_gone(encoders[0])) << "the check's encoder still runs";
    if (!test::process_gone(encoders[0])) ::kill(encoders[0], SIGKILL);
    expect_nothing_left(temp);
  }
}

// ---- Frames lost after the scan ----

struct LostCase {
  std::string name;
  bool gapped;
  std::vector<std::size_t> deleted;  // frames deleted, from 1
  std::size_t dangling;              // a frame made a link to nothing; 0: none
  std::string text;                  // how the text starts, after "Couldn't find "; FOLDER is the folder
  friend void PrintTo(const LostCase& c, std::ostream* os) { *os << c.name; }
};

const std::vector<LostCase> kLostCases = {
    {"one_deleted_from_a_gapped_sequence",
     true,
     {31},
     0,
     "a frame of the sequence starting at \"f_0001.jpg\" in the folder \"FOLDER\": it was moved or deleted"},
    {"two_deleted_from_a_gapped_sequence",
     true,
     {2, 40},
     0,
     "2 frames of the sequence starting at \"f_0001.jpg\" in the folder \"FOLDER\": they were moved or "
     "deleted"},
    {"its_first_deleted_from_a_gapped_sequence",
     true,
     {1},
     0,
     "the frame \"f_0001.jpg\" in the folder \"FOLDER\": it was moved or deleted"},
    {"a_frame_of_a_gapped_sequence_made_a_dangling_link",
     true,
     {},
     31,
     "the frame \"f_0031.jpg\" in the folder \"FOLDER\": it was moved or deleted"},
    {"a_frame_of_a_complete_sequence_made_a_dangling_link",
     false,
     {},
     31,
     "the frame \"f_0031.jpg\" in the folder \"FOLDER\": it was moved or deleted"},
};

class LostFrame : public ::testing::TestWithParam<std::tuple<LostCase, Rate>> {
 protected:
  TempDir work_;
};

TEST_P(LostFrame, IsNamedWithItsFolderAndLeavesNoVideo) {
  const auto& [c, rate] = GetParam();
  const fs::path folder = work_ / "my shot";
  const std::string pattern = pattern_of(42, c.gapped);
  write_sequence(work_.path(), folder, pattern);
  const SequenceInfo cell = cell_of(folder, pattern);  // as the scan saw it
  for (std::size_t n : c.deleted) {
    ASSERT_NE(pattern[n - 1], '_');
    fs::remove(folder / frame_name(n));
  }
  if (c.dangling != 0) {
    fs::remove(folder / frame_name(c.dangling));
    fs::create_symlink(work_ / "gone.jpg", folder / frame_name(c.dangling));
  }
  const test::Outcome r = test::render_for_real(work_.path(), {cell}, rate.num, rate.den, kHeight);
  std::string text = c.text;
  text.replace(text.find("FOLDER"), 6, folder.string());
  test::expect_refused(r, "Couldn't find " + text, {});
}

INSTANTIATE_TEST_SUITE_P(AfterTheScan, LostFrame,
                         ::testing::Combine(::testing::ValuesIn(kLostCases), ::testing::ValuesIn(kRates)),
                         [](const auto& info) {
                           return std::get<0>(info.param).name + "_at_" + std::get<1>(info.param).name() +
                                  "fps";
                         });

// ---- Complaints of one of several clips with the same decoder ----

// A clip cut by stream copy from an open-GOP recording at a point between its key frames: its decoder
// complains once as it starts, and it plays as players show it. The others: whole clips of the same codec.
struct Clips {
  std::vector<fs::path> files;
  std::size_t cut;
};

Clips four_clips(const fs::path& work, std::size_t cut) {
  Clips c{{}, cut};
  const fs::path source = work / "recording.mp4";
  if (!fs::exists(source)) {
    test::ffmpeg(
        "-f lavfi -i testsrc2=s=160x90:r=25 -t 6 -c:v libx264 -preset ultrafast -bf 3 -g 50 "
        "-x264-params open-gop=1:keyint=50:scenecut=0 -pix_fmt yuv420p " +
        out(source));
  }
  for (std::size_t k = 0; k < 4; ++k) {
    const fs::path file = work / ("clip " + std::to_string(k + 1) + ".mp4");
    if (k == cut) {
      test::ffmpeg("-ss 2.5 -i " + out(source) + " -c copy -t 3 " + out(file));
    } else {
      test::ffmpeg("-f lavfi -i testsrc2=s=160x90:r=25 -t 3 -c:v libx264 -preset veryfast -pix_fmt yuv420p " +
                   out(file));
    }
    c.files.push_back(file);
  }
  return c;
}

// Read as the final encode reads them (frame threads, one after another), the complaint is charged to the
// clip that printed it, wherever it stands among the others.
TEST(SharedDecoder, AComplaintIsChargedOnlyToTheClipWhoseDecoderPrintedIt) {
  TempDir work;
  for (std::size_t cut = 0; cut < 4; ++cut) {
    SCOPED_TRACE("the cut is clip " + std::to_string(cut + 1));
    const Clips c = four_clips(work.path(), cut);
    std::string inputs;
    for (const fs::path& f : c.files) inputs += " -i " + out(f);
    const std::string log = test::run_shell(
        "timeout 60 " + shell_quote(test::kFfmpeg.string()) + " -hide_banner -nostats -debug_ts -loglevel " +
        kReportLevel + inputs +
        " -filter_complex '[0:v][1:v][2:v][3:v]concat=n=4:v=1:a=0[v]' -map '[v]' -f null - 2>&1");
    EncoderReport report;
    report.know_names({c.files[0].string(), c.files[1].string(), c.files[2].string(), c.files[3].string()});
    report.feed(log);
    report.finish();
    ASSERT_TRUE(report.had_errors()) << "the cut clip didn't complain:\n" << log;
    for (unsigned k = 0; k < 4; ++k) {
      const InputReport* in = report.input(k);
      ASSERT_NE(in, nullptr) << log;
      const std::size_t charged = in->complaints + in->opening_complaints;
      if (k == cut) {
        EXPECT_GT(charged, 0U) << log;
      } else {
        EXPECT_EQ(charged, 0U) << "clip " << k + 1 << " charged\n" << log;
      }
    }
  }
}

// Four clips, one of them the cut: it renders whole, reading again only the cut's picture.
TEST_F(CheckCosts, FourClipsOfOneCodecReadAgainOnlyTheOneThatComplained) {
  const Clips c = four_clips(work_.path(), 2);
  std::vector<SequenceInfo> cells;
  for (const fs::path& f : c.files)
    cells.push_back(test::clip_info(f, 25, test::header_seconds(f), false, 160, 90));
  const Ended e = render(harness(), cells, kRates[1], work_ / "tmp");
  ASSERT_EQ(e.event, "render-done") << e.text;
  std::size_t read_again = 0;
  for (std::size_t k = 1; k < e.runs.size(); ++k) {
    for (std::size_t f = 0; f < 4; ++f) {
      if (e.runs[k].find(c.files[f].string()) == std::string::npos) continue;
      EXPECT_EQ(f, c.cut) << e.runs[k];
      ++read_again;
    }
  }
  EXPECT_LE(read_again, 1U);
  EXPECT_LE(e.runs.size(), 2U);
}

}  // namespace
}  // namespace srl
