#pragma once
// The process-wide render state: one render at a time, cancellation, and the running encoder.
#include <atomic>
#include <mutex>
#include <optional>

#include "process.hpp"

namespace srl {

// A file known by the folder it was made in, which stays the same folder whatever is done to its path.
struct FileInFolder {
  UniqueFd folder;
  std::string name;

  bool empty() const { return name.empty(); }
  void clear() {
    folder.reset();
    name.clear();
  }
};

struct RenderState {
  std::mutex child_lock;       // guards `child`
  std::optional<Child> child;  // the render's encoder while it runs
  // Guarded by child_lock: the partial video, from its making until the encoder ends.
  FileInFolder child_output;
  std::atomic<bool> cancel_requested{false};
  std::atomic<bool> running{false};
};

}  // namespace srl
