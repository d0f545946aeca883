// Two renders to one output name, in two copies of the program: the one writing the partial file keeps it
// and saves its video whole; the other is refused at once. A partial file left by a run that has ended is
// replaced as any leftover. Run as root and, where the test may, as an ordinary user with umask 002.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "other_users_support.hpp"
#include "render_run.hpp"

namespace srl {
namespace {

using test::HarnessSession;
using test::Outcome;
using test::render;
using test::TempDir;

constexpr uid_t kUser = 65534;  // nobody

// Who runs the program: this test's own user, or an ordinary one (when the test runs as root).
struct RunAs {
  const char* what;
  bool other_user;
  bool user_namespace = false;  // inside a user namespace of its own, as sandboxes run programs
};
const RunAs kRunAs[] = {{"this user", false},
                        {"an ordinary user with umask 002", true},
                        {"an ordinary user with umask 002 in a user namespace", true, true}};

// A folder the user can reach: the harness with an encoder that waits (thirty seconds at most) until the test
// lets it go before it runs the real one, a temporary folder like /tmp, pictures and frames, and a folder
// of the user's for the video.
struct SameName {
  TempDir dir;
  bool other_user;
  bool user_namespace;
  // A home as accounts have them, in /home: one under the test's folder in /tmp would lie, inside the
  // namespace, in a folder others may write whose owner it can't name.
  fs::path home = "/home/srl-same-name-" + std::to_string(::getpid());
  fs::path temp = dir / "tmp";
  fs::path media = dir / "media";
  fs::path out = dir / "out";
  fs::path go = dir / "go";
  fs::path harness;

  explicit SameName(const RunAs& run_as)
      : other_user(run_as.other_user), user_namespace(run_as.user_namespace) {
    fs::permissions(dir.path(), test::kReachable);
    fs::create_directories(temp);
    fs::permissions(temp, fs::perms::all | fs::perms::sticky_bit);
    fs::create_directories(media);
    fs::create_directories(out);
    if (user_namespace) {
      fs::create_directories(home);
      fs::permissions(home, fs::perms::owner_all);
      EXPECT_EQ(::chown(home.c_str(), kUser, kUser), 0);
    }
    if (other_user) {
      EXPECT_EQ(::chown(out.c_str(), kUser, kUser), 0);
    }
    const fs::path run = dir / "run";
    test::copy_harness_for_others(run);
    harness = test::harness_with_wrapped_encoder(run, dir / "bin",
                                                 "i=0; while [ ! -e " + test::shell_quote(go.string()) +
                                                     " ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done");
  }

  ~SameName() {
    std::error_code ec;
    if (user_namespace) fs::remove_all(home, ec);
  }

  std::unique_ptr<HarnessSession> start() const {
    std::vector<std::string> launcher;
    if (other_user) {
      launcher = {"/usr/bin/setpriv", "--reuid=" + std::to_string(kUser), "--regid=" + std::to_string(kUser),
                  "--clear-groups"};
    }
    // Root's sticky temporary folder shows there as an owner the namespace can't name, so the program
    // works in the user's own cache folder instead.
    if (user_namespace) {
      launcher.insert(launcher.end(), {"/usr/bin/unshare", "--user", "--map-current-user", "/usr/bin/env",
                                       "HOME=" + home.string()});
    }
    launcher.insert(launcher.end(), {"/bin/sh", "-c", "umask 002 && exec \"$0\""});
    return std::make_unique<HarnessSession>(harness, temp, launcher);
  }

  void let_go() const { test::write_bytes(go, ""); }

