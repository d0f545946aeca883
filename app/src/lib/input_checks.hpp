#pragma once
// Whether the final encode read every input whole. The encoder reports on its inputs (their headers as it
// opened them, what it decoded of each, its errors); read after the encode, that report tells whether a
// sequence's frame showed another frame's picture, a clip's picture stopped short of its own index, or a
// soundtrack fell silent before its length. The file at fault is then named, a frame found by reading the
// sequence's frames again.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "render_options.hpp"
#include "render_run.hpp"

namespace srl {

// What the encoder said about one of its inputs.
struct InputReport {
  std::optional<double> duration;           // the "Duration:" of its header, when it reads
  bool duration_guessed = false;            // worked out from the bit rate, not read from the file
  std::map<unsigned, double> sample_rates;  // by stream
  std::optional<unsigned> video_stream;     // the first video stream decoded
  std::uint64_t video_frames = 0;
  std::optional<unsigned> audio_stream;  // the first sound stream decoded
  std::uint64_t audio_samples = 0;
};

// The encoder's error output read line by line at "-loglevel level+verbose": its errors, kept as
// "-loglevel error" would have printed them, and what it reports about its inputs.
class EncoderReport {
 public:
  explicit EncoderReport(std::size_t keep = 1400) : errors_(keep) {}
  void feed(std::string_view bytes);
  // Takes a last line that has no line feed.
  void finish();

  // The error lines, as ErrorTail keeps them.
  const ErrorTail& errors() const { return errors_; }
  // Whether the encoder printed an error of its own, tagged as one.
  bool had_errors() const { return had_errors_; }
  // Whether it told what it read of its inputs, as it does when it ends.
  bool told_counts() const { return told_counts_; }
  // What it said about input k; nothing when it said nothing.
  const InputReport* input(unsigned k) const;
  // The inputs named by "Error while decoding stream #k:…".
  const std::set<unsigned>& decode_failures() const { return decode_failures_; }
  // The names of the parts of the encoder that printed errors ("mjpeg", "concat", …).
  const std::set<std::string>& error_sources() const { return error_sources_; }
  // Error lines printed by no part in particular, the first few.
  const std::vector<std::string>& plain_errors() const { return plain_errors_; }
  // Stream lengths reported at "-loglevel level+trace" as the file is opened: seconds, or nothing where the
  // file gives none.
  const std::map<unsigned, std::optional<double>>& stream_durations() const { return stream_durations_; }

 private:
  // A line, or a piece of a long one when not `ended` by a line feed.
  void take_line(std::string_view line, bool ended);

  ErrorTail errors_;
  std::string line_;
  bool in_piece_ = false;      // the last piece taken didn't end its line
  bool after_return_ = false;  // the last bytes fed ended in a carriage return
  int level_ = 0;              // of the line before, for lines that continue a message
  bool had_errors_ = false;
  bool told_counts_ = false;
  std::map<unsigned, InputReport> inputs_;
  std::optional<unsigned> current_input_;
  bool guessed_pending_ = false;
  std::set<unsigned> decode_failures_;
  std::set<std::string> error_sources_;
  std::vector<std::string> plain_errors_;
  std::map<unsigned, std::optional<double>> stream_durations_;
};

// What the render's encoder inputs are, in input order.
struct PlannedInput {
  enum class Kind { Sequence, Clip, Soundtrack, Other };
  Kind kind = Kind::Other;
  std::size_t cell = 0;      // the shot it reads: a sequence or a clip
  std::uint64_t frames = 0;  // a sequence input: the pictures it must decode
  std::string source;        // what follows its "-i"
};

struct InputPlan {
  const RenderOptions* options = nullptr;  // none: nothing is checked
  fs::path folder;                         // the render folder, for the checks' own lists
  std::vector<PlannedInput> inputs;
  // A sequence's frames after `start` that were there when the render read it, by cell; a sequence
  // without an entry read every number from `start` to `end`.
  std::map<std::size_t, std::vector<std::uint64_t>> present;
};

// The path of frame n of a sequence.
fs::path sequence_frame_path(const SequenceInfo& cell, std::uint64_t n);

// "Couldn't use the frame "NAME" in the folder "DIR": " and why, a sentence whose first letter is lowered.
std::string unusable_frame_text(const SequenceInfo& cell, std::uint64_t n, const std::string& why);

// What a concat list says about each picture it names: only picture readers may take it, each chosen by the
// file's content; a "%d" in its path is no frame numbering; it is timed at the project rate.
std::string picture_entry_options(const RenderOptions& options);

// The "-loglevel" of the final encode: its errors, and its report on what it read of each input.
inline constexpr const char* kReportLevel = "level+verbose";

// After the final encode: nothing when every input was read whole, else the text that names the file at
// fault. `encoded` tells whether the encoder ended with success, when its report on its inputs is complete.
// Finding a damaged frame runs the encoder again, recorded in the state so that a cancellation or the
// window's close stops it; a cancellation ends the checks with nothing found.
std::optional<std::string> check_inputs(RenderState& state, const InputPlan& plan,
                                        const EncoderReport& report, bool encoded);

}  // namespace srl
