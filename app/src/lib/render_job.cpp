// The render's worker: slideshow pictures prepared, gap lists and the filter graph written, the final
// encoder started and handed to the final run.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

#include "app.hpp"
#include "encoder.hpp"
#include "folder_locks.hpp"
#include "input_checks.hpp"
#include "render.hpp"
#include "render_plan.hpp"
#include "render_run.hpp"
#include "render_state.hpp"
#include "shots.hpp"

namespace srl {

namespace {

constexpr std::size_t kPictureErrorChars = 500;

// How the job ended before the final run took over: an error text, or a cancellation.
struct EarlyExit {
  bool cancelled = false;
  std::string text;
};
EarlyExit cancelled_exit() { return EarlyExit{true, {}}; }
EarlyExit error_exit(std::string text) { return EarlyExit{false, std::move(text)}; }

struct JobContext {
  App& app;
  RenderState& state;
  const RenderJob& job;
  std::optional<PartialFile>& partial;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t total_pictures = 0;
  std::uint64_t picture_number = 0;
  // Of each sequence, by cell: the pictures each of its inputs must decode, in input order, and the frames
  // after `start` that were there (a complete sequence has none listed).
  std::map<std::size_t, std::vector<std::uint64_t>> input_frames;
  std::map<std::size_t, std::vector<std::uint64_t>> present;
};

std::uint64_t raise_to_even(std::uint32_t v) { return std::uint64_t{v} + (v & 1u); }

void send_stage(App& app, const std::string& text) { app.emit_event("render-stage", text); }

// Colours stored premultiplied by their alpha are what the picture shows over black: the alpha is made
// opaque after scaling (which scales each channel alike) instead of multiplying the colours a second time.
std::string picture_graph(std::uint64_t w, std::uint64_t h, bool spherical, const std::string& turn,
                          bool premultiplied) {
  const std::string fit = spherical ? "" : ":force_original_aspect_ratio=decrease";
  const std::string ws = std::to_string(w), hs = std::to_string(h);
  return "[0:v]" + (turn.empty() ? "" : turn + ",") + "scale=" + ws + ":" + hs + fit +
         ":flags=lanczos+accurate_rnd+full_chroma_int,format=rgba" +
         (premultiplied ? ",lutrgb=a=maxval" : "") + "[s];color=c=black:s=" + ws + "x" + hs +
         ",format=rgba[bg];[bg][s]overlay=(main_w-overlay_w)/2:(main_h-overlay_h)/2:shortest=1:format=auto,"
         "format=rgb24[v]";
}

std::string four_digits(std::uint64_t k) {
  std::string s = std::to_string(k);
  if (s.size() < 4) s.insert(0, 4 - s.size(), '0');
  return s;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t done = ::write(fd, bytes.data(), bytes.size());
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(done));
  }
  return true;
}

// How a picture's run ended: whether the encoder succeeded, and the system's error when its picture
// couldn't be written.
struct PictureRun {
  bool succeeded = false;
  std::optional<int> write_error;
};

// Runs a picture's encoder as the render's process. It writes its picture to its standard output and the
// file `target` is written here, so that a fault in writing (no space left, a name the encoder would read as
// a pattern) is told apart from a fault in the picture. A write that fails stops the encoder.
PictureRun run_picture(RenderState& state, Child child, const fs::path& target, EncoderReport& report) {
  UniqueFd out = std::move(child.out), err = std::move(child.err);
  {
    std::lock_guard<std::mutex> lock(state.child_lock);
    if (state.cancel_requested.load()) (void)kill_child(child);
    state.child = std::move(child);
  }
  PictureRun run;
  auto stop = [&](int error) {
    run.write_error = error;
    std::lock_guard<std::mutex> lock(state.child_lock);
    if (state.child) (void)kill_child(*state.child);
  };
  UniqueFd file(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.valid()) stop(errno);
  std::string chunk;
  while (out.valid() || err.valid()) {
    std::array<pollfd, 2> fds = {pollfd{out.valid() ? out.get() : -1, POLLIN, 0},
                                 pollfd{err.valid() ? err.get() : -1, POLLIN, 0}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      out.reset();
      err.reset();
      break;
    }
    if (fds[0].revents != 0) {
      if (!read_pipe(out.get(), chunk) || chunk.empty()) {
        out.reset();
      } else if (!run.write_error && !write_all(file.get(), chunk)) {
        stop(errno);
      }
    }
    if (fds[1].revents != 0) {
      if (!read_pipe(err.get(), chunk) || chunk.empty()) {
        err.reset();
      } else {
        report.feed(chunk);
      }
    }
  }
  if (file.valid() && ::close(file.release()) != 0 && !run.write_error) run.write_error = errno;
  std::lock_guard<std::mutex> lock(state.child_lock);
  std::optional<Child> record = std::move(state.child);
  state.child.reset();
  if (!record) return run;
  auto status = wait_child(*record);
  run.succeeded = status && status->success() && !run.write_error;
  return run;
}