  // 36 frames: three pictures, half a second each.
  std::vector<SequenceInfo> slideshow() {
    std::vector<fs::path> pictures;
    for (const char* name : {"a.png", "b.png", "c.png"}) {
      pictures.push_back(media / name);
      EXPECT_TRUE(test::ffmpeg("-f lavfi -i testsrc2=s=80x60 -frames:v 1 " +
                               test::shell_quote(pictures.back().string())));
    }
    return {test::slideshow_cell(pictures, 0.5)};
  }
  // 30 frames of a numbered sequence.
  std::vector<SequenceInfo> sequence() {
    EXPECT_TRUE(test::make_frames(media, "f_", "png", 30));
    return {test::sequence_cell(media, "f_", "png", 1, 30)};
  }
};

#define SKIP_OTHER_USER_UNLESS_ROOT(run_as) \
  if ((run_as).other_user && ::geteuid() != 0) GTEST_SKIP() << "running as another user needs root"

Json final_event(HarnessSession& s) { return s.until(test::is_final_line, "the render's final event"); }

std::optional<FileId> id_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// The first render waits in its first encoder run, either preparing a picture or making the video; a second
// copy of the program then asks for the same name.
TEST(SameOutputName, ASecondRenderIsRefusedAtOnceAndTheFirstIsSavedWhole) {
  struct Moment {
    const char* what;
    bool slideshow;
    const char* stage;  // what the first render says while it waits
    long frames;
  };
  const Moment moments[] = {
      {"while the first prepares its pictures", true, "Preparing picture 1 of 3…", 36},
      {"while the first makes the video", false, "Making the video…", 30},
  };
  for (const auto& run_as : kRunAs) {
    SKIP_OTHER_USER_UNLESS_ROOT(run_as);
    for (const auto& m : moments) {
      SCOPED_TRACE(std::string(run_as.what) + ", " + m.what);
      SameName u(run_as);
      const std::vector<SequenceInfo> cells = m.slideshow ? u.slideshow() : u.sequence();
      const fs::path output = u.out / "film.mp4", partial = u.out / "film.mp4.partial";
      const std::string opts = test::opts_json(cells, output);
      auto first = u.start();
      auto second = u.start();

      Outcome admitted = render(*first, opts, false, m.stage);
      ASSERT_EQ(admitted.answer.dump(), "{\"id\":1,\"ok\":null}");
      ASSERT_TRUE(admitted.last.is_null()) << admitted.last.dump();
      const auto claimed = id_of(partial);
      ASSERT_TRUE(claimed.has_value());

      Outcome refused = render(*second, opts, false);
      EXPECT_EQ(refused.answer.value("err", ""),
                "Another render is already saving a video as " + output.string() +
                    ". Choose another name for this one, or wait until that render has finished.");
      second->send(R"({"id":2,"cmd":"cancel_render"})");
      EXPECT_EQ(second->until([](const Json& l) { return l.contains("id"); }).dump(),
                "{\"id\":2,\"ok\":null}");
      EXPECT_EQ(id_of(partial), claimed);

      u.let_go();
      EXPECT_EQ(final_event(*first).dump(),
                Json({{"event", "render-done"}, {"payload", output.string()}}).dump());
      EXPECT_EQ(test::probe_file(output).frames, m.frames);
      EXPECT_FALSE(fs::exists(fs::symlink_status(partial)));
      struct stat st {};
      ASSERT_EQ(::stat(output.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, run_as.other_user ? kUser : ::geteuid());

      // The second copy sent no event of a render; once the first has ended, the name is free to it.
      for (const auto& line : second->lines()) EXPECT_EQ(line.find("\"event\""), std::string::npos) << line;
      Outcome again = render(*second, opts);
      EXPECT_EQ(again.last.value("event", ""), "render-done") << again.last.dump();
      EXPECT_EQ(test::probe_file(output).frames, m.frames);
      EXPECT_FALSE(fs::exists(fs::symlink_status(partial)));
      first->finish();
      second->finish();
    }
  }
}

// Gone, or a zombie that holds no file open any more.
bool ended(pid_t pid) {
  const std::string stat = test::read_bytes("/proc/" + std::to_string(pid) + "/stat");
  const auto paren = stat.rfind(')');
  return stat.empty() || (paren != std::string::npos && stat.compare(paren + 1, 3, " Z ") == 0);
}

// Whether no process holds the file's lock any more.
bool lockable(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

TEST(SameOutputName, APartialFileOfARunThatHasEndedIsReplaced) {
  struct Case {
    const char* what;
    bool killed_run;  // else a leftover file is planted
  };
  const Case cases[] = {{"a leftover file of the user's", false}, {"the partial file of a killed run", true}};
  for (const auto& run_as : kRunAs) {
    SKIP_OTHER_USER_UNLESS_ROOT(run_as);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(run_as.what) + ", " + c.what);
      SameName u(run_as);
      const std::vector<SequenceInfo> cells = u.sequence();
      const fs::path output = u.out / "film.mp4", partial = u.out / "film.mp4.partial";
      const std::string opts = test::opts_json(cells, output);
      if (c.killed_run) {
        auto dead = u.start();
        const Outcome admitted = render(*dead, opts, false, "Making the video…");
        ASSERT_EQ(admitted.answer.dump(), "{\"id\":1,\"ok\":null}");
        ASSERT_TRUE(admitted.last.is_null()) << admitted.last.dump();
        // The encoder is started (and waits) once the stage is sent.
        std::vector<pid_t> encoders;
        for (int i = 0; i < 200 && encoders.empty(); ++i) {
          encoders = test::children_of(dead->pid());
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_FALSE(encoders.empty());
        ASSERT_EQ(::kill(dead->pid(), SIGKILL), 0);
        dead->finish();
        // The encoder dies with the program; until it has, it holds the file, as a running render would.
        for (pid_t encoder : encoders) {
          for (int i = 0; i < 500 && !ended(encoder); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
          ASSERT_TRUE(ended(encoder)) << encoder;
        }
        // So does a pause the waiting encoder script had started; the real encoder starts none.
        for (int i = 0; i < 500 && !lockable(partial); ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      } else {
        test::write_bytes(partial, "half a video");
        if (u.other_user) {
          ASSERT_EQ(::chown(partial.c_str(), kUser, kUser), 0);
        }
      }
      ASSERT_TRUE(id_of(partial).has_value());

      u.let_go();
      auto session = u.start();
      Outcome o = render(*session, opts);
      EXPECT_EQ(o.answer.dump(), "{\"id\":1,\"ok\":null}");
      EXPECT_EQ(o.last.dump(), Json({{"event", "render-done"}, {"payload", output.string()}}).dump());
      EXPECT_EQ(test::probe_file(output).frames, 30);
      EXPECT_FALSE(fs::exists(fs::symlink_status(partial)));
      session->finish();
    }
  }
}

// Many processes claim one name at the same moment, some rounds over a leftover: at most one has it at a
// time, and whoever has it keeps it until it lets go; the others are told it is in use. Run without the
// harness so that the claims really meet.
TEST(SameOutputName, ClaimsThatMeetLeaveTheNameToOneAtATime) {
  TempDir dir;
  const fs::path partial = dir / "film.mp4.partial";
  constexpr int kClaimers = 8;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (round % 2 == 1) test::write_bytes(partial, "left over");
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> claimers;
    for (int i = 0; i < kClaimers; ++i) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(gate[1]);
        char byte = 0;
        (void)::read(gate[0], &byte, 1);  // all start once the gate closes
        bool in_use = false;
        auto made = create_partial_file(partial, &in_use);
        if (!made) ::_exit(in_use ? 1 : 3);
        // Held for a while: nobody may take the name meanwhile.
        bool kept = true;
        for (int k = 0; k < 20 && kept; ++k) {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          kept = id_of(partial) == open_file_id(made->file.get()).value();
        }
        remove_partial_file(*made);
        ::_exit(kept ? 0 : 2);
      }
      claimers.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    int winners = 0, refused = 0;
    for (pid_t pid : claimers) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status));
      const int code = WEXITSTATUS(status);
      EXPECT_NE(code, 2) << "a claimer lost the name while it held it";
      EXPECT_NE(code, 3) << "a claim failed without the name being in use";
      winners += code == 0;
      refused += code == 1;
    }
    EXPECT_GE(winners, 1);
    EXPECT_EQ(winners + refused, kClaimers);
    EXPECT_FALSE(fs::exists(fs::symlink_status(partial)));
  }
}

}  // namespace
}  // namespace srl
