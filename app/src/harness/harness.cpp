// A headless shell for tests: the real dispatcher, state and events, driven by JSON lines.
//   in:  {"id":1,"cmd":"scan_sequence","args":{...}}   or   {"cmd":"close"}
//   out: {"id":1,"ok":<value>} | {"id":1,"err":"<text>"} | {"event":"render-done","payload":<value>}
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "app.hpp"
#include "commands.hpp"
#include "dispatcher.hpp"
#include "json.hpp"
#include "render_state.hpp"

namespace {

class HarnessApp : public srl::App {
 public:
  void emit_event(const std::string& name, const srl::Json& payload) override {
    std::string line = "{\"event\":";
    srl::json_append_string(line, name);
    line += ",\"payload\":" + srl::json_write(payload) + "}";
    write_line(line);
    if (name == "render-done" || name == "render-cancelled" || name == "render-error") {
      std::lock_guard<std::mutex> lock(mu_);
      ++finished_;
      cv_.notify_all();
    }
  }

  void exit_app(int code) override {
    std::lock_guard<std::mutex> lock(out_mu_);
    std::fflush(stdout);
    ::_exit(code);
  }

  void write_line(const std::string& line) {
    std::lock_guard<std::mutex> lock(out_mu_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

  void render_started() {
    std::lock_guard<std::mutex> lock(mu_);
    ++started_;
  }

  void wait_for_renders() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return finished_ >= started_; });
  }

 private:
  std::mutex out_mu_;
  std::mutex mu_;
  std::condition_variable cv_;
  long started_ = 0;
  long finished_ = 0;
};

// Commands and the close run one at a time, as on the window's main thread; a close never returns (the
// handler ends the process), so whatever comes after it waits for the end.
std::mutex turn;

[[noreturn]] void close_window(HarnessApp& app) {
  turn.lock();
  srl::on_close_requested(app);
  // The handler always asks to exit; should it not, the process still ends as asked.
  app.exit_app(0);
  std::abort();
}

// SIGTERM, SIGINT and SIGHUP close the window, as in the real shell: blocked in every thread and taken here.
void close_on_stop_signals(HarnessApp& app) {
  sigset_t stop;
  sigemptyset(&stop);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stop, sig);
  ::pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  std::thread([&app, stop] {
    int sig = 0;
    while (::sigwait(&stop, &sig) != 0) {
    }
    close_window(app);
  }).detach();
}

}  // namespace

int main() {
  // Never destroyed: a stop signal may still be handled while the process ends.
  HarnessApp& app = *new HarnessApp;
  app.manage_state(std::make_shared<srl::RenderState>());
  close_on_stop_signals(app);

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto parsed = srl::json_parse(line);
    if (!parsed || !parsed->is_object()) {
      std::string out = "{\"id\":null,\"err\":";
      srl::json_append_string(out, parsed ? std::string("a request must be a JSON object") : parsed.error());
      app.write_line(out + "}");
      continue;
    }
    const srl::Json& req = *parsed;
    std::string id = req.contains("id") ? srl::json_write(req.at("id")) : "null";
    std::string cmd =
        req.contains("cmd") && req.at("cmd").is_string() ? req.at("cmd").get<std::string>() : "";
    if (cmd == "close") close_window(app);
    srl::Invocation inv;
    inv.name = cmd;
    inv.args = req.contains("args") ? req.at("args") : srl::Json();
    inv.raw_bytes = req.contains("raw") && req.at("raw") == true;
    inv.answer = [&](srl::Result<std::string> answer) {
      std::string out = "{\"id\":" + id + ",";
      if (answer) {
        if (cmd == "start_render") app.render_started();
        out += "\"ok\":" + *answer;
      } else {
        out += "\"err\":";
        srl::json_append_string(out, answer.error());
      }
      app.write_line(out + "}");
    };
    std::unique_lock<std::mutex> command_turn(turn);
    if (!srl::dispatch_command(app, inv)) {
      std::string out = "{\"id\":" + id + ",\"err\":";
      srl::json_append_string(out, srl::unknown_command_text(cmd));
      app.write_line(out + "}");
    }
  }
  // The end of input closes the window once the renders are over, so the thumbnails go as they would.
  app.wait_for_renders();
  close_window(app);
}
