#pragma once
// The encoder's error output at "-loglevel level+verbose", read line by line: its errors as "-loglevel error"
// would have printed them, and what it reports about each of its inputs.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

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
  std::string format;               // its demuxer's names, as in "mov,mp4,m4a,3gp,3g2,mj2"
  std::vector<std::string> codecs;  // of its streams, as in "h264", "aac"
  bool has_picture = false;         // it has a video stream
  std::optional<double> start;      // the "start:" of its header, seconds
  // A stream's length as its own metadata tells it ("DURATION" of a Matroska track), by stream.
  std::map<unsigned, double> tagged_durations{};
  // Error lines charged to it: printed by its own demuxer or its own streams' decoders, once the encoder
  // began to read its inputs through, and while it first opened them.
  std::size_t complaints = 0;
  std::size_t opening_complaints = 0;
};

// One stream of a decode run at "-debug_ts": the times its packets and frames reached, and the packets
// after which an error was printed.
struct StreamTimes {
  std::optional<double> last_packet_end;   // the latest packet time plus its duration
  std::optional<double> last_frame;        // the latest decoded picture's time
  std::map<double, double> error_packets;  // time of the packet an error followed, and its duration
  std::optional<double> first_packet{};    // the earliest packet time
  bool sound = false;                      // a sound stream's
  // With "-dump": the times of the packets marked as key frames.
  std::set<double> key_packets{};
  // The times of the decoded pictures, from the file's start (not the file's own clock).
  std::set<double> frames{};
  // A sound's packets whose time didn't follow on from the one before: where the one before ended, and by
  // how much the next one missed that (seconds; below zero when it went back).
  std::vector<std::pair<double, double>> jumps{};
  // With "ashowinfo": each decoded sound frame's time and its place in the file, in bytes, in order.
  std::vector<std::pair<double, std::int64_t>> sound_positions{};
  // The error lines printed after each of those packets, as "-loglevel error" prints them.
  std::map<double, std::string> error_lines;
  // Packets after which no picture was decoded before the next packet was read (a decode run with one
  // thread, where each packet's picture comes out before the next is read), by time.
  std::set<double> packets_without_picture;
  std::uint64_t packets = 0;
};

// The encoder's error output read line by line at "-loglevel level+verbose": its errors, kept as
// "-loglevel error" would have printed them, and what it reports about its inputs.
class EncoderReport {
 public:
  explicit EncoderReport(std::size_t keep = 1400) : errors_(keep) {}
  // The texts the report quotes (each input's "-i" argument, a sequence's folder and prefix): a quoted one
  // is taken as data, also where it holds line breaks, never as lines of the report. Before any feed.
  void know_names(const std::vector<std::string>& names);
  // For a decode run with "-debug_ts" and one decoding thread, of pictures each decoded before the next is
  // read: a complaint printed after a packet's picture came out is the reader's first look at the next
  // file, not a decoder's, and is tied to no packet.
  void pictures_one_by_one() { one_by_one_ = true; }
  void feed(std::string_view bytes);
  // Takes a last line that has no line feed, and charges the errors to their inputs.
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
  // The same, of the errors printed once it began to read its inputs through ("Stream mapping:"): not those
  // of its first look at each input as it opened it, which decodes a picture in part.
  const std::set<std::string>& reading_error_sources() const { return reading_error_sources_; }
  // Error lines printed by no part in particular, the first few.
  const std::vector<std::string>& plain_errors() const { return plain_errors_; }
  // Stream lengths reported at "-loglevel level+trace" as the file is opened: seconds, or nothing where the
  // file gives none.
  const std::map<unsigned, std::optional<double>>& stream_durations() const { return stream_durations_; }
  // Stream start times reported beside those lengths.
  const std::map<unsigned, double>& stream_starts() const { return stream_starts_; }
  // Frames out of each filter that reports them as it closes ("Parsed_fps_3": 100), the last report kept.
  const std::map<std::string, std::uint64_t>& filter_frames_out() const { return filter_frames_out_; }
  // What a run with "-debug_ts" reported about the stream it decoded.
  const StreamTimes& stream_times() const { return times_; }
  // The same for one stream of a run that decoded more than one, by its index among the inputs' streams.
  const StreamTimes* stream_times(unsigned index) const;
  const std::map<unsigned, StreamTimes>& streams() const { return streams_; }
  // Whether it closed an input it had read, as it does as it ends, with success or not; a run that was
  // killed or crashed doesn't.
  bool closed_input() const { return closed_input_; }
  // How the encoder worked out its first input's length: "pts", "stream" or "bit rate" ("-loglevel
  // level+trace"); empty when it didn't say.
  const std::string& duration_estimate() const { return duration_estimate_; }
  // The formats a graph was set up with for each input's sound ("samplefmt:fltp samplerate:44100
  // chlayout:mono"), by input: more than one when the encoder rebuilt the graph for a change partway.
  const std::map<unsigned, std::set<std::string>>& sound_formats() const { return sound_formats_; }
  // The inputs whose sound changed format where the graph couldn't be rebuilt for it: frames of two formats
  // held for a graph not yet set up.
  const std::set<unsigned>& sound_refused() const { return sound_refused_; }
  // The inputs whose sound the graph was set up for in a new format after the output began: the graph was
  // rebuilt partway, and started its counts over.
  const std::set<unsigned>& sound_changed_midway() const { return sound_changed_midway_; }

