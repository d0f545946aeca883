#include <chrono>
#include <thread>

#include "app.hpp"
#include "commands.hpp"
#include "encoder.hpp"
#include "folder_locks.hpp"
#include "render.hpp"

namespace srl {

namespace {

// Long enough for a render's worker to clean up once its encoder is gone; a worker with no encoder to lose
// (it is writing its lists) is not waited for longer.
constexpr auto kWorkerGrace = std::chrono::seconds(3);

}  // namespace

void on_close_requested(App& app) {
  auto& state = app.managed_state<RenderState>();
  const auto deadline = std::chrono::steady_clock::now() + kWorkerGrace;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(state.child_lock);
      if (state.child && !state.child->status) {
        (void)kill_child(*state.child);
        // Waited for so that nothing writes once its files are gone; the render's worker reuses the status.
        (void)wait_child(*state.child);
      }
      // The process ends before the worker could remove a half-written video.
      if (!state.child_output.empty()) {
        (void)remove_file_in(state.child_output.folder.get(), state.child_output.name);
        // Once: the name is free now, and another render may make its own file there.
        state.child_output.clear();
      }
    }
    // A worker that lost its encoder (to the kill above, or to the same signal as this process) ends the
    // render and removes what it made; the process must not end in the middle of that.
    if (!state.running.load()) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      (void)remove_unused_folder(render_folder_path());
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Only this user's own, and not one another copy of the program is using: someone else may hold the name.
  (void)remove_unused_folder(thumbnail_folder());
  app.exit_app(0);
}

}  // namespace srl
