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

// The partial video, made by the render in the output's folder. The folder is held open with it: the file
// is tagged, removed or saved under the output's name only there, wherever the folder's path leads by then.
// The open file holds a lock that tells other renders the name is taken; it goes when the file is closed.
struct PartialFile {
  fs::path path;
  UniqueFd folder;
  std::string name;   // its name in `folder`
  UniqueFd file;      // open to read and write; never a standard stream's number
  unsigned mode = 0;  // as the umask made it; the file is given it back when it is saved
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
