// Other local users: the program runs as an unprivileged user ("nobody", the victim) while another uid
// plants folders, files and links where the program writes: in the shared temporary folder and beside the
// output. Nothing of the victim's may change, and nothing may be written outside the program's own files.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>

#include "other_users_support.hpp"

namespace srl {
namespace {

using test::Attacker;
using test::HarnessSession;
using test::held_by;
using test::kAttacker;
using test::kMixedFrames;
using test::line_of;
using test::mode_and_owner;
using test::names_in;
using test::Outcome;
using test::render;
using test::swap_round;
using test::TempDir;
using test::thumbnail_of;

constexpr uid_t kVictim = 65534;  // nobody
constexpr gid_t kVictimGroup = 65534;

// Everything under a folder, links not followed: kind, owner, mode and content (a link's target).
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    std::string what = std::to_string(st.st_uid) + " " + std::to_string(st.st_mode) + " ";
    if (S_ISLNK(st.st_mode)) {
      what += "-> " + fs::read_symlink(it->path()).string();
    } else if (S_ISREG(st.st_mode)) {
      what += test::read_bytes(it->path());
    }
    out[fs::relative(it->path(), root).string()] = what;
  }
  return out;
}

void give(const fs::path& path, uid_t uid) { ASSERT_EQ(::lchown(path.c_str(), uid, uid), 0) << path; }

// A test folder others can reach: a temporary folder like /tmp (root's, sticky, open to all), the
// victim's home with a file of theirs, pictures and frames anyone can read, and a folder any user can write.
struct TwoUsers {
  TempDir dir;
  fs::path temp = dir / "tmp";
  fs::path home = dir / "home";
  fs::path notes = home / "notes.txt";
  fs::path media = dir / "media";
  fs::path shared = dir / "shared";
  fs::path run = dir / "run";  // the harness and the encoder, copied where the victim can run them
  fs::path harness;

  TwoUsers() {
    fs::permissions(dir.path(), test::kReachable);
    fs::create_directories(temp);
    fs::permissions(temp, fs::perms::all | fs::perms::sticky_bit);
    test::write_bytes(notes, "the victim's notes\n");
    give(home, kVictim);
    give(notes, kVictim);
    fs::create_directories(media);
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms::all);
    harness = test::copy_harness_for_others(run);
  }

  // The victim's copy of the harness (or `program`), with TMPDIR pointing at the test's temporary folder, or
  // at `tmpdir`; `wrap` (a program and its arguments) runs before it, as the victim.
  std::unique_ptr<HarnessSession> start(const fs::path& program = {},
                                        const std::vector<std::string>& wrap = {},
                                        const fs::path& tmpdir = {}) {
    std::vector<std::string> launcher = {"/usr/bin/setpriv", "--reuid=" + std::to_string(kVictim),
                                         "--regid=" + std::to_string(kVictimGroup), "--clear-groups"};
    launcher.insert(launcher.end(), wrap.begin(), wrap.end());
    return std::make_unique<HarnessSession>(program.empty() ? harness : program,
                                            tmpdir.empty() ? temp : tmpdir, launcher);
  }

  // A copy of the harness, in a folder of the victim's, whose "ffmpeg" runs these shell lines and then the
  // real encoder.
  fs::path wrapped_encoder(const std::string& lines) {
    const fs::path bin = dir / "bin";
    test::harness_with_wrapped_encoder(run, bin, lines, fs::perms::all);
    give(bin, kVictim);
    return bin;
  }

  fs::path render_folder(const HarnessSession& s) const {
    return temp / ("stillreel-" + std::to_string(s.pid()) + "-render");
  }
  fs::path thumbs_folder(const HarnessSession& s) const {
    return temp / ("stillreel-" + std::to_string(s.pid()) + "-thumbs");
  }

  fs::path picture(const std::string& name) {
    const fs::path p = media / name;
    if (!fs::exists(p)) {
      EXPECT_TRUE(test::ffmpeg("-f lavfi -i testsrc2=s=80x60 -frames:v 1 " + test::shell_quote(p.string())));
    }
    return p;
  }
};

