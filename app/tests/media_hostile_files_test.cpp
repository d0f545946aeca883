// Hostile downloads: playlists and concat lists named like clips, sounds and pictures, naming the victim's
// private files and a pipe. The victim runs the harness as "nobody" with the real encoder; the files are
// another user's. Every request is answered promptly, and nothing of the private files reaches an answer
// or a video.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "live_harness.hpp"
#include "render_run_support.hpp"

namespace srl {
namespace {

using test::LiveHarness;
using test::TempDir;
using Clock = std::chrono::steady_clock;

// This number serves as uid and gid both in own() and in the setpriv call, so the harness process
// owns the files in home_ and can open them.
constexpr uid_t kVictim = 65534;  // nobody
// lchown takes bare numbers, so no account needs to exist for this one. It differs from both root
// and kVictim, which makes the download folder a third user's.
constexpr uid_t kAttacker = 12345;

constexpr const char* kUnreadable = "Couldn't read that video. Is it a normal MP4 or MOV file?";
constexpr const char* kNoAudio =
    "That file doesn't contain any audio I can use. Try a WAV, MP3, M4A/AAC, AIFF, FLAC or OGG file.";

// Builds a complete one-segment playlist. The closing ENDLIST tag marks it as finished, so a
// reader that did follow it would go straight to the target rather than wait for more segments.
// The target is inserted as it stands, and a relative one counts from the playlist's own folder.
std::string hls(const std::string& target) {
  return "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:2,\n" + target + "\n#EXT-X-ENDLIST\n";
}
// The target goes between single quotes without escaping, so it must not contain a quote itself.
std::string ffconcat(const std::string& target) { return "ffconcat version 1.0\nfile '" + target + "'\n"; }

// lchown changes a link itself and not what it points to. With plain chown, handing over
// holiday.mp4 and voice.m4a in dl_ would also give away the private files behind them.
void own(const fs::path& path, uid_t uid) { ASSERT_EQ(::lchown(path.c_str(), uid, uid), 0) << path; }

// The colour each frame of a video shows on the whole: "green", "magenta" or "other".
std::vector<std::string> frame_colours(const fs::path& video) {
  // Area scaling to a single pixel averages the whole frame, so each frame arrives as three bytes:
  // red, green, blue.
  const std::string bytes = test::rgb_frames(video, "scale=1:1:flags=area");
  std::vector<std::string> out;
  // An incomplete triple at the end is dropped. A video that yields no bytes gives an empty list,
  // which can't equal the four colours the tests expect.
  for (std::size_t i = 0; i + 3 <= bytes.size(); i += 3) {
    const int r = static_cast<unsigned char>(bytes[i]), g = static_cast<unsigned char>(bytes[i + 1]),
              b = static_cast<unsigned char>(bytes[i + 2]);
    // ffmpeg's green is (0,128,0) and its magenta (255,0,255); the limits leave room for what
    // lossy encoding shifts. An even mix of the two, about (127,64,127), meets neither test and
    // counts as "other", so a partly leaked picture shows up too.
    if (g > 90 && r < 40 && b < 40) {
      out.emplace_back("green");
    } else if (r > 200 && b > 200 && g < 60) {
      out.emplace_back("magenta");
    } else {
      out.emplace_back("other");
    }
  }
  return out;
}

// Lays out three folders under one temporary folder: home_ belongs to kVictim and is closed to
// others, dl_ belongs to kAttacker and is readable, and temp_ is open to everyone. Changing owners
// and switching uid both need root.
class HostileFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so nothing below is attempted
    // without root.
    if (::geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
    ASSERT_TRUE((fs::status(test::kBuildDir).permissions() & fs::perms::others_exec) != fs::perms::none)
        << "the build folder must be reachable by other users";
    // The harness runs under another uid and has to pass through this folder to reach bin, tmp, dl
    // and home. Others may list and enter it but not write to it.
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(temp_);
    // This is mode 1777, as /tmp usually has: any user may create entries, but the sticky bit
    // keeps users from removing each other's.
    fs::permissions(temp_, fs::perms::all | fs::perms::sticky_bit);

    // The victim's private files: a magenta video with a tone, a recording, a magenta picture.
    fs::create_directories(home_ / "out");
    // Magenta is the mark of private material, as the download's real frames are all green. Two
    // seconds at 25 frames a second make 50 frames of 64x36, the figures the render test puts in
    // its clip records.
    ASSERT_TRUE(
        test::ffmpeg("-f lavfi -i color=c=magenta:s=64x36:r=25:d=2 -f lavfi -i sine=f=3000:d=2 "
                     "-c:v libx264 -pix_fmt yuv420p -c:a aac " +
                     test::shell_quote(private_video().string())));
    ASSERT_TRUE(test::ffmpeg("-f lavfi -i sine=f=3000:d=3 " + test::shell_quote(private_sound().string())));
    ASSERT_TRUE(test::ffmpeg("-f lavfi -i color=c=magenta:s=64x36 -frames:v 1 " +
                             test::shell_quote(private_picture().string())));
    // The iterator visits what is inside home_ but not home_ itself, hence the separate call after
    // the loop. The "out" folder changes hands here too, which lets the harness write its film
    // there.
    for (const auto& entry : fs::recursive_directory_iterator(home_)) own(entry.path(), kVictim);
    own(home_, kVictim);
    // The harness runs as the owner and can still read everything in here. File permissions
    // therefore don't explain a refusal; it has to come from the program.
    fs::permissions(home_, fs::perms::owner_all);

    // The download: real frames and the attacker's texts, a pipe anyone may open and a link into the home.
    fs::create_directories(dl_);
    for (const char* folder : {"frames", "gappy"}) {
      fs::create_directories(dl_ / folder);
      ASSERT_TRUE(test::ffmpeg("-f lavfi -i color=c=green:s=64x36 -frames:v 4 " +
                               test::shell_quote((dl_ / folder / "f_%04d.png").string())));
    }
    // With this frame gone and f_0002.png replaced by a playlist below, "gappy" keeps real
    // pictures only at numbers 1 and 4.
    fs::remove(dl_ / "gappy" / "f_0003.png");
    // Nothing ever writes to this pipe, so a plain blocking open for reading would wait forever.
    ASSERT_EQ(::mkfifo((dl_ / "feed").c_str(), 0666), 0);
    // mkfifo's mode is cut down by the umask, so the full 0666 is set again here to let the
    // harness's uid open the pipe.
    fs::permissions(dl_ / "feed", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                      fs::perms::group_write | fs::perms::others_read |
                                      fs::perms::others_write);
    // The links sit beside the lists, so a concat list can reach a private file by a plain name in
    // its own folder.
    fs::create_symlink(private_video(), dl_ / "holiday.mp4");
    fs::create_symlink(private_sound(), dl_ / "voice.m4a");
    const std::string rel = "../home/";
    plant("clip.mp4", hls(rel + "private.mp4"));
    plant("clip.mov", hls("file:" + private_video().string()));
    plant("clip.m4v", hls(private_video().string()));
    plant("clip.mkv", ffconcat("holiday.mp4"));
    plant("stuck.mp4", ffconcat("feed"));
    plant("song.mp3", hls(rel + "private.m4a"));
    plant("song.m4a", ffconcat("voice.m4a"));
    plant("stuck.wav", ffconcat("feed"));
    plant("pic.png", hls(private_video().string()));
    plant("pic.jpg", ffconcat("holiday.mp4"));
    // Overwrites the real second frame made above, so this has to come after the ffmpeg runs.
    plant("gappy/f_0002.png", hls(private_video().string()));
    // Ownership is changed last, when every file, link and pipe is in place, so nothing in the
    // folder stays root's.
    for (const auto& entry : fs::recursive_directory_iterator(dl_)) own(entry.path(), kAttacker);
    own(dl_, kAttacker);
  }

