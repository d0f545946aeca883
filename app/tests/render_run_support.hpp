#pragma once
// Helpers for the render-run tests: an App that records events with the state of `running` at each,
// and small shell-script encoders.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app.hpp"
#include "json.hpp"
#include "process.hpp"
#include "render.hpp"
#include "render_plan.hpp"
#include "render_state.hpp"
#include "shot_record.hpp"
#include "test_support.hpp"

namespace srl::test {

struct RecordedEvent {
  std::string name;
  Json payload;
  bool running = false;  // `running` as it was when the event was sent
};

class RecordingApp : public App {
 public:
  RecordingApp() : state_(std::make_shared<RenderState>()) { manage_state(state_); }

  void emit_event(const std::string& name, const Json& payload) override {
    std::function<void(const std::string&, const Json&)> hook;
    {
      std::lock_guard<std::mutex> lock(mu_);
      events_.push_back({name, payload, state_->running.load()});
      hook = on_event;
    }
    if (hook) hook(name, payload);
    // Counted only once the hook is done, so a waiter never tears the app down under a running hook.
    std::lock_guard<std::mutex> lock(mu_);
    if (is_final(name)) ++finals_delivered_;
    cv_.notify_all();
  }
  void exit_app(int) override {}

  // Blocks until n final events have been sent and handled. A render still going after `limit` ends the
  // test program, saying what it waited for: its worker would outlive this object.
  void wait_for_finals(std::size_t n, std::chrono::seconds limit = std::chrono::seconds(240)) {
    std::unique_lock<std::mutex> lock(mu_);
    if (cv_.wait_for(lock, limit, [&] { return finals_delivered_ >= n; })) return;
    std::fprintf(stderr, "Waited %lld s for final event %zu of a render; %zu came. Events so far:\n",
                 static_cast<long long>(limit.count()), n, finals_delivered_);
    for (const auto& e : events_) std::fprintf(stderr, "  %s %s\n", e.name.c_str(), e.payload.dump().c_str());
    std::abort();
  }

  static bool is_final(const std::string& name) {
    return name == "render-done" || name == "render-error" || name == "render-cancelled";
  }

  RenderState& state() { return *state_; }
  std::vector<RecordedEvent> events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& e : events()) out.push_back(e.name);
    return out;
  }
  std::vector<RecordedEvent> final_events() {
    std::vector<RecordedEvent> out;
    for (const auto& e : events()) {
      if (e.name == "render-done" || e.name == "render-error" || e.name == "render-cancelled")
        out.push_back(e);
    }
    return out;
  }

  std::function<void(const std::string&, const Json&)> on_event;

 private:
  std::shared_ptr<RenderState> state_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<RecordedEvent> events_;
  std::size_t finals_delivered_ = 0;
};

// A child running a shell script with $1 = arg, both outputs piped, as the render job starts the encoder.
inline Child start_script(const std::string& script, const std::string& arg = "") {
  ChildCommand command = child_command("/bin/sh", {"-c", script, "sh", arg});
  command.pipe_stdout = true;
  command.pipe_stderr = true;
  auto started = spawn_child(command);
  if (!started) throw std::runtime_error(started.error());
  return std::move(*started);
}

// True when the process has been reaped (no zombie or running child left behind).
inline bool reaped(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) < 0 && errno == ECHILD;
}

// What start_render and cancel_render do to the state, for tests that drive the run directly.
inline void admit(RenderState& state) {
  state.running.store(true);
  state.cancel_requested.store(false);
}

// Media fixtures, made with the real encoder. Every picture is small so renders stay quick.

// Frames prefix0001.ext … of a test pattern; true on success.
inline bool make_frames(const fs::path& dir, const std::string& prefix, const std::string& ext, int count,
                        const std::string& size = "64x36") {
  fs::create_directories(dir);
  return ffmpeg("-f lavfi -i testsrc2=s=" + size + ":r=24 -frames:v " + std::to_string(count) + " " +
                shell_quote((dir / (prefix + "%04d." + ext)).string()));
}

inline SequenceInfo sequence_cell(const fs::path& dir, const std::string& prefix, const std::string& ext,
                                  std::uint64_t start, std::uint64_t end, std::uint64_t missing = 0) {
  SequenceInfo s;
  s.dir = dir.string();
  s.prefix = prefix;
  s.pad = 4;
  s.ext = ext;
  s.start = start;
  s.end = end;
  s.count = end - start + 1 - missing;
  s.missing = missing;
  s.width = 64;
  s.height = 36;
  s.mode = "sequence";
  return s;
}

