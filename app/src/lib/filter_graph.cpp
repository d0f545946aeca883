// The final encode's filter graph: every shot brought to the project rate and size, cut to its frame
// count, and joined in order; with sound, one audio stream as long as the video.
#include <cmath>
#include <string_view>
#include <vector>

#include "render.hpp"
#include "render_plan.hpp"
#include "shots.hpp"

namespace srl {

namespace {

constexpr std::string_view kScaleFlags = "flags=lanczos+accurate_rnd+full_chroma_int";
constexpr std::string_view kColorMatrix = "out_color_matrix=bt709:out_range=tv";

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

// The box a frame is fitted into before it is turned: the output box, on its side for a quarter turn.
struct Box {
  std::string w, h;
};
Box box_before_turn(std::uint32_t orientation, const std::string& w, const std::string& h) {
  return orientation >= 5 && orientation <= 8 ? Box{h, w} : Box{w, h};
}

}  // namespace

std::uint64_t even_size(std::uint32_t x) { return static_cast<std::uint64_t>(x) + (x % 2U); }

std::string build_filter_graph(const RenderOptions& options, const TurnsByCell& turns) {
  const AudioMode mode = audio_mode(options);
  const std::string rate = rate_text(options.fpsNum, options.fpsDen);
  const double r = static_cast<double>(options.fpsNum) / static_cast<double>(options.fpsDen);
  const std::string w = std::to_string(even_size(options.outWidth));
  const std::string h = std::to_string(even_size(options.outHeight));
  const std::size_t n = options.cells.size();
  const std::string scale_flags(kScaleFlags), color_matrix(kColorMatrix);

  // Scaled into the box (360°: onto it); composite frames to RGBA for their overlay, the others to video's
  // colours. Colours stored premultiplied by their alpha are what the frame shows over black: its alpha is
  // made opaque after scaling (which scales each channel alike), so the overlay doesn't multiply them again.
  bool premultiplied = false;
  auto fit = [&](const Box& box, bool composite) {
    return "scale=" + box.w + ":" + box.h +
           (options.spherical ? "" : ":force_original_aspect_ratio=decrease") + ":" + scale_flags +
           (composite ? std::string(",format=rgba") + (premultiplied ? ",lutrgb=a=maxval" : "")
                      : ":" + color_matrix);
  };
  // A clip's pixels may be meant wider or taller than square (its sample aspect): it is fitted by the shape
  // players show it in, the exact quotient rounded to the nearest whole number as
  // "force_original_aspect_ratio" rounds it, so square pixels come out as they always did. Evaluated for
  // every frame: a clip's picture may change size partway. min(a,b) is written (a+b-abs(a-b))/2 because
  // a comma would end the filter.
  auto fit_shown = [&]() {
    if (options.spherical) return fit(Box{w, h}, false);
    auto smaller = [](const std::string& a, const std::string& b) {
      return "(" + a + "+" + b + "-abs(" + a + "-" + b + "))/2";
    };
    return "scale=w=" + smaller(w, "round(" + h + "*iw*sar/ih)") +
           ":h=" + smaller(h, "round(" + w + "*ih/(iw*sar))") + ":eval=frame:" + scale_flags + ":" +
           color_matrix + ",pad=" + w + ":" + h + ":(ow-iw)/2:(oh-ih)/2:color=black:eval=frame";
  };
  // Fitted into the box, centred on it anew for every frame (composite: on transparent black) and then
  // turned: every frame reaches the turn at one size and format, which the turn is set up for once, whatever
  // size or format the frame was stored in; one of other proportions is centred like its neighbours.
  auto turned_frames = [&](std::uint32_t orientation, bool composite) {
    const Box box = box_before_turn(orientation, w, h);
    std::string out = fit(box, composite);
    if (!options.spherical) {
      out += ",pad=" + box.w + ":" + box.h +
             ":(ow-iw)/2:(oh-ih)/2:color=" + (composite ? "black@0" : "black") + ":eval=frame";
    }
    const std::string turn = turn_filters(orientation);
    return turn.empty() ? out : out + "," + turn;
  };

  std::vector<std::string> parts;
  std::string labels;
  std::size_t input = 0;  // the shot's first input
  for (std::size_t index = 0; index < n; ++index) {
    const SequenceInfo& shot = options.cells[index];
    const std::string i = std::to_string(index);
    const std::uint64_t frames = cell_frames(options, shot);
    const std::string in = std::to_string(input);
    input += shot_inputs(turns, index);
    const SequenceTurns* turned = nullptr;
    premultiplied = false;
    if (auto it = turns.find(index); it != turns.end() && shot.mode != "video" && shot.mode != "slideshow") {
      if (!it->second.parts.empty() || !turn_filters(it->second.orientation).empty()) turned = &it->second;
      premultiplied = it->second.premultiplied;
    }

    // A clip's picture keeps the file's clock, which the encoder starts at the file's first time stamp, so
    // a picture that starts after the sound holds its first frame until then and stays in step with it.
    const bool clip = shot.mode == "video";
    std::string head = "[" + in + ":v:0]";
    if (restamped(options, shot, r)) {
      head += "setpts=N/(" + std::to_string(options.fpsNum) + "/" + std::to_string(options.fpsDen) +
              "*TB)+STARTPTS,";
    }
    head += "fps=" + rate + (clip ? ":start_time=0" : "");
    const std::string tail = "setsar=1,format=yuv420p,tpad=stop=" + std::string(pad_frames(shot)) +
                             ":stop_mode=clone,trim=end_frame=" + std::to_string(frames) +
                             ",setpts=PTS-STARTPTS";
    const bool composite = takes_composite_chain(shot);

    // The shot's frames, turned upright and brought to the project rate.
    std::string upright;
    if (turned != nullptr && !turned->parts.empty()) {
      // Each part shifted to its slots and its pixels made square, so that parts whose frames differ in
      // pixel shape (a JFIF segment or resolution tags in one, none in the other) can be merged; merged in
      // time order, and a missing frame held by the one before it, whichever part that came from.
      std::string merged;
      for (std::size_t k = 0; k < turned->parts.size(); ++k) {
        const TurnedPart& part = turned->parts[k];
        const std::string label = "[t" + i + "_" + std::to_string(k) + "]";
        parts.push_back("[" + std::to_string(input - turned->parts.size() + k) + ":v:0]setpts=PTS+" +
                        std::to_string(part.first_slot) + "," + turned_frames(part.orientation, composite) +
                        ",setsar=1" + label);
        merged += label;
      }
      upright = merged + "interleave=nb_inputs=" + std::to_string(turned->parts.size()) + ",fps=" + rate;
    } else if (turned != nullptr) {
      upright = head + "," + turned_frames(turned->orientation, composite);
    }

    std::string video;
    if (composite) {
      // Laid over black instead of padded.
      const std::string fitted = upright.empty() ? head + "," + fit(Box{w, h}, true) : upright;
      video = fitted + "[s" + i + "];color=c=black:s=" + w + "x" + h + ":r=" + rate + ",format=rgba[b" + i +
              "];[b" + i + "][s" + i +
              "]overlay=(main_w-overlay_w)/2:(main_h-overlay_h)/2:shortest=1:format=auto,"
              "scale=flags=accurate_rnd+full_chroma_int:" +
              color_matrix + "," + tail + "[v" + i + "]";
    } else {
      const std::string fitted = clip ? fit_shown() : turned_frames(1, false);
      video = (upright.empty() ? head + "," + fitted : upright) + "," + tail + "[v" + i + "]";
    }
    parts.push_back(std::move(video));
    labels += "[v" + i + "]";

    if (mode == AudioMode::ClipSound) {
      const std::string seconds = fixed_decimals(static_cast<double>(frames) / r, 6);
      if (shot.mode == "video" && shot.hasAudio) {
        // On the same clock as the picture: silence before a late start and in gaps of the file's sound.
        parts.push_back(
            "[" + in +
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

  std::string graph;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k != 0) graph += ";\n";
    graph += parts[k];
  }
  return graph;
}

// The soundtrack has a graph of its own. When a sound's format changes partway (songs of different rates
// joined into one file) the encoder rebuilds the graph it feeds, and a rebuilt graph starts every count
// again: here that leaves the picture's cuts alone, and the sound is cut by its time stamps, which go on
// across the rebuild, after silence without end.
std::string build_sound_graph(const RenderOptions& options, const TurnsByCell& turns) {
  if (audio_mode(options) != AudioMode::Soundtrack) return "";
  std::size_t input = 0;
  for (std::size_t index = 0; index < options.cells.size(); ++index) input += shot_inputs(turns, index);
  const double r = static_cast<double>(options.fpsNum) / static_cast<double>(options.fpsDen);
  const std::string seconds = fixed_decimals(static_cast<double>(total_frames(options)) / r, 6);
  return "[" + std::to_string(input) + ":a:0]apad,atrim=end=" + seconds + "[ac]";
}

}  // namespace srl
