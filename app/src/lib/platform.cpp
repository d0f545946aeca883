#include "platform.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>

namespace srl {

std::string lossy_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // Replace the longest valid prefix of a broken sequence by one U+FFFD, as the standard practice does.
    std::size_t j = 1;
    while (j < len && i + j < n) {
      unsigned char b = p[i + j];
      unsigned char l = (j == 1) ? lo : 0x80, h = (j == 1) ? hi : 0xBF;
      if (b < l || b > h) break;
      ++j;
    }
    if (j == len) {
      out.append(reinterpret_cast<const char*>(p + i), len);
    } else {
      out += kReplacement;
    }
    i += j;
  }
  return out;
}

std::string lossy_text(const fs::path& path) { return lossy_text(std::string_view(path.native())); }

std::string system_error_text(int errnum) {
  char buf[256];
  const char* msg = strerror_r(errnum, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(errnum) + ")";
}

std::string last_system_error() { return system_error_text(errno); }

namespace {

// A path the system would read only up to a NUL byte names another file: refuse it.
constexpr char kNulInPath[] = "file name contained an unexpected NUL byte";

bool has_nul(const fs::path& path) { return path.native().find('\0') != std::string::npos; }

}  // namespace

FileKind file_kind(unsigned mode) {
  if (S_ISDIR(mode)) return FileKind::Folder;
  if (S_ISREG(mode)) return FileKind::File;
  return FileKind::Other;
}

Result<FileKind> file_status(const fs::path& path) {
  if (has_nul(path)) return fail(kNulInPath);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(last_system_error());
  return file_kind(st.st_mode);
}

bool is_folder(const fs::path& path) {
  auto s = file_status(path);
  return s && *s == FileKind::Folder;
}

bool is_file(const fs::path& path) {
  auto s = file_status(path);
  return s && *s == FileKind::File;
}

namespace detail {

struct FolderHandle {
  DIR* dir;
};

FolderHandle* open_folder(const fs::path& folder, std::string& error) {
  if (has_nul(folder)) {
    error = kNulInPath;
    return nullptr;
  }
  DIR* d = ::opendir(folder.c_str());
  if (!d) {
    error = last_system_error();
    return nullptr;
  }
  return new FolderHandle{d};
}

const char* next_folder_entry(FolderHandle* handle, std::string& error) {
  errno = 0;
  const dirent* e = ::readdir(handle->dir);
  if (!e && errno != 0) error = last_system_error();
  return e ? e->d_name : nullptr;
}

void close_folder(FolderHandle* handle) {
  ::closedir(handle->dir);
  delete handle;
}

}  // namespace detail

Result<std::vector<std::string>> read_folder(const fs::path& folder) {
  std::vector<std::string> names;
  auto walked = visit_folder(folder, [&](std::string_view name) { names.emplace_back(name); });
  if (!walked) return std::move(walked).take_error();
  return names;
}

fs::path join_path(const fs::path& folder, const fs::path& name) {
  if (folder.empty()) return name;
  return folder / name;
}

fs::path temp_folder() {
  const char* t = std::getenv("TMPDIR");
  if (t && *t) return fs::path(t);
  return fs::path("/tmp");
}

namespace {

// The path with its links resolved, as far as it exists; the path itself when that fails.
fs::path resolved(const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(path, ec);
  return ec ? path : real;
}

std::optional<fs::path> absolute_from_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value && *value == '/') return fs::path(value);
  return std::nullopt;
}

