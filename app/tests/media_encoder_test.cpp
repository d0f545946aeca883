// The encoder beside a copy of the harness: missing, unstartable, fake ones that record their arguments
// and print odd reports; and closing the window through the harness.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "encoder.hpp"
#include "json.hpp"
#include "shot_record.hpp"
#include "test_support.hpp"

namespace srl {
namespace {

using test::ScopedEnv;
using test::TempDir;
namespace fs = std::filesystem;

// scan_sequence puts the file's name and a colon before this sentence, so the tests add "clip.mp4:
// " themselves.
constexpr const char* kUnreadable = "Couldn't read that video. Is it a normal MP4 or MOV file?";

// Records every run's arguments (one per line, then "--"), prints the file $SRL_FAKE_REPORT as its report
// with @INPUT@ standing for its input's path, as the encoder quotes it, and for a thumbnail writes the output
// unless the input is empty, "fail" or "nofile".
constexpr const char* kFakeEncoder = R"(#!/bin/sh
{ for a in "$@"; do printf '%s\n' "$a"; done; echo --; } >> "$SRL_FAKE_LOG"
input=; last=; prev=
for a in "$@"; do
  [ "$prev" = "-i" ] && input=$a
  prev=$a; last=$a
done
case " $* " in
  *" -frames:v "*)
    case "$input" in ""|*/fail) exit 1 ;; */nofile) exit 0 ;; esac
    : > "$last"; exit 0 ;;
esac
sed "s|@INPUT@|$input|" "$SRL_FAKE_REPORT" >&2
[ -n "$SRL_FAKE_CRASH" ] && kill -SEGV $$
exit 1
)";

// The numbers expected from a scan come from here: 640 by 360, 24 fps, and 2.00 s times 24 fps
// gives a count of 48. The second stream is what makes `hasAudio` true and gives probe_audio its
// 2.0 seconds.
const std::string kReport =
    "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from '@INPUT@':\n"
    "  Duration: 00:00:02.00, start: 0.000000, bitrate: 500 kb/s\n"
    "  Stream #0:0(und): Video: h264 (avc1 / 0x31637661), yuv420p, 640x360, 24 fps, 24 tbr, 12288 tbn\n"
    "  Stream #0:1(und): Audio: aac (LC), 48000 Hz, stereo, fltp\n"
    "At least one output file must be specified\n";

// Only one of `value` and `text` is filled, depending on whether the answer line has an "ok" or an
// "err" key.
struct Answer {
  bool ok = false;
  Json value;        // when ok
  std::string text;  // when not
};

// An application folder of its own: a copy of the harness, and whatever "ffmpeg" the test puts beside it.
class AppFolder : public ::testing::Test {
 protected:
  // The harness looks for "ffmpeg" beside its own executable, so copying it here lets each test
  // decide what is found. The clip's content is no real video; its tests rely on the fake
  // encoder's report instead.
  void SetUp() override {
    fs::copy_file(test::kHarness, app_ / "stillreel-harness");
    test::write_bytes(media_ / "clip.mp4", "not really a clip");
  }

  // The permission to execute is needed: without it the encoder is found but can't be started,
  // which is a case of its own below.
  void fake_encoder() {
    test::write_bytes(encoder(), kFakeEncoder);
    fs::permissions(encoder(), fs::perms::owner_all);
  }

  fs::path encoder() const { return app_ / "ffmpeg"; }
  std::string clip() const { return (media_ / "clip.mp4").string(); }

  // Runs the harness with one request per entry; answers by request, in order.
  std::vector<Answer> run(const std::vector<std::string>& requests, int* exit_code = nullptr) {
    return run_as(app_ / "stillreel-harness", requests, exit_code);
  }

