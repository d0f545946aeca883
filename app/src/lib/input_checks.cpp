// What the final encode read of each input, told from its report, and the file at fault when an input
// wasn't read whole.
#include "input_checks.hpp"

#include <unistd.h>

#include "encoder.hpp"
#include "render.hpp"
#include "render_plan.hpp"
#include "shots.hpp"

namespace srl {

fs::path sequence_frame_path(const SequenceInfo& cell, std::uint64_t n) {
  return join_path(fs::path(cell.dir), frame_file_name(cell.prefix, cell.pad, n, cell.ext));
}

std::string sequence_folder_text(const SequenceInfo& cell) { return lossy_text(fs::path(cell.dir)); }

std::string sequence_frame_name(const SequenceInfo& cell, std::uint64_t n) {
  return lossy_text(std::string_view(frame_file_name(cell.prefix, cell.pad, n, cell.ext)));
}

std::string unusable_file_text(std::string_view what, const std::string& name, const std::string& folder,
                               const std::string& why) {
  std::string reason = why;
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z')
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  return "Couldn't use the " + std::string(what) + " \"" + name + "\" in the folder \"" + folder +
         "\": " + reason;
}

std::string unusable_frame_text(const SequenceInfo& cell, std::uint64_t n, const std::string& why) {
  return unusable_file_text("frame", sequence_frame_name(cell, n), sequence_folder_text(cell), why);
}

std::string picture_entry_options(const RenderOptions& options) {
  // A reader chosen by the file's content (where no link names it) splits what follows a picture's end off as
  // a picture of its own (a PNG's trailing bytes, a second PNG appended, an animation's later frames): the
  // entry ends after its first.
  return "option format_whitelist " + std::string(media_demuxers(MediaKind::Picture)) +
         "\noption pattern_type none\noption framerate " + rate_text(options.fpsNum, options.fpsDen) +
         "\noutpoint 0.000001\n";
}

std::optional<fs::path> whole_picture_link(const fs::path& folder, const std::string& name,
                                           const fs::path& target) {
  const fs::path link = join_path(folder, name + "-%d");
  // A path with a "%" besides the "%d" isn't taken for numbered pictures.
  const std::string text = lossy_text(link);
  if (!target.is_absolute() || text.find('%') != text.rfind('%')) return std::nullopt;
  if (::symlink(target.c_str(), link.c_str()) != 0) return std::nullopt;
  return link;
}

fs::path through_link(const std::optional<fs::path>& link, const fs::path& target, const std::string& name) {
  if (!link || name.find('%') != std::string::npos) return join_path(target, name);
  return join_path(*link, name);
}

std::string with_lines(const std::string& text, const std::string& lines) {
  return lines.empty() ? text : text + "\n" + lines;
}

void announce_check(const InputPlan& plan, const std::string& what) {
  if (plan.stage) plan.stage("Checking " + what + "…");
}

bool run_check(RenderState& state, std::vector<std::string> args, EncoderReport& report) {
  auto encoder = find_encoder();
  if (!encoder) return false;
  ChildCommand command = child_command(*encoder, std::move(args));
  command.pipe_stderr = true;
  auto started = spawn_child(command);
  if (!started) return false;
  const bool ended_well =
      run_recorded(state, std::move(*started), [&](std::string_view bytes) { report.feed(bytes); });
  report.finish();
  return ended_well;
}

std::vector<std::string> quoted_names(const InputPlan& plan) {
  std::vector<std::string> names;
  for (const PlannedInput& input : plan.inputs) {
    names.push_back(input.source);
    if (input.kind == PlannedInput::Kind::Clip && plan.options != nullptr &&
        input.cell < plan.options->cells.size()) {
      for (const std::string& file : plan.options->cells[input.cell].files) names.push_back(file);
    }
    if (input.kind != PlannedInput::Kind::Sequence || plan.options == nullptr ||
        input.cell >= plan.options->cells.size())
      continue;
    const SequenceInfo& cell = plan.options->cells[input.cell];
    names.push_back(lossy_text(join_path(fs::path(cell.dir), cell.prefix)));
    names.push_back(lossy_text(
        join_path(join_path(plan.folder, "frames" + std::to_string(input.cell) + "-%d"), cell.prefix)));
  }
  if (plan.options != nullptr && plan.options->audio) names.push_back(*plan.options->audio);
  return names;
}

std::optional<std::string> check_inputs(RenderState& state, const InputPlan& plan,
                                        const EncoderReport& report, bool encoded) {
  if (plan.options == nullptr) return std::nullopt;
  if (auto found = check_sequences(state, plan, report, encoded)) return found;
  if (state.cancel_requested.load()) return std::nullopt;
  // A clip or soundtrack that stopped the encode itself is named too.
  return check_media(state, plan, report, encoded);
}

}  // namespace srl
