// Ordinary users: a normal account, with a group of its own as useradd makes one, runs the program with
// umask 002 and inside a user namespace, as desktop sandboxes and rootless containers run it. Thumbnails and
// renders work there, in folders 0700 on a path no other user can change, and another user's folders are
// still not used.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <set>
#include <sstream>

#include "other_users_support.hpp"

namespace srl {
namespace {

using test::Attacker;
using test::HarnessSession;
using test::line_of;
using test::mode_and_owner;
using test::names_in;
using test::Outcome;
using test::render;
using test::shell_quote;
using test::swap_round;
using test::TempDir;
using test::thumbnail_of;

#define SKIP_UNLESS_ROOT() \
  if (::geteuid() != 0) GTEST_SKIP() << "making an account for the test needs root"

// A normal account made for the test: a group of its own, a home in /home, and a runtime folder as a login
// manager makes one. Removed with its files at the end.
class Account {
 public:
  Account() {
    static int made = 0;
    name_ = "srl" + std::to_string(::getpid()) + "u" + std::to_string(made++);
    (void)test::run_shell("userdel -f -r " + name_ + " >/dev/null 2>&1");
    // useradd gives up while another program holds the account files: tried again for a few seconds.
    for (int i = 0; i < 50 && !::getpwnam(name_.c_str()); ++i) {
      int status = 0;
      (void)test::run_shell("useradd -U -m -s /bin/sh " + name_ + " 2>&1", &status);
      if (status != 0) ::usleep(100000);
    }
    const passwd* pw = ::getpwnam(name_.c_str());
    if (!pw) throw std::runtime_error("useradd failed for " + name_);
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;
    home_ = pw->pw_dir;
    runtime_ = fs::path("/run/user") / std::to_string(uid_);
    fs::create_directories(runtime_);
    ::chown(runtime_.c_str(), uid_, gid_);
    fs::permissions(runtime_, fs::perms::owner_all);
  }
  ~Account() {
    std::error_code ec;
    fs::remove_all(runtime_, ec);
    (void)test::run_shell("userdel -f -r " + name_ + " >/dev/null 2>&1");
  }
  Account(const Account&) = delete;
  Account& operator=(const Account&) = delete;

  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }
  const fs::path& home() const { return home_; }
  const fs::path& runtime() const { return runtime_; }

  // setpriv's arguments that run what follows as this account.
  std::vector<std::string> as_user() const {
    return {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid_), "--regid=" + std::to_string(gid_),
            "--init-groups"};
  }
  // Runs a shell line as this account, with umask 002.
  void shell(const std::string& line) const {
    std::string command;
    for (const auto& arg : as_user()) command += arg + " ";
    int status = 0;
    const std::string out =
        test::run_shell(command + "/bin/sh -c " + shell_quote("umask 002 && " + line) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << line << ": " << out;
  }

 private:
  std::string name_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  fs::path home_, runtime_;
};

// The account, the harness with an encoder that notes the mode of every folder of the program's it is given,
// and the shots (mixed_cells).
struct OrdinaryUser {
  Account account;
  TempDir dir;
  fs::path media = dir / "media";
  fs::path bin = dir / "bin";
  fs::path seen = dir / "seen" / "folders";
  fs::path notes = account.home() / "notes.txt";
  std::vector<SequenceInfo> cells;

  OrdinaryUser() {
    fs::permissions(dir.path(), test::kReachable);
    const fs::path run = dir / "run";
    test::copy_harness_for_others(run);
    test::harness_with_wrapped_encoder(run, bin,
                                       "for a in \"$@\"; do\n  case \"$a\" in\n"
                                       "    */stillreel-*-render/*|*/stillreel-*-thumbs/*)\n"
                                       "      stat -c '%a %n' \"${a%/*}\" >> " +
                                           shell_quote(seen.string()) + ";;\n  esac\ndone");
    fs::create_directories(seen.parent_path());
    ::chown(seen.parent_path().c_str(), account.uid(), account.gid());
    account.shell("echo 'my notes' > " + shell_quote(notes.string()));

    cells = test::mixed_cells(media);
    fs::permissions(media, test::kReachable);
  }