  // The same, started through the given path (a link to the harness, for example).
  std::vector<Answer> run_as(const fs::path& exe, const std::vector<std::string>& requests,
                             int* exit_code = nullptr) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      const std::string& r = requests[i];
      // A request is given without its id and outer braces: `"cmd":"x"` as the first entry becomes
      // `{"id":0,"cmd":"x"}`. The word "close" is special; it is sent without an id and gets no
      // answer.
      lines.push_back(r == "close" ? "{\"cmd\":\"close\"}" : "{\"id\":" + std::to_string(i) + "," + r + "}");
    }
    int status = 0;
    auto out = test::run_harness(lines, exe, &status);
    // A harness ended by a signal has no exit code and gives -1, so it can't pass for a clean exit
    // with 0.
    if (exit_code) *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::vector<Answer> answers;
    for (const auto& line : out) {
      // Empty lines are dropped so that the number of answers can be compared exactly. Ids are not
      // looked at: answers are matched to requests by position, which holds only as long as every
      // request before the close is answered.
      if (line.empty()) continue;
      Json j = Json::parse(line);
      Answer a;
      a.ok = j.contains("ok");
      if (a.ok) {
        a.value = j.at("ok");
      } else {
        a.text = j.at("err").get<std::string>();
      }
      answers.push_back(a);
    }
    return answers;
  }

  // The fake encoder reads this file each time it runs, so the text has to be written before `run`
  // and may be replaced between runs.
  void report(const std::string& text) { test::write_bytes(report_, text); }

  // Turns each run into one string with every argument in brackets: the lines `-i`, an empty line
  // and `--` become "[-i] []". The brackets keep an empty argument visible and show where one with
  // spaces ends. An argument that is "--" or contains a line break would be split wrongly, so
  // tests must not use one.
  std::vector<std::string> logged_runs() const {
    std::vector<std::string> runs;
    std::string current, all = test::read_bytes(log_);
    std::size_t pos = 0;
    while (pos < all.size()) {
      std::size_t nl = all.find('\n', pos);
      std::string line = all.substr(pos, nl - pos);
      pos = nl + 1;
      if (line == "--") {
        runs.push_back(current);
        current.clear();
      } else {
        current += (current.empty() ? "" : " ") + ("[" + line + "]");
      }
    }
    return runs;
  }

  // The order of these members matters: the paths and variables below are built from `tmp_`, which
  // must exist first and is destroyed after them. TMPDIR names a folder "t" that isn't created
  // here, so a test can tell whether the harness made it.
  TempDir app_, media_, tmp_;
  fs::path log_ = tmp_ / "runs.log";
  ScopedEnv tmpdir_{"TMPDIR", (tmp_ / "t").string()};
  ScopedEnv log_env_{"SRL_FAKE_LOG", log_.string()};
  fs::path report_ = tmp_ / "report.txt";
  ScopedEnv report_env_{"SRL_FAKE_REPORT", report_.string()};
};

// The key chooses the command: "path" gives probe_audio with a plain string, and any other key
// gives scan_sequence with a list of one. The result lacks the outer braces, which `run_as` adds
// along with the id. The value is escaped, the key is not.
std::string arg_json(const std::string& key, const std::string& value) {
  std::string out = "\"cmd\":";
  json_append_string(out, key == "path" ? "probe_audio" : "scan_sequence");
  out += ",\"args\":{\"" + key + "\":";
  if (key == "path") {
    json_append_string(out, value);
  } else {
    out += "[";
    json_append_string(out, value);
    out += "]";
  }
  return out + "}";
}

std::string scan(const std::string& path) { return arg_json("paths", path); }
std::string probe_audio(const std::string& path) { return arg_json("path", path); }

// Goes through the program's own writer for the cell, so the request has the shape the command
// expects; fields not set here keep their defaults. `first` and `files` are separate so that tests
// can show which of them a mode uses.
std::string thumbnail(const std::string& mode, const std::string& first, std::vector<std::string> files,
                      double duration) {
  SequenceInfo c;
  c.dir = "/d";
  c.mode = mode;
  c.firstFrame = first;
  c.files = std::move(files);
  c.duration = duration;
  std::string out = "\"cmd\":\"thumbnail\",\"args\":{\"cell\":";
  sequence_info_to_json(c, out);
  return out + "}";
}

