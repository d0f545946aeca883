// How many frames of the output video each shot takes.
#include <cmath>
#include <limits>

#include "render.hpp"
#include "render_plan.hpp"

namespace srl {

std::uint64_t round_to_count(double x) {
  // std::round rounds halves away from zero; adding 0.5 and truncating would turn 0.49999999999999994 into 1.
  double r = std::round(x);
  if (std::isnan(r) || r < 1.0) return 1;
  if (r >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

std::uint64_t cell_frames(const RenderOptions& options, const SequenceInfo& shot) {
  const double r = static_cast<double>(options.fpsNum) / static_cast<double>(options.fpsDen);
  if (shot.mode == "video") {
    double rate = r;
    if (!options.retime && shot.fpsNum != 0 && shot.fpsDen != 0) {
      rate = static_cast<double>(shot.fpsNum) / static_cast<double>(shot.fpsDen);
    }
    return round_to_count(rate * shot.duration);
  }
  if (shot.mode == "slideshow") {
    return round_to_count(static_cast<double>(shot.count) * shot.hold * r);
  }
  // A numbered sequence: every number in the range shows a frame, present or not. Wraps as unsigned.
  return round_to_count(static_cast<double>(shot.end - shot.start + 1));
}

std::uint64_t total_frames(const RenderOptions& options) {
  std::uint64_t sum = 0;
  for (const auto& shot : options.cells) sum += cell_frames(options, shot);
  return sum;
}

}  // namespace srl
