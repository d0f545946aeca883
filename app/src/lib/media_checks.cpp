// Whether each clip and the soundtrack were read to their ends.
#include "encoder.hpp"
#include "input_checks.hpp"
#include "probe.hpp"
#include "render.hpp"
#include "render_plan.hpp"
#include "shots.hpp"

namespace srl {

namespace {

// How far a clip's picture may fall short of its index before it counts as cut short: a frame or two, as a
// picture stream ends before a slightly longer sound; and a little more on a long clip, whose rate the
// encoder reports rounded.
constexpr double kClipSlackFrames = 2.0;
constexpr double kClipSlackShare = 0.002;
// How far a soundtrack may fall short of its length, in seconds, before it counts as cut short.
constexpr double kSoundSlackSeconds = 0.25;

std::string cut_short_text(const char* what, const std::string& file, double read, double whole) {
  const fs::path path(file);
  return std::string("Couldn't use the ") + what + " \"" + file_name_of(path) + "\" in the folder \"" +
         lossy_text(folder_above(path)) + "\": only its first " + fixed_decimals(read, 1) + " s of " +
         fixed_decimals(whole, 1) +
         " s could be read. The file may have been cut short, as an interrupted download or copy leaves "
         "it, or damaged.";
}

// The length a file's own index gives one of its streams, read as the encoder opens it; the file's whole
// length where it gives none, when the encode went wrong somewhere (a cut file's read fails); nothing where
// it gives none and the encode went well: a stream may end before the file does. Nothing also when the check
// was cancelled.
std::optional<double> own_length(RenderState& state, const std::string& file, MediaKind kind, unsigned stream,
                                 double whole, const EncoderReport& report) {
  EncoderReport index;
  (void)run_check(state,
                  {"-hide_banner", "-loglevel", "level+trace", "-protocol_whitelist", "file",
                   "-format_whitelist", media_demuxers(kind), "-i", file},
                  index);
  if (state.cancel_requested.load()) return std::nullopt;
  auto own = index.stream_durations().find(stream);
  if (own != index.stream_durations().end() && own->second) return *own->second;
  if (report.had_errors()) return whole;
  return std::nullopt;
}

// A clip whose picture stopped well short of the frames its own index promises.
std::optional<std::string> check_clip(RenderState& state, const SequenceInfo& cell, const InputReport& in,
                                      const EncoderReport& report) {
  // A clip whose own rate isn't known (one picture over a long sound reads as 0 fps) promises no count.
  if (!in.video_stream || cell.files.empty() || cell.fpsNum == 0 || cell.fpsDen == 0) return std::nullopt;
  const double rate = static_cast<double>(cell.fpsNum) / cell.fpsDen;
  const auto decoded = static_cast<double>(in.video_frames);
  auto whole = [&](double seconds) {
    const double promised = rate * seconds;
    return decoded + kClipSlackFrames + kClipSlackShare * promised >= promised;
  };
  if (whole(cell.duration)) return std::nullopt;
  // The picture may end before the file does, by the file's own index: only its own length counts.
  auto promised =
      own_length(state, cell.files.front(), MediaKind::Clip, *in.video_stream, cell.duration, report);
  if (!promised || whole(*promised)) return std::nullopt;
  return cut_short_text("clip", cell.files.front(), decoded / rate, *promised);
}

// A soundtrack whose sound ended well before its own length while the video still ran.
std::optional<std::string> check_soundtrack(RenderState& state, const RenderOptions& o, const InputReport& in,
                                            const EncoderReport& report) {
  if (!o.audio || !in.audio_stream || !in.duration || in.duration_guessed) return std::nullopt;
  auto rate = in.sample_rates.find(*in.audio_stream);
  if (rate == in.sample_rates.end() || rate->second <= 0) return std::nullopt;
  const double read = static_cast<double>(in.audio_samples) / rate->second;
  const double video = static_cast<double>(total_frames(o)) * o.fpsDen / o.fpsNum;
  auto whole = [&](double seconds) { return read + kSoundSlackSeconds >= std::min(seconds, video); };
  if (whole(*in.duration)) return std::nullopt;
  // The file's length may be its picture's: only the sound's own length counts.
  auto promised = own_length(state, *o.audio, MediaKind::Sound, *in.audio_stream, *in.duration, report);
  if (!promised || whole(*promised)) return std::nullopt;
  return cut_short_text("soundtrack", *o.audio, read, *promised);
}

}  // namespace

std::optional<std::string> check_media(RenderState& state, const InputPlan& plan,
                                       const EncoderReport& report) {
  const RenderOptions& o = *plan.options;
  for (unsigned k = 0; k < plan.inputs.size(); ++k) {
    const PlannedInput& input = plan.inputs[k];
    const InputReport* in = report.input(k);
    if (in == nullptr) continue;
    std::optional<std::string> fault;
    if (input.kind == PlannedInput::Kind::Clip && input.cell < o.cells.size()) {
      fault = check_clip(state, o.cells[input.cell], *in, report);
    } else if (input.kind == PlannedInput::Kind::Soundtrack) {
      fault = check_soundtrack(state, o, *in, report);
    }
    if (fault || state.cancel_requested.load()) return fault;
  }
  return std::nullopt;
}

}  // namespace srl