inline SequenceInfo slideshow_cell(const std::vector<fs::path>& pictures, double hold) {
  SequenceInfo s;
  s.mode = "slideshow";
  for (const auto& p : pictures) s.files.push_back(p.string());
  s.count = pictures.size();
  s.hold = hold;
  return s;
}

// A clip shot as a scan describes the file: `seconds` of w x h pictures at `rate` frames per second, with
// sound when `sound`.
inline SequenceInfo clip_info(const fs::path& file, std::uint32_t rate, double seconds, bool sound,
                              std::uint32_t w = 64, std::uint32_t h = 36) {
  SequenceInfo s;
  s.mode = "video";
  s.files = {file.string()};
  s.fpsNum = rate;
  s.fpsDen = 1;
  s.duration = seconds;
  s.hasAudio = sound;
  s.width = w;
  s.height = h;
  return s;
}

// A clip of `seconds` at `rate` frames per second, with a tone when `sound`.
inline SequenceInfo clip_cell(const fs::path& file, int rate, double seconds, bool sound) {
  std::string in = "-f lavfi -i testsrc2=s=64x36:r=" + std::to_string(rate);
  if (sound) in += " -f lavfi -i sine=frequency=440:sample_rate=48000";
  ffmpeg(in + " -t " + std::to_string(seconds) + " -c:v libx264 -preset ultrafast -pix_fmt yuv420p " +
         (sound ? "-c:a aac " : "") + shell_quote(file.string()));
  return clip_info(file, static_cast<std::uint32_t>(rate), seconds, sound);
}

inline bool make_tone(const fs::path& file, double seconds) {
  return ffmpeg("-f lavfi -i sine=frequency=300:sample_rate=44100 -t " + std::to_string(seconds) + " " +
                shell_quote(file.string()));
}

// What ffprobe says about a finished file.
struct Probed {
  bool ok = false;
  std::string video_codec, video_tag, projection;
  int width = 0, height = 0;
  long frames = -1;
  bool has_audio = false;
};

inline Probed probe_file(const fs::path& file) {
  Probed p;
  int status = 0;
  std::string out = run_shell("/usr/bin/ffprobe -v error -count_frames -show_streams -of json " +
                                  shell_quote(file.string()) + " 2>/dev/null",
                              &status);
  if (status != 0) return p;
  Json j = Json::parse(out, nullptr, false);
  if (!j.is_object() || !j.contains("streams")) return p;
  p.ok = true;
  for (const auto& s : j["streams"]) {
    std::string type = s.value("codec_type", "");
    if (type == "audio") p.has_audio = true;
    if (type != "video") continue;
    p.video_codec = s.value("codec_name", "");
    p.video_tag = s.value("codec_tag_string", "");
    p.width = s.value("width", 0);
    p.height = s.value("height", 0);
    p.frames = std::stol(s.value("nb_read_frames", "-1"));
    if (s.contains("side_data_list")) {
      for (const auto& d : s["side_data_list"]) {
        if (d.value("side_data_type", "") == "Spherical Mapping") p.projection = d.value("projection", "");
      }
    }
  }
  return p;
}

// A harness (or a copy of it) driven line by line, so a test can answer its events as they come.
class HarnessSession {
 public:
  // The harness runs with TMPDIR set to `temp`, so its render folder lies where the test can see it;
  // `launcher` (a program and its arguments) starts it when given, for instance as another user.
  HarnessSession(const fs::path& harness, const fs::path& temp,
                 const std::vector<std::string>& launcher = {}) {
    const PipedChild child = spawn_harness(harness, temp, launcher);
    pid_ = child.pid;
    to_ = child.to;
    from_ = child.from;
  }
  ~HarnessSession() { finish(); }

  pid_t pid() const { return pid_; }

