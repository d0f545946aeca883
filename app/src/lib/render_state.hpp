#pragma once
// The process-wide render state: one render at a time, cancellation, and the running encoder.
#include <atomic>
#include <mutex>
#include <optional>

#include "process.hpp"

namespace srl {

struct RenderState {
  std::mutex child_lock;       // guards `child`
  std::optional<Child> child;  // the render's encoder while it runs
  fs::path child_output;  // guarded by child_lock: the partial video, from its making until the encoder ends
  std::atomic<bool> cancel_requested{false};
  std::atomic<bool> running{false};
};

}  // namespace srl
