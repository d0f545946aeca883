#pragma once
// The final encoder run and the pieces the render job shares with it: progress lines, the tail of an
// encoder's error output, and the index box of a finished 360° file.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform.hpp"
#include "process.hpp"
#include "render_state.hpp"
#include "result.hpp"

namespace srl {

class App;

// A planted link or file at the partial name goes (never a folder), and the file is made anew, locked for
// as long as it is open. A partial file another render holds locked is left alone: `in_use` is then set.
Result<PartialFile> create_partial_file(const fs::path& partial_path, bool* in_use = nullptr);
// What a render is told when another render is making a video under the same name.
std::string output_in_use_text(const fs::path& output_path);
// Removes the render's own partial file; whatever else has been put at its name meanwhile stays.
void remove_partial_file(const PartialFile& partial);
// The partial file as a close finds it: through a second descriptor of its folder.
FileInFolder close_record(const PartialFile& partial);
// Gives the finished file back the mode the umask made it with and renames it to the output's name, in the
// folder it was made in.
Result<void> save_partial_file(const PartialFile& partial, const fs::path& output_path);

struct InputPlan;
// Takes the started final encoder over and ends the render with exactly one final event. Only the render's
// own partial file is tagged and takes the output's name. `inputs` tells what each of the encoder's inputs
// reads; a render whose inputs weren't read whole is not saved.
void run_encoder(App& app, Child child, std::uint64_t total, PartialFile partial, const fs::path& output_path,
                 const fs::path& render_folder, bool spherical, const InputPlan& inputs);
// The same without knowing what the inputs read: only the encoder's own outcome and frame count count.
void run_encoder(App& app, Child child, std::uint64_t total, PartialFile partial, const fs::path& output_path,
                 const fs::path& render_folder, bool spherical);

// The frame number of a "-progress" line "frame=N", when the line is one and N reads.
std::optional<std::uint64_t> progress_frame(std::string_view line);

// UTF-8 validity of a byte stream fed in pieces that may split a character.
class Utf8Scan {
 public:
  void feed(std::string_view bytes);
  bool invalid() const { return invalid_; }
  bool valid_whole() const { return !invalid_ && need_ == 0; }

 private:
  bool invalid_ = false;
  int need_ = 0;  // continuation bytes still due
  unsigned char lo_ = 0x80, hi_ = 0xBF;
};

bool is_valid_utf8(std::string_view bytes);

// Collects an encoder's error output while keeping only what tail_chars(…, keep) needs, so memory stays
// flat however long the encoder talks. Validity is judged over the whole output.
class ErrorTail {
 public:
  explicit ErrorTail(std::size_t keep) : keep_(keep) {}
  void append(std::string_view bytes);
  // tail_chars of everything appended; empty when the whole is not valid UTF-8.
  std::string text() const;
  // What is held, untrimmed: at least the last keep + 1 characters; empty when the whole is not valid UTF-8.
  std::string held() const;
  std::size_t held_bytes() const { return held_.size(); }

 private:
  std::size_t keep_;
  std::string held_;
  Utf8Scan scan_;
};

// Runs a started child as the render's process: recorded in the state, so that a cancellation or the
// window's close can kill it (at once, when a cancellation was asked for already); its error output handed to
// `take` as it comes, up to its end or a read error; then waited for. True when it ended with success.
bool run_recorded(RenderState& state, Child child, const std::function<void(std::string_view)>& take);

// The last top-level "moov" box of an open MP4 file of the given size.
struct IndexBox {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};
Result<IndexBox> find_index_box(int fd, std::uint64_t file_size);

// "Couldn't tag the video as 360°: {}".
Error tag_error(const std::string& system_text);

}  // namespace srl
