#pragma once
// The render: frame counts, the encoder's plan, the worker's job and the final encoder run.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform.hpp"
#include "render_options.hpp"
#include "result.hpp"

namespace srl {

std::uint64_t cell_frames(const RenderOptions& options, const SequenceInfo& shot);

struct EncoderPlan {
  std::vector<std::string> args;  // without the encoder's own path
  std::string graph;
};

EncoderPlan build_encoder_args(const RenderOptions& options, const std::map<std::size_t, fs::path>& slideshow_folders,
                               const std::map<std::size_t, fs::path>& gap_lists, const fs::path& graph_file,
                               const fs::path& partial_path);

std::string quote_concat_path(const fs::path& path);

// The worker thread's whole work.
void run_render(RenderJob job);

// The last n characters of a text, trimmed of white space.
std::string tail_chars(std::string_view text, std::size_t n);

// Tags a finished 360° file in place.
Result<void> tag_finished_file(const fs::path& partial_path);

}  // namespace srl