// The picture as a check that reads it by its name's kind takes it: under another kind's name, through a link
// in `folder` named for what it holds; itself otherwise, or when no link can be made.
fs::path named_for_content(const fs::path& folder, const fs::path& source, const std::string& decoder) {
  const std::string ext = decoder == "png"     ? ".png"
                          : decoder == "mjpeg" ? ".jpg"
                          : decoder == "tiff"  ? ".tif"
                                               : ".tga";
  std::string own = lower_ascii(lossy_text(source.extension()));
  if (own == ".jpeg") own = ".jpg";
  if (own == ".tiff") own = ".tif";
  if (own == ext || !source.is_absolute()) return source;
  const fs::path link = join_path(folder, "content" + ext);
  (void)::unlink(link.c_str());
  return ::symlink(source.c_str(), link.c_str()) == 0 ? link : source;
}

// One picture of a slideshow at the output size; nothing on success.
std::optional<EarlyExit> prepare_picture(JobContext& ctx, const fs::path& folder, const std::string& picture,
                                         std::uint64_t place) {
  if (ctx.state.cancel_requested.exchange(false)) return cancelled_exit();
  ++ctx.picture_number;
  send_stage(ctx.app, "Preparing picture " + std::to_string(ctx.picture_number) + " of " +
                          std::to_string(ctx.total_pictures) + "…");
  const fs::path target = join_path(folder, four_digits(place) + ".png");
  const fs::path source(picture);
  const std::string name = file_name_of(source), where = lossy_text(folder_above(source));
  auto refused = [&](const std::string& why) {
    return error_exit(unusable_file_text("picture", name, where, why));
  };
  // A picture gone, emptied, of another kind or of a kind the encoder would show black or in wrong colours
  // is named before the encoder meets it. The encoder reads it by what it holds, not by its name.
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
    return refused("it was moved or deleted after the slideshow was added.");
  }
  auto reading = slideshow_picture(source);
  if (!reading) return refused(reading.error());
  auto encoder = find_encoder();
  if (!encoder) return error_exit(encoder.error());
  // Named as the image demuxer, which is told to read no "%d" in the path as frame numbering.
  std::vector<std::string> args = {"-hide_banner", "-loglevel", kReportLevel, "-y"};
  add_media_options(args, MediaKind::Picture);
  args.insert(args.end(), {"-f", "image2", "-pattern_type", "none", "-c:v", reading->decoder, "-i", picture});
  args.insert(args.end(), {"-filter_complex",
                           picture_graph(ctx.width, ctx.height, ctx.job.options.spherical, reading->upright,
                                         reading->alpha == PictureAlpha::Premultiplied),
                           "-map", "[v]", "-frames:v", "1", "-c:v", "png", "-f", "image2pipe", "pipe:1"});
  ChildCommand command = child_command(*encoder, std::move(args));
  command.pipe_stdout = true;
  command.pipe_stderr = true;
  auto started = spawn_child(command);
  if (!started) return error_exit("Couldn't start the encoder: " + started.error());
  EncoderReport report(kPictureErrorChars);
  const PictureRun run = run_picture(ctx.state, std::move(*started), target, report);
  report.finish();
  // Looked at before the outcome: a run killed by a cancellation ends the render as cancelled.
  if (ctx.state.cancel_requested.exchange(false)) return cancelled_exit();
  if (run.write_error) {
    const std::string temporary = lossy_text(folder_above(ctx.job.render_folder));
    if (*run.write_error == ENOSPC || *run.write_error == EDQUOT) {
      return error_exit("There's no space left in the temporary folder \"" + temporary +
                        "\" to prepare the picture \"" + name + "\" from the folder \"" + where +
                        "\". Free some space there and try again.");
    }
    return error_exit("Couldn't write the picture \"" + name + "\" from the folder \"" + where +
                      "\" into the temporary folder \"" + temporary +
                      "\": " + system_error_text(*run.write_error));
  }
  const bool complained = !report.reading_error_sources().empty() || !report.decode_failures().empty();
  if (!run.succeeded) {
    return error_exit(
        with_lines(refused(complained ? kUnreadablePicture : "the encoder couldn't prepare it.").text,
                   report.errors().text()));
  }
  // A picture its decoder complained of is read once more on its own, where only its pixels count.
  if (!complained) return std::nullopt;
  std::string lines;
  auto whole = pictures_read_whole(ctx.state, {named_for_content(folder, source, reading->decoder)}, folder,
                                   ctx.job.options, &lines);
  if (ctx.state.cancel_requested.exchange(false)) return cancelled_exit();
  if (whole && *whole) return std::nullopt;
  return error_exit(with_lines(refused(kUnreadablePicture).text, whole ? lines : report.errors().text()));
}

