#pragma once
// The operating system as the core uses it: paths, files, folders, temporary folder, process id.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace srl {

namespace fs = std::filesystem;

// Bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string lossy_text(std::string_view bytes);
std::string lossy_text(const fs::path& path);

// "{description} (os error {n})".
std::string system_error_text(int errnum);
// The text of the calling thread's errno.
std::string last_system_error();

enum class FileKind { Folder, File, Other };
// The kind a status's mode bits tell; anything but a folder or a regular file is Other.
FileKind file_kind(unsigned mode);
// Status following links; an error when the status can't be read.
Result<FileKind> file_status(const fs::path& path);
bool is_folder(const fs::path& path);  // status readable and a folder
bool is_file(const fs::path& path);    // status readable and a regular file

// Calls visit(name) for each entry name of a folder, in system order, without "." and "..";
// nothing is held in between, so a folder of 100,000 entries costs no list.
template <class Visit>
Result<void> visit_folder(const fs::path& folder, Visit visit);

// A folder's entry names, in system order, without "." and "..".
Result<std::vector<std::string>> read_folder(const fs::path& folder);

// A folder joined with a name; an empty folder gives the name alone.
fs::path join_path(const fs::path& folder, const fs::path& name);

fs::path temp_folder();  // TMPDIR when set and not empty, else "/tmp"
// Where this process's temporary folders go: the temporary folder when no other user can change what its
// path leads to, else one of the user's own: XDG_RUNTIME_DIR when it is theirs alone, else "stillreel" in
// their cache folder. Links are resolved; only looks, creates nothing.
fs::path private_temp_parent();
// The web view's cache folder's name in the user's cache folder: beside the program's own, never the same,
// so that neither sets the other's modes.
inline constexpr const char* kWebViewCacheName = "stillreel-web";
// Whether someone other than this user or root could rename, replace or add entries on the way to `folder`,
// as written and with its links resolved: a step they own, or a folder others may write without the sticky
// bit. Group write counts only when the group has a member besides this user. An owner that this user
// namespace can't name (the overflow id) counts as root only on a step that no one else may write and that
// lies in a folder no one else may write. Steps not there yet are not judged; a status that can't be read
// counts as open to others.
bool others_can_change(const fs::path& folder);
unsigned process_id();
// This process in the names of its folders: its id, and in any PID namespace but the first the namespace's
// number after a ".", since copies in two namespaces can have the same id.
std::string process_tag();
Result<fs::path> executable_path();

Result<void> create_folders(const fs::path& path);
// The same, each folder made here mode 0700 whatever the umask.
Result<void> create_private_folders(const fs::path& path);
Result<void> remove_folder_tree(const fs::path& path);
Result<void> remove_file(const fs::path& path);
Result<void> rename_file(const fs::path& from, const fs::path& to);
Result<void> write_file(const fs::path& path, std::string_view bytes);

// A file created (or emptied) and written piece by piece through a small buffer, so a long text never has
// to be held whole. The first failure is kept: every later call gives it again.
class FileWriter {
 public:
  FileWriter() = default;
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  ~FileWriter();

  Result<void> open(const fs::path& path);
  // A file that must not exist yet (a link at its name is not followed), mode 0600.
  Result<void> open_new(const fs::path& path);
  Result<void> write(std::string_view bytes);
  // Writes out what is buffered and closes the file.
  Result<void> finish();

 private:
  Result<void> open_with(const fs::path& path, int flags, unsigned mode);
  Result<void> flush();
  int fd_ = -1;
  std::string buffer_;
  std::string error_;
};
// Who holds a name, looked at without following a link there.
enum class NameHolder { Nobody, OwnFolder, Other };
Result<NameHolder> name_holder(const fs::path& path);
// One folder, mode 0700 whatever the umask; a name already taken, even by a link, is an error.
Result<void> create_private_folder(const fs::path& path);
// Sets an own folder (not a link) to mode 0700; false when the name holds anything else.
Result<bool> make_folder_private(const fs::path& path);
// Writes a file that must not exist yet (a link at its name is not followed), mode 0600 whatever the umask.
Result<void> write_new_file(const fs::path& path, std::string_view bytes);

// A descriptor moved above 0, 1 and 2 (close-on-exec), which a child's standard streams take over; the
// one given is closed when moved.
Result<int> above_standard_streams(int fd);
// "/proc/self/fd/{fd}": the name under which a child that keeps the descriptor opens the same file.
std::string descriptor_path(int fd);

// Which file a name stands for: its device and inode.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};
// Which file an open descriptor stands for.
Result<FileId> open_file_id(int fd);

// Names in a folder held open (a descriptor): they stay the folder's whatever becomes of its path.
// The folder a path's last component lies in, opened.
Result<int> open_parent_folder(const fs::path& path);
struct NewFile {
  int fd = -1;        // open to read and write, never 0, 1 or 2
  unsigned mode = 0;  // the mode the umask gave it; the owner may read and write it whatever that was
};
// Creates an empty file that must not exist yet, never through a link.
Result<NewFile> create_new_file_in(int folder, const std::string& name);
Result<void> remove_file_in(int folder, const std::string& name);
// The regular file at a name, the name itself not followed; an error for anything else.
Result<FileId> regular_file_id_in(int folder, const std::string& name);
// Whether the name in the folder stands, right now, for the regular file open as `fd`.
bool names_open_file(int folder, const std::string& name, int fd);
// Renames to a name in another folder held open, or, with `to_folder` AT_FDCWD, to a path.
Result<void> rename_file_in(int folder, const std::string& from, int to_folder, const fs::path& to);

namespace detail {
struct FolderHandle;
FolderHandle* open_folder(const fs::path& folder, std::string& error);
// The next entry name, or nullptr at the end; `error` is set when reading fails.
const char* next_folder_entry(FolderHandle* handle, std::string& error);
void close_folder(FolderHandle* handle);
}  // namespace detail

template <class Visit>
Result<void> visit_folder(const fs::path& folder, Visit visit) {
  std::string error;
  detail::FolderHandle* handle = detail::open_folder(folder, error);
  if (!handle) return fail(std::move(error));
  while (const char* name = detail::next_folder_entry(handle, error)) {
    const std::string_view view = name;
    if (view != "." && view != "..") visit(view);
  }
  detail::close_folder(handle);
  if (!error.empty()) return fail(std::move(error));
  return {};
}

}  // namespace srl