// Separates an encoder that isn't found from one that is found but can't run. A dangling link
// counts as not found. A folder passes the lookup and fails only at the start, with the same
// system error as a file without permission to execute.
TEST_F(AppFolder, EncoderThatIsMissingOrCannotStart) {
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string lookup;  // the failure of every encoder-using command, "" when it is found
    std::string start;   // the system's words when it is found but can't start
  };
  const std::string missing = "The bundled video encoder is missing (" + encoder().string() + ").";
  const Case cases[] = {
      {"nothing", [] {}, missing, ""},
      {"dangling link", [&] { fs::create_symlink(app_ / "gone", encoder()); }, missing, ""},
      {"folder", [&] { fs::create_directory(encoder()); }, "", "Permission denied (os error 13)"},
      {"file that may not run",
       [&] {
         test::write_bytes(encoder(), kFakeEncoder);
         fs::permissions(encoder(), fs::perms::owner_read | fs::perms::owner_write);
       },
       "", "Permission denied (os error 13)"},
      {"file of no known format",
       [&] {
         test::write_bytes(encoder(), "plain words\n");
         fs::permissions(encoder(), fs::perms::owner_all);
       },
       "", "Exec format error (os error 8)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the case before left, be it a file, a folder or a link; otherwise creating the
    // next one at the same path would fail or mix the cases.
    fs::remove_all(encoder());
    c.make();
    auto answers = run({scan(clip()), probe_audio(clip()), thumbnail("video", "", {clip()}, 4)});
    ASSERT_EQ(answers.size(), 3u);
    for (const auto& a : answers) EXPECT_FALSE(a.ok);
    if (!c.lookup.empty()) {
      // The lookup failure reaches all three commands in the same words, with only the scan adding
      // the file's name.
      EXPECT_EQ(answers[0].text, "clip.mp4: " + c.lookup);
      EXPECT_EQ(answers[1].text, c.lookup);
      EXPECT_EQ(answers[2].text, c.lookup);
    } else {
      EXPECT_EQ(answers[0].text, "clip.mp4: Couldn't start the encoder: " + c.start);
      EXPECT_EQ(answers[1].text, "Couldn't start the encoder: " + c.start);
      // A thumbnail that fails at the start gives the same short text as one whose encoder ran and
      // failed; only the lookup failure is passed on in full.
      EXPECT_EQ(answers[2].text, "no thumbnail");
    }
    // The thumbnails folder is made before the encoder is looked for.
    EXPECT_EQ(fs::exists(tmp_ / "t"), true);
    // Removed so that the check above proves something for the next case too.
    fs::remove_all(tmp_ / "t");
  }
}

TEST_F(AppFolder, ALinkToAnEncoderIsFollowed) {
  fs::create_symlink(test::kFfmpeg, encoder());
  // The real encoder makes one second of sound, named "clip.mp4.m4a". AAC is stored in whole
  // frames, so the length read back may differ slightly from 1.0, hence the tolerance.
  ASSERT_TRUE(test::ffmpeg("-f lavfi -i sine=duration=1 -c:a aac " + test::shell_quote(clip() + ".m4a")));
  auto answers = run({probe_audio(clip() + ".m4a")});
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_TRUE(answers[0].ok) << answers[0].text;
  EXPECT_NEAR(answers[0].value.at("duration").get<double>(), 1.0, 0.1);
}

TEST_F(AppFolder, ALauncherLinkFindsTheEncoderBesideTheRealExecutable) {
  // As installed: bin/stillreel -> ../lib/stillreel/stillreel, the encoder only in lib/stillreel/.
  fs::copy_file(test::kFfmpeg, encoder());
  fs::permissions(encoder(), fs::perms::owner_all);
  const fs::path bin = media_ / "bin";
  fs::create_directory(bin);
  // The link's target is relative to `bin`, as a link is resolved from the folder it lies in. No
  // encoder is put in `bin`, so a search beside the link and not beside its target would fail.
  fs::create_symlink(fs::relative(app_ / "stillreel-harness", bin), bin / "stillreel-harness");
  ASSERT_TRUE(test::ffmpeg("-f lavfi -i sine=duration=1 -c:a aac " + test::shell_quote(clip() + ".m4a")));
  auto answers = run_as(bin / "stillreel-harness", {probe_audio(clip() + ".m4a")});
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_TRUE(answers[0].ok) << answers[0].text;
  EXPECT_NEAR(answers[0].value.at("duration").get<double>(), 1.0, 0.1);
}

