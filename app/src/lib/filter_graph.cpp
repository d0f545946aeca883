// The final encode's filter graph: every shot brought to the project rate and size, cut to its frame
// count, and joined in order; with sound, one audio stream as long as the video.
#include <cmath>
#include <string_view>
#include <vector>

#include "render.hpp"
#include "render_plan.hpp"

namespace srl {

namespace {

constexpr std::string_view kScaleFlags = "flags=lanczos+accurate_rnd+full_chroma_int";
constexpr std::string_view kColorMatrix = "out_color_matrix=bt709:out_range=tv";

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Pictures that may carry transparency are laid over black instead of being scaled straight to video.
bool takes_composite_chain(const SequenceInfo& shot) {
  if (shot.mode == "video" || shot.mode == "slideshow") return false;
  const std::string ext = lower_ascii(shot.ext);
  return ext == "png" || ext == "tif" || ext == "tga" || ext == "tiff";
}

// A clip kept frame for frame at a rate other than the project's plays faster or slower.
bool restamped(const RenderOptions& options, const SequenceInfo& shot, double r) {
  if (shot.mode != "video" || options.retime || shot.fpsDen == 0) return false;
  const double own = static_cast<double>(shot.fpsNum) / static_cast<double>(shot.fpsDen);
  return own > 0.0 && std::fabs(own - r) > 0.01;
}

// How many copies of its last frame a shot may add to reach its count. A clip's picture can end before
// its file does, and a slideshow's pictures last their hold rounded to the millisecond: both hold their
// last picture for as long as needed. A sequence brings one frame per number, so a few copies make up for
// rounding and a frame file that vanished mid-render still leaves the video short, where it is noticed.
std::string_view pad_frames(const SequenceInfo& shot) {
  return shot.mode == "video" || shot.mode == "slideshow" ? "-1" : "4";
}

}  // namespace

std::uint64_t even_size(std::uint32_t x) { return static_cast<std::uint64_t>(x) + (x % 2U); }

std::string build_filter_graph(const RenderOptions& options,
                               const std::map<std::size_t, std::string>& turns) {
  const AudioMode mode = audio_mode(options);
  const std::string rate = rate_text(options.fpsNum, options.fpsDen);
  const double r = static_cast<double>(options.fpsNum) / static_cast<double>(options.fpsDen);
  const std::string w = std::to_string(even_size(options.outWidth));
  const std::string h = std::to_string(even_size(options.outHeight));
  const std::size_t n = options.cells.size();

  std::vector<std::string> parts;
  std::string labels;
  for (std::size_t index = 0; index < n; ++index) {
    const SequenceInfo& shot = options.cells[index];
    const std::string i = std::to_string(index);
    const std::uint64_t frames = cell_frames(options, shot);

    // A clip's picture keeps the file's clock, which the encoder starts at the file's first time stamp, so
    // a picture that starts after the sound holds its first frame until then and stays in step with it.
    const bool clip = shot.mode == "video";
    std::string head = "[" + i + ":v:0]";
    if (auto turn = turns.find(index); turn != turns.end() && !turn->second.empty())
      head += turn->second + ",";
    if (restamped(options, shot, r)) {
      head += "setpts=N/(" + std::to_string(options.fpsNum) + "/" + std::to_string(options.fpsDen) +
              "*TB)+STARTPTS,";
    }
    head += "fps=" + rate + (clip ? ":start_time=0" : "");
    const std::string scale = options.spherical
                                  ? "scale=" + w + ":" + h
                                  : "scale=" + w + ":" + h + ":force_original_aspect_ratio=decrease";
    const std::string tail = "setsar=1,format=yuv420p,tpad=stop=" + std::string(pad_frames(shot)) +
                             ":stop_mode=clone,trim=end_frame=" + std::to_string(frames) +
                             ",setpts=PTS-STARTPTS";

    std::string video;
    if (takes_composite_chain(shot)) {
      video = head + "," + scale + ":" + std::string(kScaleFlags) + ",format=rgba[s" + i +
              "];color=c=black:s=" + w + "x" + h + ":r=" + rate + ",format=rgba[b" + i + "];[b" + i + "][s" +
              i +
              "]overlay=(main_w-overlay_w)/2:(main_h-overlay_h)/2:shortest=1:format=auto,"
              "scale=flags=accurate_rnd+full_chroma_int:" +
              std::string(kColorMatrix) + "," + tail + "[v" + i + "]";
    } else {
      // Placed anew for every frame: one of other proportions is centred like its neighbours.
      const std::string pad =
          options.spherical ? "" : "pad=" + w + ":" + h + ":(ow-iw)/2:(oh-ih)/2:color=black:eval=frame,";
      video = head + "," + scale + ":" + std::string(kScaleFlags) + ":" + std::string(kColorMatrix) + "," +
              pad + tail + "[v" + i + "]";
    }
    parts.push_back(std::move(video));
    labels += "[v" + i + "]";

    if (mode == AudioMode::ClipSound) {
      const std::string seconds = fixed_decimals(static_cast<double>(frames) / r, 6);
      if (shot.mode == "video" && shot.hasAudio) {
        // On the same clock as the picture: silence before a late start and in gaps of the file's sound.
        parts.push_back(
            "[" + i +
            ":a:0]aresample=48000:async=1:first_pts=0,aformat=sample_fmts=fltp:channel_layouts=stereo,"
            "apad=whole_dur=" +
            seconds + ",atrim=end=" + seconds + ",asetpts=PTS-STARTPTS[a" + i + "]");
      } else {
        parts.push_back("anullsrc=r=48000:cl=stereo,atrim=end=" + seconds + ",asetpts=PTS-STARTPTS[a" + i +
                        "]");
      }
      labels += "[a" + i + "]";
    }
  }

  const bool clip_sound = mode == AudioMode::ClipSound;
  parts.push_back(labels + "concat=n=" + std::to_string(n) + ":v=1:a=" + (clip_sound ? "1" : "0") + "[vc]" +
                  (clip_sound ? "[ac]" : ""));
  if (mode == AudioMode::Soundtrack) {
    const std::string seconds = fixed_decimals(static_cast<double>(total_frames(options)) / r, 6);
    parts.push_back("[" + std::to_string(n) + ":a:0]atrim=end=" + seconds + ",apad=whole_dur=" + seconds +
                    "[ac]");
  }

  std::string graph;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k != 0) graph += ";\n";
    graph += parts[k];
  }
  return graph;
}

}  // namespace srl
