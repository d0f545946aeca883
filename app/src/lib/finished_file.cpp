// 360° tagging of a finished file: only its last top-level box, the index, is read and rewritten.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "render.hpp"
#include "render_run.hpp"
#include "spherical.hpp"

namespace srl {

namespace {

constexpr std::uint64_t kLargestIndex = 0x20000000;
constexpr const char* kNoIndex = "The video has no index (moov), so it can't be tagged as 360°.";
constexpr const char* kBadStructure =
    "The video file's structure isn't what was expected, so it wasn't tagged as 360°.";
constexpr const char* kIndexNotLast =
    "The video's index isn't at the end of the file, so it wasn't tagged as 360°.";
constexpr const char* kIndexTooLarge = "The video's index is unusually large, so it wasn't tagged as 360°.";
constexpr const char* kNoVideoTrack = "No video track was found to tag as 360°.";

Error tag_system_error() { return tag_error(last_system_error()); }

std::uint64_t big_endian(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

// One read of up to n bytes at an offset; retried only when interrupted.
Result<std::size_t> read_some_at(int fd, unsigned char* buf, std::size_t n, std::uint64_t offset) {
  for (;;) {
    ssize_t got = ::pread(fd, buf, n, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return tag_system_error();
  }
}

Result<void> read_fully_at(int fd, unsigned char* buf, std::size_t n, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < n) {
    auto got = read_some_at(fd, buf + done, n - done, offset + done);
    if (!got) return std::move(got).take_error();
    if (*got == 0) return tag_error("failed to fill whole buffer");
    done += *got;
  }
  return {};
}

Result<void> write_fully_at(int fd, const unsigned char* buf, std::size_t n, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t put = ::pwrite(fd, buf + done, n - done, static_cast<off_t>(offset + done));
    if (put < 0) {
      if (errno == EINTR) continue;
      return tag_system_error();
    }
    if (put == 0) return tag_error("failed to write whole buffer");
    done += static_cast<std::size_t>(put);
  }
  return {};
}

Result<void> tag_open_file(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return tag_system_error();
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size < 8) return fail(kNoIndex);
  auto box = find_index_box(fd, size);
  if (!box) return std::move(box).take_error();

  std::vector<std::uint8_t> index(static_cast<std::size_t>(box->size), 0);
  if (auto r = read_fully_at(fd, index.data(), index.size(), box->offset); !r) return r;

  auto tagged = spherical::tag_spherical(index);
  if (auto* text = std::get_if<std::string>(&tagged)) return fail(*text);
  if (!std::get<bool>(tagged)) return fail(kNoVideoTrack);

  if (::ftruncate(fd, static_cast<off_t>(box->offset)) != 0) return tag_system_error();
  return write_fully_at(fd, index.data(), index.size(), box->offset);
}

}  // namespace

Error tag_error(const std::string& system_text) {
  return fail("Couldn't tag the video as 360°: " + system_text);
}

Result<IndexBox> find_index_box(int fd, std::uint64_t file_size) {
  std::uint64_t position = 0;
  std::optional<IndexBox> found;
  do {
    std::array<unsigned char, 16> header{};
    auto got = read_some_at(fd, header.data(), header.size(), position);
    if (!got) return std::move(got).take_error();
    if (*got < 8) break;
    const std::uint64_t room = file_size - position;
    std::uint64_t box_size = big_endian(header.data(), 4);
    if (box_size == 0) {
      box_size = room;
    } else if (box_size == 1) {
      if (*got < 16) return fail(kBadStructure);
      box_size = big_endian(header.data() + 8, 8);
    }
    if (box_size < 8 || box_size > room) return fail(kBadStructure);
    if (std::memcmp(header.data() + 4, "moov", 4) == 0) found = IndexBox{position, box_size};
    position += box_size;
  } while (position <= file_size && file_size - position >= 8);
  if (!found) return fail(kNoIndex);
  if (found->offset + found->size != file_size) return fail(kIndexNotLast);
  if (found->size > kLargestIndex) return fail(kIndexTooLarge);
  return *found;
}