// A folder of this user's alone: theirs, not a link, no one else may enter it.
bool private_own_folder(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

fs::path home_folder() {
  if (auto home = absolute_from_environment("HOME")) return *home;
  std::string buf(16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/') {
    return fs::path(found->pw_dir);
  }
  return {};
}

// Inside a user namespace, owners and groups outside it show as the overflow ids, whoever they are.
struct NamespaceView {
  bool translated = false;
  uid_t overflow_uid = 65534;
  gid_t overflow_gid = 65534;
};

NamespaceView read_namespace_view() {
  NamespaceView view;
  std::ifstream map("/proc/self/uid_map");
  long long inside = -1, outside = -1, count = -1, more = -1;
  // The initial namespace maps every id to itself; without /proc, owners are taken as they show.
  if (!(map >> inside >> outside >> count)) return view;
  view.translated = inside != 0 || outside != 0 || count != 4294967295LL || (map >> more);
  std::ifstream("/proc/sys/kernel/overflowuid") >> view.overflow_uid;
  std::ifstream("/proc/sys/kernel/overflowgid") >> view.overflow_gid;
  return view;
}

const NamespaceView& namespace_view() {
  static const NamespaceView view = read_namespace_view();
  return view;
}

bool owner_unnamed(const struct stat& st) {
  return namespace_view().translated && st.st_uid == namespace_view().overflow_uid;
}

// Whether the user database gives the group no member but this user, as a user-private group: each account
// whose primary group it is, and each listed member, is this user, and there is at least one.
bool group_of_this_user_alone(gid_t gid) {
  if (namespace_view().translated && gid == namespace_view().overflow_gid) return false;
  std::string buf(65536, '\0');
  group entry{};
  group* found = nullptr;
  if (::getgrgid_r(gid, &entry, buf.data(), buf.size(), &found) != 0 || !found) return false;
  const uid_t self = ::geteuid();
  int members = 0;
  std::string pw_buf(16384, '\0');
  for (char** name = found->gr_mem; *name; ++name) {
    passwd pw{};
    passwd* member = nullptr;
    if (::getpwnam_r(*name, &pw, pw_buf.data(), pw_buf.size(), &member) != 0 || !member ||
        member->pw_uid != self) {
      return false;
    }
    ++members;
  }
  // The account list is walked through one shared position.
  static std::mutex walking;
  const std::lock_guard lock(walking);
  ::setpwent();
  passwd pw{};
  passwd* account = nullptr;
  int read = 0;
  bool others = false;
  while (!others && (read = ::getpwent_r(&pw, pw_buf.data(), pw_buf.size(), &account)) == 0 && account) {
    if (account->pw_gid != gid) continue;
    others = account->pw_uid != self;
    ++members;
  }
  ::endpwent();
  // A list that couldn't be read to its end may hide another member.
  const bool whole = read == ENOENT || (read == 0 && !account);
  return whole && !others && members > 0;
}

// Group write counts only when the group has someone in it besides this user.
bool writable_by_others(const struct stat& st) {
  return (st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && !group_of_this_user_alone(st.st_gid));
}

// `shared`: others may write the step itself (a folder); `in_shared`: they may write the folder it lies in,
// which therefore has the sticky bit, or it would have counted as open itself.
bool open_to_others(const struct stat& st, bool shared, bool in_shared) {
  // An owner the namespace can't name may be root outside it or another user. It is taken as root only where
  // no one else could have put the step there or may change it: the sticky bit holds back neither a
  // folder's owner nor an entry's owner.
  if (owner_unnamed(st)) return shared || in_shared;
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return true;
  return shared && (st.st_mode & S_ISVTX) == 0;
}

// Every step of the path as it is written; the walk ends at the first name not there yet.
bool any_step_open(const fs::path& path) {
  fs::path at;
  bool in_shared = false;
  for (const auto& part : path) {
    at /= part;
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) return errno != ENOENT;
    // A link's own mode means nothing: only whoever may change the folder it is in can replace it.
    const bool shared = !S_ISLNK(st.st_mode) && writable_by_others(st);
    if (open_to_others(st, shared, in_shared)) return true;
    in_shared = shared;
  }
  return false;
}

}  // namespace

bool others_can_change(const fs::path& folder) {
  if (has_nul(folder)) return true;
  std::error_code ec;
  const fs::path given = fs::absolute(folder, ec);
  if (ec) return true;
  const fs::path real = resolved(given);
  return !real.is_absolute() || any_step_open(given) || any_step_open(real);
}