std::optional<EarlyExit> prepare_slideshow(JobContext& ctx, std::size_t index, const SequenceInfo& cell,
                                           std::map<std::size_t, fs::path>& slideshow_folders) {
  const fs::path folder = join_path(ctx.job.render_folder, "s" + std::to_string(index));
  if (auto made = create_private_folder(folder); !made) {
    return error_exit("Couldn't create a temporary folder: " + made.error());
  }
  std::uint64_t place = 0;
  for (const auto& picture : cell.files) {
    if (auto exit = prepare_picture(ctx, folder, picture, ++place)) return exit;
  }
  slideshow_folders[index] = folder;
  return std::nullopt;
}

__extension__ typedef unsigned __int128 Wide;

// Where frame slot k of a shot starts, in whole microseconds rounded from the exact time k * den / num. The
// encoder reads each entry's length in whole microseconds and adds them up, so every length is the
// difference of two of these: the rounding never adds up over a long list.
Wide slot_start_us(std::uint64_t k, std::uint32_t num, std::uint32_t den) {
  const Wide scaled = Wide{k} * den * 1000000U;
  return (scaled + num / 2U) / num;
}

std::string duration_line(std::uint64_t microseconds) {
  std::string fraction = std::to_string(microseconds % 1000000U);
  fraction.insert(0, 6 - fraction.size(), '0');
  return "duration " + std::to_string(microseconds / 1000000U) + "." + fraction + "\n";
}

// Loops over frames look at a cancellation every this many steps: often enough to answer at once, rarely
// enough to cost nothing.
constexpr std::uint64_t kCancelEvery = 4096;

bool cancel_due(JobContext& ctx, std::uint64_t step) {
  return step % kCancelEvery == 0 && ctx.state.cancel_requested.exchange(false);
}

fs::path frame_path(const SequenceInfo& cell, std::uint64_t n) { return sequence_frame_path(cell, n); }

// The frame number a file name stands for, when the name is exactly the one the cell gives that number.
std::optional<std::uint64_t> frame_number_of(std::string_view name, const SequenceInfo& cell) {
  const std::string suffix = "." + cell.ext;
  if (name.size() <= cell.prefix.size() + suffix.size()) return std::nullopt;
  if (name.substr(0, cell.prefix.size()) != cell.prefix) return std::nullopt;
  if (name.substr(name.size() - suffix.size()) != suffix) return std::nullopt;
  const std::string_view digits =
      name.substr(cell.prefix.size(), name.size() - cell.prefix.size() - suffix.size());
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (frame_file_name(cell.prefix, cell.pad, n, cell.ext) != name) return std::nullopt;
  return n;
}

// A frame file that is there but can't be read as a picture: the encoder would wait for good on a pipe or a
// device. Nothing when it is a regular file.
std::optional<EarlyExit> unreadable_frame(FileKind kind, const SequenceInfo& cell, std::uint64_t n) {
  if (kind == FileKind::File) return std::nullopt;
  return error_exit(unusable_frame_text(cell, n,
                                        std::string("it's ") +
                                            (kind == FileKind::Folder ? "a folder" : "a pipe or a device") +
                                            ", not a picture file."));
}

// Frame n read as far as its header tells: nothing when it is a picture of the sequence's kind, with its
// header; else why not. An empty frame or a picture of another kind would show its neighbour's picture in
// its place.
std::optional<EarlyExit> usable_frame(const SequenceInfo& cell, std::uint64_t n, FrameHeader& read) {
  auto header = frame_header(frame_path(cell, n));
  if (!header) return error_exit(unusable_frame_text(cell, n, header.error()));
  read = *header;
  return std::nullopt;
}

// Where each run of frames turned alike starts, in frame order.
struct Run {
  std::uint64_t first = 0;
  std::uint32_t orientation = 1;
};

void note_orientation(std::vector<Run>& runs, std::uint64_t n, std::uint32_t orientation) {
  if (runs.empty() || runs.back().orientation != orientation) runs.push_back({n, orientation});
}

// What the walk over a sequence's frames learns from their headers.
struct FrameNotes {
  bool turning = false;  // whether the frames' kind is turned by an orientation: then `runs` are noted
  std::vector<Run> runs;
  // The first frame whose alpha is straight, and the first whose colours are premultiplied by it.
  std::optional<std::uint64_t> straight, premultiplied;

  void note(std::uint64_t n, const FrameHeader& header) {
    if (turning) note_orientation(runs, n, header.orientation);
    if (header.alpha == PictureAlpha::Straight && !straight) straight = n;
    if (header.alpha == PictureAlpha::Premultiplied && !premultiplied) premultiplied = n;
  }
};

