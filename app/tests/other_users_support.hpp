#pragma once
// Runs of the harness as an unprivileged user, and another user's process that plants files meanwhile.
#include <dirent.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "render_run_support.hpp"

namespace srl::test {

constexpr uid_t kAttacker = 12345;

// Mode and owner of a name, the name itself (not a link's target).
inline std::pair<unsigned, uid_t> mode_and_owner(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {0, 0};
  return {static_cast<unsigned>(st.st_mode & 07777), st.st_uid};
}

// A two-key object, as the harness writes its answers and events.
inline Json line_of(const std::string& k1, Json v1, const std::string& k2, Json v2) {
  Json out = Json::object();
  out[k1] = std::move(v1);
  out[k2] = std::move(v2);
  return out;
}

// Sends a start_render and reads its answer and, when admitted, the render's final event; without
// `wait_final`, only up to the answer, or with `stage` up to that stage of an admitted render (which may
// come before the answer). The final event is kept whenever it comes by then.
struct Outcome {
  Json answer;
  Json last;  // the final event; null when the request was refused or not waited for
};
inline Outcome render(HarnessSession& s, const std::string& opts, bool wait_final = true,
                      const char* stage = nullptr) {
  Outcome o;
  bool staged = stage == nullptr;
  s.send(test::start_line(opts));
  s.until(
      [&](const Json& l) {
        if (l.contains("id")) o.answer = l;
        if (test::is_final_line(l)) o.last = l;
        if (!staged) staged = l.value("event", "") == "render-stage" && l.value("payload", "") == stage;
        if (o.answer.is_null()) return false;
        if (o.answer.contains("err") || !o.last.is_null()) return true;  // refused, or ended
        return !wait_final && staged;
      },
      "the render's answer" + std::string(wait_final ? " and final event" : "") +
          (stage ? std::string(" and ") + stage : std::string()));
  return o;
}

// Another user's process, repeating `step` until the test stops it, or after a minute at the latest.
class Attacker {
 public:
  explicit Attacker(const std::function<void()>& step) {
    pid_ = ::fork();
    if (pid_ != 0) return;
    ::close_range(3, ~0U, 0);  // holds none of the test's pipes open
    if (::setgroups(0, nullptr) != 0 || ::setgid(kAttacker) != 0 || ::setuid(kAttacker) != 0) ::_exit(1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < until) step();
    ::_exit(0);
  }
  Attacker(const Attacker&) = delete;
  Attacker& operator=(const Attacker&) = delete;
  ~Attacker() { stop(); }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

inline std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    }
    ::closedir(d);
  }
  return names;
}

inline bool held_by(const fs::path& path, uid_t uid) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && st.st_uid == uid;
}

// One round of an attacker who can change `open`, a folder on the way to the victim's temporary folder
// `temp` (or that folder itself), without looking into the victim's folders: whatever of the victim's shows
// up (the temporary folder, the program's folders in it, a folder the victim makes in one of the
// attacker's) is moved aside for a folder of the attacker's, where the names the victim's encoder writes
// next lead to the victim's notes.
inline void swap_round(const fs::path& open, const fs::path& temp, const fs::path& notes, int& moved) {
  auto aside = [&](const fs::path& p) {
    return ::rename(p.c_str(), (p.parent_path() / (".aside" + std::to_string(moved++))).c_str()) == 0;
  };
  auto trap = [&](const fs::path& at, std::initializer_list<const char*> names) {
    ::mkdir(at.c_str(), 0777);
    ::chmod(at.c_str(), 0777);
    for (const char* name : names) ::symlink(notes.c_str(), (at / name).c_str());
  };
  if (temp != open && !held_by(temp, kAttacker) && !names_in(temp).empty() && aside(temp)) trap(temp, {});
  for (const auto& name : names_in(temp)) {
    const fs::path at = temp / name;
    if (name.rfind("stillreel-", 0) != 0) continue;
    if (!held_by(at, kAttacker)) {
      if (aside(at)) trap(at, {"0.jpg", "1.jpg", "2.jpg"});
      continue;
    }
    for (const auto& inner : names_in(at)) {
      const fs::path made = at / inner;
      struct stat st {};
      if (::lstat(made.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid != kAttacker && aside(made)) {
        trap(made, {"0001.png", "0002.png", "0003.png"});
      }
    }
  }
}

// A slideshow of two pictures and a sequence with a missing frame, made in `media` (pictures already there
// are kept): prepared pictures, a gap list and the graph all go into the render folder. kMixedFrames frames
// at 24 per second.
inline std::vector<SequenceInfo> mixed_cells(const fs::path& media) {
  EXPECT_TRUE(make_frames(media, "f_", "png", 3));
  fs::remove(media / "f_0002.png");
  std::vector<fs::path> pictures;
  for (const char* name : {"a.png", "b.png"}) {
    pictures.push_back(media / name);
    if (!fs::exists(pictures.back())) {
      EXPECT_TRUE(
          ffmpeg("-f lavfi -i testsrc2=s=80x60 -frames:v 1 " + shell_quote(pictures.back().string())));
    }
  }
  return {slideshow_cell(pictures, 0.5), sequence_cell(media, "f_", "png", 1, 3, 1)};
}
inline constexpr long kMixedFrames = 27;

// Asks for a thumbnail of one cell and reads the answer.
inline Json thumbnail_of(HarnessSession& s, const SequenceInfo& cell) {
  std::string text;
  sequence_info_to_json(cell, text);
  s.send("{\"id\":2,\"cmd\":\"thumbnail\",\"args\":{\"cell\":" + text + "}}");
  return s.until([](const Json& l) { return l.contains("id"); });
}

}  // namespace srl::test