fs::path private_temp_parent() {
  fs::path temp = resolved(temp_folder());
  if (!others_can_change(temp)) return temp;
  if (auto runtime = absolute_from_environment("XDG_RUNTIME_DIR")) {
    fs::path folder = resolved(*runtime);
    if (private_own_folder(folder) && !others_can_change(folder)) return folder;
  }
  fs::path cache;
  if (auto own = absolute_from_environment("XDG_CACHE_HOME")) {
    cache = *own;
  } else if (fs::path home = home_folder(); !home.empty()) {
    cache = home / ".cache";
  } else {
    return temp;  // nowhere else: making a folder there is refused
  }
  return resolved(cache / "stillreel");
}

unsigned process_id() { return static_cast<unsigned>(::getpid()); }

std::string process_tag() {
  std::string tag = std::to_string(process_id());
  // The kernel gives the first PID namespace this fixed number.
  constexpr ino_t kFirstPidNamespace = 0xEFFFFFFCU;
  struct stat st {};
  if (::stat("/proc/self/ns/pid", &st) == 0 && st.st_ino != kFirstPidNamespace) {
    tag += "." + std::to_string(st.st_ino);
  }
  return tag;
}

Result<fs::path> executable_path() {
  std::string buf(4096, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return fail(last_system_error());
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return fs::path(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

Result<void> create_folders(const fs::path& path) {
  if (has_nul(path)) return fail(kNulInPath);
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return fail(system_error_text(ec.value()));
  return {};
}

Result<void> create_private_folders(const fs::path& path) {
  if (has_nul(path)) return fail(kNulInPath);
  fs::path at;
  for (const auto& part : path) {
    at /= part;
    if (part.empty()) continue;
    if (::mkdir(at.c_str(), 0700) == 0) {
      if (auto own = make_folder_private(at); !own) return std::move(own).take_error();
    } else if (errno != EEXIST) {
      return fail(last_system_error());
    }
  }
  return {};
}

Result<void> remove_folder_tree(const fs::path& path) {
  if (has_nul(path)) return fail(kNulInPath);
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return fail(system_error_text(ec.value()));
  return {};
}

Result<void> remove_file(const fs::path& path) {
  if (has_nul(path)) return fail(kNulInPath);
  if (::unlink(path.c_str()) != 0) return fail(last_system_error());
  return {};
}

Result<void> rename_file(const fs::path& from, const fs::path& to) {
  if (has_nul(from) || has_nul(to)) return fail(kNulInPath);
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(last_system_error());
  return {};
}

Result<void> write_file(const fs::path& path, std::string_view bytes) {
  FileWriter writer;
  if (auto opened = writer.open(path); !opened) return opened;
  if (auto written = writer.write(bytes); !written) return written;
  return writer.finish();
}

namespace {
constexpr std::size_t kWriteBuffer = std::size_t{64} * 1024;
}  // namespace

FileWriter::~FileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> FileWriter::open(const fs::path& path) { return open_with(path, O_TRUNC, 0644); }

Result<void> FileWriter::open_new(const fs::path& path) {
  if (auto opened = open_with(path, O_EXCL | O_NOFOLLOW, 0600); !opened) return opened;
  // Made here, so its mode is set whatever the umask took away.
  if (::fchmod(fd_, 0600) != 0) {
    error_ = last_system_error();
    return fail(error_);
  }
  return {};
}

Result<void> FileWriter::open_with(const fs::path& path, int flags, unsigned mode) {
  if (has_nul(path)) {
    error_ = kNulInPath;
    return fail(error_);
  }
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, mode);
  if (fd_ < 0) {
    error_ = last_system_error();
    return fail(error_);
  }
  return {};
}

Result<void> FileWriter::flush() {
  std::size_t done = 0;
  while (done < buffer_.size()) {
    ssize_t w = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      error_ = last_system_error();
      return fail(error_);
    }
    done += static_cast<std::size_t>(w);
  }
  buffer_.clear();
  return {};
}

Result<void> FileWriter::write(std::string_view bytes) {
  if (!error_.empty()) return fail(error_);
  if (fd_ < 0) return fail(system_error_text(EBADF));
  buffer_.append(bytes);
  if (buffer_.size() >= kWriteBuffer) return flush();
  return {};
}

Result<void> FileWriter::finish() {
  if (!error_.empty()) return fail(error_);
  if (fd_ < 0) return fail(system_error_text(EBADF));
  auto flushed = flush();
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && flushed) {
    error_ = last_system_error();
    return fail(error_);
  }
  return flushed;
}