// The graph lays a whole shot over black one way, so a sequence whose frames store their alpha both ways is
// refused, naming the later of the two first frames of each way.
std::optional<EarlyExit> mixed_alpha(const SequenceInfo& cell, const FrameNotes& notes) {
  if (!notes.straight || !notes.premultiplied) return std::nullopt;
  const bool later_premultiplied = *notes.premultiplied > *notes.straight;
  const std::uint64_t later = later_premultiplied ? *notes.premultiplied : *notes.straight;
  const std::uint64_t earlier = later_premultiplied ? *notes.straight : *notes.premultiplied;
  const std::string other = "\"" + sequence_frame_name(cell, earlier) + "\"";
  return error_exit(unusable_frame_text(
      cell, later,
      (later_premultiplied
           ? "its colours are premultiplied by its transparency (associated alpha), but those of the frame " +
                 other + " aren't."
           : "its colours aren't premultiplied by its transparency, but those of the frame " + other +
                 " are (associated alpha).") +
          " Save every frame of the sequence with the same kind of transparency."));
}

// Whether frame n is there; one that is there but can't be read as a picture sets `exit` instead. What its
// header tells is noted from the same reading.
bool frame_present(const SequenceInfo& cell, std::uint64_t n, std::optional<EarlyExit>& exit,
                   FrameNotes& notes) {
  auto kind = file_status(frame_path(cell, n));
  if (!kind) return false;
  exit = unreadable_frame(*kind, cell, n);
  FrameHeader header;
  if (!exit) exit = usable_frame(cell, n, header);
  if (exit) return false;
  notes.note(n, header);
  return true;
}

std::string lost_frame_text(const SequenceInfo& cell, std::uint64_t n) {
  return "Couldn't find the frame \"" + sequence_frame_name(cell, n) + "\" in the folder \"" +
         sequence_folder_text(cell) + "\": it was moved or deleted after the sequence was added.";
}

// A gapped sequence holds fewer frames than when it was added: a frame deleted since would show the frame
// before it in its slot, unnoticed. The scan kept only how many frames there were, not which.
std::optional<EarlyExit> lost_since_scan(const SequenceInfo& cell,
                                         const std::vector<std::uint64_t>& present) {
  if (cell.count == 0 || present.size() + 1 >= cell.count) return std::nullopt;
  // Frame `start` is counted by the scan but not listed in `present`.
  if (!file_status(frame_path(cell, cell.start))) return error_exit(lost_frame_text(cell, cell.start));
  const std::uint64_t now = present.size() + 1;
  const std::uint64_t lost = cell.count - now;
  const std::string first = sequence_frame_name(cell, cell.start);
  return error_exit("Couldn't find " +
                    (lost == 1 ? std::string("a frame") : std::to_string(lost) + " frames") +
                    " of the sequence starting at \"" + first + "\" in the folder \"" +
                    sequence_folder_text(cell) + "\": " + (lost == 1 ? "it was" : "they were") +
                    " moved or deleted after the sequence was added, so the video wasn't made.");
}

// The numbers after `start` up to `end` whose frame file is there, ascending. Taken from the folder's
// listing, so the work follows the frames present and not the numbering range (two frames numbered 1 and
// 99999999 are two entries); number by number only when the folder can't be listed.
std::optional<EarlyExit> present_frames(JobContext& ctx, const SequenceInfo& cell,
                                        std::vector<std::uint64_t>& present, FrameNotes& notes) {
  std::vector<std::uint64_t> named;
  std::uint64_t step = 0;
  bool cancelled = false;
  auto listed = visit_folder(fs::path(cell.dir), [&](std::string_view name) {
    if (cancelled) return;
    if (cancel_due(ctx, ++step)) {
      cancelled = true;
      return;
    }
    auto n = frame_number_of(name, cell);
    if (n && *n > cell.start && *n <= cell.end) named.push_back(*n);
  });
  if (cancelled) return cancelled_exit();
  std::optional<EarlyExit> exit;
  if (listed && cell.prefix.find('/') == std::string::npos) {
    std::sort(named.begin(), named.end());
    for (std::uint64_t n : named) {
      if (cancel_due(ctx, ++step)) return cancelled_exit();
      if (frame_present(cell, n, exit, notes)) {
        present.push_back(n);
      } else if (!exit) {
        // Listed but not there to read: a link whose target went away.
        return error_exit(lost_frame_text(cell, n));
      }
      if (exit) return exit;
    }
    return lost_since_scan(cell, present);
  }
  for (std::uint64_t j = cell.start; j < cell.end;) {
    ++j;
    if (cancel_due(ctx, ++step)) return cancelled_exit();
    if (frame_present(cell, j, exit, notes)) present.push_back(j);
    if (exit) return exit;
  }
  return lost_since_scan(cell, present);
}

