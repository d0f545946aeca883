// Renders end to end through the headless shell: the real encoder, and a scripted "ffmpeg" beside a copy
// of the shell for outcomes a real encoder won't give on demand.
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "render_run_support.hpp"
#include "shots_fixtures.hpp"

namespace srl {
namespace {

using test::HarnessSession;
using test::opts_json;
using test::start_line;
using test::TempDir;

// The shell copied into a folder of its own, with a scripted "ffmpeg" beside it that logs every call.
// Picture runs write nothing (their picture would go to standard output); the final run does what
// `final_body` says ($last is the partial path, $d the folder).
struct FakeEncoder {
  TempDir dir;
  fs::path bin = dir / "bin";
  fs::path temp = dir / "tmp";
  fs::path harness = bin / "stillreel-harness";

  explicit FakeEncoder(const std::string& final_body) {
    fs::create_directories(bin);
    fs::create_directories(temp);
    fs::copy_file(test::kHarness, harness);
    test::write_bytes(bin / "ffmpeg",
                      "#!/bin/sh\n"
                      "d=$(dirname \"$0\")\n"
                      "echo $$ >> \"$d/pids\"\n"
                      "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo ----; } >> \"$d/calls\"\n"
                      "for last; do :; done\n"
                      "case \" $* \" in *\" -progress \"*) ;; *) exit 0;; esac\n" +
                          final_body + "\n");
    fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
  }

  // Every call's arguments.
  std::vector<std::vector<std::string>> calls() {
    std::vector<std::vector<std::string>> out(1);
    std::ifstream f(bin / "calls");
    std::string line;
    while (std::getline(f, line)) {
      if (line == "----") {
        out.emplace_back();
      } else {
        out.back().push_back(line);
      }
    }
    out.pop_back();
    return out;
  }

