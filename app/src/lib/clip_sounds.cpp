// A clip whose sound changes format partway (recordings joined end to end): the final encode made once more
// with that sound decoded on its own to one format.
#include <algorithm>

#include "encoder.hpp"
#include "input_checks.hpp"
#include "render.hpp"
#include "render_plan.hpp"
#include "shots.hpp"

namespace srl {

namespace {

// The clip inputs whose sound the encoder set its graph up for in more than one format.
std::vector<std::size_t> changing_sounds(const InputPlan& plan, const EncoderReport& report) {
  std::vector<std::size_t> found;
  if (plan.options == nullptr || plan.args.empty() || audio_mode(*plan.options) != AudioMode::ClipSound)
    return found;
  for (std::size_t k = 0; k < plan.inputs.size(); ++k) {
    const PlannedInput& input = plan.inputs[k];
    if (input.kind != PlannedInput::Kind::Clip || input.cell >= plan.options->cells.size()) continue;
    if (!plan.options->cells[input.cell].hasAudio) continue;
    const auto input_k = static_cast<unsigned>(k);
    const auto f = report.sound_formats().find(input_k);
    if ((f != report.sound_formats().end() && f->second.size() > 1) ||
        report.sound_refused().contains(input_k))
      found.push_back(k);
  }
  return found;
}

// Decodes the clip's first sound stream to 48 kHz stereo in a NUT file, which keeps each piece's time
// stamps: the graph then reads it on the file's clock as it reads a clip's own sound, gaps and overlaps
// where the pieces meet included. "-async" pads a late start from 0 the first time the graph is set up and
// not when a change of format rebuilds it; its threshold, far beyond any file's length, leaves every other
// fill or cut to the final graph.
bool decode_sound(RenderState& state, const std::string& clip, const fs::path& target, std::string& lines) {
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
  add_media_options(args, MediaKind::Clip);
  args.insert(
      args.end(),
      {"-i",      clip,   "-map",      "0:a:0", "-vn",   "-sn", "-dn", "-async", "1",   "-adrift_threshold",
       "1000000", "-c:a", "pcm_f32le", "-ar",   "48000", "-ac", "2",   "-f",     "nut", lossy_text(target)});
  EncoderReport report(kCheckErrorChars);
  const bool decoded = run_check(state, std::move(args), report);
  lines = report.errors().text();
  return decoded;
}

}  // namespace

bool sound_restarted_graph(const InputPlan& plan, const EncoderReport& report) {
  if (report.sound_changed_midway().empty() || plan.options == nullptr || plan.args.empty() ||
      audio_mode(*plan.options) != AudioMode::ClipSound)
    return false;
  for (unsigned k : report.sound_changed_midway()) {
    if (k < plan.inputs.size() && plan.inputs[k].kind == PlannedInput::Kind::Clip) return true;
  }
  return false;
}

std::optional<EncodeAgain> encode_with_steady_sound(RenderState& state, const InputPlan& plan,
                                                    const EncoderReport& report, int partial_fd,
                                                    const std::function<void(const std::string&)>& stage,
                                                    std::string& failure) {
  const std::vector<std::size_t> clips = changing_sounds(plan, report);
  if (clips.empty()) return std::nullopt;
  auto filter = std::find(plan.args.begin(), plan.args.end(), "-/filter_complex");
  if (filter == plan.args.end() || filter + 1 == plan.args.end()) return std::nullopt;
  const auto filter_at = static_cast<std::size_t>(filter - plan.args.begin());

  EncodeAgain again{Child{}, plan};
  std::vector<std::string> inputs;
  std::string graph = plan.graph;
  for (std::size_t k : clips) {
    const std::string& clip = plan.options->cells[plan.inputs[k].cell].files.front();
    if (stage)
      stage("Bringing the sound of the clip \"" + file_name_of(fs::path(clip)) + "\" to one format…");
    const fs::path target = join_path(plan.folder, "sound" + std::to_string(k) + ".nut");
    std::string lines;
    const bool decoded = decode_sound(state, clip, target, lines);
    if (state.cancel_requested.load()) return std::nullopt;
    if (!decoded) {
      failure = with_lines(
          unusable_file_text("clip", file_name_of(fs::path(clip)), lossy_text(folder_above(fs::path(clip))),
                             "its sound changes format partway, and it couldn't be brought to one format."),
          lines);
      return std::nullopt;
    }
    // The clip's picture stays where it is; its sound comes from a new input after the others.
    const std::string from = "[" + std::to_string(k) + ":a:0]",
                      to = "[" + std::to_string(again.inputs.inputs.size()) + ":a:0]";
    const auto at = graph.find(from);
    if (at == std::string::npos) return std::nullopt;
    graph.replace(at, from.size(), to);
    add_media_options(inputs, MediaKind::Sound);
    inputs.insert(inputs.end(), {"-i", lossy_text(target)});
    again.inputs.inputs.push_back({PlannedInput::Kind::Other, plan.inputs[k].cell, 0, lossy_text(target)});
  }
  const fs::path graph_file =
      join_path(plan.folder, "graph-sound" + std::to_string(again.inputs.inputs.size()) + ".txt");
  if (auto written = write_new_file(graph_file, graph); !written) {
    failure = "Couldn't write temp file: " + written.error();
    return std::nullopt;
  }

  std::vector<std::string> args(plan.args.begin(),
                                plan.args.begin() + static_cast<std::ptrdiff_t>(filter_at));
  args.insert(args.end(), inputs.begin(), inputs.end());
  args.insert(args.end(), plan.args.begin() + static_cast<std::ptrdiff_t>(filter_at), plan.args.end());
  args[filter_at + inputs.size() + 1] = lossy_text(graph_file);
  auto encoder = find_encoder();
  if (!encoder) {
    failure = encoder.error();
    return std::nullopt;
  }
  // Kept for another round: a clip whose sound the encoder never reached in a run that failed is found
  // by the next. Each round takes at least one clip's sound off the graph, so the rounds come to an end.
  again.inputs.args = args;
  ChildCommand command = child_command(*encoder, std::move(args));
  command.pipe_stdout = true;
  command.pipe_stderr = true;
  command.pass_fds = {partial_fd};
  auto started = spawn_child(command);
  if (!started) {
    failure = "Couldn't start the encoder: " + started.error();
    return std::nullopt;
  }
  if (stage) stage("Making the video…");
  again.child = std::move(*started);
  again.inputs.graph = std::move(graph);
  return again;
}

}  // namespace srl
