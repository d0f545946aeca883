/*
 * Makes small JPEG previews of shots and measures sound files by running the encoder as a child
 * process. Both commands find the encoder, check that it may open the input, build an argument
 * list and run it. The preview is judged by exit status and the file written, the sound by the
 * text the encoder prints about its input. Failures come back as errors in the Result, and the
 * only state kept between calls is the counter that numbers the previews.
 */
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>

#include "commands.hpp"
#include "encoder.hpp"
#include "folder_locks.hpp"
#include "probe.hpp"
#include "process.hpp"
#include "shots.hpp"

namespace srl {

namespace {

std::atomic<std::uint64_t> thumbnail_counter{0};

// Two decimals, whatever the process's locale.
std::string two_decimals(double value) {
  // The largest double has 309 digits before the point, so with sign, point and two decimals it
  // still fits in 400 bytes.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
  if (ec != std::errc()) return "0.00";
  return std::string(buf, end);
}

}  // namespace

std::string audio_info_to_json(const AudioInfo& info) {
  std::string out = "{\"duration\":";
  json_append_float(out, info.duration);
  out += '}';
  return out;
}

Result<std::string> thumbnail(const SequenceInfo& cell) {
  const fs::path folder = thumbnail_folder();
  if (auto made = claim_locked_folder(folder, "thumbnails folder", false, ""); !made) {
    return std::move(made).take_error();
  }

  // The atomic step gives concurrent calls different file names; a number is used up even when the
  // call fails later.
  const std::uint64_t n = thumbnail_counter.fetch_add(1);
  const fs::path output = join_path(folder, std::to_string(n) + ".jpg");

  std::string input;
  std::optional<double> seek;
  if (cell.mode == "video") {
    input = cell.files.empty() ? "" : cell.files.front();
    // Takes a frame 30% in, at most 5 seconds: a 10 s clip gives "3.00", a 60 s clip "5.00". A set
    // seek also marks the input as a clip in the steps below.
    seek = std::min(cell.duration * 0.3, 5.0);
  } else if (cell.mode == "slideshow") {
    input = cell.files.empty() ? "" : cell.files.front();
  } else {
    input = cell.firstFrame;
  }

  auto encoder = find_encoder();
  if (!encoder) return std::move(encoder).take_error();
  if (!encoder_may_open(input)) return fail("no thumbnail");

  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-y"};
  add_media_options(args, seek ? MediaKind::Clip : MediaKind::Picture);
  if (seek) {
    // Placed before "-i", this seeks in the input instead of decoding and dropping everything up
    // to that point.
    args.push_back("-ss");
    args.push_back(two_decimals(*seek));
  }
  // Named as the image demuxer, which is told to read no "%d" in the path as frame numbering.
  if (cell.mode != "video") args.insert(args.end(), {"-f", "image2", "-pattern_type", "none"});
  // A picture the encoder would show as stored is turned upright first.
  std::string turn = seek ? "" : upright_filter(fs::path(input));
  // A slideshow picture is read by what it holds, as the render reads it, whatever its name.
  if (cell.mode == "slideshow") {
    if (auto reading = slideshow_picture(fs::path(input))) {
      args.insert(args.end(), {"-c:v", reading->decoder});
      turn = reading->upright;
    }
  }
  // Turning comes before scaling, so 96 is the height of the upright picture. The -2 keeps the
  // proportions with an even width: 1920x1080 becomes 170x96.
  args.insert(args.end(), {"-i", input, "-frames:v", "1", "-vf",
                           (turn.empty() ? "" : turn + ",") + "scale=-2:96:flags=lanczos", output.native()});

  auto status = run_child_status(child_command(*encoder, std::move(args)));
  // The encoder can exit with success without writing a frame, so the file itself is checked too.
  if (!status || !status->success() || !file_status(output)) return fail("no thumbnail");
  return lossy_text(output);
}

Result<AudioInfo> probe_audio(const std::string& path) {
  const char* const no_audio =
      "That file doesn't contain any audio I can use. Try a WAV, MP3, M4A/AAC, AIFF, FLAC or OGG file.";
  auto encoder = find_encoder();
  if (!encoder) return std::move(encoder).take_error();
  if (auto sentence = inexact_path_sentence(fs::path(path))) return fail(std::move(*sentence));
  if (!encoder_may_open(path)) return fail(no_audio);
  std::vector<std::string> args = {"-hide_banner"};
  add_media_options(args, MediaKind::Sound);
  args.insert(args.end(), {"-i", path});
  // With no output named, the encoder describes the input on stderr and exits with an error, so
  // the exit status is not tested.
  auto run = run_child_output(child_command(*encoder, std::move(args)));
  if (!run) return fail("Couldn't start the encoder: " + run.error());
  const std::string report = lossy_text(std::string_view(run->err));
  // Read by the report's structure: the file's own name may hold "Audio:" or "Duration: ".
  const auto input = read_input_report(report, fs::path(path));
  const bool has_audio = input && std::any_of(input->streams.begin(), input->streams.end(),
                                              [](const auto& s) { return s.details.starts_with("Audio:"); });
  if (!has_audio) return fail(no_audio);
  auto duration = input->duration_line ? parse_duration(*input->duration_line) : std::nullopt;
  if (!duration) return fail("Couldn't work out how long that audio is.");
  return AudioInfo{*duration};
}

}  // namespace srl