  std::vector<pid_t> pids() {
    std::vector<pid_t> out;
    std::ifstream f(bin / "pids");
    pid_t p;
    while (f >> p) out.push_back(p);
    return out;
  }
};

struct Outcome {
  std::vector<Json> events;  // every event line, in order
  Json last;                 // the final event line
};

// Starts a render and reads events up to its final one; then checks what every outcome leaves behind
// while the shell still runs: no render folder, no partial file, every encoder process reaped.
Outcome render(HarnessSession& session, const std::string& opts, const fs::path& temp,
               const fs::path& output) {
  Outcome o;
  session.send(start_line(opts));
  // The render thread starts before the answer is written, so events (even the final one) may come
  // before it: read until both have been seen.
  Json answer;
  bool final_seen = false;
  session.until([&](const Json& l) {
    if (l.contains("id")) answer = l;
    if (l.contains("event")) o.events.push_back(l);
    if (test::is_final_line(l)) {
      o.last = l;
      final_seen = true;
    }
    return final_seen && !answer.is_null();
  });
  EXPECT_EQ(answer.dump(), "{\"id\":1,\"ok\":null}");
  EXPECT_FALSE(fs::exists(temp / ("stillreel-" + std::to_string(session.pid()) + "-render")));
  EXPECT_FALSE(fs::exists(output.string() + ".partial"));
  return o;
}

std::vector<std::uint64_t> frames_of(const Outcome& o, std::uint64_t total) {
  std::vector<std::uint64_t> out;
  for (const auto& e : o.events) {
    if (e["event"] != "render-progress") continue;
    EXPECT_EQ(e["payload"]["total"], total);
    out.push_back(e["payload"]["frame"].get<std::uint64_t>());
  }
  return out;
}

TEST(HarnessRender, PictureRunsGetTheirExactArgumentsAndTheFinalRunItsGraph) {
  for (bool spherical : {false, true}) {
    SCOPED_TRACE(spherical ? "360°" : "ordinary");
    FakeEncoder fake("printf 'frame=1\\nframe=24\\n'; printf video > \"$last\"");
    const fs::path a = fake.dir / "a.png", b = fake.dir / "b.jpg", output = fake.dir / "film.mp4";
    test::write_bytes(a, test::png_bytes(64, 48));
    test::write_bytes(b, test::jpeg_bytes(64, 48));
    HarnessSession session(fake.harness, fake.temp);
    const fs::path folder = fake.temp / ("stillreel-" + std::to_string(session.pid()) + "-render");
    Outcome o = render(session, opts_json({test::slideshow_cell({a, b}, 0.5)}, output, 63, 35, spherical),
                       fake.temp, output);
    if (spherical) {
      // The script's "video" is no MP4: the tagging refuses it, and neither partial nor output is left.
      EXPECT_EQ(o.last["event"], "render-error");
      EXPECT_EQ(o.last["payload"], "The video has no index (moov), so it can't be tagged as 360°.");
      EXPECT_FALSE(fs::exists(output));
    } else {
      EXPECT_EQ(o.last.dump(),
                "{\"event\":\"render-done\",\"payload\":" + Json(output.string()).dump() + "}");
      EXPECT_EQ(test::read_bytes(output), "video");
    }
    EXPECT_EQ(frames_of(o, 24), (std::vector<std::uint64_t>{1, 24}));
    ASSERT_EQ(o.events.size(), 6u);
    EXPECT_EQ(o.events[0]["payload"], "Preparing picture 1 of 2…");
    EXPECT_EQ(o.events[1]["payload"], "Preparing picture 2 of 2…");
    EXPECT_EQ(o.events[2]["payload"], "Making the video…");

    const std::string graph =
        std::string("[0:v]scale=64:36") + (spherical ? "" : ":force_original_aspect_ratio=decrease") +
        ":flags=lanczos+accurate_rnd+full_chroma_int,format=rgba[s];color=c=black:s=64x36,format=rgba[bg];"
        "[bg][s]overlay=(main_w-overlay_w)/2:(main_h-overlay_h)/2:shortest=1:format=auto,format=rgb24[v]";
    auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 3u);
    for (int k = 0; k < 2; ++k) {
      const fs::path picture = k == 0 ? a : b;
      std::vector<std::string> want = {"-hide_banner",
                                       "-loglevel",
                                       "level+verbose",
                                       "-y",
                                       "-protocol_whitelist",
                                       "file",
                                       "-format_whitelist",
                                       "image2,png_pipe,apng,jpeg_pipe,tiff_pipe",
                                       "-f",
                                       "image2",
                                       "-pattern_type",
                                       "none",
                                       "-c:v",
                                       k == 0 ? "png" : "mjpeg",
                                       "-i",
                                       picture.string()};
      // The prepared picture comes back on standard output and is written by the render itself.
      want.insert(want.end(), {"-filter_complex", graph, "-map", "[v]", "-frames:v", "1", "-c:v", "png", "-f",
                               "image2pipe", "pipe:1"});
      EXPECT_EQ(calls[k], want);
    }
    const auto& final_args = calls[2];
    // The partial file goes to the encoder as the render's own open descriptor.
    EXPECT_EQ(final_args.back().rfind("/proc/self/fd/", 0), 0u) << final_args.back();
    auto graph_arg = std::find(final_args.begin(), final_args.end(), (folder / "graph.txt").string());
    EXPECT_NE(graph_arg, final_args.end());
    for (pid_t p : fake.pids()) EXPECT_TRUE(test::process_gone(p)) << p;
  }
}

TEST(HarnessRender, OutcomesOnlyAScriptedEncoderGives) {
  struct Case {
    const char* name;
    std::string final_body;
    std::vector<std::uint64_t> frames;
    const char* event;
    std::string payload_holds;  // "" means the payload must be the empty text
  };
  const Case cases[] = {
      {"progress that is not UTF-8 ends the reading, not the render",
       "printf 'frame=3\\n\\377\\377\\nframe=2\\n'; printf v > \"$last\"",
       {3},
       "render-done",
       "film.mp4"},
      {"a silent crash", "printf 'frame=1\\n'; printf v > \"$last\"; kill -SEGV $$", {1}, "render-error", ""},
      {"a full disk",
       "printf 'frame=1\\n'; printf half > \"$last\"; echo 'Error writing trailer: No space left on device' "
       ">&2; "
       "exit 1",
       {1},
       "render-error",
       "No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEncoder fake(c.final_body);
    const fs::path output = fake.dir / "film.mp4";
    ASSERT_TRUE(test::make_frames(fake.dir / "seq", "f", "jpg", 3));
    HarnessSession session(fake.harness, fake.temp);
    Outcome o = render(session, opts_json({test::sequence_cell(fake.dir / "seq", "f", "jpg", 1, 3)}, output),
                       fake.temp, output);
    EXPECT_EQ(o.last["event"], c.event);
    std::string payload = o.last["payload"].get<std::string>();
    if (std::string(c.payload_holds).empty()) {
      EXPECT_EQ(payload, "");
    } else {
      EXPECT_NE(payload.find(c.payload_holds), std::string::npos) << payload;
    }
    EXPECT_EQ(frames_of(o, 3), c.frames);
    EXPECT_EQ(fs::exists(output), std::string(c.event) == "render-done");
    for (pid_t p : fake.pids()) EXPECT_TRUE(test::process_gone(p)) << p;
    EXPECT_EQ(session.finish(), 0);
  }
}

// The state letter of /proc/PID/stat: 'Z' once the process has exited and waits to be reaped.
char process_state(pid_t pid) {
  std::string stat = test::read_bytes("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

TEST(HarnessRender, AnEncoderThatExitedWithSuccessLosesToAPendingCancellation) {
  // The encoder exits 0 at once, but a child of it holds the progress pipe open until the test says go.
  FakeEncoder fake(
      "printf 'frame=1\\n'; printf v > \"$last\"; "
      "(while [ ! -f \"$d/go\" ]; do sleep 0.02; done) & exit 0");
  const fs::path output = fake.dir / "film.mp4";
  ASSERT_TRUE(test::make_frames(fake.dir / "seq", "f", "jpg", 3));
  HarnessSession session(fake.harness, fake.temp);
  session.send(start_line(opts_json({test::sequence_cell(fake.dir / "seq", "f", "jpg", 1, 3)}, output)));
  Json progress = session.until([](const Json& l) { return l.value("event", "") == "render-progress"; });
  ASSERT_FALSE(progress.is_null());
  auto pids = fake.pids();
  ASSERT_FALSE(pids.empty());
  while (process_state(pids.back()) != 'Z') std::this_thread::sleep_for(std::chrono::milliseconds(10));
  session.send("{\"id\":2,\"cmd\":\"cancel_render\",\"args\":{}}");
  EXPECT_EQ(session.until([](const Json& l) { return l.contains("id"); }).dump(), "{\"id\":2,\"ok\":null}");
  test::write_bytes(fake.bin / "go", "");
  Json last = session.until(test::is_final_line);
  EXPECT_EQ(last.dump(), "{\"event\":\"render-cancelled\",\"payload\":null}");
  EXPECT_FALSE(fs::exists(output));
  EXPECT_FALSE(fs::exists(output.string() + ".partial"));
  EXPECT_TRUE(test::process_gone(pids.back()));
}

TEST(HarnessRender, RealRenderAndRealCancellationThroughTheShell) {
  TempDir dir;
  const fs::path temp = dir / "tmp", output = dir / "film.mp4";
  fs::create_directories(temp);
  ASSERT_TRUE(test::make_frames(dir / "seq", "shot_", "png", 4));
  fs::remove(dir / "seq" / "shot_0002.png");
  ASSERT_TRUE(test::make_tone(dir / "tone.wav", 1.0));
  ASSERT_TRUE(test::ffmpeg("-f lavfi -i color=c=white:s=30x40 -frames:v 1 " +
                           test::shell_quote((dir / "p.png").string())));
  HarnessSession session(test::kHarness, temp);

  // A done render: sequence with a gap, one picture, and a soundtrack.
  Outcome done = render(session,
                        opts_json({test::sequence_cell(dir / "seq", "shot_", "png", 1, 4, 1),
                                   test::slideshow_cell({dir / "p.png"}, 0.5)},
                                  output, 64, 36, false, (dir / "tone.wav").string()),
                        temp, output);
  EXPECT_EQ(done.last["event"], "render-done");
  auto probed = test::probe_file(output);
  EXPECT_EQ(probed.video_codec, "h264");
  EXPECT_EQ(probed.frames, 4 + 12);
  EXPECT_TRUE(probed.has_audio);

  // A cancelled one: the clip input blocks the encoder until the cancellation kills it.
  const fs::path fifo = dir / "wait.mp4";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  SequenceInfo clip = test::clip_cell(dir / "clip.mp4", 24, 0.5, false);
  clip.files = {fifo.string()};
  const fs::path second = dir / "second.mp4";
  session.send("{\"id\":3,\"cmd\":\"start_render\",\"args\":{\"opts\":" + opts_json({clip}, second) + "}}");
  session.until([](const Json& l) { return l.value("event", "") == "render-stage"; });
  session.send("{\"id\":4,\"cmd\":\"cancel_render\",\"args\":{}}");
  Json last = session.until(test::is_final_line);
  EXPECT_EQ(last.dump(), "{\"event\":\"render-cancelled\",\"payload\":null}");
  EXPECT_FALSE(fs::exists(second));
  EXPECT_FALSE(fs::exists(second.string() + ".partial"));
  EXPECT_FALSE(fs::exists(temp / ("stillreel-" + std::to_string(session.pid()) + "-render")));
  EXPECT_EQ(session.finish(), 0);
}

#ifdef __SANITIZE_ADDRESS__
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// A figure in kB from /proc/PID/status ("VmRSS", "VmHWM"); -1 when it can't be read.
long status_kb(pid_t pid, const std::string& key) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

// However the program is told to end (the window's close, or a signal as a logout, `kill` or a terminal
// sends one), it takes the same path: within seconds no encoder runs and nothing of the render is left.
// Killed outright, it can't clean up, but its encoder still goes with it.
TEST(HarnessRender, EndingTheProgramDuringARenderLeavesNoEncoderNoPartialFileAndNoRenderFolder) {
  const struct {
    const char* what;
    int signal;        // 0: the close command
    bool to_encoders;  // as a terminal signals its whole job, or a session's end every process of it
  } cases[] = {{"the window's close", 0, false},
               {"SIGTERM", SIGTERM, false},
               {"SIGTERM to the program and its encoder", SIGTERM, true},
               {"SIGINT to the program and its encoder", SIGINT, true},
               {"SIGHUP", SIGHUP, false},
               {"SIGHUP to the program and its encoder", SIGHUP, true},
               {"SIGKILL", SIGKILL, false}};
  TempDir dir;
  // A minute of video at 720p: far longer than the test waits.
  const SequenceInfo clip = test::clip_cell(dir / "clip.mp4", 24, 60.0, false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path temp = dir / "tmp", output = dir / "film.mp4";
    fs::create_directories(temp);
    HarnessSession session(test::kHarness, temp);
    const fs::path folder = temp / ("stillreel-" + std::to_string(session.pid()) + "-render");
    session.send(start_line(opts_json({clip}, output, 1280, 720)));
    Json progress = session.until_within(std::chrono::seconds(60), [](const Json& l) {
      return l.value("event", "") == "render-progress" && l["payload"]["frame"].get<std::uint64_t>() > 0;
    });
    ASSERT_FALSE(progress.is_null()) << "no progress from the encoder within 60 s";
    ASSERT_TRUE(fs::exists(output.string() + ".partial"));
    ASSERT_TRUE(fs::exists(folder));
    const std::vector<pid_t> encoders = test::children_of(session.pid());
    ASSERT_FALSE(encoders.empty());

    if (c.signal == 0) {
      session.send("{\"cmd\":\"close\"}");
    } else {
      ASSERT_EQ(::kill(session.pid(), c.signal), 0);
      if (c.to_encoders) {
        for (pid_t p : encoders) ::kill(p, c.signal);
      }
    }
    const std::optional<int> status = session.end_within(std::chrono::seconds(5));
    ASSERT_TRUE(status.has_value()) << "still running 5 s later";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (pid_t p : encoders) {
      while (!test::process_gone(p) && process_state(p) != 'Z' &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      EXPECT_TRUE(test::process_gone(p) || process_state(p) == 'Z') << "encoder " << p << " still runs";
      if (!test::process_gone(p)) ::kill(p, SIGKILL);
    }
    EXPECT_FALSE(fs::exists(output));
    if (c.signal == SIGKILL) {
      EXPECT_TRUE(WIFSIGNALED(*status));
      fs::remove_all(temp);
      fs::remove(output.string() + ".partial");
      continue;
    }
    ASSERT_TRUE(WIFEXITED(*status)) << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_FALSE(fs::exists(output.string() + ".partial"));
    EXPECT_FALSE(fs::exists(folder));
  }
}

// Two frames numbered 1 and 99999999: the plan holds the first for almost the whole range.
TEST(HarnessRender, ASparseSequenceKeepsMemoryFlatAndCancelIsAnswered) {
  const struct {
    const char* what;
    bool listable;  // else the frames are looked up one number at a time, which takes many minutes
  } cases[] = {
      {"frames found from the folder's listing: the encoder runs", true},
      {"a folder that can't be listed: cancelled while the render is prepared", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path temp = dir / "tmp", seq = dir / "seq", out = dir / "out", output = out / "film.mp4";
    for (const auto& d : {temp, seq, out}) fs::create_directories(d);
    for (const char* name : {"f_00000001.png", "f_99999999.png"}) {
      ASSERT_TRUE(test::ffmpeg("-f lavfi -i testsrc2=s=64x36 -frames:v 1 " +
                               test::shell_quote((seq / name).string())));
    }
    SequenceInfo cell = test::sequence_cell(seq, "f_", "png", 1, 99999999, 99999997);
    cell.pad = 8;
    std::vector<std::string> launcher;
    // Run from a copy with the encoder beside it: the unprivileged user may not reach the build folder.
    const fs::path harness = test::copy_harness_for_others(dir / "bin");
    if (!c.listable) {
      // Entered but not listed; root lists anything, so the shell then runs as an unprivileged user.
      fs::permissions(temp, fs::perms::all | fs::perms::sticky_bit);
      fs::permissions(out, fs::perms::all);
      fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
      fs::permissions(seq, fs::perms::owner_write | fs::perms::owner_exec | fs::perms::group_exec |
                               fs::perms::others_exec);
      if (::geteuid() == 0)
        launcher = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    HarnessSession session(harness, temp, launcher);
    // Once a command is answered the shell itself runs and its memory is what it needs at rest.
    session.send("{\"id\":0,\"cmd\":\"suggest_output\",\"args\":{\"dir\":\"/\",\"base\":\"x\"}}");
    ASSERT_FALSE(session.until([](const Json& l) { return l.contains("id"); }).is_null());
    const long at_rest = status_kb(session.pid(), "VmRSS");

    session.send(start_line(opts_json({cell}, output)));
    bool answered = false, progressed = false, encoding = false;
    Json early;  // a final event before the cancellation: the render ended by itself
    session.until(
        [&](const Json& l) {
          answered = answered || l.contains("id");
          encoding = encoding || l.value("payload", Json()) == "Making the video…";
          progressed = progressed || l.value("event", "") == "render-progress";
          if (test::is_final_line(l)) early = l;
          return !early.is_null() || (answered && (!c.listable || progressed));
        },
        c.listable ? "the answer and the first progress" : "the answer");
    ASSERT_TRUE(early.is_null()) << "the render ended before it was cancelled: " << early.dump();
    long most = 0;
    for (int i = 0; i < 40; ++i) {
      most = std::max(most, status_kb(session.pid(), "VmRSS"));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const long peak = status_kb(session.pid(), "VmHWM");
    const auto asked = std::chrono::steady_clock::now();
    session.send("{\"id\":2,\"cmd\":\"cancel_render\",\"args\":{}}");
    Json last = session.until(test::is_final_line, "the final event after the cancellation");
    const auto waited = std::chrono::steady_clock::now() - asked;
    EXPECT_EQ(last.value("event", ""), "render-cancelled") << last.dump();
    EXPECT_LT(waited, std::chrono::seconds(10));
    EXPECT_EQ(session.finish(), 0);
    long finals = 0;
    for (const auto& line : session.lines()) {
      Json l = Json::parse(line);
      finals += test::is_final_line(l) ? 1 : 0;
      encoding = encoding || l.value("payload", Json()) == "Making the video…";
    }
    EXPECT_EQ(finals, 1);
    EXPECT_EQ(encoding, c.listable);
    // Flat: a few MB above what the shell needs at rest, however large the numbering range. Not under
    // AddressSanitizer, which keeps freed memory aside in quarantine.
    EXPECT_GT(at_rest, 0);
    if (!kAddressSanitizer) {
      EXPECT_LT(most - at_rest, 8 * 1024) << at_rest << " kB at rest, " << most << " kB while rendering";
      EXPECT_LT(peak - at_rest, 8 * 1024) << at_rest << " kB at rest, peak " << peak << " kB";
    }
    std::cout << c.what << ": " << at_rest << " kB at rest, " << most << " kB while rendering, peak " << peak
              << " kB\n";
    EXPECT_FALSE(fs::exists(temp / ("stillreel-" + std::to_string(session.pid()) + "-render")));
    EXPECT_FALSE(fs::exists(output.string() + ".partial"));
  }
}

// Waiting on the harness never hangs a test: a line that never comes, or a harness that never ends,
// fails within the given limit and says what was awaited and what came last.
TEST(HarnessRender, AWaitThatIsNeverAnsweredFailsInTimeAndSaysWhatItWaitedFor) {
  TempDir dir;
  const std::string said = "echo '{\"event\":\"render-done\",\"payload\":\"/x.mp4\"}'; ";
  const struct {
    const char* what;
    std::string script;  // stands in for the harness
    bool finish;         // wait for the end instead of a line
    std::string failure;
  } cases[] = {
      {"the line never comes", said + "exec sleep 60", false,
       "no such line within 2 s while waiting for the answer to start_render; its last lines:\n"
       "{\"event\":\"render-done\",\"payload\":\"/x.mp4\"}"},
      {"the output ends first", said + "exit 0", false,
       "the harness's output ended while waiting for the answer to start_render"},
      {"the harness never ends", said + "exec sleep 60", true,
       "the harness didn't end within 2 s of its input closing; its last lines:\n"
       "{\"event\":\"render-done\",\"payload\":\"/x.mp4\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HarnessSession session(test::kHarness, dir.path(), {"/bin/sh", "-c", c.script, "sh"});
    const pid_t pid = session.pid();
    ::testing::TestPartResultArray failures;
    const auto start = std::chrono::steady_clock::now();
    {
      ::testing::ScopedFakeTestPartResultReporter reporter(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
      if (c.finish) {
        session.finish(std::chrono::seconds(2));
      } else {
        EXPECT_TRUE(session
                        .until([](const Json& l) { return l.contains("id"); }, "the answer to start_render",
                               std::chrono::seconds(2))
                        .is_null());
      }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ASSERT_EQ(failures.size(), 1);
    EXPECT_THAT(failures.GetTestPartResult(0).message(), ::testing::HasSubstr(c.failure));
    if (c.finish) {
      EXPECT_TRUE(test::process_gone(pid)) << "the harness was left running";
    } else {
      // The stand-in still runs (or waits to be reaped): end it so that the session closes at once.
      ::kill(pid, SIGKILL);
    }
  }
}

}  // namespace
}  // namespace srl
