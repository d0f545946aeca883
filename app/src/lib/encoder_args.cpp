// The final encode's argument list.
#include <charconv>
#include <cmath>
#include <limits>

#include "encoder.hpp"
#include "input_checks.hpp"
#include "render.hpp"
#include "render_plan.hpp"
#include "shots.hpp"

namespace srl {

namespace {

// Whether an input's frames may differ in size or format from one to the next.
enum class Frames { Uniform, Mixed };

// An input's own options, then the input. Options before "-i" bind to that input only, so every input
// carries its own. A user's file is read only by the demuxers for its kind; the render's own gap lists go to
// the list reader.
// A picture of another size or format (an RGBA or 16-bit frame among RGB ones, a clip whose picture size
// changes) would make the encoder rebuild the whole graph, which starts the shot's cut and the join over:
// such inputs keep their graph, and its scale and pad take each picture as it comes.
void add_input(std::vector<std::string>& args, std::string source, std::optional<MediaKind> kind,
               Frames frames = Frames::Uniform) {
  if (frames == Frames::Mixed) args.insert(args.end(), {"-reinit_filter:v", "0"});
  if (kind) {
    add_media_options(args, *kind);
  } else {
    args.insert(args.end(), {"-protocol_whitelist", "file"});
  }
  args.insert(args.end(), {"-i", std::move(source)});
}

std::string replace_all(std::string_view text, char from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == from) {
      out += to;
    } else {
      out += c;
    }
  }
  return out;
}

// The encoder reads every "%" of a picture pattern as numbering syntax; a literal one is written "%%".
std::string pattern_literal(std::string_view text) { return replace_all(text, '%', "%%"); }

std::uint64_t hold_milliseconds(double hold) { return round_to_count(hold * 1000.0); }

// The encoder turns a JPEG by its Exif orientation itself, set up from the first frame and kept for the
// others; a sequence's frames are turned in the graph instead, each by its own header.
std::vector<std::string> own_turn_off(const SequenceInfo& shot) {
  const std::string ext = lower_ascii(shot.ext);
  if (ext == "jpg" || ext == "jpeg") return {"-autorotate", "0"};
  return {};
}

}  // namespace

AudioMode audio_mode(const RenderOptions& options) {
  if (options.audio && !options.audio->empty()) return AudioMode::Soundtrack;
  for (const auto& shot : options.cells) {
    if (shot.mode == "video" && shot.hasAudio) return AudioMode::ClipSound;
  }
  return AudioMode::Silent;
}

std::string rate_text(std::uint32_t num, std::uint32_t den) {
  return std::to_string(num) + "/" + std::to_string(den);
}

std::string fixed_decimals(double value, int digits) {
  // Large enough for any double in fixed notation (up to 309 integer digits) with its decimals.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, digits);
  if (res.ec != std::errc()) return "0";
  return std::string(buf, res.ptr);
}

std::string quote_concat_path(const fs::path& path) {
  std::string text = lossy_text(path);
  // The concat list is read line by line (a line ends at CR, LF or NUL) and has no escape for a line
  // break: such a path can't be named at all, and writing it would let the name start a line of its own.
  // An empty name makes the encoder refuse the whole list instead.
  if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return "";
  // Inside single quotes every byte stands for itself, a backslash included; only the quote needs care.
  return replace_all(text, '\'', "'\\''");
}

std::size_t shot_inputs(const TurnsByCell& turns, std::size_t index) {
  auto it = turns.find(index);
  return it == turns.end() || it->second.parts.empty() ? 1 : it->second.parts.size();
}

