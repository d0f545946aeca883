// Admitting a render and handing it to its worker thread; asking a running render to stop.
#include <glib.h>

#include <memory>
#include <system_error>
#include <thread>

#include "app.hpp"
#include "commands.hpp"
#include "encoder.hpp"
#include "folder_locks.hpp"
#include "render.hpp"
#include "render_plan.hpp"
#include "render_run.hpp"
#include "shots.hpp"

namespace srl {

std::string partial_name_for(const std::string& name) {
  // A file name holds at most this many bytes on the file systems in use.
  constexpr std::size_t kLongestName = 255;
  const std::string suffix = ".partial";
  if (name.size() + suffix.size() <= kLongestName) return name + suffix;
  // A long name keeps its start, cut where no character is split, and a digest of the whole name, so that
  // two long names with the same start still get partial names of their own.
  gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(name.data()),
                                              name.size());
  const std::string tag = "~" + std::string(digest).substr(0, 8);
  g_free(digest);
  std::size_t keep = kLongestName - suffix.size() - tag.size();
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0U) == 0x80U) --keep;
  return name.substr(0, keep) + tag + suffix;
}

fs::path partial_path_for(const fs::path& output) {
  const std::string& s = output.native();
  // Trailing separators and "." components name nothing: "/a/b/" and "/a/b/." both end in b.
  std::size_t end = s.size();
  for (;;) {
    while (end > 0 && s[end - 1] == '/') --end;
    if (end >= 2 && s[end - 1] == '.' && s[end - 2] == '/') {
      --end;
      continue;
    }
    break;
  }
  std::size_t start = end;
  if (end > 0) {
    const std::size_t slash = s.rfind('/', end - 1);
    start = slash == std::string::npos ? 0 : slash + 1;
  }
  const std::string name = s.substr(start, end - start);
  if (name.empty() || name == "." || name == "..") return output / ".partial";

  std::size_t parent_end = start;
  while (parent_end > 0 && s[parent_end - 1] == '/') --parent_end;
  std::string parent = s.substr(0, parent_end);
  if (parent.empty() && start > 0) parent = "/";
  return join_path(parent, partial_name_for(name));
}

fs::path render_folder_path() { return per_process_folder("render"); }

Result<void> start_render(App& app, RenderState& state, RenderOptions opts) {
  if (state.running.exchange(true)) return fail("A render is already running.");
  state.cancel_requested.exchange(false);
  auto refuse = [&state](std::string text) -> Error {
    state.running.exchange(false);
    return fail(std::move(text));
  };

  if (opts.fpsNum == 0 || opts.fpsDen == 0) return refuse("Invalid frame rate.");
  if (opts.cells.empty()) return refuse("There is nothing to render.");
  // A zero size would leave the encoder to keep each input's own size; the largest one can't be made even.
  if (opts.outWidth == 0 || opts.outHeight == 0 || even_size(opts.outWidth) > 0xFFFFFFFFULL ||
      even_size(opts.outHeight) > 0xFFFFFFFFULL) {
    return refuse("Invalid output size.");
  }
  // An empty path would put the partial file into the working folder under the name ".partial".
  if (opts.output.empty()) return refuse("There is no output file to write.");

  fs::path output_path(opts.output);
  fs::path partial_path = partial_path_for(output_path);
  // Paths come from the page as text: one that may be the changed form of a name that isn't valid UTF-8
  // would write, or read, another file than the one the user chose.
  for (const fs::path& path : {output_path, fs::path(opts.audio.value_or(""))}) {
    if (auto sentence = inexact_path_sentence(path)) return refuse(std::move(*sentence));
  }

  fs::path folder = render_folder_path();
  if (auto made = claim_locked_folder(folder, "render folder", true, "Couldn't create a temporary folder: ");
      !made) {
    return refuse(made.error());
  }
  if (auto encoder = find_encoder(); !encoder) {
    // Nothing will use the folder now.
    (void)remove_unused_folder(folder);
    return refuse(encoder.error());
  }

  // The partial file is made now, so that a render to the same name in another window is refused at once and
  // neither loses its work. Any other failure is the job's to report, when it makes the file again.
  bool in_use = false;
  auto partial = create_partial_file(partial_path, &in_use);
  if (in_use) {
    (void)remove_unused_folder(folder);
    return refuse(output_in_use_text(output_path));
  }

  // Shared with the thread, so that a thread that can't be started leaves the partial file here to remove.
  auto job = std::make_shared<RenderJob>(
      RenderJob{&app, folder, std::move(opts), std::move(partial_path), std::move(output_path)});
  if (partial) job->partial = std::move(*partial);
  try {
    std::thread([job] { run_render(std::move(*job)); }).detach();
  } catch (const std::system_error& e) {
    if (job->partial) remove_partial_file(*job->partial);
    job->partial.reset();
    (void)remove_unused_folder(folder);
    return refuse("Couldn't start the render: " + system_error_text(e.code().value()));
  }
  return {};
}

void cancel_render(RenderState& state) {
  if (!state.running.load()) return;
  state.cancel_requested.exchange(true);
  std::lock_guard<std::mutex> lock(state.child_lock);
  // kill_child leaves a process alone once it has been waited for.
  if (state.child) (void)kill_child(*state.child);
}

}  // namespace srl
