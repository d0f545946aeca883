// The final encoder run driven directly with script encoders: progress lines, outcomes, the one final
// event and the files left behind.
#include <gtest/gtest.h>

#include <optional>

#include "render.hpp"
#include "render_run.hpp"
#include "render_run_support.hpp"

namespace srl {
namespace {

using test::RecordingApp;
using test::TempDir;

TEST(TailChars, CountsScalarValuesAndTrimsUnicodeWhiteSpace) {
  struct Case {
    std::string text;
    std::size_t n;
    std::string want;
  };
  const Case cases[] = {
      {"abcdef", 3, "def"},
      {"abc", 10, "abc"},
      {"", 5, ""},
      {"x\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAC", 3, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAC"},  // é € 🎬
      {"error: bad  \n\t", 700, "error: bad"},
      {"word   ", 3, ""},
      {"\xE3\x80\x80"
       "a b\xC2\xA0",
       10, "a b"},  // ideographic space, no-break space
      {"\xE2\x80\x83"
       "x\xE2\x80\xA8",
       3, "x"},  // em space, line separator
      {"\xE2\x80\x8B"
       "x",
       5,
       "\xE2\x80\x8B"
       "x"},  // zero-width space is not white space
      {"line one\nline two", 8, "line two"},
  };
  for (const auto& c : cases) EXPECT_EQ(tail_chars(c.text, c.n), c.want) << c.text;
}

TEST(ProgressFrame, ReadsOnlyPlainUnsignedNumbers) {
  struct Case {
    const char* line;
    std::optional<std::uint64_t> want;
  };
  const Case cases[] = {
      {"frame=42", 42},
      {"frame=  42 \t", 42},
      {"frame=+42", 42},
      {"frame=42\r", 42},
      {"frame=0", 0},
      {"frame=18446744073709551615", 18446744073709551615ull},
      {"frame=18446744073709551616", std::nullopt},
      {"frame=", std::nullopt},
      {"frame=  ", std::nullopt},
      {"frame=-1", std::nullopt},
      {"frame=4a2", std::nullopt},
      {"frame=+", std::nullopt},
      {"frame=++1", std::nullopt},
      {"frame=1 2", std::nullopt},
      {"Frame=3", std::nullopt},
      {" frame=3", std::nullopt},
      {"fps=25.0", std::nullopt},
      {"progress=end", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(progress_frame(c.line), c.want) << c.line;
}

TEST(ErrorTail, StreamedPiecesGiveTheTailOfTheWhole) {
  // A long, multi-byte text fed in pieces that split characters gives what tail_chars gives on the whole.
  std::string whole;
  for (int i = 0; i < 5000; ++i) whole += "Z\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAC " + std::to_string(i) + "\n";
  for (std::size_t piece : {1u, 3u, 7u, 4096u}) {
    ErrorTail tail(700);
    std::size_t most = 0;
    for (std::size_t i = 0; i < whole.size(); i += piece) {
      tail.append(std::string_view(whole).substr(i, piece));
      most = std::max(most, tail.held_bytes());
    }
    EXPECT_EQ(tail.text(), tail_chars(whole, 700)) << piece;
    EXPECT_LT(most, 8000u) << "the tail keeps only what it needs";
  }
}

TEST(ErrorTail, OutputThatIsNotValidUtf8AsAWholeGivesNothing) {
  const std::vector<std::string> bad = {"ok \xFF then more", "truncated \xE2\x82", "\xC0\xAF",
                                        "\xED\xA0\x80"};
  for (const auto& b : bad) {
    ErrorTail tail(700);
    tail.append(b);
    tail.append(" and a valid end");
    EXPECT_EQ(tail.text(), "") << b;
  }
  // An invalid byte long before the kept tail still spoils the whole.
  ErrorTail tail(10);
  tail.append("\xFF");
  tail.append(std::string(100000, 'a'));
  EXPECT_EQ(tail.text(), "");
}

// One run of run_encoder with a script encoder, inside a fresh folder.
struct EncoderRun {
  TempDir dir;
  RecordingApp app;
  fs::path partial = dir / "out.mp4.partial";
  fs::path output = dir / "out.mp4";
  fs::path folder = dir / "render";
  pid_t pid = -1;

  EncoderRun() { fs::create_directories(folder / "s0"); }

  // The partial file as the render job makes it before starting the encoder; none when it can't be made.
  PartialFile make_partial() {
    auto made = create_partial_file(partial);
    if (!made) return PartialFile{partial, UniqueFd(), partial.filename().string(), UniqueFd(), 0644};
    return std::move(*made);
  }

  void go(const std::string& script, std::uint64_t total = 10, bool spherical = false) {
    test::admit(app.state());
    PartialFile made = make_partial();
    Child child = test::start_script(script, partial.string());
    pid = child.pid;
    run_encoder(app, std::move(child), total, std::move(made), output, folder, spherical);
  }

  // The invariants of every outcome: one final event, last, sent with `running` already false; the render
  // folder gone; the encoder reaped; no record left.
  test::RecordedEvent final_event() {
    auto events = app.events();
    EXPECT_FALSE(events.empty());
    EXPECT_EQ(app.final_events().size(), 1u);
    EXPECT_FALSE(events.back().running);
    EXPECT_FALSE(app.state().running.load());
    EXPECT_FALSE(app.state().cancel_requested.load());
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(app.state().child.has_value());
    EXPECT_TRUE(test::reaped(pid));
    return events.back();
  }

  std::vector<std::uint64_t> frames() {
    std::vector<std::uint64_t> out;
    for (const auto& e : app.events()) {
      if (e.name != "render-progress") continue;
      EXPECT_EQ(e.payload.dump(), "{\"frame\":" + e.payload["frame"].dump() + ",\"total\":10}");
      out.push_back(e.payload["frame"].get<std::uint64_t>());
    }
    return out;
  }
};

TEST(FinalRun, ProgressLinesBecomeEventsAndTheFileTakesItsName) {
  EncoderRun run;
  run.go(R"(printf 'frame=1\nfps=0.0\nframe=2\r\nframe=2\nframe= 3 \nframe=-4\nframe=\nframe=x5\n' ;
            printf 'frame=18446744073709551616\nprogress=continue\nframe=+6\n' ;
            printf 'video' > "$1" ; printf 'frame=10')");
  EXPECT_EQ(run.frames(), (std::vector<std::uint64_t>{1, 2, 2, 3, 6, 10}));
  auto last = run.final_event();
  EXPECT_EQ(last.name, "render-done");
  EXPECT_EQ(last.payload, run.output.string());
  EXPECT_EQ(test::read_bytes(run.output), "video");
  EXPECT_FALSE(fs::exists(run.partial));
}

TEST(FinalRun, AnExistingOutputFileIsReplaced) {
  EncoderRun run;
  test::write_bytes(run.output, "old");
  run.go(R"(printf 'new' > "$1"; printf 'frame=10\n')");
  EXPECT_EQ(run.final_event().name, "render-done");
  EXPECT_EQ(test::read_bytes(run.output), "new");
}

// The encoder's numbered-file reader stops at the first frame that has gone and still exits with success; a
// graph rebuilt halfway can make more frames than planned. Either way the video is not the planned one.
TEST(FinalRun, AVideoWithOtherThanItsPlannedFramesIsAnErrorAndIsNotKept) {
  // Nothing tells why: no cause is guessed at.
  const std::string short_text = " of its 10 frames were made, so it wasn't saved.";
  const std::string long_text =
      " frames were made instead of the planned 10, so it wasn't saved. This is a fault in the program, not in "
      "your files; please report this problem.";
  const struct {
    const char* what;
    const char* script;
    std::string want;
  } cases[] = {
      {"progress short of the total", R"(printf 'frame=4\nframe=9\n'; printf 'video' > "$1")",
       "The video came out short: only 9" + short_text},
      {"no progress at all", R"(printf 'video' > "$1")", "The video came out short: only 0" + short_text},
      {"one frame too many", R"(printf 'frame=4\nframe=11\n'; printf 'video' > "$1")",
       "The video came out too long: 11" + long_text},
      {"passing the total on the way", R"(printf 'frame=12\nframe=10\n'; printf 'video' > "$1")",
       "The video came out too long: 12" + long_text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EncoderRun run;
    run.go(c.script);
    auto last = run.final_event();
    EXPECT_EQ(last.name, "render-error");
    EXPECT_EQ(last.payload, c.want);
    EXPECT_FALSE(fs::exists(run.partial));
    EXPECT_FALSE(fs::exists(run.output));
  }
}

TEST(FinalRun, FailuresReportTheTailOfTheErrorOutput) {
  std::string long_text;
  for (int i = 0; i < 1000; ++i) long_text += "err" + std::to_string(i) + " ";
  struct Case {
    const char* name;
    std::string script;
    std::string want;
  };
  const Case cases[] = {
      {"exit code with long output", "printf 'x' > \"$1\"; printf '%s\\n\\n' '" + long_text + "' >&2; exit 1",
       tail_chars(long_text + "\n\n", 700)},
      {"silent exit code", "printf 'x' > \"$1\"; exit 3", ""},
      {"silent crash", "printf 'x' > \"$1\"; kill -SEGV $$", ""},
      {"blank output", "printf '  \\n\\t\\n' >&2; exit 1", ""},
      {"error output not UTF-8", "printf 'bad \\377 byte' >&2; exit 1", ""},
      {"killed after its messages", "echo 'Conversion failed!' >&2; kill -KILL $$", "Conversion failed!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EncoderRun run;
    run.go(c.script);
    auto last = run.final_event();
    EXPECT_EQ(last.name, "render-error");
    EXPECT_EQ(last.payload, c.want);
    EXPECT_LE(last.payload.get<std::string>().size(), 700u * 4);
    EXPECT_FALSE(fs::exists(run.partial));
    EXPECT_FALSE(fs::exists(run.output));
  }
}

TEST(FinalRun, ReadingStopsAtALineThatIsNotUtf8) {
  EncoderRun run;
  // The encoder goes on talking after the bad line; it must not be left blocked on a full pipe.
  run.go(R"(printf 'frame=1\nbad \377\nframe=2\n'; i=0; while [ $i -lt 2000 ]; do
              printf 'frame=%s and some padding to fill the pipe quickly\n' $i 2>/dev/null; i=$((i+1)); done;
            printf 'v' > "$1")");
  EXPECT_EQ(run.frames(), std::vector<std::uint64_t>{1});
  auto last = run.final_event();
  // The encoder itself decides whether it survives writing to a closed pipe; either outcome is one event.
  EXPECT_TRUE(last.name == "render-done" || last.name == "render-error") << last.name;
}

TEST(FinalRun, ACancellationBeforeTheOutcomeWinsEvenOverAFinishedVideo) {
  EncoderRun run;
  // The cancellation arrives while the encoder runs, but nothing kills it: it finishes with status 0.
  run.app.on_event = [&](const std::string& name, const Json&) {
    if (name == "render-progress") run.app.state().cancel_requested.store(true);
  };
  run.go(R"(printf 'frame=1\n'; sleep 0.2; printf 'video' > "$1"; exit 0)");
  auto last = run.final_event();
  EXPECT_EQ(last.name, "render-cancelled");
  EXPECT_TRUE(last.payload.is_null());
  EXPECT_FALSE(fs::exists(run.partial));
  EXPECT_FALSE(fs::exists(run.output));
}

TEST(FinalRun, ACancellationPendingWhenTheEncoderIsRecordedKillsItAtOnce) {
  EncoderRun run;
  test::admit(run.app.state());
  run.app.state().cancel_requested.store(true);
  PartialFile made = run.make_partial();
  // Would run for far longer than the test's time limit unless killed.
  Child child = test::start_script(R"(printf 'v' > "$1"; exec sleep 100000)", run.partial.string());
  run.pid = child.pid;
  run_encoder(run.app, std::move(child), 10, std::move(made), run.output, run.folder, false);
  auto last = run.final_event();
  EXPECT_EQ(last.name, "render-cancelled");
  EXPECT_EQ(run.app.names(), std::vector<std::string>{"render-cancelled"});
  EXPECT_FALSE(fs::exists(run.partial));
  EXPECT_FALSE(fs::exists(run.output));
}

TEST(FinalRun, ACancellationDuringTheEncodeKillsTheRecordedEncoder) {
  EncoderRun run;
  // What cancel_render does: the flag, then SIGKILL to the recorded process under the lock.
  run.app.on_event = [&](const std::string& name, const Json&) {
    if (name != "render-progress") return;
    RenderState& state = run.app.state();
    state.cancel_requested.store(true);
    std::lock_guard<std::mutex> lock(state.child_lock);
    ASSERT_TRUE(state.child.has_value());
    (void)kill_child(*state.child);
  };
  run.go(R"(printf 'v' > "$1"; printf 'frame=1\n'; exec sleep 100000)");
  auto last = run.final_event();
  EXPECT_EQ(last.name, "render-cancelled");
  EXPECT_FALSE(fs::exists(run.partial));
}

TEST(FinalRun, ACancellationAfterTheOutcomeChangesNothing) {
  EncoderRun run;
  run.app.on_event = [&](const std::string& name, const Json&) {
    if (name == "render-done") run.app.state().cancel_requested.store(true);
  };
  run.go(R"(printf 'video' > "$1"; printf 'frame=10\n')");
  auto events = run.app.events();
  ASSERT_EQ(run.app.final_events().size(), 1u);
  EXPECT_EQ(events.back().name, "render-done");
  EXPECT_TRUE(fs::exists(run.output));
}

// Someone else gives the partial name to another file while the encoder runs: that file is neither tagged
// nor saved under the output's name, nor removed.
TEST(FinalRun, APartialFileReplacedDuringTheEncodeIsNotSaved) {
  struct Case {
    const char* what;
    const char* swap;  // run after the encoder wrote the video; $2 is someone else's file
  };
  const Case cases[] = {
      {"a link to someone's file", R"(rm "$1"; ln -s "$2" "$1")"},
      {"another file", R"(rm "$1"; printf 'theirs' > "$1")"},
      {"the same file moved away and another put there", R"(mv "$1" "$1.moved"; printf 'theirs' > "$1")"},
  };
  for (bool spherical : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (spherical ? ", 360°" : ""));
      EncoderRun run;
      const fs::path victim = run.dir / "victim.txt";
      test::write_bytes(victim, "kept");
      test::admit(run.app.state());
      PartialFile made = run.make_partial();
      ChildCommand command = child_command(
          "/bin/sh", {"-c", std::string(R"(printf 'video' > "$1"; printf 'frame=10\n'; )") + c.swap, "sh",
                      run.partial.string(), victim.string()});
      command.pipe_stdout = true;
      command.pipe_stderr = true;
      auto child = spawn_child(command);
      ASSERT_TRUE(child.ok());
      run.pid = child->pid;
      run_encoder(run.app, std::move(*child), 10, std::move(made), run.output, run.folder, spherical);
      auto last = run.final_event();
      EXPECT_EQ(last.name, "render-error");
      EXPECT_EQ(last.payload,
                "Couldn't save the file: " + run.partial.string() + " was replaced by another file.");
      EXPECT_FALSE(fs::exists(fs::symlink_status(run.output)));
      EXPECT_EQ(test::read_bytes(victim), "kept");
      EXPECT_TRUE(fs::exists(fs::symlink_status(run.partial)));
    }
  }
}

TEST(FinalRun, AFailedRenameKeepsThePartialFile) {
  EncoderRun run;
  fs::create_directories(run.output / "inside");  // a non-empty folder can't be replaced by a file
  run.go(R"(printf 'video' > "$1"; printf 'frame=10\n')");
  auto last = run.final_event();
  EXPECT_EQ(last.name, "render-error");
  EXPECT_EQ(last.payload.get<std::string>().rfind("Couldn't save the file: ", 0), 0u) << last.payload;
  EXPECT_NE(last.payload.get<std::string>().find("(os error "), std::string::npos);
  EXPECT_EQ(test::read_bytes(run.partial), "video");
}

TEST(FinalRun, AnOutputFolderThatVanishedIsOneErrorAndNothingIsLeft) {
  EncoderRun run;
  run.output = run.dir / "gone" / "out.mp4";
  run.partial = run.dir / "gone" / "out.mp4.partial";
  // The encoder can't create its file: it fails with its own words.
  run.go(R"(echo "$1: No such file or directory" >&2; exit 1)");
  auto last = run.final_event();
  EXPECT_EQ(last.name, "render-error");
  EXPECT_NE(last.payload.get<std::string>().find("No such file or directory"), std::string::npos);
  EXPECT_FALSE(fs::exists(run.dir / "gone"));
}

TEST(FinalRun, AFailed360TaggingLeavesNeitherPartialNorOutput) {
  EncoderRun run;
  run.go(R"(printf 'not an mp4 file at all' > "$1"; printf 'frame=10\n')", 10, true);
  auto last = run.final_event();
  EXPECT_EQ(last.name, "render-error");
  EXPECT_EQ(last.payload, "The video file's structure isn't what was expected, so it wasn't tagged as 360°.");
  EXPECT_FALSE(fs::exists(run.partial));
  EXPECT_FALSE(fs::exists(run.output));
}

TEST(FinalRun, AFullDiskIsOneErrorWithTheEncodersWords) {
  EncoderRun run;
  run.go(R"(printf 'frame=1\n'; printf 'half' > "$1";
            echo 'av_interleaved_write_frame(): No space left on device' >&2;
            echo 'Error writing trailer of out.mp4.partial: No space left on device' >&2; exit 1)");
  auto last = run.final_event();
  EXPECT_EQ(last.name, "render-error");
  EXPECT_NE(last.payload.get<std::string>().find("No space left on device"), std::string::npos);
  EXPECT_FALSE(fs::exists(run.partial));
  EXPECT_FALSE(fs::exists(run.output));
}

TEST(FinalRun, MuchErrorOutputDoesNotBlockTheEncoder) {
  EncoderRun run;
  // Megabytes on standard error while standard output stays quiet: drained on its own thread.
  run.go(R"(head -c 3000000 /dev/zero | tr '\0' 'e' >&2; printf 'v' > "$1"; printf 'frame=9\n'; exit 2)");
  EXPECT_EQ(run.frames(), std::vector<std::uint64_t>{9});
  auto last = run.final_event();
  EXPECT_EQ(last.name, "render-error");
  EXPECT_EQ(last.payload, std::string(700, 'e'));
}

}  // namespace
}  // namespace srl
