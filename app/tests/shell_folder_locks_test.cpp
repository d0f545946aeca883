// The per-process folders while they are in use: another copy of the program, in another PID namespace too,
// leaves them alone while a dead run's are swept; and the harness, however it is told to end, removes its
// own before it ends.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "folder_locks.hpp"
#include "live_harness.hpp"
#include "process.hpp"
#include "render_run_support.hpp"
#include "startup.hpp"

namespace srl {
namespace {

using test::HarnessSession;
using test::TempDir;
using Clock = std::chrono::steady_clock;

constexpr uid_t kUser = 65534;  // nobody: an ordinary account
constexpr gid_t kUserGroup = 65534;

// A "stillreel-{pid}-{kind}" name whose number no process can have: beyond the system's largest.
std::string dead_name(int k, const std::string& kind) {
  static const long most = std::stol(test::read_bytes("/proc/sys/kernel/pid_max"));
  return "stillreel-" + std::to_string(most + k) + "-" + kind;
}

bool present(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }

// One line from a pipe, waiting at most `limit`; empty when none came.
std::string read_line(int fd, std::chrono::milliseconds limit) {
  std::string out;
  const auto deadline = Clock::now() + limit;
  char c = 0;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
    if (::read(fd, &c, 1) != 1) return {};
    if (c == '\n') return out;
    out += c;
  }
}

void write_line(int fd, const std::string& line) {
  const std::string l = line + "\n";
  ASSERT_EQ(::write(fd, l.data(), l.size()), static_cast<ssize_t>(l.size()));
}

// A forked process, as another copy of the program: it answers one line for each line sent, through `talk`,
// and ends when its input closes.
struct OtherCopy {
  pid_t pid = -1;
  int to = -1, from = -1;