#define SKIP_UNLESS_ROOT() \
  if (::geteuid() != 0) GTEST_SKIP() << "planting files as another user needs root"

TEST(OtherUsers, FolderNamesHeldBySomeoneElseAreRefusedAndNothingIsWritten) {
  SKIP_UNLESS_ROOT();
  struct Case {
    const char* what;
    std::function<void(TwoUsers&, const fs::path&)> plant;
  };
  const std::vector<Case> cases = {
      {"their folder, open to all, with links to the victim's file and home",
       [](TwoUsers& u, const fs::path& at) {
         fs::create_directory(at);
         fs::create_symlink(u.notes, at / "graph.txt");
         fs::create_symlink(u.home, at / "s0");
         give(at / "graph.txt", kAttacker);
         give(at / "s0", kAttacker);
         give(at, kAttacker);
         fs::permissions(at, fs::perms::all | fs::perms::sticky_bit);
       }},
      {"a plain file",
       [](TwoUsers&, const fs::path& at) {
         test::write_bytes(at, "theirs");
         give(at, kAttacker);
       }},
      {"a link to the victim's home",
       [](TwoUsers& u, const fs::path& at) {
         fs::create_symlink(u.home, at);
         give(at, kAttacker);
       }},
      {"a link to nowhere",
       [](TwoUsers& u, const fs::path& at) {
         fs::create_symlink(u.dir / "nowhere", at);
         give(at, kAttacker);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TwoUsers u;
    const fs::path picture = u.picture("a.png");
    auto session = u.start();
    const fs::path folder = u.render_folder(*session), thumbs = u.thumbs_folder(*session);
    c.plant(u, folder);
    c.plant(u, thumbs);
    const auto before = snapshot(u.dir.path());

    const std::string opts = test::opts_json({test::slideshow_cell({picture}, 1.0)}, u.home / "film.mp4");
    Outcome o = render(*session, opts);
    EXPECT_EQ(o.answer,
              line_of("id", 1, "err", "The render folder " + folder.string() + " belongs to someone else."));
    // Refused before anything started: the next request is answered the same way, and no render ran.
    Outcome again = render(*session, opts);
    EXPECT_EQ(again.answer, o.answer);
    std::string cell;
    sequence_info_to_json(test::slideshow_cell({picture}, 1.0), cell);
    session->send("{\"id\":2,\"cmd\":\"thumbnail\",\"args\":{\"cell\":" + cell + "}}");
    EXPECT_EQ(
        session->until([](const Json& l) { return l.contains("id"); }),
        line_of("id", 2, "err", "The thumbnails folder " + thumbs.string() + " belongs to someone else."));
    // Closing the window removes no folder of someone else's.
    session->send("{\"cmd\":\"close\"}");
    session->finish();
    for (const auto& line : session->lines()) EXPECT_EQ(line.find("\"event\""), std::string::npos) << line;
    EXPECT_EQ(snapshot(u.dir.path()), before);
  }
}

TEST(OtherUsers, APlantedPartialFileIsNeverWrittenThrough) {
  SKIP_UNLESS_ROOT();
  struct Case {
    const char* what;
    std::function<void(TwoUsers&, const fs::path&)> plant;
    bool refused;  // the render can't make its partial file: it ends in an error
  };
  const std::vector<Case> cases = {
      {"a link to the victim's file",
       [](TwoUsers& u, const fs::path& at) {
         fs::create_symlink(u.notes, at);
         give(at, kAttacker);
       },
       false},
      {"their own file, writable by all, with a second name they keep",
       [](TwoUsers& u, const fs::path& at) {
         test::write_bytes(at, "theirs");
         fs::create_hard_link(at, u.shared / "kept");
         give(at, kAttacker);
         fs::permissions(at, fs::perms::all);
       },
       false},
      {"a link to a name the victim doesn't have yet",
       [](TwoUsers& u, const fs::path& at) {
         fs::create_symlink(u.home / "new.mp4", at);
         give(at, kAttacker);
       },
       false},
      {"their folder",
       [](TwoUsers&, const fs::path& at) {
         fs::create_directory(at);
         give(at, kAttacker);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TwoUsers u;
    ASSERT_TRUE(test::make_frames(u.media, "f_", "png", 3));
    const fs::path output = u.shared / "teaser.mp4";
    const fs::path partial = u.shared / "teaser.mp4.partial";
    c.plant(u, partial);
    auto before = snapshot(u.dir.path());

    auto session = u.start();
    Outcome o = render(*session, test::opts_json({test::sequence_cell(u.media, "f_", "png", 1, 3)}, output));
    session->finish();
    EXPECT_EQ(o.answer.dump(), "{\"id\":1,\"ok\":null}");
    auto after = snapshot(u.dir.path());
    if (c.refused) {
      EXPECT_EQ(o.last, line_of("event", "render-error", "payload",
                                "Couldn't save the file: File exists (os error 17)"));
      EXPECT_EQ(after, before);
      continue;
    }
    EXPECT_EQ(o.last, line_of("event", "render-done", "payload", output.string()));
    // The only changes: the planted name is gone and the video stands under its own name, a file of the
    // victim's.
    EXPECT_EQ(mode_and_owner(output).second, kVictim);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(output)));
    EXPECT_EQ(test::probe_file(output).frames, 3);
    before.erase(partial.lexically_relative(u.dir.path()).string());
    after.erase(output.lexically_relative(u.dir.path()).string());
    EXPECT_EQ(after, before);
  }
}

// The partial name swapped for a link to the victim's file after the render made it and before the encoder
// opens its output: the encoder still writes only into the file the render made, and that file is not
// saved under the output's name, since the name no longer stands for it.
TEST(OtherUsers, APartialNameSwappedBeforeTheEncoderOpensItIsNotWrittenThrough) {
  SKIP_UNLESS_ROOT();
  TwoUsers u;
  ASSERT_TRUE(test::make_frames(u.media, "f_", "png", 3));
  const fs::path output = u.shared / "teaser.mp4", partial = u.shared / "teaser.mp4.partial";
  const fs::path bin = u.wrapped_encoder(
      "case \" $* \" in *\" -progress \"*) rm -f " + test::shell_quote(partial.string()) + "; ln -s " +
      test::shell_quote(u.notes.string()) + " " + test::shell_quote(partial.string()) + ";; esac");
  auto session = u.start(bin / "stillreel-harness");
  Outcome o = render(*session, test::opts_json({test::sequence_cell(u.media, "f_", "png", 1, 3)}, output));
  session->finish();
  EXPECT_EQ(o.last,
            line_of("event", "render-error", "payload",
                    "Couldn't save the file: " + partial.string() + " was replaced by another file."));
  EXPECT_EQ(test::read_bytes(u.notes), "the victim's notes\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(output)));
  EXPECT_EQ(fs::read_symlink(partial), u.notes);
}

TEST(OtherUsers, TheThumbnailsAndRenderFoldersAreTheVictimsAlone) {
  SKIP_UNLESS_ROOT();
  TwoUsers u;
  const fs::path a = u.picture("a.png"), b = u.picture("b.png");
  // The encoder notes what the temporary folder holds each time it starts.
  const fs::path bin =
      u.wrapped_encoder("find \"$TMPDIR\" -mindepth 1 -printf '%m %U %P\\n' >> \"$(dirname \"$0\")/seen\"");
  auto session = u.start(bin / "stillreel-harness");
  const fs::path thumbs = u.thumbs_folder(*session);
  const fs::path folder = u.render_folder(*session);
  std::string cell;
  sequence_info_to_json(test::slideshow_cell({a, b}, 0.5), cell);
  session->send("{\"id\":7,\"cmd\":\"thumbnail\",\"args\":{\"cell\":" + cell + "}}");
  Json thumb = session->until([](const Json& l) { return l.contains("id"); });
  EXPECT_EQ(thumb, line_of("id", 7, "ok", (thumbs / "0.jpg").string()));
  EXPECT_EQ(mode_and_owner(thumbs), std::make_pair(0700u, kVictim));

  const fs::path output = u.home / "film.mp4";
  Outcome o = render(*session, test::opts_json({test::slideshow_cell({a, b}, 0.5)}, output));
  EXPECT_EQ(o.last, line_of("event", "render-done", "payload", output.string()));
  session->finish();
  auto probed = test::probe_file(output);
  EXPECT_EQ(probed.frames, 24);
  EXPECT_EQ(probed.width, 64);

  // Seen from the encoder runs: every folder the program made is 0700, its own files 0600, all the
  // victim's; the last run (the final encode) saw the prepared pictures and the graph.
  std::map<std::string, std::string> seen;
  std::istringstream lines(test::read_bytes(bin / "seen"));
  for (std::string line; std::getline(lines, line);) {
    const auto first = line.find(' '), second = line.find(' ', first + 1);
    seen[line.substr(second + 1)] = line.substr(0, second);
  }
  const std::string render_name = folder.filename().string(), thumbs_name = thumbs.filename().string();
  const std::string victim = std::to_string(kVictim);
  EXPECT_EQ(seen[thumbs_name], "700 " + victim);
  EXPECT_EQ(seen[render_name], "700 " + victim);
  EXPECT_EQ(seen[render_name + "/s0"], "700 " + victim);
  EXPECT_EQ(seen[render_name + "/graph.txt"], "600 " + victim);
  EXPECT_TRUE(seen.count(render_name + "/s0/0002.png"));
  for (const auto& [name, how] : seen) EXPECT_EQ(how.substr(how.find(' ') + 1), victim) << name;
}

// The temporary folder's path can be changed by others. An attacker watches it and swaps the program's
// folders for their own while the victim makes a thumbnail and renders: the program keeps its folders in
// one of the victim's own instead, so the attacker finds nothing to swap.
TEST(OtherUsers, TemporaryFoldersOthersCanChangeAreNotUsed) {
  SKIP_UNLESS_ROOT();
  struct Where {
    fs::path temp, open;  // TMPDIR, and the folder on its way the attacker can change
    fs::path home;
    std::optional<fs::path> runtime;  // XDG_RUNTIME_DIR
    fs::path parent;                  // where the program's folders go; empty when none can be made
  };
  auto open_folder = [](TwoUsers& u) {
    fs::create_directory(u.dir / "open");
    fs::permissions(u.dir / "open", fs::perms::all);
    return u.dir / "open";
  };
  auto runtime_folder = [](TwoUsers& u, fs::perms mode) {
    fs::create_directory(u.dir / "runtime");
    give(u.dir / "runtime", kVictim);
    fs::permissions(u.dir / "runtime", mode);
    return u.dir / "runtime";
  };
  struct Case {
    const char* what;
    std::function<Where(TwoUsers&)> set_up;
  };
  const std::vector<Case> cases = {
      {"open to all without the sticky bit, with a runtime folder of the victim's alone",
       [&](TwoUsers& u) {
         const fs::path open = open_folder(u), run = runtime_folder(u, fs::perms::owner_all);
         return Where{open, open, u.home, run, run};
       }},
      {"open to all without the sticky bit, with a runtime folder others may enter",
       [&](TwoUsers& u) {
         const fs::path open = open_folder(u);
         const fs::path run =
             runtime_folder(u, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
         return Where{open, open, u.home, run, u.home / ".cache" / "stillreel"};
       }},
      {"sticky and root's, inside a folder open to all without the sticky bit",
       [&](TwoUsers& u) {
         const fs::path open = open_folder(u);
         fs::create_directory(open / "tmp");
         fs::permissions(open / "tmp", fs::perms::all | fs::perms::sticky_bit);
         return Where{open / "tmp", open, u.home, std::nullopt, u.home / ".cache" / "stillreel"};
       }},
      {"sticky and open to all, but another user's",
       [&](TwoUsers& u) {
         const fs::path theirs = u.dir / "theirs";
         fs::create_directory(theirs);
         give(theirs, kAttacker);
         fs::permissions(theirs, fs::perms::all | fs::perms::sticky_bit);
         return Where{theirs, theirs, u.home, std::nullopt, u.home / ".cache" / "stillreel"};
       }},
      {"open to all without the sticky bit, and no home to make a folder in",
       [&](TwoUsers& u) {
         const fs::path open = open_folder(u);
         return Where{open, open, "/nonexistent", std::nullopt, {}};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TwoUsers u;
    const std::vector<SequenceInfo> cells = test::mixed_cells(u.media);
    const Where where = c.set_up(u);
    const auto before = snapshot(u.dir.path());
    std::vector<std::string> env = {
        "/usr/bin/env", "-u", "XDG_RUNTIME_DIR", "-u", "XDG_CACHE_HOME", "HOME=" + where.home.string()};
    if (where.runtime) env.push_back("XDG_RUNTIME_DIR=" + where.runtime->string());

    int moved = 0;
    Attacker attacker([&] { swap_round(where.open, where.temp, u.notes, moved); });
    auto session = u.start({}, env, where.temp);
    const std::string pid = std::to_string(session->pid());
    const Json thumb = thumbnail_of(*session, cells[0]);
    const fs::path output = u.home / "film.mp4";
    Outcome o = render(*session, test::opts_json(cells, output));
    session->send("{\"cmd\":\"close\"}");
    session->finish();
    attacker.stop();

    EXPECT_EQ(test::read_bytes(u.notes), "the victim's notes\n");
    auto after = snapshot(u.dir.path());
    if (where.parent.empty()) {
      EXPECT_EQ(thumb, line_of("id", 2, "err", "Permission denied (os error 13)"));
      EXPECT_EQ(o.answer, line_of("id", 1, "err",
                                  "Couldn't create a temporary folder: Permission denied (os error 13)"));
      EXPECT_EQ(after, before);
      continue;
    }
    EXPECT_EQ(thumb,
              line_of("id", 2, "ok", (where.parent / ("stillreel-" + pid + "-thumbs") / "0.jpg").string()));
    EXPECT_EQ(o.last, line_of("event", "render-done", "payload", output.string()));
    EXPECT_EQ(test::probe_file(output).frames, kMixedFrames);
    EXPECT_EQ(mode_and_owner(where.parent), std::make_pair(0700u, kVictim));
    // Nothing else changed: the temporary folder was never used, the folders made in the victim's own are
    // gone again; what stays is the video and the victim's cache folder.
    EXPECT_TRUE(names_in(where.parent).empty());
    after.erase(output.lexically_relative(u.dir.path()).string());
    std::erase_if(after, [&](const auto& entry) { return entry.first.rfind("home/.cache", 0) == 0; });
    EXPECT_EQ(after, before);
  }
}

// A tmpfs of `size` mounted for the life of the object, owned by the victim.
class SmallDisk {
 public:
  SmallDisk(const fs::path& at, const char* size) : at_(at) {
    fs::create_directories(at);
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
    if (mounted_) give(at, kVictim);
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

// The victim's own set-up: a umask that takes away the owner's right to write, a disk that fills up,
// standard error closed when the program starts. The encoder writes the partial file through its
// descriptor all the same, and what it says names the file, not the descriptor.
TEST(OwnSetUp, TheEncoderWritesThroughItsDescriptorWhateverTheSetUp) {
  SKIP_UNLESS_ROOT();
  struct Case {
    const char* what;
    std::vector<std::string> wrap;
    bool full;      // the output's folder is a disk too small for the video
    unsigned mode;  // the finished video's mode; 0 when none is made
  };
  const Case cases[] = {
      {"umask 0222", {"/bin/sh", "-c", "umask 0222 && exec \"$0\""}, false, 0444},
      {"standard error closed", {"/bin/sh", "-c", "exec \"$0\" 2>&-"}, false, 0644},
      {"a full disk", {}, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TwoUsers u;
    std::vector<SequenceInfo> cells = test::mixed_cells(u.media);
    if (c.full) {
      // Noise, which no encoder makes small.
      const fs::path noise = u.media / "noise.png";
      ASSERT_TRUE(test::ffmpeg("-f lavfi -i 'nullsrc=s=640x480,geq=random(1)*255:128:128' -frames:v 1 " +
                               test::shell_quote(noise.string())));
      cells.push_back(test::slideshow_cell({noise}, 0.5));
    }
    SmallDisk disk(u.dir / "small", "4k");
    if (c.full && !disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs the right to mount";
    const fs::path output = (c.full ? u.dir / "small" : u.home) / "film.mp4";
    auto session = u.start({}, c.wrap);
    const Json thumb = thumbnail_of(*session, cells[0]);
    EXPECT_EQ(thumb, line_of("id", 2, "ok", (u.thumbs_folder(*session) / "0.jpg").string()));
    Outcome o = render(*session, test::opts_json(cells, output, 640, 480));
    session->finish();
    if (c.full) {
      ASSERT_EQ(o.last.value("event", ""), "render-error");
      const std::string text = o.last.value("payload", "");
      EXPECT_NE(text.find("No space left on device"), std::string::npos) << text;
      EXPECT_NE(text.find(output.string() + ".partial"), std::string::npos) << text;
      EXPECT_EQ(text.find("/proc/self/fd"), std::string::npos) << text;
      EXPECT_TRUE(names_in(u.dir / "small").empty());
      continue;
    }
    EXPECT_EQ(o.last, line_of("event", "render-done", "payload", output.string()));
    const auto probed = test::probe_file(output);
    EXPECT_EQ(probed.frames, kMixedFrames);
    EXPECT_EQ(probed.width, 640);
    EXPECT_EQ(mode_and_owner(output), std::make_pair(c.mode, kVictim));
  }
}

// The output's folder lies in a folder open to all. While the video is made, another user moves it away
// and puts a link to the victim's Documents, which hold a video of the same name, in its place. The video
// is saved in the folder its partial file was made in, and nothing in Documents changes.
TEST(OtherUsers, TheVideoIsSavedOnlyInTheFolderItsPartialFileWasMadeIn) {
  SKIP_UNLESS_ROOT();
  TwoUsers u;
  ASSERT_TRUE(test::make_frames(u.media, "f_", "png", 3));
  const fs::path documents = u.home / "Documents", out = u.shared / "out", moved = u.shared / "moved";
  test::write_bytes(documents / "film.mp4", "the victim's film");
  give(documents, kVictim);
  give(documents / "film.mp4", kVictim);
  fs::create_directory(out);
  give(out, kVictim);
  // The final encode waits for the swap (five seconds at most), so it comes while the video is being made.
  const fs::path bin = u.wrapped_encoder("case \" $* \" in *\" -progress \"*) i=0; while [ ! -L " +
                                         test::shell_quote(out.string()) +
                                         " ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done;; esac");
  const auto documents_before = snapshot(documents);

  bool swapped = false;
  Attacker attacker([&] {
    if (swapped || !fs::exists(fs::symlink_status(out / "film.mp4.partial"))) return;
    swapped = ::rename(out.c_str(), moved.c_str()) == 0 && ::symlink(documents.c_str(), out.c_str()) == 0;
  });
  auto session = u.start(bin / "stillreel-harness");
  Outcome o =
      render(*session, test::opts_json({test::sequence_cell(u.media, "f_", "png", 1, 3)}, out / "film.mp4"));
  session->finish();
  attacker.stop();

  ASSERT_EQ(fs::read_symlink(out), documents) << "the attacker never swapped the folder";
  EXPECT_EQ(snapshot(documents), documents_before);
  EXPECT_EQ(o.last, line_of("event", "render-done", "payload", (out / "film.mp4").string()));
  EXPECT_EQ(names_in(moved), std::vector<std::string>{"film.mp4"});
  EXPECT_EQ(mode_and_owner(moved / "film.mp4").second, kVictim);
  EXPECT_EQ(test::probe_file(moved / "film.mp4").frames, 3);
}

}  // namespace
}  // namespace srl
