#pragma once
// The per-process folders (thumbnails, render) are locked for as long as this process uses them. Another
// copy of the program tells a folder in use from a dead run's leftover by trying that lock: a process id
// says nothing across PID namespaces. Nothing at such a name is removed, or made anew, by anyone who does
// not hold the lock on the folder there.
#include <string>

#include "platform.hpp"
#include "result.hpp"

namespace srl {

// claim_private_folder, with the folder's lock taken and then held until remove_unused_folder. A folder
// that another process holds locked is refused, never removed or shared.
Result<void> claim_locked_folder(const fs::path& folder, const std::string& what, bool fresh,
                                 const std::string& failure_lead);

// Removes this user's own folder at `folder` with everything in it, unless another process holds its
// lock; the lock this process held on it is let go. True when it was removed.
bool remove_unused_folder(const fs::path& folder);

}  // namespace srl