TEST_F(AppFolder, EncoderRunsGetExactlyTheirArguments) {
  fake_encoder();
  report(kReport);
  const std::string m = media_.path().string();
  int exit_code = -1;
  // The order ties three lists together: answer 0 is the scan, answer 1 the sound, and answers 2
  // to 11 are the ten thumbnails, numbered 0 to 9. A request added or moved here needs the same
  // change in `expected_pictures` and `want`.
  auto answers = run(
      {
          scan(clip()),
          probe_audio(m + "/song.wav"),
          thumbnail("video", m + "/ignored.png", {clip(), m + "/other.mp4"}, 100),
          thumbnail("video", "", {clip()}, 2),
          thumbnail("video", "", {clip()}, 0),
          thumbnail("slideshow", m + "/ignored.png", {m + "/a.png", m + "/b.png"}, 9),
          thumbnail("sequence", m + "/f_0001.png", {m + "/x.png"}, 9),
          thumbnail("video", m + "/f_0001.png", {}, 10),  // runs on an empty input name
          thumbnail("sequence", m + "/nofile", {}, 0),    // the encoder leaves no picture
          thumbnail("sequence", m + "/fail", {}, 0),      // the encoder fails
          thumbnail("slideshow", m + "/a.png", {}, 0),    // a slideshow without pictures
          thumbnail("sequence", m + "/f_0001.png", {}, 0),
          "close",
          probe_audio(m + "/after-close.wav"),
      },
      &exit_code);
  EXPECT_EQ(exit_code, 0);
  ASSERT_EQ(answers.size(), 12u);  // nothing is answered after the close

  ASSERT_TRUE(answers[0].ok) << answers[0].text;
  const Json& shot = answers[0].value.at("cells").at(0);
  EXPECT_EQ(shot.at("width"), 640);
  EXPECT_EQ(shot.at("height"), 360);
  EXPECT_EQ(shot.at("fpsNum"), 24);
  EXPECT_EQ(shot.at("fpsDen"), 1);
  EXPECT_EQ(shot.at("count"), 48);
  EXPECT_EQ(shot.at("hasAudio"), true);
  EXPECT_EQ(answers[0].value.at("skipped"), Json::array());
  ASSERT_TRUE(answers[1].ok) << answers[1].text;
  EXPECT_EQ(json_write(answers[1].value), "{\"duration\":2.0}");

  // Thumbnails: numbered in turn in this process's folder; failures use up their number too.
  std::string folder;
  // An empty name means failure: 5 had an empty input, 6 left no picture, 7 failed and 8 was a
  // slideshow without files. The last one is still 9.jpg and not 5.jpg, because numbers are not
  // reused.
  const char* expected_pictures[] = {"0.jpg", "1.jpg", "2.jpg", "3.jpg", "4.jpg", "", "", "", "", "9.jpg"};
  for (int i = 0; i < 10; ++i) {
    const Answer& a = answers[2 + i];
    SCOPED_TRACE(i);
    if (*expected_pictures[i] == 0) {
      ASSERT_FALSE(a.ok);
      EXPECT_EQ(a.text, "no thumbnail");
      continue;
    }
    ASSERT_TRUE(a.ok) << a.text;
    fs::path picture = a.value.get<std::string>();
    EXPECT_EQ(picture.filename(), expected_pictures[i]);
    // The folder's full name isn't known beforehand, so it is taken from an answer and then used
    // to build the expected arguments.
    folder = picture.parent_path().string();
  }
  const std::string prefix = (tmp_ / "t" / "stillreel-").string();
  EXPECT_EQ(folder.rfind(prefix, 0), 0u) << folder;
  EXPECT_EQ(folder.substr(folder.size() - 7), "-thumbs");
  // Closing removed the folder with everything in it.
  EXPECT_FALSE(fs::exists(folder));

  const std::string local = "[-protocol_whitelist] [file] [-format_whitelist] ";
  // The list comes from the program itself, so this checks that the right kind is passed for clips
  // and sounds, not what the list contains. The picture formats below are written out and checked
  // word for word.
  const std::string clips = local + "[" + media_demuxers(MediaKind::Clip) + "] ";
  const std::string sounds = local + "[" + media_demuxers(MediaKind::Sound) + "] ";
  const std::string pictures = local + "[image2,png_pipe,apng,jpeg_pipe,tiff_pipe] ";
  const std::string t = "[-hide_banner] [-loglevel] [error] [-y] ";
  // The height is 96 and -2 lets the encoder choose an even width that keeps the proportions.
  const std::string vf = " [-frames:v] [1] [-vf] [scale=-2:96:flags=lanczos] [" + folder + "/";
  // The seek times fit three tenths of the duration, at most 5 seconds: 100 gives 5.00, 2 gives
  // 0.60, 10 gives 3.00 and 0 gives 0.00. Videos and slideshows take the first of `files` and
  // ignore `firstFrame`, while a sequence does the opposite.
  const std::vector<std::string> want = {
      "[-hide_banner] " + clips + "[-i] [" + clip() + "]",
      "[-hide_banner] " + sounds + "[-i] [" + m + "/song.wav]",
      t + clips + "[-ss] [5.00] [-i] [" + clip() + "]" + vf + "0.jpg]",
      t + clips + "[-ss] [0.60] [-i] [" + clip() + "]" + vf + "1.jpg]",
      t + clips + "[-ss] [0.00] [-i] [" + clip() + "]" + vf + "2.jpg]",
      t + pictures + "[-f] [image2] [-pattern_type] [none] [-i] [" + m + "/a.png]" + vf + "3.jpg]",
      t + pictures + "[-f] [image2] [-pattern_type] [none] [-i] [" + m + "/f_0001.png]" + vf + "4.jpg]",
      t + clips + "[-ss] [3.00] [-i] []" + vf + "5.jpg]",
      t + pictures + "[-f] [image2] [-pattern_type] [none] [-i] [" + m + "/nofile]" + vf + "6.jpg]",
      t + pictures + "[-f] [image2] [-pattern_type] [none] [-i] [" + m + "/fail]" + vf + "7.jpg]",
      t + pictures + "[-f] [image2] [-pattern_type] [none] [-i] []" + vf + "8.jpg]",
      t + pictures + "[-f] [image2] [-pattern_type] [none] [-i] [" + m + "/f_0001.png]" + vf + "9.jpg]",
  };
  // Comparing the whole list also proves that no run was repeated and that the request after the
  // close never reached the encoder.
  EXPECT_EQ(logged_runs(), want);
}