Result<void> tag_finished_file(const fs::path& partial_path) {
  int fd = ::open(partial_path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return tag_system_error();
  auto result = tag_open_file(fd);
  ::close(fd);
  return result;
}

Result<void> tag_finished_file(int fd) { return tag_open_file(fd); }

FileInFolder close_record(const PartialFile& partial) {
  FileInFolder record;
  // Above the standard streams, like the folder's own descriptor; without one the close has nothing to
  // remove.
  const int copy = ::fcntl(partial.folder.get(), F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return record;
  record.folder = UniqueFd(copy);
  record.name = partial.name;
  return record;
}

namespace {

enum class Lock { Taken, Held, Unsupported };

// Without waiting. The lock belongs to the open file, not the process: the encoder's copy of the descriptor
// shares it, any other opening of the file (in this process or another, whatever its namespace) is refused
// it, and it goes when the last descriptor is closed, however the render ends.
Lock try_lock(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Lock::Taken;
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? Lock::Held : Lock::Unsupported;
  }
}

enum class Cleared { Free, InUse, Changed };

// Makes way for a new partial file. A regular file goes only once its lock is taken and the name still
// stands for it: a render lets go of its lock only after its file has left the name, so no render's file
// goes while it writes, and a leftover of a run that has ended goes as any planted file does.
Cleared clear_partial_name(int folder, const std::string& name) {
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Cleared::Free;
  if (!S_ISREG(st.st_mode)) {
    (void)remove_file_in(folder, name);  // never removes a folder
    return Cleared::Free;
  }
  // Never blocks, and a planted file is only looked at, never written.
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = ::openat(folder, name.c_str(), O_RDWR | kFlags);
  if (fd < 0 && errno != ENOENT) fd = ::openat(folder, name.c_str(), O_RDONLY | kFlags);
  if (fd < 0) {
    if (errno == ENOENT) return Cleared::Changed;
    // Another user's file this user may not even open: its lock can't be asked, and it goes as before
    // (a sticky folder keeps it).
    (void)remove_file_in(folder, name);
    return Cleared::Free;
  }
  UniqueFd file(fd);
  if (try_lock(fd) == Lock::Held) return Cleared::InUse;
  if (!names_open_file(folder, name, fd)) return Cleared::Changed;
  (void)remove_file_in(folder, name);
  return Cleared::Free;
}

// Another render may clear the name between two steps here; a few rounds settle it.
constexpr int kClaimRounds = 4;

}  // namespace

Result<PartialFile> create_partial_file(const fs::path& partial_path, bool* in_use) {
  PartialFile partial;
  partial.path = partial_path;
  partial.name = partial_path.filename().native();
  auto folder = open_parent_folder(partial_path);
  if (!folder) return std::move(folder).take_error();
  partial.folder = UniqueFd(*folder);
  auto busy = [&] {
    if (in_use) *in_use = true;
    return fail("The partial file " + lossy_text(partial_path) + " is being written by another render.");
  };
  std::string error;
  for (int round = 0; round < kClaimRounds; ++round) {
    // The output's folder may be shared with other users, who could have put a link or a file of theirs at
    // the name for the encoder (which follows links and truncates) to write through.
    const Cleared cleared = clear_partial_name(partial.folder.get(), partial.name);
    if (cleared == Cleared::InUse) return busy();
    if (cleared == Cleared::Changed) continue;
    auto made = create_new_file_in(partial.folder.get(), partial.name);
    if (!made) {
      error = made.error();
      continue;
    }
    partial.file = UniqueFd(made->fd);
    partial.mode = made->mode;
    const Lock lock = try_lock(partial.file.get());
    // Taken for a leftover by a render that will remove it and make its own: that render has the name.
    if (lock == Lock::Held) return busy();
    if (lock == Lock::Unsupported ||
        names_open_file(partial.folder.get(), partial.name, partial.file.get())) {
      return partial;
    }
    partial.file.reset();
  }
  if (error.empty()) return busy();
  return fail(std::move(error));
}

std::string output_in_use_text(const fs::path& output_path) {
  return "Another render is already saving a video as " + lossy_text(output_path) +
         ". Choose another name for this one, or wait until that render has finished.";
}

void remove_partial_file(const PartialFile& partial) {
  if (partial.file.valid() && names_open_file(partial.folder.get(), partial.name, partial.file.get())) {
    (void)remove_file_in(partial.folder.get(), partial.name);
  }
}

Result<void> save_partial_file(const PartialFile& partial, const fs::path& output_path) {
  struct stat st {};
  if (::fstat(partial.file.get(), &st) == 0 && (st.st_mode & 07777) != partial.mode) {
    (void)::fchmod(partial.file.get(), partial.mode);
  }
  // The partial name is the output's name with ".partial" added, in the same folder; an output path that
  // ends in no name is handed to the system as it is.
  const fs::path name = output_path.filename();
  if (!name.empty() && name != "." && name != ".." && partial.name == partial_name_for(name.native())) {
    return rename_file_in(partial.folder.get(), partial.name, partial.folder.get(), name);
  }
  return rename_file_in(partial.folder.get(), partial.name, AT_FDCWD, output_path);
}

}  // namespace srl
