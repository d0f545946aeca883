// A render through the headless shell (start_render -> render-done) against the bare encoder command
// doing the same encode of the same PNG sequence, both measured in this run. Prints the ratio.
//   bench_render_vs_ffmpeg [frames=300] [rounds=4]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "json.hpp"
#include "platform.hpp"
#include "process.hpp"
#include "render.hpp"
#include "shot_record.hpp"

extern char** environ;

namespace {

using srl::fs::path;
using Clock = std::chrono::steady_clock;

const path kBuild = SRL_BENCH_BUILD_DIR;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

bool run(const std::vector<std::string>& args) {
  auto status = srl::run_child_status(srl::child_command(kBuild / "ffmpeg", args));
  return status && status->success();
}

// The harness's peak memory, read before it ends.
std::string peak_memory(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return line.substr(6);
  }
  return "?";
}

// One render through the shell; seconds from sending start_render to reading render-done, or < 0.
double render_through_shell(const std::string& opts, std::string& memory) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  std::string program = (kBuild / "stillreel-harness").string();
  char* argv[] = {program.data(), nullptr};
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) return -1;

  std::string line = "{\"id\":1,\"cmd\":\"start_render\",\"args\":{\"opts\":" + opts + "}}\n";
  auto start = Clock::now();
  double elapsed = -1;
  if (::write(in[1], line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
    std::string buffer;
    char chunk[4096];
    bool finished = false;
    while (!finished) {
      ssize_t n = ::read(out[0], chunk, sizeof chunk);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(n));
      std::size_t nl;
      while ((nl = buffer.find('\n')) != std::string::npos) {
        std::string l = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        if (l.find("\"event\":\"render-done\"") != std::string::npos) {
          elapsed = seconds_since(start);
          finished = true;
        } else if (l.find("\"event\":\"render-error\"") != std::string::npos ||
                   l.find("\"event\":\"render-cancelled\"") != std::string::npos ||
                   l.find("\"err\"") != std::string::npos) {
          std::fprintf(stderr, "render failed: %s\n", l.c_str());
          finished = true;
        }
      }
    }
  }
  memory = peak_memory(pid);
  ::close(in[1]);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return elapsed;
}

// The fastest round: the one least disturbed by anything else on the machine.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 300;
  const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 4);
  char tmpl[] = "/tmp/srl-bench-render-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const path dir = tmpl;
  const path seq = dir / "seq";
  (void)srl::create_folders(seq);

  std::printf("making %d PNG frames at 1920x1080…\n", frames);
  std::fflush(stdout);
  if (!run({"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=24",
            "-frames:v", std::to_string(frames), (seq / "f_%04d.png").string()})) {
    std::fprintf(stderr, "couldn't make the frames\n");
    return 1;
  }

  srl::SequenceInfo cell;
  cell.dir = seq.string();
  cell.prefix = "f_";
  cell.pad = 4;
  cell.ext = "png";
  cell.start = 1;
  cell.end = static_cast<std::uint64_t>(frames);
  cell.count = cell.end;
  cell.width = 1920;
  cell.height = 1080;
  srl::RenderOptions options;
  options.cells = {cell};
  options.fpsNum = 24;
  options.fpsDen = 1;
  options.crf = 19;
  options.outWidth = 1920;
  options.outHeight = 1080;

  // The bare command: the same arguments and graph, written by hand into a folder of its own.
  const path bare_out = dir / "bare.mp4";
  const path graph = dir / "graph.txt";
  srl::EncoderPlan plan = srl::build_encoder_args(options, {}, {}, graph, bare_out.string() + ".partial");
  if (!srl::write_file(graph, plan.graph)) return 1;

  options.output = (dir / "render.mp4").string();
  std::string opts = "{\"cells\":[";
  srl::sequence_info_to_json(cell, opts);
  opts += "],\"fpsNum\":24,\"fpsDen\":1,\"crf\":19,\"outWidth\":1920,\"outHeight\":1080,\"output\":";
  srl::json_append_string(opts, options.output);
  opts += ",\"audio\":null,\"retime\":false,\"spherical\":false}";

  std::vector<double> bare_times, render_times;
  std::string memory;
  auto bare_run = [&]() -> double {
    auto t = Clock::now();
    auto command = srl::child_command(kBuild / "ffmpeg", plan.args);
    command.pipe_stdout = true;  // its progress goes to a pipe, as in the render, and is drained here
    auto started = srl::spawn_child(command);
    if (!started) return -1;
    std::string chunk;
    while (srl::read_pipe(started->out.get(), chunk) && !chunk.empty()) {
    }
    auto status = srl::wait_child(*started);
    if (!status || !status->success()) return -1;
    return seconds_since(t);
  };
  for (int r = 0; r < rounds; ++r) {
    // The order alternates, so neither side always meets a warmer cache or a quieter machine.
    double bare = -1, rendered = -1;
    if (r % 2 == 0) {
      bare = bare_run();
      rendered = render_through_shell(opts, memory);
    } else {
      rendered = render_through_shell(opts, memory);
      bare = bare_run();
    }
    if (bare < 0 || rendered < 0) {
      std::fprintf(stderr, "an encode failed\n");
      return 1;
    }
    bare_times.push_back(bare);
    render_times.push_back(rendered);
    std::printf("round %d: bare %.2f s, render %.2f s\n", r + 1, bare, rendered);
    std::fflush(stdout);
  }

  double bare = fastest(bare_times), rendered = fastest(render_times);
  std::printf("render_vs_ffmpeg: %d frames 1080p, bare %.2f s, render %.2f s, ratio %.3f (target <= 1.03)\n",
              frames, bare, rendered, rendered / bare);
  std::printf("render_vs_ffmpeg: shell peak memory%s\n", memory.c_str());
  (void)srl::remove_folder_tree(dir);
  return 0;
}