TEST_F(AppFolder, OddReports) {
  fake_encoder();
  struct Case {
    const char* what;
    std::string report;
    bool crash;
    std::string scan;   // "" when a shot is made
    std::string audio;  // "" when a duration is read
  };
  const std::string unreadable = std::string("clip.mp4: ") + kUnreadable;
  const std::string no_audio =
      "That file doesn't contain any audio I can use. Try a WAV, MP3, M4A/AAC, AIFF, FLAC or OGG file.";
  // The report counts even when the encoder crashes after it. Sound without a length is told apart
  // from no sound at all. The 300000 bytes of chatter are more than a pipe normally holds, so the
  // harness must keep reading while the encoder runs or both would wait on each other.
  const Case cases[] = {
      {"the usual report, then a crash", kReport, true, "", ""},
      {"nothing at all", "", false, unreadable, no_audio},
      {"sound without a length",
       "Input #0, mp3, from '@INPUT@':\n  Duration: N/A, bitrate: N/A\n  Stream #0:0: Audio: mp3, 44100 Hz\n",
       false, unreadable, "Couldn't work out how long that audio is."},
      {"bytes that are not UTF-8 around the report", "\xff\xfe\x80junk\n" + kReport + "\xc3\n", false, "",
       ""},
      {"a long chatter before the report", std::string(300000, 'x') + "\n" + kReport, false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    report(c.report);
    // Set only for this pass: the variable is restored when `crash` goes out of scope, so the next
    // report is not followed by a crash.
    std::optional<ScopedEnv> crash;
    if (c.crash) crash.emplace("SRL_FAKE_CRASH", "1");
    auto answers = run({scan(clip()), probe_audio(clip())});
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].ok, c.scan.empty()) << answers[0].text;
    if (!c.scan.empty()) {
      EXPECT_EQ(answers[0].text, c.scan);
    }
    EXPECT_EQ(answers[1].ok, c.audio.empty()) << answers[1].text;
    if (!c.audio.empty()) {
      EXPECT_EQ(answers[1].text, c.audio);
    }
  }
}

// No encoder and no thumbnails folder exist here, so the close has nothing to remove. The request
// after it gets no answer, not even an error.
TEST_F(AppFolder, ClosingWithNothingToCleanExitsWithZero) {
  int exit_code = -1;
  auto answers = run({"close", probe_audio(clip())}, &exit_code);
  EXPECT_EQ(exit_code, 0);
  EXPECT_TRUE(answers.empty());
}

}  // namespace
}  // namespace srl