  explicit OtherCopy(const std::function<std::string(const std::string&)>& talk) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
    pid = ::fork();
    if (pid == 0) {
      ::close(in[1]);
      ::close(out[0]);
      for (;;) {
        std::string line;
        char c = 0;
        while (::read(in[0], &c, 1) == 1 && c != '\n') line += c;
        if (c != '\n') ::_exit(0);
        const std::string answer = talk(line) + "\n";
        if (::write(out[1], answer.data(), answer.size()) < 0) ::_exit(1);
      }
    }
    ::close(in[0]);
    ::close(out[1]);
    to = in[1];
    from = out[0];
  }
  std::string ask(const std::string& line, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    write_line(to, line);
    return read_line(from, limit);
  }
  void end() {
    if (pid < 0) return;
    ::close(to);
    for (int i = 0; i < 500 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i) ::usleep(10000);
    if (::waitpid(pid, nullptr, WNOHANG) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    ::close(from);
    pid = -1;
  }
  ~OtherCopy() { end(); }
};

// The sweep goes by the folder's lock, not by whether the number in its name runs here: every name below
// holds a number no process has, as a running program's does when seen from another PID namespace.
TEST(FolderLocks, InUseFoldersStayAndUnusedOnesGo) {
  TempDir parent;
  const fs::path render = parent / dead_name(1, "render");
  const fs::path thumbs = parent / dead_name(2, "thumbs");
  const fs::path leftover = parent / dead_name(3, "render");
  test::write_bytes(leftover / "s0" / "0001.png", "png");

  // The copy that uses the two folders.
  OtherCopy other([&](const std::string&) -> std::string {
    auto made = claim_locked_folder(render, "render folder", true, "");
    if (made) made = claim_locked_folder(thumbs, "thumbnails folder", false, "");
    if (!made) return made.error();
    test::write_bytes(render / "graph.txt", "graph");
    test::write_bytes(thumbs / "0.jpg", "jpeg");
    return "held";
  });
  ASSERT_EQ(other.ask("hold"), "held");

  sweep_leftover_folders(parent.path());
  EXPECT_EQ(test::read_bytes(render / "graph.txt"), "graph");
  EXPECT_EQ(test::read_bytes(thumbs / "0.jpg"), "jpeg");
  EXPECT_FALSE(present(leftover));

  // A render here under the same name is refused: the folder in use is neither removed nor shared.
  auto claimed = claim_locked_folder(render, "render folder", true, "Couldn't create a temporary folder: ");
  EXPECT_EQ(claimed ? "claimed" : claimed.error(), "Couldn't create a temporary folder: The render folder " +
                                                       render.string() +
                                                       " is in use by another running copy of the program.");
  EXPECT_FALSE(remove_unused_folder(thumbs));
  EXPECT_EQ(test::read_bytes(render / "graph.txt"), "graph");
  EXPECT_EQ(test::read_bytes(thumbs / "0.jpg"), "jpeg");

  // Once that copy has ended, what it left is a leftover like any other.
  other.end();
  sweep_leftover_folders(parent.path());
  EXPECT_FALSE(present(render));
  EXPECT_FALSE(present(thumbs));

  // This process's own: taken over, kept, and removed by itself.
  ASSERT_TRUE(claim_locked_folder(render, "render folder", true, ""));
  ASSERT_TRUE(claim_locked_folder(render, "render folder", false, "")) << "held here already";
  test::write_bytes(render / "graph.txt", "graph");
  EXPECT_TRUE(remove_unused_folder(render));
  EXPECT_FALSE(present(render));
  EXPECT_FALSE(remove_unused_folder(render)) << "nothing there";
}

// A folder is made before it can be locked: a sweep running meanwhile must never take it from its maker.
TEST(FolderLocks, AFolderBeingMadeIsNeverSweptAway) {
  TempDir parent;
  const fs::path folder = parent / dead_name(4, "render");
  OtherCopy sweeper([&](const std::string&) -> std::string {
    long sweeps = 0;
    for (const auto end = Clock::now() + std::chrono::milliseconds(1500); Clock::now() < end; ++sweeps) {
      sweep_leftover_folders(parent.path());
    }
    return std::to_string(sweeps);
  });
  write_line(sweeper.to, "sweep");
  int made = 0, lost = 0;
  std::string first_loss;
  for (const auto end = Clock::now() + std::chrono::milliseconds(1400); Clock::now() < end; ++made) {
    auto claimed = claim_locked_folder(folder, "render folder", true, "");
    if (!claimed) {
      ADD_FAILURE() << claimed.error();
      break;
    }
    auto written = write_new_file(folder / "graph.txt", "graph");
    if (!written || test::read_bytes(folder / "graph.txt") != "graph") {
      if (lost++ == 0) first_loss = written ? "written, then gone" : written.error();
    }
    (void)remove_unused_folder(folder);
  }
  const std::string sweeps = read_line(sweeper.from, std::chrono::seconds(20));
  EXPECT_EQ(lost, 0) << "of " << made << " folders; the first: " << first_loss;
  EXPECT_GT(made, 50);
  EXPECT_GT(std::stol(sweeps.empty() ? "0" : sweeps), 50);
}

// A harness showing thumbnails and preparing a 30-picture slideshow, both as an ordinary user, while the
// application starts in another PID namespace, where the harness's process id names nothing.
TEST(FolderLocks, InUseFoldersSurviveAStartInAnotherPidNamespace) {
  if (::geteuid() != 0) GTEST_SKIP() << "a new PID namespace and another user need root";
  const fs::path app = fs::path(SRL_TEST_BUILD_DIR) / "stillreel";
  if (!fs::exists(app)) GTEST_SKIP() << "the application isn't built here";

  TempDir dir;
  fs::permissions(dir.path(), test::kReachable);
  const fs::path temp = dir / "tmp", media = dir / "media", run = dir / "run", bin = dir / "bin",
                 gate = dir / "gate", output = dir / "out" / "film.mp4";
  fs::create_directories(temp);
  fs::permissions(temp, fs::perms::all | fs::perms::sticky_bit);
  fs::create_directories(media);
  ASSERT_TRUE(test::ffmpeg("-f lavfi -i testsrc2=s=80x60:r=1 -frames:v 30 " +
                           test::shell_quote((media / "p%02d.png").string())));
  std::vector<fs::path> pictures;
  for (int i = 1; i <= 30; ++i)
    pictures.push_back(media / ((i < 10 ? "p0" : "p") + std::to_string(i) + ".png"));
  test::copy_harness_for_others(run);
  fs::copy_file(app, run / "stillreel");
  fs::permissions(run / "stillreel", test::kReachable);
  for (const fs::path& own : {bin, gate, output.parent_path()}) {
    fs::create_directories(own);
    ASSERT_EQ(::chown(own.c_str(), kUser, kUserGroup), 0);
  }
  // Every encoder run waits until the gate opens (for 30 s at most), so the render is still preparing its
  // pictures while the other copy starts.
  const std::string g = test::shell_quote(gate.string());
  const fs::path harness = test::harness_with_wrapped_encoder(
      run, bin,
      "if [ ! -e " + g + "/open ]; then\n  echo $$ > " + g + "/waiting\n  i=0\n  while [ ! -e " + g +
          "/open ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\nfi",
      fs::perms::all);
  const std::vector<std::string> as_user = {"/usr/bin/setpriv", "--reuid=" + std::to_string(kUser),
                                            "--regid=" + std::to_string(kUserGroup), "--clear-groups"};

  test::write_bytes(gate / "open", "");
  HarnessSession session(harness, temp, as_user);
  const fs::path thumbs = temp / ("stillreel-" + std::to_string(session.pid()) + "-thumbs");
  const fs::path render_folder = temp / ("stillreel-" + std::to_string(session.pid()) + "-render");
  session.send(test::thumbnail(7, "slideshow", pictures[0].string(), {pictures[0].string()}));
  const Json shown = session.until([](const Json& l) { return l.contains("id"); }, "the thumbnail");
  ASSERT_TRUE(shown.contains("ok")) << shown.dump();
  const fs::path thumbnail = shown["ok"].get<std::string>();
  ASSERT_EQ(thumbnail.parent_path(), thumbs);

  fs::remove(gate / "open");
  session.send(test::start_line(test::opts_json({test::slideshow_cell(pictures, 0.25)}, output, 80, 60)));
  EXPECT_EQ(session.until([](const Json& l) { return l.contains("id"); }, "the answer").dump(),
            R"({"id":1,"ok":null})");
  std::string waiting;
  for (int i = 0; i < 600 && (waiting = test::read_bytes(gate / "waiting")).empty(); ++i) ::usleep(50000);
  ASSERT_FALSE(waiting.empty()) << "the render never ran its encoder";
  ASSERT_TRUE(present(render_folder));

  // The locks stay with the program: the encoder it started holds none of its folders open.
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(std::stol(waiting)) + "/fd")) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(fd.path(), ec);
    EXPECT_NE(target, thumbs);
    EXPECT_NE(target, render_folder);
  }

  // A dead run's leftover, for the sweep to find beside them.
  const fs::path leftover = temp / dead_name(5, "render");
  test::write_bytes(leftover / "s0" / "0001.png", "png");
  for (const fs::path& own : {leftover, leftover / "s0", leftover / "s0" / "0001.png"}) {
    ASSERT_EQ(::chown(own.c_str(), kUser, kUserGroup), 0);
  }

  // The application in a PID namespace of its own, as the same user. It sweeps before it needs a display,
  // and then ends: there is none.
  int status = 0;
  const std::string said = test::run_shell(
      "timeout 60 unshare --pid --fork /usr/bin/setpriv --reuid=" + std::to_string(kUser) +
          " --regid=" + std::to_string(kUserGroup) +
          " --clear-groups env -u DISPLAY -u WAYLAND_DISPLAY TMPDIR=" + test::shell_quote(temp.string()) +
          " " + test::shell_quote((run / "stillreel").string()) + " 2>&1",
      &status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 101) << status << ": " << said;
  EXPECT_NE(said.find("cannot open the display"), std::string::npos) << said;
  EXPECT_FALSE(present(leftover)) << "the other copy swept nothing: " << said;
  EXPECT_TRUE(fs::is_regular_file(thumbnail)) << "the thumbnail the page shows is gone";
  EXPECT_TRUE(present(render_folder));

  test::write_bytes(gate / "open", "");
  const Json last = session.until(test::is_final_line, "the render's end", std::chrono::seconds(120));
  EXPECT_EQ(last.dump(), R"({"event":"render-done","payload":)" + Json(output.string()).dump() + "}");
  EXPECT_EQ(test::probe_file(output).frames, 30 * 6);
  EXPECT_TRUE(fs::is_regular_file(thumbnail));
  EXPECT_FALSE(present(render_folder));

  const int ended = session.finish();
  EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << ended;
  EXPECT_FALSE(present(thumbs));
}

