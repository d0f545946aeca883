#include "app.hpp"
#include "commands.hpp"
#include "encoder.hpp"
#include "render.hpp"

namespace srl {

void on_close_requested(App& app) {
  auto& state = app.managed_state<RenderState>();
  {
    std::lock_guard<std::mutex> lock(state.child_lock);
    if (state.child && !state.child->status) {
      (void)kill_child(*state.child);
      // Waited for so that nothing writes once its files are gone; the render's worker reuses the status.
      (void)wait_child(*state.child);
    }
    // The process ends before the worker could remove a half-written video.
    if (!state.child_output.empty()) (void)remove_file(state.child_output);
  }
  // Nor would the worker get to remove its folder.
  if (state.running.load()) (void)remove_folder_tree(render_folder_path());
  // Only this user's own: someone else may hold the name.
  const fs::path thumbs = thumbnail_folder();
  if (auto holder = name_holder(thumbs); holder && *holder == NameHolder::OwnFolder) {
    (void)remove_folder_tree(thumbs);
  }
  app.exit_app(0);
}

}  // namespace srl