  // A folder open to all without the sticky bit, which the program must not use.
  fs::path open_folder() {
    fs::create_directories(dir / "open");
    fs::permissions(dir / "open", fs::perms::all);
    return dir / "open";
  }
};

// Where the account runs the program: TMPDIR (unset when none), whether XDG_RUNTIME_DIR names its runtime
// folder, the umask, the user namespace's mapping (none outside one).
struct Setting {
  std::optional<fs::path> tmpdir;
  bool runtime = false;
  bool umask_002 = false;
  std::string mapping;
  fs::path home;  // the account's home when empty
};

Setting at(std::optional<fs::path> tmpdir, bool runtime, bool umask_002 = false) {
  Setting s;
  s.tmpdir = std::move(tmpdir);
  s.runtime = runtime;
  s.umask_002 = umask_002;
  return s;
}

std::unique_ptr<HarnessSession> start(OrdinaryUser& u, const Setting& run) {
  std::vector<std::string> launcher = u.account.as_user();
  if (!run.mapping.empty()) launcher.insert(launcher.end(), {"/usr/bin/unshare", "--user", run.mapping});
  launcher.insert(launcher.end(), {"/usr/bin/env", "-u", "XDG_RUNTIME_DIR", "-u", "XDG_CACHE_HOME"});
  if (!run.tmpdir) launcher.insert(launcher.end(), {"-u", "TMPDIR"});
  launcher.push_back("HOME=" + (run.home.empty() ? u.account.home() : run.home).string());
  if (run.runtime) launcher.push_back("XDG_RUNTIME_DIR=" + u.account.runtime().string());
  if (run.umask_002) launcher.insert(launcher.end(), {"/bin/sh", "-c", "umask 002 && exec \"$0\""});
  return std::make_unique<HarnessSession>(u.bin / "stillreel-harness", run.tmpdir.value_or(u.dir.path()),
                                          launcher);
}

// A thumbnail and a render made in `parent`: both saved whole, and every folder the program made there, as
// the encoder saw them, 0700 and the account's.
void expect_work_in(OrdinaryUser& u, const Setting& run, const fs::path& parent) {
  auto session = start(u, run);
  const std::string pid = std::to_string(session->pid());
  const fs::path thumbs = parent / ("stillreel-" + pid + "-thumbs");
  EXPECT_EQ(thumbnail_of(*session, u.cells[0]), line_of("id", 2, "ok", (thumbs / "0.jpg").string()));
  EXPECT_EQ(test::probe_file(thumbs / "0.jpg").width, 128);  // thumbnails are 128 wide
  EXPECT_EQ(mode_and_owner(thumbs), std::make_pair(0700u, u.account.uid()));
  const fs::path output = u.account.home() / "film.mp4";
  Outcome o = render(*session, test::opts_json(u.cells, output));
  EXPECT_EQ(o.last, line_of("event", "render-done", "payload", output.string()));
  session->send("{\"cmd\":\"close\"}");
  session->finish();
  EXPECT_EQ(test::probe_file(output).frames, test::kMixedFrames);
  EXPECT_EQ(mode_and_owner(output).second, u.account.uid());
  fs::remove(output);

  std::istringstream lines(test::read_bytes(u.seen));
  fs::remove(u.seen);
  std::set<std::string> folders;
  for (std::string line; std::getline(lines, line);) {
    const std::string folder = line.substr(line.find(' ') + 1);
    EXPECT_EQ(line.substr(0, line.find(' ')), "700") << folder;
    folders.insert(folder);
  }
  const fs::path render_folder = parent / ("stillreel-" + pid + "-render");
  EXPECT_EQ(folders, (std::set<std::string>{thumbs.string(), render_folder.string(),
                                            (render_folder / "s0").string()}));
  EXPECT_EQ(test::read_bytes(u.notes), "my notes\n");
}

// Folders the account makes with umask 002, as the web view makes its cache folder at start-up; group
// write is then the account's own group's.
void make_as_user(OrdinaryUser& u, const std::vector<fs::path>& folders) {
  std::string line = "mkdir -p";
  for (const auto& f : folders) line += " " + shell_quote(f.string());
  u.account.shell(line);
  for (const auto& f : folders) EXPECT_EQ(mode_and_owner(f), std::make_pair(0775u, u.account.uid())) << f;
}

fs::path web_view_cache(const OrdinaryUser& u) { return u.account.home() / ".cache" / kWebViewCacheName; }
fs::path own_cache(const OrdinaryUser& u) { return u.account.home() / ".cache" / "stillreel"; }

TEST(OrdinaryUsers, UmaskTwoWorksWhereverTheTemporaryFolderIs) {
  SKIP_UNLESS_ROOT();
  struct Case {
    const char* what;
    // Sets up the account's folders; gives where the program runs and where its folders must go.
    std::function<std::pair<Setting, fs::path>(OrdinaryUser&)> set_up;
  };
  auto own_tmp = [](OrdinaryUser& u) {
    make_as_user(u, {u.account.home() / "tmp"});
    return u.account.home() / "tmp";
  };
  const std::vector<Case> cases = {
      {"TMPDIR unset, no runtime folder",
       [](OrdinaryUser&) { return std::make_pair(at(std::nullopt, false, true), fs::path("/tmp")); }},
      {"TMPDIR unset, a runtime folder",
       [](OrdinaryUser&) { return std::make_pair(at(std::nullopt, true, true), fs::path("/tmp")); }},
      {"TMPDIR a 0775 folder of the user's own, no runtime folder, the web view's cache made first",
       [&](OrdinaryUser& u) {
         make_as_user(u, {web_view_cache(u)});
         const fs::path tmp = own_tmp(u);
         return std::make_pair(at(tmp, false, true), tmp);
       }},
      {"TMPDIR a 0775 folder of the user's own, a runtime folder",
       [&](OrdinaryUser& u) {
         const fs::path tmp = own_tmp(u);
         return std::make_pair(at(tmp, true, true), tmp);
       }},
      {"TMPDIR the runtime folder",
       [](OrdinaryUser& u) {
         return std::make_pair(at(u.account.runtime(), true, true), u.account.runtime());
       }},
      {"TMPDIR others can change, no runtime folder, the web view's cache made first",
       [](OrdinaryUser& u) {
         make_as_user(u, {web_view_cache(u)});
         return std::make_pair(at(u.open_folder(), false, true), own_cache(u));
       }},
      {"TMPDIR others can change, a runtime folder, the web view's cache made first",
       [](OrdinaryUser& u) {
         make_as_user(u, {web_view_cache(u)});
         return std::make_pair(at(u.open_folder(), true, true), u.account.runtime());
       }},
      {"TMPDIR others can change, the program's cache folder made 0775 by an earlier web view",
       [](OrdinaryUser& u) {
         make_as_user(u, {own_cache(u), own_cache(u) / "WebKitCache"});
         return std::make_pair(at(u.open_folder(), false, true), own_cache(u));
       }},
      // Group write counts as open when someone else is in the group: daemon's group is the daemon's.
      {"TMPDIR a 0775 folder of the user's own whose group has another member",
       [&](OrdinaryUser& u) {
         const fs::path tmp = own_tmp(u);
         EXPECT_EQ(::chown(tmp.c_str(), u.account.uid(), 1), 0);
         return std::make_pair(at(tmp, true, true), u.account.runtime());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OrdinaryUser u;
    const auto [run, parent] = c.set_up(u);
    const bool made_here = !fs::exists(parent);
    expect_work_in(u, run, parent);
    // The folder the program made for its folders is 0700 too; the web view's is left as it was.
    if (made_here) {
      EXPECT_EQ(mode_and_owner(parent), std::make_pair(0700u, u.account.uid()));
    }
    if (fs::exists(web_view_cache(u))) {
      EXPECT_EQ(mode_and_owner(web_view_cache(u)).first, 0775u);
    }
    if (run.tmpdir && parent != *run.tmpdir) {
      EXPECT_TRUE(names_in(*run.tmpdir).empty());
    }
  }
}

// Inside a user namespace the owners outside it (root's /, /home, /run and /tmp) show as the overflow id.
TEST(UserNamespaces, ThumbnailsAndRendersWorkWithEitherMapping) {
  SKIP_UNLESS_ROOT();
  struct Case {
    const char* what;
    std::function<std::pair<Setting, fs::path>(OrdinaryUser&)> set_up;
  };
  const std::vector<Case> cases = {
      // /tmp's owner can't be named inside: its sticky bit doesn't hold back its owner, so it isn't used.
      {"TMPDIR unset, no runtime folder",
       [](OrdinaryUser& u) { return std::make_pair(at(std::nullopt, false), own_cache(u)); }},
      {"TMPDIR unset, a runtime folder",
       [](OrdinaryUser& u) { return std::make_pair(at(std::nullopt, true), u.account.runtime()); }},
      {"TMPDIR a folder of the user's own",
       [](OrdinaryUser& u) {
         u.account.shell("umask 022 && mkdir " + shell_quote((u.account.home() / "tmp").string()));
         return std::make_pair(at(u.account.home() / "tmp", false), u.account.home() / "tmp");
       }},
      {"umask 002, TMPDIR a 0775 folder of the user's own, the web view's cache made first",
       [](OrdinaryUser& u) {
         make_as_user(u, {web_view_cache(u), u.account.home() / "tmp"});
         return std::make_pair(at(u.account.home() / "tmp", false, true), u.account.home() / "tmp");
       }},
      {"umask 002, TMPDIR unset, no runtime folder, the web view's cache made first",
       [](OrdinaryUser& u) {
         make_as_user(u, {web_view_cache(u)});
         return std::make_pair(at(std::nullopt, false, true), own_cache(u));
       }},
  };
  for (const char* mapping : {"--map-current-user", "--map-root-user"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(mapping) + ": " + c.what);
      OrdinaryUser u;
      auto [run, parent] = c.set_up(u);
      run.mapping = mapping;
      const bool made_here = !fs::exists(parent);
      expect_work_in(u, run, parent);
      if (made_here) {
        EXPECT_EQ(mode_and_owner(parent), std::make_pair(0700u, u.account.uid()));
      }
    }
  }
}

// Another user's process watches the temporary folder and swaps the program's folders for its own, as in
// the attacks on a program run outside a namespace: inside one, the program still keeps its folders in
// one of the account's own.
TEST(UserNamespaces, FoldersOthersCanChangeAreStillNotUsed) {
  SKIP_UNLESS_ROOT();
  struct Case {
    const char* what;
    // The temporary folder and the folder on its way the attacker can change.
    std::function<std::pair<fs::path, fs::path>(OrdinaryUser&)> set_up;
    bool home = true;  // false: no home to make a folder in, so nothing can be made
  };
  const std::vector<Case> cases = {
      {"open to all without the sticky bit",
       [](OrdinaryUser& u) { return std::make_pair(u.open_folder(), u.open_folder()); }},
      {"sticky and root's, inside a folder open to all without the sticky bit",
       [](OrdinaryUser& u) {
         const fs::path open = u.open_folder();
         fs::create_directory(open / "tmp");
         fs::permissions(open / "tmp", fs::perms::all | fs::perms::sticky_bit);
         return std::make_pair(open / "tmp", open);
       }},
      {"sticky and open to all, but another user's",
       [](OrdinaryUser& u) {
         const fs::path theirs = u.dir / "theirs";
         fs::create_directory(theirs);
         EXPECT_EQ(::chown(theirs.c_str(), test::kAttacker, test::kAttacker), 0);
         fs::permissions(theirs, fs::perms::all | fs::perms::sticky_bit);
         return std::make_pair(theirs, theirs);
       }},
      {"open to all without the sticky bit, and no home to make a folder in",
       [](OrdinaryUser& u) { return std::make_pair(u.open_folder(), u.open_folder()); }, false},
  };
  for (const char* mapping : {"--map-current-user", "--map-root-user"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(mapping) + ": " + c.what);
      OrdinaryUser u;
      const auto [temp, open] = c.set_up(u);
      Setting run = at(temp, false);
      run.mapping = mapping;
      if (!c.home) run.home = "/nonexistent";
      int moved = 0;
      Attacker attacker([&] { swap_round(open, temp, u.notes, moved); });
      if (c.home) {
        expect_work_in(u, run, own_cache(u));
      } else {
        auto session = start(u, run);
        EXPECT_EQ(thumbnail_of(*session, u.cells[0]),
                  line_of("id", 2, "err", "Permission denied (os error 13)"));
        Outcome o = render(*session, test::opts_json(u.cells, u.account.home() / "film.mp4"));
        EXPECT_EQ(o.answer, line_of("id", 1, "err",
                                    "Couldn't create a temporary folder: Permission denied (os error 13)"));
        session->finish();
      }
      attacker.stop();
      EXPECT_EQ(test::read_bytes(u.notes), "my notes\n");
      // Nothing of the account's was ever made there.
      for (const auto& name : names_in(temp))
        EXPECT_EQ(mode_and_owner(temp / name).second, test::kAttacker) << name;
    }
  }
}

}  // namespace
}  // namespace srl