// Two copies, each alone in a PID namespace of its own, have the same process id (1) and share the
// temporary folder: each still gets folders of its own, and both show thumbnails and render at once.
TEST(FolderLocks, TwoCopiesWithOneIdInTwoPidNamespacesWorkSideBySide) {
  if (::geteuid() != 0) GTEST_SKIP() << "a new PID namespace needs root";
  TempDir media, temp;
  ASSERT_TRUE(test::make_frames(media.path(), "f_", "png", 48, "160x90"));
  const std::string picture = (media / "f_0001.png").string();
  const std::vector<std::string> alone = {"/usr/bin/unshare", "--pid", "--fork"};
  HarnessSession first(test::kHarness, temp.path(), alone), second(test::kHarness, temp.path(), alone);
  std::vector<fs::path> outputs, thumbnails;
  for (HarnessSession* s : {&first, &second}) {
    s->send(test::thumbnail(7, "sequence", picture, {}));
    const Json shown = s->until([](const Json& l) { return l.contains("id"); }, "the thumbnail");
    ASSERT_TRUE(shown.contains("ok")) << shown.dump();
    thumbnails.emplace_back(shown["ok"].get<std::string>());
    outputs.push_back(temp / ("film" + std::to_string(outputs.size()) + ".mp4"));
    s->send(test::start_line(
        test::opts_json({test::sequence_cell(media.path(), "f_", "png", 1, 48)}, outputs.back(), 160, 90)));
    EXPECT_EQ(s->until([](const Json& l) { return l.contains("id"); }, "the answer").dump(),
              R"({"id":1,"ok":null})");
  }
  EXPECT_EQ(thumbnails[0].parent_path().filename().string().rfind("stillreel-1.", 0), 0u) << thumbnails[0];
  EXPECT_NE(thumbnails[0].parent_path(), thumbnails[1].parent_path());
  for (std::size_t k = 0; k < 2; ++k) {
    HarnessSession& s = k == 0 ? first : second;
    const Json last = s.until(test::is_final_line, "the render's end", std::chrono::seconds(120));
    EXPECT_EQ(last.dump(), R"({"event":"render-done","payload":)" + Json(outputs[k].string()).dump() + "}");
    EXPECT_EQ(test::probe_file(outputs[k]).frames, 48);
    EXPECT_TRUE(fs::is_regular_file(thumbnails[k]));
  }
  for (HarnessSession* s : {&first, &second}) {
    const int ended = s->finish();
    EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << ended;
  }
  for (const auto& entry : fs::directory_iterator(temp.path())) {
    EXPECT_EQ(entry.path().extension(), ".mp4") << "left behind: " << entry.path();
  }
}