// The encoder drops as broken a timestamp that jumps by more than 30 hours, so no entry of a gap list lasts
// longer than an hour of slots.
std::uint64_t longest_entry(const RenderOptions& options) {
  return std::max<std::uint64_t>(1, std::uint64_t{3600} * options.fpsNum / options.fpsDen);
}

// Writes a sequence's gap lists: each entry a frame shown over a run of the shot's slots, its file read by a
// picture reader. Every write and cancellation check goes through it; once one fails, nothing more is
// written, and `outcome` tells what stopped it.
class GapListWriter {
 public:
  GapListWriter(JobContext& ctx, std::size_t index, const SequenceInfo& cell)
      : ctx_(ctx),
        cell_(cell),
        literal_(picture_entry_options(ctx.job.options)),
        most_(longest_entry(ctx.job.options)),
        link_(whole_picture_link(ctx.job.render_folder, "frames" + std::to_string(index),
                                 fs::path(cell.dir))) {}

  bool going() const { return written_ && !exit_; }
  // Counts a step of a loop over frames; false, with the cancellation noted, when the render was cancelled.
  bool step() {
    if (cancel_due(ctx_, ++step_)) exit_ = cancelled_exit();
    return !exit_;
  }

  void open(FileWriter& out, const fs::path& list) {
    if (going()) written_ = out.open_new(list);
  }
  // Frame n over the shot's slots [from, from + frames); a hold longer than an entry may last is written as
  // several entries. Gives the number of entries written, each a picture the encoder decodes.
  std::uint64_t hold(FileWriter& out, std::uint64_t n, std::uint64_t from, std::uint64_t frames) {
    std::uint64_t entries = 0;
    const std::string file = named(n);
    const std::uint32_t num = ctx_.job.options.fpsNum, den = ctx_.job.options.fpsDen;
    while (going() && frames > 0 && step()) {
      const std::uint64_t slots = std::min(frames, most_);
      const auto length =
          static_cast<std::uint64_t>(slot_start_us(from + slots, num, den) - slot_start_us(from, num, den));
      written_ = out.write(file + duration_line(length));
      from += slots;
      frames -= slots;
      ++entries;
    }
    return entries;
  }
  // Frame n named once more without a length, as a gap list ends: the last entry's length then counts.
  void name_last(FileWriter& out, std::uint64_t n) {
    if (going()) written_ = out.write(named(n));
  }
  void finish(FileWriter& out) {
    if (going()) written_ = out.finish();
  }

  std::optional<EarlyExit> outcome() const {
    if (exit_) return exit_;
    if (!written_) return error_exit("Couldn't write temp file: " + written_.error());
    return std::nullopt;
  }

 private:
  // Every entry says what its file may be read by: a picture reader, never a playlist or list reader, which
  // would read the files its text names. Named through the link, the file is read whole by the image reader
  // (a picture reader chosen by the content would split a PNG's trailing bytes or an animation's frames off
  // as pictures of their own). A picture reader would take a "%d" in the file's own path as frame numbering,
  // and time a frame in 25ths of a second: where an entry starts would then miss the project's frames.
  std::string named(std::uint64_t n) const {
    const fs::path file =
        through_link(link_, fs::path(cell_.dir), frame_file_name(cell_.prefix, cell_.pad, n, cell_.ext));
    return "file '" + quote_concat_path(file) + "'\n" + literal_;
  }

  JobContext& ctx_;
  const SequenceInfo& cell_;
  const std::string literal_;
  const std::uint64_t most_;
  const std::optional<fs::path> link_;
  Result<void> written_;
  std::optional<EarlyExit> exit_;
  std::uint64_t step_ = 0;
};

// The existing frames after `start` of a gapped sequence; its frame `start` is shown whether it exists or
// not (as stored, when it doesn't). Each frame's header is noted on the way.
std::optional<EarlyExit> gapped_frames(JobContext& ctx, const SequenceInfo& cell,
                                       std::vector<std::uint64_t>& present, FrameNotes& notes) {
  if (cell.end < cell.start) return std::nullopt;
  std::optional<EarlyExit> exit;
  if (!frame_present(cell, cell.start, exit, notes) && !exit && notes.turning) {
    note_orientation(notes.runs, cell.start, 1);
  }
  if (exit) return exit;
  if (cell.end > cell.start) return present_frames(ctx, cell, present, notes);
  return std::nullopt;
}