 private:
  // A line, or a piece of a long one when not `ended` by a line feed.
  void take_line(std::string_view line, bool ended);
  // Charges the error lines to the inputs whose demuxer or decoders printed them.
  void charge_errors();
  // A packet of stream `index` read at `at` seconds, lasting `length`.
  void take_packet(unsigned index, double at, double length, bool sound);
  // Whether the line is part of a quoted name, which it then consumes; `text` is the line without its level.
  bool in_name(std::string_view line, bool ended);
  // Begins to consume a quoted name whose first line this is.
  void name_starts(std::string_view line, std::string_view text);
  // The input whose decoder or demuxer context this is, when the report has shown it.
  std::optional<unsigned> owner_of(const std::string& pointer) const;

  // An error line of a part of the encoder, kept to be charged once the report is whole.
  struct PartError {
    std::string source;   // "h264"
    std::string pointer;  // "0x55…"
    bool reading = false;
    unsigned opening_input = 0;         // the input whose header comes next, while the inputs are opened
    std::optional<unsigned> last_file;  // the input of the latest packet read ("-debug_ts")
  };
  std::vector<std::string> names_;  // as the encoder prints them
  std::string name_left_;           // the rest of a quoted name whose lines are being consumed
  std::vector<PartError> part_errors_;
  std::map<std::string, unsigned> pointer_owner_;  // learned from lines that tie a part to its input
  // Parts seen while the inputs were opened: part, pointer, and the input being opened.
  std::vector<std::tuple<std::string, std::string, unsigned>> opening_parts_;
  std::map<unsigned, unsigned> stream_counts_;  // of each input, from its header

  ErrorTail errors_;
  std::string line_;
  std::map<unsigned, InputReport> inputs_;
  std::set<unsigned> decode_failures_;
  std::set<std::string> error_sources_;
  std::set<std::string> reading_error_sources_;
  std::vector<std::string> plain_errors_;
  std::map<unsigned, std::optional<double>> stream_durations_;
  std::map<unsigned, double> stream_starts_;
  std::map<std::string, std::uint64_t> filter_frames_out_;
  StreamTimes times_;
  std::string next_packet_lines_;  // a picture was decoded since the latest packet was read
  std::map<unsigned, StreamTimes> streams_;
  std::map<unsigned, std::pair<double, double>> stream_last_packet_;  // by stream: time, duration
  std::map<unsigned, double> next_sound_time_;                        // by sound stream: where it goes on
  std::string duration_estimate_;
  std::map<unsigned, std::set<std::string>> sound_formats_;
  std::set<unsigned> sound_refused_;
  std::set<unsigned> sound_changed_midway_;
  // Scalars last, largest first, so that the class packs.
  std::optional<std::pair<double, double>> last_packet_;  // time and duration of the latest packet read
  std::optional<std::size_t> last_part_error_;            // the error just before, to tie to a decode failure
  std::optional<unsigned> last_packet_stream_;            // the stream of the latest packet
  std::optional<unsigned> dump_stream_;                   // the stream of the packet "-dump" is telling of
  std::optional<unsigned> metadata_stream_;               // the stream whose metadata lines follow
  std::optional<unsigned> last_file_;
  std::optional<unsigned> current_input_;
  unsigned headers_ = 0;       // "Input #" headers seen
  int level_ = 0;              // of the line before, for lines that continue a message
  bool in_piece_ = false;      // the last piece taken didn't end its line
  bool after_return_ = false;  // the last bytes fed ended in a carriage return
  bool had_errors_ = false;
  bool told_counts_ = false;
  bool guessed_pending_ = false;
  bool reading_ = false;  // past "Stream mapping:"
  bool packet_pictured_ = true;
  bool one_by_one_ = false;
  bool output_begun_ = false;  // "Output #0, …" was told: the encoders had their first frames
  bool dump_key_ = false;
  bool closed_input_ = false;
};

// The "-loglevel" of the final encode: its errors, and its report on what it read of each input.
inline constexpr const char* kReportLevel = "level+verbose";

}  // namespace srl