// However the harness is asked to end, its close runs to the end first: nothing of it stays in the
// temporary folder, a render under way included.
TEST(HarnessEnd, NothingLeftBehindHoweverItEnds) {
  TempDir media;
  ASSERT_TRUE(test::make_frames(media.path(), "f_", "png", 240, "320x180"));
  const std::string picture = (media / "f_0001.png").string();
  enum Ask { Close, Signal, EndOfInput };
  const struct {
    const char* what;
    Ask ask;
    int sig;
    bool render;
  } cases[] = {
      {"SIGTERM, then the end of input at once", Signal, SIGTERM, false},
      {"SIGINT, then the end of input at once", Signal, SIGINT, false},
      {"SIGTERM during a render, then the end of input", Signal, SIGTERM, true},
      {"the end of input alone", EndOfInput, 0, false},
      {"the end of input during a render", EndOfInput, 0, true},
      {"a close request", Close, 0, false},
  };
  for (const auto& c : cases) {
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(std::string(c.what) + ", round " + std::to_string(round));
      TempDir temp;
      const fs::path output = temp / "out" / "film.mp4";
      fs::create_directories(output.parent_path());
      HarnessSession session(test::kHarness, temp.path());
      session.send(test::thumbnail(7, "sequence", picture, {}));
      const Json shown = session.until([](const Json& l) { return l.contains("id"); }, "the thumbnail");
      ASSERT_TRUE(shown.contains("ok")) << shown.dump();
      if (c.render) {
        session.send(test::start_line(
            test::opts_json({test::sequence_cell(media.path(), "f_", "png", 1, 240)}, output, 320, 180)));
        EXPECT_EQ(session.until([](const Json& l) { return l.contains("id"); }, "the answer").dump(),
                  R"({"id":1,"ok":null})");
      }
      if (c.ask == Close) session.send(R"({"cmd":"close"})");
      if (c.ask == Signal) {
        ASSERT_EQ(::kill(session.pid(), c.sig), 0);
      }
      const int status = session.finish();
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      std::vector<std::string> left;
      for (const auto& e : fs::directory_iterator(temp.path())) {
        if (e.path().filename() != "out") left.push_back(e.path().filename().string());
      }
      for (const auto& e : fs::directory_iterator(output.parent_path())) {
        if (e.path() != output) left.push_back(e.path().filename().string());
      }
      EXPECT_EQ(left, std::vector<std::string>{});
      // A render the end of input waited for is saved whole.
      if (c.render && c.ask == EndOfInput) {
        EXPECT_EQ(test::probe_file(output).frames, 240);
      }
    }
  }
}

}  // namespace
}  // namespace srl
