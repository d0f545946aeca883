// The final encoder run: progress events, the encoder's error output, the outcome and the one final event.
#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>

#include "app.hpp"
#include "folder_locks.hpp"
#include "input_checks.hpp"
#include "render.hpp"
#include "render_run.hpp"
#include "render_state.hpp"
#include "shots.hpp"

namespace srl {

namespace {

constexpr std::size_t kErrorTailChars = 700;
// Progress lines are read through a buffer of this size.
constexpr std::size_t kProgressBuffer = std::size_t{8} * 1024;

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes the scalar value starting at s[i] (valid UTF-8 assumed); returns its length, 0 when broken.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& cp) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    if (!is_continuation(b(k))) return 0;
    cp = (cp << 6) | (b(k) & 0x3F);
  }
  return len;
}

// Unicode's White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    char32_t cp = 0;
    std::size_t len = decode_at(s, begin, cp);
    if (len == 0 || !is_white_space(cp)) break;
    begin += len;
  }
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && is_continuation(static_cast<unsigned char>(s[start]))) --start;
    char32_t cp = 0;
    std::size_t len = decode_at(s, start, cp);
    if (len != end - start || !is_white_space(cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

// Byte offset at which the last n scalar values of s begin (0 when s has fewer).
std::size_t start_of_last_chars(std::string_view s, std::size_t n) {
  std::size_t i = s.size();
  std::size_t count = 0;
  while (i > 0 && count < n) {
    --i;
    if (!is_continuation(static_cast<unsigned char>(s[i]))) ++count;
  }
  return i;
}

// No input was found at fault: the encoder's own words say what is known.
std::string short_video_text(std::uint64_t made, std::uint64_t total, const std::string& messages) {
  std::string text = "The video came out short: only " + std::to_string(made) + " of its " +
                     std::to_string(total) + " frames were made, so it wasn't saved.";
  return messages.empty() ? text : text + "\n" + messages;
}

// Not the files' doing: every shot is cut to its frames, so the encoder went against its plan.
std::string long_video_text(std::uint64_t made, std::uint64_t total) {
  return "The video came out too long: " + std::to_string(made) +
         " frames were made instead of the planned " + std::to_string(total) +
         ", so it wasn't saved. This is a fault in the program, not in your files; please report this "
         "problem.";
}

// The encoder knows the partial file only by its descriptor's name; the user knows it by its path.
std::string name_the_file(std::string text, int fd, const fs::path& path) {
  const std::string descriptor = descriptor_path(fd);
  const std::string name = lossy_text(path);
  std::size_t at = 0;
  while ((at = text.find(descriptor, at)) != std::string::npos) {
    const std::size_t end = at + descriptor.size();
    if (end < text.size() && text[end] >= '0' && text[end] <= '9') {
      at = end;  // another descriptor's number
      continue;
    }
    text.replace(at, descriptor.size(), name);
    at += name.size();
  }
  return text;
}

// The encoder says it couldn't finish or close its output, which it may do and still end with success (a
// disk that fills up as the last of the file is written).
bool output_unfinished(std::string_view messages, int fd) {
  const std::string descriptor = descriptor_path(fd) + ":";
  return messages.find("Error writing trailer of " + descriptor) != std::string_view::npos ||
         messages.find("Error closing file " + descriptor) != std::string_view::npos;
}

// The partial file is closed first: its lock goes before another render of this process can be admitted.
void finish(App& app, RenderState& state, PartialFile& partial, const char* event, const Json& payload) {
  partial.file.reset();
  state.running.store(false);
  app.emit_event(event, payload);
}

}  // namespace

std::string tail_chars(std::string_view text, std::size_t n) {
  return std::string(trim_white_space(text.substr(start_of_last_chars(text, n))));
}

void Utf8Scan::feed(std::string_view bytes) {
  for (unsigned char c : bytes) {
    if (invalid_) return;
    if (need_ == 0) {
      if (c < 0x80) continue;
      lo_ = 0x80;
      hi_ = 0xBF;
      if (c >= 0xC2 && c <= 0xDF) {
        need_ = 1;
      } else if (c >= 0xE0 && c <= 0xEF) {
        need_ = 2;
        if (c == 0xE0) lo_ = 0xA0;
        if (c == 0xED) hi_ = 0x9F;
      } else if (c >= 0xF0 && c <= 0xF4) {
        need_ = 3;
        if (c == 0xF0) lo_ = 0x90;
        if (c == 0xF4) hi_ = 0x8F;
      } else {
        invalid_ = true;
      }
    } else if (c < lo_ || c > hi_) {
      invalid_ = true;
    } else {
      --need_;
      lo_ = 0x80;
      hi_ = 0xBF;
    }
  }
}

bool is_valid_utf8(std::string_view bytes) {
  Utf8Scan scan;
  scan.feed(bytes);
  return scan.valid_whole();
}

void ErrorTail::append(std::string_view bytes) {
  if (scan_.invalid()) return;
  scan_.feed(bytes);
  if (scan_.invalid()) {
    held_.clear();
    held_.shrink_to_fit();
    return;
  }
  held_.append(bytes);
  // Cut back to the last keep_ + 1 characters (one may still be incomplete) once well over that is held.
  const std::size_t limit = (keep_ + 1) * 8 + 64;
  if (held_.size() > limit) held_.erase(0, start_of_last_chars(held_, keep_ + 1));
}

std::string ErrorTail::text() const {
  if (!scan_.valid_whole()) return {};
  return tail_chars(held_, keep_);
}

std::string ErrorTail::held() const {
  if (!scan_.valid_whole()) return {};
  return held_;
}

bool run_recorded(RenderState& state, Child child, const std::function<void(std::string_view)>& take) {
  UniqueFd err = std::move(child.err);
  {
    std::lock_guard<std::mutex> lock(state.child_lock);
    if (state.cancel_requested.load()) (void)kill_child(child);
    state.child = std::move(child);
  }
  std::string chunk;
  while (read_pipe(err.get(), chunk) && !chunk.empty()) take(chunk);
  err.reset();
  std::lock_guard<std::mutex> lock(state.child_lock);
  std::optional<Child> record = std::move(state.child);
  state.child.reset();
  if (!record) return false;
  auto status = wait_child(*record);
  return status && status->success();
}

std::optional<std::uint64_t> progress_frame(std::string_view line) {
  constexpr std::string_view kKey = "frame=";
  if (line.substr(0, kKey.size()) != kKey) return std::nullopt;
  std::string_view rest = trim_white_space(line.substr(kKey.size()));
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

void run_encoder(App& app, Child child, std::uint64_t total, PartialFile partial, const fs::path& output_path,
                 const fs::path& render_folder, bool spherical) {
  run_encoder(app, std::move(child), total, std::move(partial), output_path, render_folder, spherical,
              InputPlan{});
}

void run_encoder(App& app, Child child, std::uint64_t total, PartialFile partial, const fs::path& output_path,
                 const fs::path& render_folder, bool spherical, const InputPlan& inputs) {
  const fs::path& partial_path = partial.path;
  auto& state = app.managed_state<RenderState>();
  UniqueFd out = std::move(child.out);
  UniqueFd err = std::move(child.err);
  {
    std::lock_guard<std::mutex> lock(state.child_lock);
    // A cancellation that came before this child was recorded found nothing to kill.
    if (state.cancel_requested.load() && !child.status) (void)kill_child(child);
    state.child = std::move(child);
    state.child_output = close_record(partial);
  }

  std::string error_text;
  bool unfinished = false;
  std::string reader_failure;
  // Kept with room for the descriptor's name to be replaced by the path before the text is cut.
  EncoderReport report(2 * kErrorTailChars);
  report.know_names(quoted_names(inputs));
  std::thread reader;
  try {
    reader = std::thread([&error_text, &unfinished, &report, fd = err.get(), &partial, &state, &inputs] {
      try {
        std::string chunk;
        bool stopped = false;
        while (read_pipe(fd, chunk) && !chunk.empty()) {
          report.feed(chunk);
          if (!stopped && sound_restarted_graph(inputs, report)) {
            stopped = true;
            std::lock_guard<std::mutex> lock(state.child_lock);
            if (state.child) (void)kill_child(*state.child);
          }
        }
        report.finish();
        const std::string held = report.errors().held();
        unfinished = output_unfinished(held, partial.file.get());
        error_text = tail_chars(name_the_file(held, partial.file.get(), partial.path), kErrorTailChars);
      } catch (...) {
        error_text.clear();
      }
    });
  } catch (const std::exception& e) {
    // Nothing would drain the error output, and an encoder blocked on a full pipe never ends.
    reader_failure = std::string("Couldn't read the encoder's messages: ") + e.what();
    std::lock_guard<std::mutex> lock(state.child_lock);
    if (state.child) (void)kill_child(*state.child);
  }

  std::string line, chunk;
  std::uint64_t frames_made = 0;
  auto take_line = [&]() {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!is_valid_utf8(line)) return false;
    if (auto frame = progress_frame(line)) {
      frames_made = std::max(frames_made, *frame);
      Json progress = Json::object();
      progress["frame"] = *frame;
      progress["total"] = total;
      app.emit_event("render-progress", progress);
    }
    return true;
  };
  bool stopped = false;
  while (!stopped) {
    if (!read_pipe(out.get(), chunk, kProgressBuffer) || chunk.empty()) break;
    std::size_t pos = 0;
    for (;;) {
      std::size_t nl = chunk.find('\n', pos);
      if (nl == std::string::npos) {
        line.append(chunk, pos, std::string::npos);
        break;
      }
      line.append(chunk, pos, nl - pos);
      pos = nl + 1;
      if (!take_line()) {
        stopped = true;
        break;
      }
      line.clear();
    }
  }
  if (!stopped && !line.empty()) (void)take_line();
  out.reset();

  bool succeeded = false;
  {
    std::lock_guard<std::mutex> lock(state.child_lock);
    std::optional<Child> record = std::move(state.child);
    state.child.reset();
    if (record) {
      auto status = wait_child(*record);
      succeeded = status && status->success();
    }
  }
  if (reader.joinable()) reader.join();
  err.reset();

  // A clip's sound that changed format partway had the encoder rebuild the graph and start its cuts over:
  // the encode is made once more with that sound brought to one format, and that run ends the render.
  std::string sound_failure;
  if (!state.cancel_requested.load() && reader_failure.empty() && (!succeeded || frames_made != total)) {
    auto stage = [&app](const std::string& text) { app.emit_event("render-stage", text); };
    if (auto again =
            encode_with_steady_sound(state, inputs, report, partial.file.get(), stage, sound_failure)) {
      run_encoder(app, std::move(again->child), total, std::move(partial), output_path, render_folder,
                  spherical, again->inputs);
      return;
    }
  }
  // Whether every input was read whole; a frame, a clip or a soundtrack that wasn't is named. A close
  // meanwhile still finds the partial file.
  std::optional<std::string> fault;
  if (!state.cancel_requested.load() && reader_failure.empty()) {
    InputPlan checked = inputs;
    checked.stage = [&app](const std::string& text) { app.emit_event("render-stage", text); };
    fault = check_inputs(state, checked, report, succeeded && !unfinished);
    if (!fault && !sound_failure.empty()) fault = sound_failure;
  }
  {
    std::lock_guard<std::mutex> lock(state.child_lock);
    state.child_output.clear();
  }

  (void)remove_unused_folder(render_folder);

  if (state.cancel_requested.exchange(false)) {
    remove_partial_file(partial);
    finish(app, state, partial, "render-cancelled", Json(nullptr));
    return;
  }
  if (fault) {
    remove_partial_file(partial);
    finish(app, state, partial, "render-error", *fault);
    return;
  }
  if (!succeeded || unfinished) {
    remove_partial_file(partial);
    finish(app, state, partial, "render-error", reader_failure.empty() ? error_text : reader_failure);
    return;
  }
  // A video short of its frames is a failure even when the encoder ends with success; more frames than
  // planned means the graph went wrong somewhere: not saved either.
  if (frames_made != total) {
    remove_partial_file(partial);
    finish(app, state, partial, "render-error",
           frames_made < total ? short_video_text(frames_made, total, error_text)
                               : long_video_text(frames_made, total));
    return;
  }
  // In a folder others can write to, the partial name may have been given to another file meanwhile: that
  // file is neither tagged nor saved, nor removed. Held open, this render's file keeps its identity.
  auto replaced = [&] {
    if (names_open_file(partial.folder.get(), partial.name, partial.file.get())) return false;
    // A folder that was removed has no links left; the file in it went with it.
    struct stat folder {};
    if (::fstat(partial.folder.get(), &folder) == 0 && folder.st_nlink == 0) {
      finish(app, state, partial, "render-error",
             "Couldn't save the file: the folder \"" + lossy_text(folder_above(output_path)) +
                 "\" it was to be saved in is gone. It was moved or deleted while the video was being made.");
      return true;
    }
    finish(app, state, partial, "render-error",
           "Couldn't save the file: " + lossy_text(partial_path) + " was replaced by another file.");
    return true;
  };
  if (spherical) {
    if (replaced()) return;
    auto tagged = tag_finished_file(partial.file.get());
    if (!tagged) {
      remove_partial_file(partial);
      finish(app, state, partial, "render-error", tagged.error());
      return;
    }
  }
  if (replaced()) return;
  auto renamed = save_partial_file(partial, output_path);
  if (!renamed) {
    finish(app, state, partial, "render-error", "Couldn't save the file: " + renamed.error());
    return;
  }
  finish(app, state, partial, "render-done", lossy_text(output_path));
}

}  // namespace srl