// The concat list that shows the last existing frame in place of each missing one: one entry per frame
// that is there, lasting until the next one. Written as it is made.
std::optional<EarlyExit> write_gap_list(JobContext& ctx, std::size_t index, const SequenceInfo& cell,
                                        const std::vector<std::uint64_t>& present,
                                        std::map<std::size_t, fs::path>& gap_lists) {
  const fs::path list = join_path(ctx.job.render_folder, "gaps" + std::to_string(index) + ".txt");
  GapListWriter w(ctx, index, cell);
  FileWriter out;
  w.open(out, list);
  std::uint64_t shown = cell.start;  // the frame shown now, from its own number on
  std::uint64_t entries = 0;
  if (cell.end >= cell.start) {
    for (std::uint64_t n : present) {
      entries += w.hold(out, shown, shown - cell.start, n - shown);
      if (!w.going()) break;
      shown = n;
    }
    entries += w.hold(out, shown, shown - cell.start, cell.end - shown + 1);
  }
  w.name_last(out, shown);
  w.finish(out);
  if (auto stopped = w.outcome()) return stopped;
  gap_lists[index] = list;
  ctx.input_frames[index] = {entries};
  return std::nullopt;
}

// The encoder's numbered-file input stops quietly at the first absent frame and the video would come out
// short, so a complete sequence that lost a frame since it was scanned is refused instead. Each frame's
// header is noted on the way.
std::optional<EarlyExit> check_frames(JobContext& ctx, const SequenceInfo& cell, FrameNotes& notes) {
  if (cell.end < cell.start) return std::nullopt;
  for (std::uint64_t j = cell.start;; ++j) {
    if (cancel_due(ctx, j - cell.start + 1)) return cancelled_exit();
    auto kind = file_status(frame_path(cell, j));
    if (!kind) return error_exit(lost_frame_text(cell, j));
    if (auto exit = unreadable_frame(*kind, cell, j)) return exit;
    FrameHeader header;
    if (auto exit = usable_frame(cell, j, header)) return exit;
    notes.note(j, header);
    if (j == cell.end) return std::nullopt;
  }
}

// A sequence whose frames are turned in more than one way, written as parts (see SequenceTurns): each part a
// gap list of frames turned alike, where a frame lasts until the part's next one. The frames are walked once
// and every orientation's part is written as it goes. A part whose next frame lies more than an entry's
// length away ends there, and a new part takes over; only the part holding the sequence's last frame holds it
// to the end. `present` lists the frames after `start`; none means every number is there.
std::optional<EarlyExit> write_turned_parts(JobContext& ctx, std::size_t index, const SequenceInfo& cell,
                                            const std::vector<std::uint64_t>* present,
                                            const std::vector<Run>& runs, SequenceTurns& turns) {
  const std::uint64_t most = longest_entry(ctx.job.options);
  struct Open {
    std::unique_ptr<FileWriter> out;
    std::uint64_t pending = 0;  // the frame whose entry waits for its length
    std::size_t part = 0;       // its place in `turns.parts`
  };
  std::map<std::uint32_t, Open> open;  // by orientation
  GapListWriter w(ctx, index, cell);
  std::vector<std::uint64_t>& entries = ctx.input_frames[index];
  entries.clear();
  // Frame n shown over the shot's slots [n, n + frames).
  auto entry = [&](Open& part, std::uint64_t n, std::uint64_t frames) {
    entries[part.part] += w.hold(*part.out, n, n - cell.start, frames);
  };
  auto start_part = [&](std::uint32_t orientation, std::uint64_t n) {
    const fs::path list = join_path(ctx.job.render_folder, "gaps" + std::to_string(index) + "-" +
                                                               std::to_string(turns.parts.size()) + ".txt");
    Open& part = open[orientation];
    part.out = std::make_unique<FileWriter>();
    part.pending = n;
    part.part = turns.parts.size();
    w.open(*part.out, list);
    turns.parts.push_back({list, orientation, n - cell.start});
    entries.push_back(0);
  };
  std::size_t run = 0, at = 0;
  std::uint64_t last = cell.start;
  for (std::uint64_t n = cell.start; w.going() && w.step();) {
    while (run + 1 < runs.size() && runs[run + 1].first <= n) ++run;
    const std::uint32_t orientation = runs[run].orientation;
    auto it = open.find(orientation);
    if (it == open.end()) {
      start_part(orientation, n);
    } else if (n - it->second.pending > most) {
      // Its last entry lasts one slot: the frames of the other parts follow it.
      entry(it->second, it->second.pending, 1);
      w.finish(*it->second.out);
      if (w.going()) start_part(orientation, n);
    } else {
      entry(it->second, it->second.pending, n - it->second.pending);
      it->second.pending = n;
    }
    last = n;
    if (present == nullptr) {
      if (n == cell.end) break;
      ++n;
    } else {
      if (at == present->size()) break;
      n = (*present)[at++];
    }
  }
  for (auto& [orientation, part] : open) {
    if (part.pending == last) {
      entry(part, last, cell.end - last + 1);
      w.name_last(*part.out, last);
    } else {
      entry(part, part.pending, 1);
    }
    w.finish(*part.out);
  }
  return w.outcome();
}

