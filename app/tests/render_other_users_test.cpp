// Other local users: the program runs as an unprivileged user ("nobody", the victim) while another uid
// plants folders, files and links where the program writes: in the shared temporary folder and beside the
// output. Nothing of the victim's may change, and nothing may be written outside the program's own files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "render_run_support.hpp"

namespace srl {
namespace {

using test::HarnessSession;
using test::TempDir;

constexpr uid_t kVictim = 65534;  // nobody
constexpr gid_t kVictimGroup = 65534;
constexpr uid_t kAttacker = 12345;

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

// Mode and owner of a name, the name itself (not a link's target).
std::pair<unsigned, uid_t> mode_and_owner(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {0, 0};
  return {static_cast<unsigned>(st.st_mode & 07777), st.st_uid};
}

// A two-key object, as the harness writes its answers and events.
Json line_of(const std::string& k1, Json v1, const std::string& k2, Json v2) {
  Json out = Json::object();
  out[k1] = std::move(v1);
  out[k2] = std::move(v2);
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
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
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

  // The harness (or a copy) as the victim, with TMPDIR pointing at the test's temporary folder.
  std::unique_ptr<HarnessSession> start() { return start(harness); }
  std::unique_ptr<HarnessSession> start(const fs::path& program) {
    return std::make_unique<HarnessSession>(
        program, temp,
        std::vector<std::string>{"/usr/bin/setpriv", "--reuid=" + std::to_string(kVictim),
                                 "--regid=" + std::to_string(kVictimGroup), "--clear-groups"});
  }

  // A copy of the harness, in a folder of the victim's, whose "ffmpeg" runs these shell lines and then the
  // real encoder.
  fs::path wrapped_encoder(const std::string& lines) {
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    fs::copy_file(harness, bin / "stillreel-harness");
    test::write_bytes(bin / "ffmpeg", "#!/bin/sh\n" + lines + "\nexec " +
                                          test::shell_quote((run / "ffmpeg").string()) + " \"$@\"\n");
    fs::permissions(bin / "ffmpeg", fs::perms::all);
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

// Sends a start_render and reads its answer and, when admitted, the render's final event.
struct Outcome {
  Json answer;
  Json last;  // the final event; null when the request was refused
};
Outcome render(HarnessSession& s, const std::string& opts) {
  Outcome o;
  s.send(test::start_line(opts));
  s.until([&](const Json& l) {
    if (l.contains("id")) o.answer = l;
    if (test::is_final_line(l)) o.last = l;
    return !o.answer.is_null() && (o.answer.contains("err") || !o.last.is_null());
  });
  return o;
}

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

}  // namespace
}  // namespace srl