Result<NameHolder> name_holder(const fs::path& path) {
  if (has_nul(path)) return fail(kNulInPath);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return NameHolder::Nobody;
    return fail(last_system_error());
  }
  if (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) return NameHolder::OwnFolder;
  return NameHolder::Other;
}

Result<void> create_private_folder(const fs::path& path) {
  if (has_nul(path)) return fail(kNulInPath);
  if (::mkdir(path.c_str(), 0700) != 0) return fail(last_system_error());
  // The umask may have taken the owner's own rights away.
  auto own = make_folder_private(path);
  if (!own) return std::move(own).take_error();
  if (!*own) return fail(system_error_text(EEXIST));
  return {};
}

Result<bool> make_folder_private(const fs::path& path) {
  if (has_nul(path)) return fail(kNulInPath);
  // Opened first, so the folder checked is the one whose mode is set; as a path only, which needs no right
  // to read it.
  int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) return false;
    return fail(last_system_error());
  }
  struct stat st {};
  bool own = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
  int err = 0;
  // A descriptor opened as a path takes no fchmod; its name under /proc leads to the same folder.
  if (own && (st.st_mode & 07777) != 0700 && ::chmod(descriptor_path(fd).c_str(), 0700) != 0) err = errno;
  ::close(fd);
  if (err != 0) return fail(system_error_text(err));
  return own;
}

namespace {

FileId id_of(const struct stat& st) {
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

Result<void> write_new_file(const fs::path& path, std::string_view bytes) {
  FileWriter writer;
  if (auto opened = writer.open_new(path); !opened) return opened;
  if (auto written = writer.write(bytes); !written) return written;
  return writer.finish();
}

Result<int> above_standard_streams(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int err = errno;
  ::close(fd);
  if (moved < 0) return fail(system_error_text(err));
  return moved;
}

std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

Result<FileId> open_file_id(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(last_system_error());
  return id_of(st);
}

Result<int> open_parent_folder(const fs::path& path) {
  if (has_nul(path)) return fail(kNulInPath);
  const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const int fd = ::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(last_system_error());
  return fd;
}

Result<NewFile> create_new_file_in(int folder, const std::string& name) {
  if (name.find('\0') != std::string::npos) return fail(kNulInPath);
  int fd = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail(last_system_error());
  struct stat st {};
  if (::fstat(fd, &st) != 0 ||
      ((st.st_mode & 0600) != 0600 && ::fchmod(fd, (st.st_mode & 07777) | 0600) != 0)) {
    const int err = errno;
    ::close(fd);
    (void)::unlinkat(folder, name.c_str(), 0);
    return fail(system_error_text(err));
  }
  auto moved = above_standard_streams(fd);
  if (!moved) {
    (void)::unlinkat(folder, name.c_str(), 0);
    return std::move(moved).take_error();
  }
  return NewFile{*moved, static_cast<unsigned>(st.st_mode & 07777)};
}

Result<void> remove_file_in(int folder, const std::string& name) {
  if (name.find('\0') != std::string::npos) return fail(kNulInPath);
  if (::unlinkat(folder, name.c_str(), 0) != 0) return fail(last_system_error());
  return {};
}

Result<FileId> regular_file_id_in(int folder, const std::string& name) {
  if (name.find('\0') != std::string::npos) return fail(kNulInPath);
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(last_system_error());
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  return id_of(st);
}

bool names_open_file(int folder, const std::string& name, int fd) {
  auto now = regular_file_id_in(folder, name);
  auto ours = open_file_id(fd);
  return now && ours && *now == *ours;
}

Result<void> rename_file_in(int folder, const std::string& from, int to_folder, const fs::path& to) {
  if (from.find('\0') != std::string::npos || has_nul(to)) return fail(kNulInPath);
  if (::renameat(folder, from.c_str(), to_folder, to.c_str()) != 0) return fail(last_system_error());
  return {};
}

}  // namespace srl