// A sequence's frames checked, their orientations read, and its gap list or parts written where it needs
// them.
std::optional<EarlyExit> prepare_sequence(JobContext& ctx, std::size_t index, const SequenceInfo& cell,
                                          std::map<std::size_t, fs::path>& gap_lists, SequenceTurns& turns) {
  FrameNotes notes;
  notes.turning = may_be_turned(frame_path(cell, cell.start));
  const std::vector<Run>& runs = notes.runs;
  if (cell.missing == 0) {
    if (auto exit = check_frames(ctx, cell, notes)) return exit;
    if (auto exit = mixed_alpha(cell, notes)) return exit;
    turns.premultiplied = notes.premultiplied.has_value();
    if (runs.size() > 1) return write_turned_parts(ctx, index, cell, nullptr, runs, turns);
    ctx.input_frames[index] = {cell.end >= cell.start ? cell.end - cell.start + 1 : 0};
  } else {
    std::vector<std::uint64_t>& present = ctx.present[index];
    if (auto exit = gapped_frames(ctx, cell, present, notes)) return exit;
    if (auto exit = mixed_alpha(cell, notes)) return exit;
    turns.premultiplied = notes.premultiplied.has_value();
    if (runs.size() > 1) return write_turned_parts(ctx, index, cell, &present, runs, turns);
    if (auto exit = write_gap_list(ctx, index, cell, present, gap_lists)) return exit;
  }
  if (!runs.empty()) turns.orientation = runs.front().orientation;
  return std::nullopt;
}

// An MP4 track counts its frames in 32 bits.
constexpr std::uint64_t kMostFrames = 4294967295U;

