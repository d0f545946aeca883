#include "app.hpp"
#include "commands.hpp"
#include "encoder.hpp"

namespace srl {

void on_close_requested(App& app) {
  auto& state = app.managed_state<RenderState>();
  {
    std::lock_guard<std::mutex> lock(state.child_lock);
    if (state.child) (void)kill_child(*state.child);
  }
  (void)remove_folder_tree(thumbnail_folder());
  app.exit_app(0);
}

}  // namespace srl