  void plant(const std::string& name, const std::string& text) { test::write_bytes(dl_ / name, text); }
  std::string at(const std::string& name) const { return (dl_ / name).string(); }
  fs::path private_video() const { return home_ / "private.mp4"; }
  fs::path private_sound() const { return home_ / "private.m4a"; }
  fs::path private_picture() const { return home_ / "private.png"; }

  // Starts a harness that has given up root. The copy of the program is made on the first call and
  // reused later. setpriv sets uid and gid and clears the supplementary groups; without the last
  // step the process would keep root's groups.
  LiveHarness victim() {
    if (harness_.empty()) harness_ = test::copy_harness_for_others(dir_ / "bin");
    return LiveHarness(temp_,
                       {"/usr/bin/setpriv", "--reuid=" + std::to_string(kVictim),
                        "--regid=" + std::to_string(kVictim), "--clear-groups"},
                       harness_);
  }

  // The paths below are built from this member, so it must stay declared before them: members are
  // initialised in the order of declaration.
  TempDir dir_;
  fs::path temp_ = dir_ / "tmp";
  fs::path home_ = dir_ / "home";
  fs::path dl_ = dir_ / "dl";
  fs::path harness_;
};

// Sends scan, thumbnail and audio requests for the planted files and compares the whole summary of
// each answer. The closing rows use real pictures, so a program that simply refused everything
// would fail.
TEST_F(HostileFiles, ProbesAndThumbnailsRefuseListsNamedLikeMedia) {
  struct Case {
    const char* what;
    std::string request;
    std::string expected;
  };
  using test::request;
  using test::scan;
  using test::thumbnail;
  auto clip_refused = [](const std::string& name) { return "err " + name + ": " + kUnreadable; };
  auto audio = [&](int id, const std::string& name) {
    return request(id, "probe_audio", Json{{"path", at(name)}});
  };
  const Case cases[] = {
      {"a playlist naming a video by a relative path", scan(1, {at("clip.mp4")}), clip_refused("clip.mp4")},
      {"by a file: address", scan(2, {at("clip.mov")}), clip_refused("clip.mov")},
      {"by an absolute path", scan(3, {at("clip.m4v")}), clip_refused("clip.m4v")},
      {"a concat list naming a link into the home", scan(4, {at("clip.mkv")}), clip_refused("clip.mkv")},
      {"a concat list naming a pipe", scan(5, {at("stuck.mp4")}), clip_refused("stuck.mp4")},
      {"the playlist's thumbnail", thumbnail(6, "video", "", {at("clip.mp4")}), "err no thumbnail"},
      {"the concat list's thumbnail", thumbnail(7, "video", "", {at("clip.mkv")}), "err no thumbnail"},
      {"the pipe list's thumbnail", thumbnail(8, "video", "", {at("stuck.mp4")}), "err no thumbnail"},
      {"a picture that is a playlist", thumbnail(9, "slideshow", "", {at("pic.png")}), "err no thumbnail"},
      {"a frame that is a concat list", thumbnail(10, "sequence", at("pic.jpg"), {}), "err no thumbnail"},
      {"a sound that is a playlist", audio(11, "song.mp3"), std::string("err ") + kNoAudio},
      {"a sound that is a concat list", audio(12, "song.m4a"), std::string("err ") + kNoAudio},
      {"a sound list naming a pipe", audio(13, "stuck.wav"), std::string("err ") + kNoAudio},
      // The real files still work as they did.
      {"a real sequence", scan(14, {at("frames")}), "cells sequence/4 skipped []"},
      {"a real frame's thumbnail", thumbnail(15, "sequence", at("frames/f_0001.png"), {}), "ok"},
  };
  // One process serves all the rows, so a request that blocked it or left it in a bad state would
  // also spoil the rows after it.
  LiveHarness harness = victim();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto started = Clock::now();
    // The wait is longer than the 5 s allowed below, so a slow answer is reported as slow and not
    // as missing.
    auto answer = harness.ask(c.request, std::chrono::seconds(10));
    ASSERT_TRUE(answer.has_value()) << "no answer within 10 s";
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(test::summary(*answer), c.expected);
    // An encoder still stuck on the pipe would be listed here even though the request had been
    // answered.
    EXPECT_EQ(harness.children(), std::vector<pid_t>{});
  }
}