  void send(const std::string& line) {
    std::string l = line + "\n";
    if (::write(to_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) throw std::runtime_error("write");
  }

  // The next output line as JSON; null at the end of the output, or once `deadline` has passed.
  Json next(std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) {
    for (;;) {
      auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        lines_.push_back(line);
        return Json::parse(line);
      }
      if (deadline && !readable_by(*deadline)) return Json();
      char chunk[4096];
      ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) {
        ended_ = true;
        return Json();
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // How long `until` waits for its line and `finish` for the harness to end, unless told otherwise.
  static constexpr std::chrono::seconds kWaitLimit{30};

  // Reads up to and including the first line for which `match` holds. When the output ends or `limit`
  // passes first: null, and the test fails naming `what` and the last lines that came.
  Json until(const std::function<bool(const Json&)>& match, const std::string& what = "the expected line",
             std::chrono::seconds limit = kWaitLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      Json line = next(deadline);
      if (line.is_null()) {
        ADD_FAILURE() << (ended_ ? std::string("the harness's output ended")
                                 : "no such line within " + std::to_string(limit.count()) + " s")
                      << " while waiting for " << what << "; its last lines:\n"
                      << last_lines();
        return line;
      }
      if (match(line)) return line;
    }
  }

  // As until, but null also when no such line came within `limit`.
  Json until_within(std::chrono::milliseconds limit, const std::function<bool(const Json&)>& match) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      Json line = next(deadline);
      if (line.is_null() || match(line)) return line;
    }
  }

  // Waits at most `limit` for the harness to end by itself, its input left open, collecting its output;
  // its wait status, or none when it was still running (it is then killed).
  std::optional<int> end_within(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (next(deadline).is_object()) {
    }
    int status = 0;
    pid_t reaped = 0;
    while ((reaped = ::waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const bool ended = reaped == pid_;
    if (!ended) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    ::close(from_);
    pid_ = -1;
    return ended ? std::optional<int>(status) : std::nullopt;
  }

  // Closes the input (the harness then waits for a running render) and collects the rest; exit status.
  // A harness still running after `limit` is killed and the test fails.
  int finish(std::chrono::seconds limit = kWaitLimit) {
    if (to_ >= 0) {
      ::close(to_);
      to_ = -1;
    }
    if (pid_ < 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!next(deadline).is_null()) {
    }
    if (!ended_) {
      ADD_FAILURE() << "the harness didn't end within " << limit.count()
                    << " s of its input closing; its last lines:\n"
                    << last_lines();
      ::kill(pid_, SIGKILL);
    }
    ::close(from_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::string last_lines() const {
    std::string out;
    for (std::size_t i = lines_.size() > 5 ? lines_.size() - 5 : 0; i < lines_.size(); ++i)
      out += lines_[i] + "\n";
    if (!buffer_.empty()) out += buffer_ + " (no line end)\n";
    return out.empty() ? "(none)\n" : out;
  }

  bool readable_by(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{from_, POLLIN, 0};
      const int n = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
      if (n > 0) return true;
      if (n == 0 || errno != EINTR) return false;
    }
  }

  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  bool ended_ = false;  // the output has ended
  std::string buffer_;
  std::vector<std::string> lines_;
};

// The `opts` of a start_render request at 24 frames per second.
inline std::string opts_json(const std::vector<SequenceInfo>& cells, const fs::path& output,
                             std::uint32_t width = 64, std::uint32_t height = 36, bool spherical = false,
                             const std::string& audio = "") {
  std::string out = "{\"cells\":[";
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i) out += ",";
    sequence_info_to_json(cells[i], out);
  }
  out += "],\"fpsNum\":24,\"fpsDen\":1,\"crf\":28,\"outWidth\":" + std::to_string(width) +
         ",\"outHeight\":" + std::to_string(height) + ",\"output\":";
  json_append_string(out, output.string());
  out += ",\"audio\":";
  if (audio.empty()) {
    out += "null";
  } else {
    json_append_string(out, audio);
  }
  out += std::string(",\"retime\":false,\"spherical\":") + (spherical ? "true" : "false") + "}";
  return out;
}

inline std::string start_line(const std::string& opts) {
  return "{\"id\":1,\"cmd\":\"start_render\",\"args\":{\"opts\":" + opts + "}}";
}

inline bool is_final_line(const Json& line) {
  return line.is_object() && line.contains("event") &&
         RecordingApp::is_final(line["event"].get<std::string>());
}

// True once the process no longer exists, zombie included (its parent has reaped it).
inline bool process_gone(pid_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

}  // namespace srl::test