EncoderPlan build_encoder_args(const RenderOptions& options,
                               const std::map<std::size_t, fs::path>& slideshow_folders,
                               const std::map<std::size_t, fs::path>& gap_lists, const fs::path& graph_file,
                               const fs::path& partial_path, const TurnsByCell& turns) {
  const AudioMode mode = audio_mode(options);
  const std::string rate = rate_text(options.fpsNum, options.fpsDen);
  EncoderPlan plan;
  auto& args = plan.args;
  // Besides its errors, the encoder reports what it read of each input, which tells afterwards whether every
  // input was read whole.
  // clang-format off
  args = {
      "-hide_banner",
      "-loglevel", kReportLevel,
      "-nostats",
      // Each packet's input as it is read: a decoder thread's complaint is charged to the input being read.
      "-debug_ts",
      "-progress", "pipe:1",
      "-y",
      "-protocol_whitelist", "file",
  };
  // clang-format on

  auto gap_list_input = [&](const SequenceInfo& shot, const fs::path& list) {
    const auto turn_off = own_turn_off(shot);
    args.insert(args.end(), turn_off.begin(), turn_off.end());
    args.insert(args.end(), {"-f", "concat", "-safe", "0"});
    add_input(args, lossy_text(list), std::nullopt, Frames::Mixed);
  };
  for (std::size_t i = 0; i < options.cells.size(); ++i) {
    const SequenceInfo& shot = options.cells[i];
    const auto turned = turns.find(i);
    if (shot.mode == "slideshow") {
      fs::path folder;
      if (auto it = slideshow_folders.find(i); it != slideshow_folders.end()) folder = it->second;
      args.insert(args.end(), {"-framerate", "1000/" + std::to_string(hold_milliseconds(shot.hold)),
                               "-pattern_type", "sequence", "-start_number", "1"});
      add_input(args, lossy_text(join_path(pattern_literal(lossy_text(folder)), "%04d.png")),
                MediaKind::Picture);
    } else if (shot.mode == "video") {
      add_input(args, shot.files.empty() ? std::string() : shot.files.front(), MediaKind::Clip,
                Frames::Mixed);
    } else if (turned != turns.end() && !turned->second.parts.empty()) {
      for (const auto& part : turned->second.parts) gap_list_input(shot, part.list);
    } else if (auto it = gap_lists.find(i); it != gap_lists.end()) {
      gap_list_input(shot, it->second);
    } else {
      const auto turn_off = own_turn_off(shot);
      args.insert(args.end(), turn_off.begin(), turn_off.end());
      args.insert(args.end(), {"-framerate", rate, "-pattern_type", "sequence", "-start_number",
                               std::to_string(shot.start)});
      std::string name = pattern_literal(shot.prefix) + "%0" + std::to_string(shot.pad) + "d." + shot.ext;
      add_input(args, lossy_text(join_path(pattern_literal(shot.dir), name)), MediaKind::Picture,
                Frames::Mixed);
    }
  }
  if (mode == AudioMode::Soundtrack) add_input(args, *options.audio, MediaKind::Sound);

  args.insert(args.end(), {"-/filter_complex", lossy_text(graph_file), "-map", "[vc]"});
  if (mode == AudioMode::Soundtrack) {
    // "-async" puts a resampler before the soundtrack's graph that pads a late start with silence the first
    // time the graph is built, and not when a change of sound format rebuilds it: then the sound goes on
    // where it was. Its threshold, far beyond any file's length, keeps it from filling or cutting anywhere
    // else: the samples follow each other as players play them.
    args.insert(args.end(), {"-async", "1", "-adrift_threshold", "1000000", "-filter_complex",
                             build_sound_graph(options, turns)});
  }
  if (mode != AudioMode::Silent) {
    args.insert(args.end(), {"-map", "[ac]", "-c:a", "aac", "-b:a", "192k", "-ar", "48000", "-ac", "2"});
  }
  // 360° output is H.265 a little coarser; 255 + 3 is written as 258, not wrapped.
  const std::string crf = std::to_string(static_cast<unsigned>(options.crf) + (options.spherical ? 3U : 0U));
  // clang-format off
  if (!options.spherical) {
    args.insert(args.end(), {
        "-c:v", "libx264",
        "-preset", "medium",
        "-crf", crf,
        "-pix_fmt", "yuv420p",
        "-colorspace", "bt709",
        "-color_primaries", "bt709",
        "-color_trc", "bt709",
        "-movflags", "+faststart",
        "-fps_mode", "cfr",
        "-r", rate,
    });
  } else {
    // No "+faststart": the 360° tagging needs the index box to stay the file's last box.
    args.insert(args.end(), {
        "-c:v", "libx265",
        "-preset", "medium",
        "-crf", crf,
        "-tag:v", "hvc1",
        "-pix_fmt", "yuv420p",
        "-colorspace", "bt709",
        "-color_primaries", "bt709",
        "-color_trc", "bt709",
        "-fps_mode", "cfr",
        "-r", rate,
    });
  }
  // clang-format on
  // No "-frames:v": it would close the sound with the picture while the sound is still on its way. The
  // graph cuts every shot at its count, so the video ends at the total all the same.
  args.insert(args.end(), {"-f", "mp4", lossy_text(partial_path)});
  plan.graph = build_filter_graph(options, turns);
  return plan;
}

}  // namespace srl