// A count with its digits in groups of three: 4,294,967,295.
std::string grouped_digits(std::uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// A plan longer than the file can hold is refused before anything is written or encoded.
std::optional<EarlyExit> check_length(const RenderOptions& options) {
  constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t total = 0;
  for (const auto& cell : options.cells) {
    const std::uint64_t frames = cell_frames(options, cell);
    total = frames > kLargest - total ? kLargest : total + frames;
  }
  if (total <= kMostFrames) return std::nullopt;
  return error_exit(
      "This video would have " + grouped_digits(total) + " frames, more than an MP4 file can hold (" +
      grouped_digits(kMostFrames) +
      "). Remove or shorten its longest shots, or choose a lower frame rate. A numbered sequence "
      "runs from its first frame number to its last, so one frame numbered far beyond the others "
      "makes it very long.");
}

// The partial file becomes the job's; a close knows it from now on, so that a close before the encoder runs
// still removes it.
void keep_partial(JobContext& ctx, PartialFile made) {
  ctx.partial = std::move(made);
  std::lock_guard<std::mutex> lock(ctx.state.child_lock);
  ctx.state.child_output = close_record(*ctx.partial);
}

void end_early(JobContext& ctx, const EarlyExit& exit) {
  if (ctx.partial) {
    {
      std::lock_guard<std::mutex> lock(ctx.state.child_lock);
      ctx.state.child_output.clear();
    }
    remove_partial_file(*ctx.partial);
    // Closed before `running` is cleared, so that its lock is gone when the next render of this process
    // looks at the name.
    ctx.partial.reset();
  }
  (void)remove_unused_folder(ctx.job.render_folder);
  ctx.state.running.store(false);
  if (exit.cancelled) {
    ctx.app.emit_event("render-cancelled", std::string());
  } else {
    ctx.app.emit_event("render-error", exit.text);
  }
}

// What each of the encoder's inputs reads, in the order of its "-i" arguments: the shots' inputs, then the
// soundtrack's.
InputPlan input_plan(JobContext& ctx, const std::vector<std::string>& args, std::string_view graph) {
  const RenderOptions& options = ctx.job.options;
  InputPlan plan;
  plan.options = &options;
  plan.folder = ctx.job.render_folder;
  for (std::size_t i = 0; i < options.cells.size(); ++i) {
    const SequenceInfo& cell = options.cells[i];
    if (cell.mode == "slideshow") {
      plan.inputs.push_back({PlannedInput::Kind::Other, i, 0, {}});
    } else if (cell.mode == "video") {
      plan.inputs.push_back({PlannedInput::Kind::Clip, i, 0, {}});
    } else {
      for (std::uint64_t frames : ctx.input_frames[i]) {
        plan.inputs.push_back({PlannedInput::Kind::Sequence, i, frames, {}});
      }
    }
  }
  if (audio_mode(options) == AudioMode::Soundtrack)
    plan.inputs.push_back({PlannedInput::Kind::Soundtrack, 0, 0, {}});
  std::size_t k = 0;
  for (std::size_t a = 0; a + 1 < args.size() && k < plan.inputs.size(); ++a) {
    if (args[a] == "-i") plan.inputs[k++].source = args[a + 1];
  }
  // What a clip or the soundtrack was as the encode began, for the checks after it.
  const auto rate_filters = rate_filter_names(graph);
  for (std::size_t j = 0; j < plan.inputs.size(); ++j) {
    PlannedInput& input = plan.inputs[j];
    if (input.kind == PlannedInput::Kind::Clip && !options.cells[input.cell].files.empty()) {
      input.stamp = file_stamp(options.cells[input.cell].files.front());
      if (auto f = rate_filters.find(j); f != rate_filters.end()) input.rate_filter = f->second;
    } else if (input.kind == PlannedInput::Kind::Soundtrack && options.audio) {
      input.stamp = file_stamp(*options.audio);
      input.header_seconds = wav_header_seconds(*options.audio, &input.no_promise);
    }
  }
  plan.present = std::move(ctx.present);
  plan.args = args;
  plan.graph = graph;
  return plan;
}

std::optional<EarlyExit> run_job(JobContext& ctx) {
  const RenderOptions& options = ctx.job.options;
  if (auto exit = check_length(options)) return exit;
  std::map<std::size_t, fs::path> slideshow_folders, gap_lists;
  TurnsByCell turns;
  for (std::size_t i = 0; i < options.cells.size(); ++i) {
    const SequenceInfo& cell = options.cells[i];
    std::optional<EarlyExit> exit;
    if (cell.mode == "video") continue;
    if (cell.mode == "slideshow") {
      exit = prepare_slideshow(ctx, i, cell, slideshow_folders);
    } else {
      exit = prepare_sequence(ctx, i, cell, gap_lists, turns[i]);
    }
    if (exit) return exit;
  }

  send_stage(ctx.app, "Making the video…");
  const fs::path graph_file = join_path(ctx.job.render_folder, "graph.txt");
  EncoderPlan plan =
      build_encoder_args(options, slideshow_folders, gap_lists, graph_file, ctx.job.partial_path, turns);
  if (auto written = write_new_file(graph_file, plan.graph); !written) {
    return error_exit("Couldn't write temp file: " + written.error());
  }
  auto encoder = find_encoder();
  if (!encoder) return error_exit(encoder.error());
  if (!ctx.partial) {
    bool in_use = false;
    auto made = create_partial_file(ctx.job.partial_path, &in_use);
    if (!made) {
      return error_exit(in_use ? output_in_use_text(ctx.job.output_path)
                               : "Couldn't save the file: " + made.error());
    }
    keep_partial(ctx, std::move(*made));
  }
  PartialFile& partial = *ctx.partial;
  // The encoder writes through this render's own descriptor, not the name: in a shared folder the name could
  // be swapped for a link between its making and the encoder's opening it.
  if (!plan.args.empty() && plan.args.back() == lossy_text(ctx.job.partial_path)) {
    plan.args.back() = descriptor_path(partial.file.get());
  }
  InputPlan inputs = input_plan(ctx, plan.args, plan.graph);
  ChildCommand command = child_command(*encoder, std::move(plan.args));
  command.pipe_stdout = true;
  command.pipe_stderr = true;
  command.pass_fds = {partial.file.get()};
  auto started = spawn_child(command);
  if (!started) return error_exit("Couldn't start the encoder: " + started.error());

  PartialFile handed = std::move(partial);
  ctx.partial.reset();
  run_encoder(ctx.app, std::move(*started), total_frames(options), std::move(handed), ctx.job.output_path,
              ctx.job.render_folder, options.spherical, inputs);
  return std::nullopt;
}

}  // namespace

// Every encoder this thread starts is waited for before it ends: a child dies with the thread that made it.
void run_render(RenderJob job) {
  std::optional<PartialFile> partial;
  JobContext ctx{*job.app, job.app->managed_state<RenderState>(), job, partial, 0, 0, 0, 0, {}, {}};
  // Made at admission, which takes no lock: recorded for a close here.
  if (job.partial) keep_partial(ctx, std::move(*job.partial));
  const RenderOptions& options = job.options;
  ctx.width = raise_to_even(options.outWidth);
  ctx.height = raise_to_even(options.outHeight);
  for (const auto& cell : options.cells) {
    if (cell.mode == "slideshow") ctx.total_pictures += cell.files.size();
  }
  if (auto exit = run_job(ctx)) end_early(ctx, *exit);
}

}  // namespace srl