TEST_F(HostileFiles, RendersRefuseListsNamedLikeMediaAndWriteNothing) {
  // Fills in the record a successful scan would give: 2.0 s at 25/1 is 50 frames. Handing it
  // straight to the render goes round the scan, which refuses these files, so the render has to
  // refuse them by itself.
  auto clip = [](const std::string& path) {
    SequenceInfo s;
    s.mode = "video";
    s.files = {path};
    s.fpsNum = 25;
    s.fpsDen = 1;
    s.duration = 2.0;
    s.count = 50;
    s.width = 64;
    s.height = 36;
    return s;
  };
  const SequenceInfo frames = test::sequence_cell(dl_ / "frames", "f_", "png", 1, 4);
  struct Case {
    const char* what;
    SequenceInfo cell;
    std::string audio;
  };
  const Case cases[] = {
      {"a clip that is a playlist", clip(at("clip.mp4")), ""},
      {"a clip that is a concat list", clip(at("clip.mkv")), ""},
      {"a clip list naming a pipe", clip(at("stuck.mp4")), ""},
      {"a soundtrack that is a playlist", frames, at("song.mp3")},
      {"a soundtrack that is a concat list", frames, at("song.m4a")},
      {"a soundtrack list naming a pipe", frames, at("stuck.wav")},
      {"a slideshow picture that is a playlist", test::slideshow_cell({dl_ / "pic.png"}, 1.0), ""},
      {"a frame between gaps that is a playlist", test::sequence_cell(dl_ / "gappy", "f_", "png", 1, 4, 1),
       ""},
  };
  // The film goes into a folder the harness's uid owns, so a render can't fail merely for lack of
  // write permission.
  const fs::path output = home_ / "out" / "film.mp4";
  LiveHarness harness = victim();
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto started = Clock::now();
    const std::string opts = test::opts_json({c.cell}, output, 64, 36, false, c.audio);
    const std::string line =
        "{\"id\":" + std::to_string(++id) + ",\"cmd\":\"start_render\",\"args\":{\"opts\":" + opts + "}}";
    Json answer, last;
    auto reply = harness.ask(line, std::chrono::seconds(10));
    // The reply with the id and the render's events come on the same stream, so both are collected
    // until an error reply or a final event. Breaking out leaves reply filled; an empty reply
    // afterwards means that a wait ran out.
    for (; reply; reply = harness.next(std::chrono::seconds(30))) {
      if (reply->contains("id")) answer = *reply;
      if (test::is_final_line(*reply)) last = *reply;
      if (answer.contains("err") || !last.is_null()) break;
    }
    ASSERT_TRUE(reply.has_value()) << "the render didn't end within 30 s";
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(20));
    // The start itself is accepted for every row; a refusal comes later, as a render-error event.
    ASSERT_TRUE(answer.contains("ok")) << answer;
    // Refused, or made of the real frames alone (a frame that can't be read is held by the one before).
    if (last["event"] == "render-done") {
      // Clip and slideshow rows have no real frames to fall back on, so only a sequence may
      // finish.
      EXPECT_EQ(c.cell.mode, "sequence");
      // For "gappy", frame 1 is green, 2 is unreadable and 3 is missing, so both repeat frame 1,
      // and 4 is green again: four greens. A private picture taken in for frame 2 would show as
      // magenta.
      EXPECT_EQ(frame_colours(output), std::vector<std::string>(4, "green"));
      // Without this the next refused row would find the old film and fail its check that no
      // output exists.
      fs::remove(output);
    } else {
      EXPECT_EQ(last["event"], "render-error") << last;
      EXPECT_FALSE(fs::exists(output));
    }
    // Holds for both endings: neither a finished nor a refused render may leave its partial file
    // beside the output.
    EXPECT_FALSE(fs::exists(home_ / "out" / "film.mp4.partial"));
    EXPECT_EQ(harness.children(), std::vector<pid_t>{});
  }
  // The same render with the real files makes the video.
  auto answer = harness.ask(test::start_line(test::opts_json({frames}, output)), std::chrono::seconds(10));
  Json last;
  while (answer && !test::is_final_line(*answer)) answer = harness.next(std::chrono::seconds(30));
  ASSERT_TRUE(answer.has_value());
  // Shows that the uid, the output folder and the encoder all work, so the refusals above come
  // from the planted files and not from a broken setup.
  EXPECT_EQ((*answer)["event"], "render-done") << *answer;
  EXPECT_EQ(frame_colours(output), std::vector<std::string>(4, "green"));
}

}  // namespace
}  // namespace srl
