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

// How a sequence's frames are turned upright: all by one orientation (1 to 8, as Exif numbers them; 1 is as
// stored), or, when they differ, part by part. Frames turned differently can't share an input: the encoder
// rebuilds the graph when a frame's orientation changes, which starts the shot's cut over. So each part is
// an input of its own, a gap list of frames turned alike, timed from the slot of its first frame; the graph
// merges the parts back in slot order.
struct TurnedPart {
  fs::path list;
  std::uint32_t orientation = 1;
  std::uint64_t first_slot = 0;  // counted from the shot's first frame
};
struct SequenceTurns {
  std::uint32_t orientation = 1;  // when `parts` is empty
  std::vector<TurnedPart> parts;
  // Whether the frames' colours are stored premultiplied by their alpha (as a TIFF's associated alpha).
  bool premultiplied = false;
};
using TurnsByCell = std::map<std::size_t, SequenceTurns>;

struct EncoderPlan {
  std::vector<std::string> args;  // without the encoder's own path
  std::string graph;
};

EncoderPlan build_encoder_args(const RenderOptions& options,
                               const std::map<std::size_t, fs::path>& slideshow_folders,
                               const std::map<std::size_t, fs::path>& gap_lists, const fs::path& graph_file,
                               const fs::path& partial_path, const TurnsByCell& turns = {});

// The text between the single quotes of a concat-list line; empty for a path that can't stand on one line.
std::string quote_concat_path(const fs::path& path);

// The output path with ".partial" appended to its last component; a path without one gets ".partial" added.
fs::path partial_path_for(const fs::path& output);
// The partial file's name for an output named `name`: the name with ".partial" added, shortened where that
// would pass the file system's longest name.
std::string partial_name_for(const std::string& name);

// The render's temporary folder, "stillreel-{pid}-render" beside the thumbnails folder, where no other user
// can change it.
fs::path render_folder_path();

// The worker thread's whole work.
void run_render(RenderJob job);

// The last n characters of a text, trimmed of white space.
std::string tail_chars(std::string_view text, std::size_t n);

// Tags a finished 360° file in place.
Result<void> tag_finished_file(const fs::path& partial_path);
// The same, for a file already open to read and write.
Result<void> tag_finished_file(int fd);

}  // namespace srl
