#include "posix/file_replace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "posix/file_descriptor.h"
#include "posix/regular_file.h"
#include "posix/system_error_text.h"

namespace posix {
namespace {

// The longest name a Linux file system takes, in bytes.
constexpr std::size_t kMaxNameBytes = 255;
constexpr std::size_t kRandomChars = 6;
// The most of an old file held in memory while new content is written into it: the largest file
// the program saves (a picture's limit).
constexpr off_t kMaxKeptBytes = off_t{256} << 20;
// The most symbolic links a new name is followed through, as the kernel's own limit.
constexpr int kMaxLinkHops = 40;
constexpr char kAccessAcl[] = "system.posix_acl_access";

thread_local ReplaceStepWatch* currentWatch = nullptr;
thread_local std::function<void(ReplaceStep)>* currentCall = nullptr;

void Reached(ReplaceStep step) {
  if (currentCall && *currentCall) (*currentCall)(step);
}

ReplaceFailure Failure(ReplaceError error, std::string message) { return ReplaceFailure{error, std::move(message)}; }

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

std::string Octal(unsigned mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", mode);
  return text;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The kernel's name for an open descriptor, through which it can also be opened again.
std::string ProcName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Whether name in folder is still the file described by info, as found without following a link.
bool StillThere(int folder, const std::string& name, const struct stat& info) {
  struct stat there {};
  return ::fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(there, info);
}

// What a symbolic link or a descriptor's /proc name reads; false with errno.
bool ReadLink(int folder, const std::string& name, std::string& text) {
  text.assign(256, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(folder, name.c_str(), text.data(), text.size());
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) < text.size()) {
      text.resize(static_cast<std::size_t>(n));
      return true;
    }
    text.resize(text.size() * 2);
  }
}

// One extended attribute or the access ACL of an open file; false with errno when it cannot be read.
bool ReadAttribute(int fd, const char* name, std::vector<char>& value) {
  value.resize(256);
  for (;;) {
    const ssize_t size = ::fgetxattr(fd, name, value.data(), value.size());
    if (size >= 0) {
      value.resize(static_cast<std::size_t>(size));
      return true;
    }
    if (errno != ERANGE) return false;
    value.resize(value.size() * 4);
  }
}

// The file the path names, looked at once by the kernel as any program opening the path resolves
// it: links are followed by the kernel, with its protections (fs.protected_symlinks). Every later
// step acts on this file's identity and on the folder that holds it, never on the path.
struct Target {
  std::string path;      // as given, for the messages
  FileDescriptor found;  // the path descriptor of the existing file
  FileDescriptor file;   // open for writing
  bool readable = false;
  struct stat info {};
  FileDescriptor folder;   // the folder that holds it, as a path descriptor
  std::string folderPath;  // the kernel's name for it, for the messages
  std::string name;        // the file's name there
};

std::string Moved(const Target& target) {
  return Quoted(target.path) + " was moved or replaced while it was being saved; it is left as it is";
}

std::string Appeared(const Target& target) {
  return Quoted(target.path) + " appeared while it was being saved; it is left as it is";
}

// Found a regular file, or nothing, which a new file then takes the place of.
enum class Found { kFile, kNothing };

ReplaceFailure LookAtPath(Target& target, Found& found) {
  // A path descriptor opens no device and waits for no FIFO, and tells what the path names.
  target.found.reset(::open(target.path.c_str(), O_PATH | O_CLOEXEC));
  if (!target.found.valid()) {
    if (errno == ENOENT) {
      found = Found::kNothing;
      return {};
    }
    if (errno == ELOOP) {
      return Failure(ReplaceError::kNotRegularFile, Quoted(target.path) + " leads through symbolic links that loop");
    }
    if (errno == EACCES || errno == EPERM) {
      return Failure(ReplaceError::kReadOnlyTarget,
                     "may not write " + Quoted(target.path) + ": " + SystemErrorText(errno));
    }
    return Failure(ReplaceError::kCannotCreate,
                   "cannot look up " + Quoted(target.path) + ": " + SystemErrorText(errno));
  }
  found = Found::kFile;
  if (::fstat(target.found.get(), &target.info) != 0) {
    return Failure(ReplaceError::kCannotCreate,
                   "cannot look up " + Quoted(target.path) + ": " + SystemErrorText(errno));
  }
  if (!S_ISREG(target.info.st_mode)) {
    return Failure(ReplaceError::kNotRegularFile, Quoted(target.path) + " is " + KindOfFile(target.info.st_mode) +
                                                      "; only a regular file is saved over");
  }
  // Root may write every file; one without any write bit is read-only for root too.
  if ((target.info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    return Failure(ReplaceError::kReadOnlyTarget,
                   Quoted(target.path) + " is read-only (mode " + Octal(target.info.st_mode & 07777) + ")");
  }
  return {};
}

// The folder is found from the file the kernel found, by the kernel's own name for it, and taken
// only when its entry of that name is still the same file and the path given still names it: a
// file or folder moved meanwhile is not saved into where it went.
ReplaceFailure FindFolder(Target& target) {
  std::string where;
  if (!ReadLink(AT_FDCWD, ProcName(target.found.get()), where)) {
    return Failure(ReplaceError::kCannotCreate,
                   "cannot find the folder of " + Quoted(target.path) + ": " + SystemErrorText(errno));
  }
  const std::size_t slash = where.rfind('/');
  if (where.empty() || where.front() != '/' || slash == std::string::npos) {
    return Failure(ReplaceError::kCannotReplace, Moved(target));
  }
  target.folderPath = slash == 0 ? "/" : where.substr(0, slash);
  target.name = where.substr(slash + 1);
  target.folder.reset(::open(target.folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!target.folder.valid() || !StillThere(target.folder.get(), target.name, target.info)) {
    return Failure(ReplaceError::kCannotReplace, Moved(target));
  }
  const FileDescriptor again(::open(target.path.c_str(), O_PATH | O_CLOEXEC));
  struct stat now {};
  if (!again.valid() || ::fstat(again.get(), &now) != 0 || !SameFile(now, target.info)) {
    return Failure(ReplaceError::kCannotReplace, Moved(target));
  }
  Reached(ReplaceStep::kFoundFolder);
  return {};
}

// A file this save made under the name by its own O_CREAT, with mode 0: no one else's file.
bool MadeByThisOpen(const struct stat& info) {
  return S_ISREG(info.st_mode) && (info.st_mode & 07777) == 0 && info.st_size == 0 && info.st_nlink == 1 &&
         info.st_uid == ::geteuid();
}

// Opened for writing by its name in the folder, as `echo > path` opens it (O_CREAT: the kernel
// applies fs.protected_regular), but never through a link and without waiting for a lease.
ReplaceFailure OpenForWriting(Target& target) {
  const int flags = O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = ::openat(target.folder.get(), target.name.c_str(), O_RDWR | flags, 0);
  target.readable = fd >= 0;
  if (fd < 0 && errno == EACCES) fd = ::openat(target.folder.get(), target.name.c_str(), O_WRONLY | flags, 0);
  if (fd < 0) {
    if (errno == EWOULDBLOCK) {
      return Failure(ReplaceError::kBusy,
                     Quoted(target.path) + " is busy: another program holds a lease on it; it is left as it is");
    }
    if (errno == ELOOP || errno == ENOENT) return Failure(ReplaceError::kCannotReplace, Moved(target));
    return Failure(ReplaceError::kReadOnlyTarget,
                   "may not write " + Quoted(target.path) + ": " + SystemErrorText(errno));
  }
  target.file.reset(fd);
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) {
    return Failure(ReplaceError::kCannotCreate,
                   "cannot look up " + Quoted(target.path) + ": " + SystemErrorText(errno));
  }
  if (!SameFile(opened, target.info)) {
    target.file.reset();
    std::string message = Moved(target);
    // The name was removed meanwhile and this open made an empty file there: it goes again.
    if (MadeByThisOpen(opened) && StillThere(target.folder.get(), target.name, opened) &&
        ::unlinkat(target.folder.get(), target.name.c_str(), 0) != 0) {
      message += "; the empty file made there could not be removed: " + SystemErrorText(errno);
    }
    return Failure(ReplaceError::kCannotReplace, message);
  }
  target.info = opened;
  Reached(ReplaceStep::kOpenedForWriting);
  return {};
}

bool AppendOnly(int folder) {
  struct statx info {};
  return ::statx(folder, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &info) == 0 &&
         (info.stx_attributes_mask & STATX_ATTR_APPEND) != 0 && (info.stx_attributes & STATX_ATTR_APPEND) != 0;
}

// Why a new file renamed over the target could not be what the target is; empty when it can be.
std::string WhyNotByRename(const Target& target) {
  if (target.info.st_nlink > 1) {
    return "it has " + std::to_string(target.info.st_nlink) + " names (hard links), which a new file would part";
  }
  // There a temporary file could not be removed again.
  if (AppendOnly(target.folder.get())) return "its folder is append-only";
  return {};
}

// The temporary file beside the target, in the folder that was opened; removed unless renamed.
class TemporaryFile {
 public:
  TemporaryFile(int folder, std::string folderPath) : folder_(folder), folderPath_(std::move(folderPath)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() { Remove(); }

  // Hidden, named after the target, so that one left by a killed save tells whose it was.
  // mode 0600 keeps it private until it has the target's rights.
  bool Create(const std::string& target, mode_t mode) {
    static const char chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const std::size_t room = kMaxNameBytes - 1 - (sizeof kTemporaryNameMark - 1) - kRandomChars;
    const std::string prefix = "." + target.substr(0, room) + kTemporaryNameMark;
    std::random_device random;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof chars - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = prefix;
      for (std::size_t i = 0; i < kRandomChars; ++i) name += chars[pick(random)];
      const int fd = ::openat(folder_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
      if (fd >= 0) {
        file_.reset(fd);
        name_ = std::move(name);
        return ::fstat(fd, &info_) == 0;
      }
      if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
  }

  // Removes the file if it is still the one created; empty, or why it could not be removed.
  std::string Remove() {
    if (name_.empty()) return {};
    std::string failed;
    if (StillThere(folder_, name_, info_) && ::unlinkat(folder_, name_.c_str(), 0) != 0) {
      failed = "; the temporary file " + Quoted(PathOf(name_)) + " could not be removed: " + SystemErrorText(errno);
    }
    name_.clear();
    return failed;
  }

  int fd() const { return file_.get(); }
  const std::string& name() const { return name_; }
  int Close() { return file_.close(); }
  // After the rename the name is the target's.
  void Renamed() { name_.clear(); }

 private:
  std::string PathOf(const std::string& name) const {
    return folderPath_ == "/" ? "/" + name : folderPath_ + "/" + name;
  }

  int folder_;
  std::string folderPath_;
  FileDescriptor file_;
  std::string name_;
  struct stat info_ {};
};

// Extended attributes go across as cp -a takes them. A file capability is not taken: the kernel
// drops it on every write to a file, and so does a save. IMA and EVM values are the kernel's own.
bool KeepExtendedAttributes(int from, int to) {
  std::vector<char> names(1024);
  ssize_t size = -1;
  while ((size = ::flistxattr(from, names.data(), names.size())) < 0 && errno == ERANGE) names.resize(names.size() * 4);
  if (size < 0) return errno == ENOTSUP;
  std::vector<char> value;
  for (const char* name = names.data(); name < names.data() + size; name += std::strlen(name) + 1) {
    // system.* holds the ACL, which goes across on its own.
    const std::string_view text(name);
    if (text.starts_with("system.") || text == "security.capability" || text == "security.evm" ||
        text == "security.ima")
      continue;
    if (!ReadAttribute(from, name, value)) {
      if (errno == ENODATA) continue;  // removed meanwhile
      return false;
    }
    if (::fsetxattr(to, name, value.data(), value.size(), 0) != 0) return false;
  }
  return true;
}

// With an access ACL the mode's group bits are the ACL's mask, not the owning group's rights, so
// the ACL goes across as the file system stores it; without one, the one the folder's default ACL
// gave the new file is removed, since it would widen access.
bool KeepAccessAcl(int from, int to) {
  std::vector<char> acl;
  if (ReadAttribute(from, kAccessAcl, acl)) return ::fsetxattr(to, kAccessAcl, acl.data(), acl.size(), 0) == 0;
  if (errno != ENODATA && errno != ENOTSUP) return false;
  return ::fremovexattr(to, kAccessAcl) == 0 || errno == ENODATA || errno == ENOTSUP;
}

// Before anything is written. Attributes and ACL while the saver still owns the new file; then
// the owner, which clears the set-user-id and set-group-id bits that the mode then puts back.
// False when the kernel does not allow the new file to be exactly what the old one is.
bool KeepWhatTheFileIs(const Target& target, const TemporaryFile& file) {
  const struct stat& old = target.info;
  if (!KeepExtendedAttributes(target.file.get(), file.fd()) || !KeepAccessAcl(target.file.get(), file.fd()))
    return false;
  struct stat now {};
  if (::fstat(file.fd(), &now) != 0) return false;
  if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && ::fchown(file.fd(), old.st_uid, old.st_gid) != 0)
    return false;
  if (::fchmod(file.fd(), old.st_mode & 07777) != 0 || ::fstat(file.fd(), &now) != 0) return false;
  std::vector<char> oldAcl, newAcl;
  const bool oldHasAcl = ReadAttribute(target.file.get(), kAccessAcl, oldAcl);
  const bool newHasAcl = ReadAttribute(file.fd(), kAccessAcl, newAcl);
  return now.st_uid == old.st_uid && now.st_gid == old.st_gid && (now.st_mode & 07777) == (old.st_mode & 07777) &&
         oldHasAcl == newHasAcl && oldAcl == newAcl;
}

// Writes bytes into fd from offset on; written counts what went in, errno tells why it stopped.
bool WriteAt(int fd, std::span<const std::uint8_t> bytes, off_t offset, std::size_t& written) {
  written = 0;
  while (written < bytes.size()) {
    const ssize_t n =
        ::pwrite(fd, bytes.data() + written, bytes.size() - written, offset + static_cast<off_t>(written));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteAt(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t written = 0;
  return WriteAt(fd, bytes, 0, written);
}

ReplaceFailure WriteAll(int fd, std::span<const std::uint8_t> bytes, const std::string& name) {
  if (!WriteAt(fd, bytes)) {
    return Failure(ReplaceError::kWriteError, "writing " + Quoted(name) + " failed: " + SystemErrorText(errno));
  }
  if (::fsync(fd) != 0)
    return Failure(ReplaceError::kWriteError, "flushing " + Quoted(name) + " failed: " + SystemErrorText(errno));
  return {};
}

// Makes a rename or link durable; the new file is in place whatever this gives.
void FlushFolder(int folder) {
  FileDescriptor readable(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (readable.valid()) ::fsync(readable.get());
}

// Writes the new file and renames it over the target, if the name is still the file that was opened.
ReplaceFailure SaveByRename(const Target& target, TemporaryFile& file, std::span<const std::uint8_t> bytes) {
  if (ReplaceFailure failure = WriteAll(file.fd(), bytes, file.name()); failure.Failed()) return failure;
  if (file.Close() != 0) {
    return Failure(ReplaceError::kWriteError, "closing " + Quoted(file.name()) + " failed: " + SystemErrorText(errno));
  }
  if (!StillThere(target.folder.get(), target.name, target.info)) {
    return Failure(ReplaceError::kCannotReplace, Moved(target));
  }
  if (::renameat(target.folder.get(), file.name().c_str(), target.folder.get(), target.name.c_str()) != 0) {
    return Failure(ReplaceError::kCannotReplace,
                   "cannot rename the saved file to " + Quoted(target.path) + ": " + SystemErrorText(errno));
  }
  file.Renamed();
  FlushFolder(target.folder.get());
  return {};
}

// Writes bytes over the file's content so that until all are in, the file starts with a zero
// byte, which no picture, recipe or export does: the first byte is zeroed, then the rest and the
// length go in, then the first byte, each step flushed before the next. changed tells whether
// the file differs from before. False with errno when a step failed.
bool WriteMarked(int fd, std::span<const std::uint8_t> bytes, bool& changed) {
  std::size_t written = 0;
  if (bytes.empty()) {
    changed = true;
    return ::ftruncate(fd, 0) == 0 && ::fsync(fd) == 0;
  }
  static const std::uint8_t zero = 0;
  const bool marked = WriteAt(fd, {&zero, 1}, 0, written);
  changed = written > 0;
  if (!marked || ::fsync(fd) != 0) return false;
  return WriteAt(fd, bytes.subspan(1), 1, written) && ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 &&
         ::fsync(fd) == 0 && WriteAt(fd, bytes.first(1), 0, written) && ::fsync(fd) == 0;
}

// Where a new file cannot be what the old one is, the content is written into the file itself.
// The old bytes are held until the new ones are written and flushed, and put back if that fails;
// room is claimed first, so that a full disk fails before anything is overwritten.
ReplaceFailure SaveInPlace(const Target& target, std::span<const std::uint8_t> bytes, const std::string& why) {
  const int fd = target.file.get();
  const std::string what = Quoted(target.path) + " is written in place (" + why + ")";
  if (!target.readable) {
    return Failure(ReplaceError::kReadOnlyTarget, what + ", but the saver may not read it to keep the old content");
  }
  if (target.info.st_size > kMaxKeptBytes) {
    return Failure(ReplaceError::kWriteError,
                   what + ", but at " + std::to_string(target.info.st_size) + " bytes it is too large to keep aside");
  }
  std::vector<std::uint8_t> old(static_cast<std::size_t>(target.info.st_size));
  std::size_t got = 0;
  while (got < old.size()) {
    const ssize_t n = ::pread(fd, old.data() + got, old.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failure(ReplaceError::kWriteError, what + ", but reading it failed: " + SystemErrorText(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  old.resize(got);
  if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes.size())) != 0 &&
      (errno == ENOSPC || errno == EDQUOT)) {
    return Failure(ReplaceError::kWriteError,
                   what + ", but there is no room: " + SystemErrorText(errno) + "; it is left as it is");
  }
  bool changed = false;
  if (WriteMarked(fd, bytes, changed)) return {};
  std::string message = what + ", but writing it failed: " + SystemErrorText(errno);
  // A file system that copies on write (btrfs) may refuse the very first byte when full.
  if (!changed) return Failure(ReplaceError::kWriteError, message + "; it is left as it is");
  bool ignored = false;
  message += WriteMarked(fd, old, ignored) ? "; the old content is put back"
                                           : "; putting the old content back failed too: " + SystemErrorText(errno) +
                                                 "; the file now starts with a zero byte, which marks it unfinished";
  return Failure(ReplaceError::kWriteError, message);
}

ReplaceFailure SaveExisting(Target& target, std::span<const std::uint8_t> bytes) {
  if (ReplaceFailure failure = FindFolder(target); failure.Failed()) return failure;
  if (ReplaceFailure failure = OpenForWriting(target); failure.Failed()) return failure;
  std::string why = WhyNotByRename(target);
  if (why.empty()) {
    TemporaryFile file(target.folder.get(), target.folderPath);
    if (file.Create(target.name, 0600) && KeepWhatTheFileIs(target, file)) {
      ReplaceFailure failure = SaveByRename(target, file, bytes);
      if (failure.Failed()) failure.message += file.Remove();
      return failure;
    }
    // The kernel decides: another user's file, or a folder the saver may not write.
    why = file.name().empty() ? "no new file can be made beside it: " + SystemErrorText(errno)
                              : "a new file cannot have its owner, group, mode and attributes";
    if (std::string left = file.Remove(); !left.empty()) {
      return Failure(ReplaceError::kCannotCreate, Quoted(target.path) + " is left as it is" + left);
    }
  }
  return SaveInPlace(target, bytes, why);
}

// The folder where a path that names no file gets its new file, and the name there. The path is
// followed as the kernel follows it: a dangling link leads to the file it names, hop by hop, and
// each hop is looked at by the kernel too, so that its protections hold for every link.
ReplaceFailure FindNewPlace(Target& target) {
  std::string rest = target.path;
  int at = AT_FDCWD;
  FileDescriptor folder;
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    const std::size_t slash = rest.rfind('/');
    const std::string folderName = slash == std::string::npos ? "." : slash == 0 ? "/" : rest.substr(0, slash);
    std::string name = slash == std::string::npos ? rest : rest.substr(slash + 1);
    FileDescriptor next(::openat(at, folderName.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!next.valid()) {
      return Failure(ReplaceError::kCannotCreate,
                     "cannot create " + Quoted(target.path) + ": its folder: " + SystemErrorText(errno));
    }
    folder = std::move(next);
    at = folder.get();
    if (name.empty() || name == "." || name == "..") {
      return Failure(ReplaceError::kCannotCreate, "cannot create " + Quoted(target.path) + ": it names a folder");
    }
    struct stat info {};
    if (::fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) {
        return Failure(ReplaceError::kCannotCreate,
                       "cannot look up " + Quoted(target.path) + ": " + SystemErrorText(errno));
      }
      target.folder = std::move(folder);
      target.name = std::move(name);
      if (!ReadLink(AT_FDCWD, ProcName(target.folder.get()), target.folderPath)) target.folderPath = ".";
      return {};
    }
    if (!S_ISLNK(info.st_mode)) return Failure(ReplaceError::kCannotReplace, Appeared(target));
    // The kernel's own look through the link, with its protections: still naming nothing.
    const FileDescriptor through(::openat(at, name.c_str(), O_PATH | O_CLOEXEC));
    if (through.valid()) return Failure(ReplaceError::kCannotReplace, Appeared(target));
    if (errno == EACCES || errno == EPERM) {
      return Failure(ReplaceError::kReadOnlyTarget,
                     "may not write " + Quoted(target.path) + ": " + SystemErrorText(errno));
    }
    if (errno != ENOENT) break;
    if (!ReadLink(at, name, rest)) {
      return Failure(ReplaceError::kCannotCreate,
                     "cannot look up " + Quoted(target.path) + ": " + SystemErrorText(errno));
    }
  }
  return Failure(ReplaceError::kNotRegularFile, Quoted(target.path) + " leads through symbolic links that loop");
}

ReplaceFailure LinkedFailure(const Target& target, int error) {
  if (error == EEXIST) return Failure(ReplaceError::kCannotReplace, Appeared(target));
  return Failure(ReplaceError::kCannotCreate, "cannot create " + Quoted(target.path) + ": " + SystemErrorText(error));
}

// The new file made under its name itself (O_EXCL, never through a link) and written there: only
// where the file system gives no other way. A failure removes it, being this save's own.
ReplaceFailure SaveUnderTheName(const Target& target, std::span<const std::uint8_t> bytes) {
  const int folder = target.folder.get();
  FileDescriptor file(
      ::openat(folder, target.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666));
  struct stat made {};
  if (!file.valid() || ::fstat(file.get(), &made) != 0) return LinkedFailure(target, errno);
  ReplaceFailure failure = WriteAll(file.get(), bytes, target.path);
  if (!failure.Failed()) {
    FlushFolder(folder);
    return failure;
  }
  if (StillThere(folder, target.name, made) && ::unlinkat(folder, target.name.c_str(), 0) != 0)
    failure.message += "; the new file could not be removed again: " + SystemErrorText(errno);
  return failure;
}

// A new file is written complete and flushed before its name appears: an unnamed file linked in,
// or where the file system makes none, a temporary file moved to the name without replacing
// anything. Where neither can be (an append-only folder, a share without hard links or
// RENAME_NOREPLACE), the file is written under its name.
ReplaceFailure SaveNew(Target& target, std::span<const std::uint8_t> bytes) {
  if (ReplaceFailure failure = FindNewPlace(target); failure.Failed()) return failure;
  Reached(ReplaceStep::kFoundFolder);
  const int folder = target.folder.get();
  FileDescriptor unnamed(::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
  if (unnamed.valid()) {
    if (ReplaceFailure failure = WriteAll(unnamed.get(), bytes, target.path); failure.Failed()) return failure;
    if (::linkat(AT_FDCWD, ProcName(unnamed.get()).c_str(), folder, target.name.c_str(), AT_SYMLINK_FOLLOW) != 0)
      return LinkedFailure(target, errno);
    FlushFolder(folder);
    return {};
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return LinkedFailure(target, errno);
  // There a temporary file could not be removed again.
  if (AppendOnly(folder)) return SaveUnderTheName(target, bytes);
  TemporaryFile file(folder, target.folderPath);
  if (!file.Create(target.name, 0666)) return LinkedFailure(target, errno);
  ReplaceFailure failure = WriteAll(file.fd(), bytes, file.name());
  if (!failure.Failed() && file.Close() != 0) {
    failure =
        Failure(ReplaceError::kWriteError, "closing " + Quoted(file.name()) + " failed: " + SystemErrorText(errno));
  }
  if (failure.Failed()) {
    failure.message += file.Remove();
    return failure;
  }
  if (::renameat2(folder, file.name().c_str(), folder, target.name.c_str(), RENAME_NOREPLACE) == 0) {
    file.Renamed();
    FlushFolder(folder);
    return {};
  }
  // Without RENAME_NOREPLACE: a second name, which never replaces either.
  if (errno == EINVAL && ::linkat(folder, file.name().c_str(), folder, target.name.c_str(), 0) == 0) {
    FlushFolder(folder);
    return {};
  }
  const int error = errno;
  if (std::string left = file.Remove(); !left.empty()) {
    return Failure(ReplaceError::kCannotCreate, "cannot create " + Quoted(target.path) + left);
  }
  if (error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK)
    return SaveUnderTheName(target, bytes);
  return LinkedFailure(target, error);
}

}  // namespace

ReplaceStepWatch::ReplaceStepWatch(std::function<void(ReplaceStep)> watch)
    : watch_(std::move(watch)), outer_(currentWatch) {
  currentWatch = this;
  currentCall = &watch_;
}

ReplaceStepWatch::~ReplaceStepWatch() {
  currentWatch = outer_;
  currentCall = outer_ ? &outer_->watch_ : nullptr;
}

ReplaceFailure ReplaceFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  Target target;
  target.path = path;
  Found found = Found::kNothing;
  if (ReplaceFailure failure = LookAtPath(target, found); failure.Failed()) return failure;
  Reached(ReplaceStep::kLookedAtPath);
  return found == Found::kFile ? SaveExisting(target, bytes) : SaveNew(target, bytes);
}

}  // namespace posix
