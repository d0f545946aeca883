#include "folder_locks.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "encoder.hpp"

namespace srl {

namespace {

// A sweep holds a lock only while it removes a leftover, which takes moments; a folder still locked after
// this many tries is another running copy's.
constexpr int kBusyTries = 300;
constexpr auto kBusyPause = std::chrono::milliseconds(10);

std::mutex held_lock;

// The locked descriptors by folder path. Never destroyed: a render's worker may let its folder go while
// the process ends.
std::map<std::string, int>& held() {
  static auto* folders = new std::map<std::string, int>;
  return *folders;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `fd` is open on the very folder that `folder` names now.
bool names_it(const fs::path& folder, int fd) {
  struct stat named {};
  struct stat opened {};
  return ::lstat(folder.c_str(), &named) == 0 && ::fstat(fd, &opened) == 0 && same_file(named, opened);
}

enum class Take { Held, Busy, Nothing };

// Takes, without waiting, the lock on this user's own folder at `folder`: Held with the descriptor in `out`,
// Busy when another process holds it, Nothing when the name holds no such folder.
Take take_lock(const fs::path& folder, int& out) {
  if (folder.native().find('\0') != std::string::npos) return Take::Nothing;
  // Close-on-exec: an encoder that inherited it would keep the folder locked after this process ends.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Take::Nothing;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return Take::Nothing;
  }
  int rc = 0;
  while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    const bool busy = errno == EWOULDBLOCK;
    ::close(fd);
    return busy ? Take::Busy : Take::Nothing;
  }
  // Between the opening and the lock, whoever held it may have removed the folder and made another.
  if (!names_it(folder, fd)) {
    ::close(fd);
    return Take::Nothing;
  }
  out = fd;
  return Take::Held;
}

void let_go(const fs::path& folder) {
  auto it = held().find(folder.native());
  if (it == held().end()) return;
  ::close(it->second);
  held().erase(it);
}

// Whether this process holds the lock on the folder the name holds now; a lock on one that has gone is let
// go.
bool holding(const fs::path& folder) {
  auto it = held().find(folder.native());
  if (it != held().end() && names_it(folder, it->second)) return true;
  let_go(folder);
  return false;
}

// Holds the folder at the name locked: Busy when another process has it.
Take hold(const fs::path& folder) {
  if (holding(folder)) return Take::Held;
  int fd = -1;
  const Take got = take_lock(folder, fd);
  if (got == Take::Held) held()[folder.native()] = fd;
  return got;
}

}  // namespace

Result<void> claim_locked_folder(const fs::path& folder, const std::string& what, bool fresh,
                                 const std::string& failure_lead) {
  std::lock_guard<std::mutex> lock(held_lock);
  std::string refusal;
  for (int tries = 0; tries < kBusyTries; ++tries) {
    // An own folder already there is locked before the claim may remove it or take it over.
    if (hold(folder) == Take::Busy) {
      refusal.clear();
      std::this_thread::sleep_for(kBusyPause);
      continue;
    }
    // A folder made here is another copy's sweep's to take until it is locked: one taken away in the middle
    // of its making, or before its lock, is made again.
    if (auto claimed = claim_private_folder(folder, what, fresh, failure_lead); !claimed) {
      let_go(folder);
      auto now = name_holder(folder);
      if (!now || *now != NameHolder::Nobody) return claimed;
      refusal = claimed.error();
      continue;
    }
    if (hold(folder) == Take::Held) return {};
  }
  if (!refusal.empty()) return fail(refusal);
  return fail(failure_lead + "The " + what + " " + lossy_text(folder) +
              " is in use by another running copy of the program.");
}

bool remove_unused_folder(const fs::path& folder) {
  std::lock_guard<std::mutex> lock(held_lock);
  if (hold(folder) != Take::Held) return false;
  const bool removed = remove_folder_tree(folder).ok();
  let_go(folder);
  return removed;
}

}  // namespace srl
