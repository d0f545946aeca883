#pragma once
// Whether the final encode read every input whole. The encoder reports on its inputs (their headers as it
// opened them, what it decoded of each, its errors); read after the encode, that report tells whether a
// sequence's frame showed another frame's picture, a clip's picture stopped short of its own index, or a
// soundtrack fell silent before its length. The file at fault is then named, a frame found by reading the
// sequence's frames again.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "encoder_report.hpp"
#include "render_options.hpp"
#include "render_run.hpp"

namespace srl {

// A file's size and modification time.
struct FileStamp {
  std::uintmax_t size = 0;
  std::int64_t modified = 0;  // nanoseconds
  bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> file_stamp(const std::string& file);

// The seconds of sound a WAV's header promises; nothing for another kind, or a header that promises no
// length (as one written to a pipe leaves it: 0, or a placeholder past the file's end), which sets
// `no_promise`.
std::optional<double> wav_header_seconds(const std::string& file, bool* no_promise = nullptr);

// The name each clip input's rate filter gets in the graph ("Parsed_fps_4"), by input number: the filters
// are numbered in the order they are written.
std::map<std::size_t, std::string> rate_filter_names(std::string_view graph);

// What the render's encoder inputs are, in input order.
struct PlannedInput {
  enum class Kind { Sequence, Clip, Soundtrack, Other };
  Kind kind = Kind::Other;
  std::size_t cell = 0;      // the shot it reads: a sequence or a clip
  std::uint64_t frames = 0;  // a sequence input: the pictures it must decode
  std::string source;        // what follows its "-i"
  // A clip: the filter that brings its picture to the project rate, whose count tells how far it reached.
  std::string rate_filter{};
  // A clip or the soundtrack: its file as the encode began, to tell a change while it ran.
  std::optional<FileStamp> stamp{};
  // The soundtrack: the length its header promises where the encoder only estimates one (a WAV's data).
  std::optional<double> header_seconds{};
  // The soundtrack: its header's length is a placeholder, which the encoder's report repeats.
  bool no_promise = false;
};

struct InputPlan {
  const RenderOptions* options = nullptr;  // none: nothing is checked
  fs::path folder;                         // the render folder, for the checks' own lists
  std::vector<PlannedInput> inputs;
  // A sequence's frames after `start` that were there when the render read it, by cell; a sequence
  // without an entry read every number from `start` to `end`.
  std::map<std::size_t, std::vector<std::uint64_t>> present;
  // Shows the page a status text while the checks read an input again.
  std::function<void(const std::string&)> stage{};
  // The final encode as it was started, for an encode once more: its arguments and its graph. No
  // arguments: it isn't made again.
  std::vector<std::string> args{};
  std::string graph{};
};

// Tells the page that `what` ("the clip "a.mp4"") is being checked: "Checking the clip "a.mp4"…".
void announce_check(const InputPlan& plan, const std::string& what);

// The path of frame n of a sequence.
fs::path sequence_frame_path(const SequenceInfo& cell, std::uint64_t n);

// A sequence's folder, and the name of its frame n, as text.
std::string sequence_folder_text(const SequenceInfo& cell);
std::string sequence_frame_name(const SequenceInfo& cell, std::uint64_t n);

// "Couldn't use the WHAT "NAME" in the folder "DIR": " and why, a sentence whose first letter is lowered.
std::string unusable_file_text(std::string_view what, const std::string& name, const std::string& folder,
                               const std::string& why);
// The same for frame n of a sequence.
std::string unusable_frame_text(const SequenceInfo& cell, std::uint64_t n, const std::string& why);

// What a concat list says about each picture it names: only picture readers may take it, each chosen by the
// file's content; a "%d" in its path is no frame numbering; it is timed at the project rate; only its first
// picture is read.
std::string picture_entry_options(const RenderOptions& options);

// A link named "NAME-%d" in `folder` to the folder `target`, made for the pictures a concat list names in
// `target`: named through it, a picture is read whole by the image reader, as one picture, the "%d" telling
// the encoder which reader before it looks at the file. Nothing when no such link can be made.
std::optional<fs::path> whole_picture_link(const fs::path& folder, const std::string& name,
                                           const fs::path& target);
// The file `name` in the linked folder; the file in `target` itself when its name has a "%" of its own.
fs::path through_link(const std::optional<fs::path>& link, const fs::path& target, const std::string& name);

// The texts the encoder's report may quote of the plan's inputs: their "-i" arguments, and the paths of a
// sequence's frames up to their numbers, as named directly and through a gap list's link.
std::vector<std::string> quoted_names(const InputPlan& plan);

// After the final encode: nothing when every input was read whole, else the text that names the file at
// fault. `encoded` tells whether the encoder ended with success, when its report on its inputs is complete.
// Finding a damaged frame runs the encoder again, recorded in the state so that a cancellation or the
// window's close stops it; a cancellation ends the checks with nothing found.
std::optional<std::string> check_inputs(RenderState& state, const InputPlan& plan,
                                        const EncoderReport& report, bool encoded);

// The final encode started once more when it went wrong because a clip's sound changed format partway:
// the encoder then rebuilds its whole graph, which starts every shot's cut and the join over. Each such
// clip's sound is first decoded on its own to one format, on the file's clock, into the render folder, and
// read from there. The new encoder and what its inputs read; nothing when no clip's sound changed, a
// cancellation came, or it couldn't be done: then `failure` tells why.
// Whether a clip's sound changed format after the encode's output began (the encode can't come out right,
// and a rebuilt graph may hold frames without end): the encode is then stopped at once.
bool sound_restarted_graph(const InputPlan& plan, const EncoderReport& report);
struct EncodeAgain {
  Child child;
  InputPlan inputs;
};
std::optional<EncodeAgain> encode_with_steady_sound(RenderState& state, const InputPlan& plan,
                                                    const EncoderReport& report, int partial_fd,
                                                    const std::function<void(const std::string&)>& stage,
                                                    std::string& failure);

// Shared by the checks of sequences and of clips and soundtracks.
// Why a frame or a slideshow picture whose decoding went wrong is refused.
inline constexpr const char* kUnreadablePicture =
    "it can't be read as a picture. It may be damaged or cut short.";
inline constexpr std::size_t kCheckErrorChars = 700;
// The text, and the encoder's lines below it when there are any.
std::string with_lines(const std::string& text, const std::string& lines);
// Runs the encoder for a check as the render's process, so that a cancellation or the window's close stops
// it; true when it ended with success.
bool run_check(RenderState& state, std::vector<std::string> args, EncoderReport& report);
// The frame at fault in a sequence the report casts doubt on; nothing when every sequence was read whole.
std::optional<std::string> check_sequences(RenderState& state, const InputPlan& plan,
                                           const EncoderReport& report, bool encoded);
// Whether the pictures (all of one kind), decoded once more as numbered files in a folder made in `folder`,
// all read whole: as many pictures as files, and not a complaint from their decoder. A JPEG is read without
// its metadata segments and the stray bytes between segments, so a complaint about those alone doesn't
// count. `lines` gets the encoder's error lines. Nothing when the check couldn't be made or was cancelled.
std::optional<bool> pictures_read_whole(RenderState& state, const std::vector<fs::path>& files,
                                        const fs::path& folder, const RenderOptions& options,
                                        std::string* lines = nullptr);
// The clip or soundtrack at fault; nothing when each was read whole.
// `encoded` as for check_inputs: a failed encode tells no counts, and only errors count against an input.
std::optional<std::string> check_media(RenderState& state, const InputPlan& plan, const EncoderReport& report,
                                       bool encoded);

}  // namespace srl
