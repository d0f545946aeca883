// A render through the headless shell (start_render -> render-done) against the bare encoder command
// doing the same encode of the same PNG sequence, both measured in this run. Prints the ratio.
//   bench_render_vs_ffmpeg [frames=300] [rounds=4]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "platform.hpp"
#include "process.hpp"
#include "render.hpp"
#include "shot_record.hpp"

using namespace srl::bench;

namespace {

// The harness's peak memory, read before it ends.
std::string peak_memory(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return line.substr(6);
  }
  return "?";
}

// One render through the shell, noting the shell's peak memory in `memory`.
double render_noting_memory(const std::string& opts, std::string& memory) {
  return render_through_shell(opts, [&](Shell& shell) { memory = peak_memory(shell.pid()); });
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 300;
  const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 4);
  const path dir = temp_folder("render");
  if (dir.empty()) return 1;
  const path seq = dir / "seq";
  (void)srl::create_folders(seq);

  std::printf("making %d PNG frames at 1920x1080…\n", frames);
  std::fflush(stdout);
  if (!make_pictures("testsrc2=s=1920x1080:r=24", frames, seq / "f_%04d.png")) {
    std::fprintf(stderr, "couldn't make the frames\n");
    return 1;
  }

  const srl::SequenceInfo cell = png_sequence(seq, 4, static_cast<std::uint64_t>(frames), 1920, 1080);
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
  // Bare: errors only. The render's own report on its inputs, and its reading, count against the render.
  for (std::size_t k = 0; k + 1 < plan.args.size(); ++k) {
    if (plan.args[k] == "-loglevel") plan.args[k + 1] = "error";
  }
  std::erase(plan.args, std::string("-debug_ts"));

  options.output = (dir / "render.mp4").string();
  const std::string opts = render_options(cell, options.output, 19, 1920, 1080);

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
      rendered = render_noting_memory(opts, memory);
    } else {
      rendered = render_noting_memory(opts, memory);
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
