#pragma once
// Helpers for the render-run tests: an App that records events with the state of `running` at each,
// and small shell-script encoders.
#include <sys/wait.h>

#include <cerrno>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app.hpp"
#include "process.hpp"
#include "render_state.hpp"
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
  }
  void exit_app(int) override {}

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
  std::vector<RecordedEvent> events_;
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

}  // namespace srl::test
