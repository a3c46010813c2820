#include "components/image_file/safe_replace.h"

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

#include "components/image_file/posix_file.h"

namespace bmp {
namespace {

// The longest name a Linux file system takes, in bytes.
constexpr std::size_t kMaxNameBytes = 255;
constexpr std::size_t kRandomChars = 6;
// The most of an old file held in memory while a new picture is written into it: the codec's file limit.
constexpr off_t kMaxKeptBytes = off_t{256} << 20;
constexpr char kAccessAcl[] = "system.posix_acl_access";

BmpFailure Failure(BmpError error, std::string message) { return BmpFailure{error, std::move(message)}; }

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

std::string Octal(unsigned mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", mode);
  return text;
}

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The kernel's name for an open descriptor, through which it can also be opened again.
std::string ProcName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Whether name in folder is still the file described by info, as found without following a link.
bool StillThere(int folder, const std::string& name, const struct stat& info) {
  struct stat there {};
  return ::fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(there, info);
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

// The file the path names, opened once by the kernel as any program opening the path opens it:
// links are followed by the kernel, with its protections (fs.protected_symlinks). Every later step
// acts on this descriptor, on its identity and on the folder that holds it, never on the path.
struct Target {
  std::string path;  // as given, for the messages
  FileDescriptor file{-1};
  bool readable = false;
  bool created = false;  // made empty by this save, so removed when the save fails
  struct stat info {};
  FileDescriptor folder{-1};  // the folder that holds it, as a path descriptor
  std::string folderPath;     // the kernel's name for it, for the messages
  std::string name;           // the file's name there
};

BmpFailure OpenNew(Target& target) {
  const char* path = target.path.c_str();
  int fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
  target.created = fd >= 0;
  if (fd < 0 && errno == EEXIST) {
    // A link that names no file yet: the kernel creates what it names, or refuses.
    fd = ::open(path, O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  }
  if (fd < 0)
    return Failure(BmpError::CannotCreate, "cannot create " + Quoted(target.path) + ": " + SystemError(errno));
  target.file = FileDescriptor(fd);
  target.readable = true;
  if (::fstat(fd, &target.info) != 0) {
    return Failure(BmpError::CannotCreate, "cannot look up " + Quoted(target.path) + ": " + SystemError(errno));
  }
  if (!S_ISREG(target.info.st_mode)) {
    return Failure(BmpError::NotRegularFile,
                   Quoted(target.path) + " is " + KindOf(target.info.st_mode) + "; only a regular file is saved over");
  }
  // Only an empty file can be the one that the kernel created through the link.
  if (!target.created) target.created = target.info.st_size == 0;
  return {};
}

BmpFailure OpenTarget(Target& target) {
  // A path descriptor opens no device and waits for no FIFO, and tells what the path names.
  FileDescriptor found(::open(target.path.c_str(), O_PATH | O_CLOEXEC));
  if (found.get() < 0) {
    if (errno == ENOENT) return OpenNew(target);
    if (errno == ELOOP) {
      return Failure(BmpError::NotRegularFile, Quoted(target.path) + " leads through symbolic links that loop");
    }
    if (errno == EACCES || errno == EPERM) {
      return Failure(BmpError::ReadOnlyTarget, "may not write " + Quoted(target.path) + ": " + SystemError(errno));
    }
    return Failure(BmpError::CannotCreate, "cannot look up " + Quoted(target.path) + ": " + SystemError(errno));
  }
  struct stat info {};
  if (::fstat(found.get(), &info) != 0) {
    return Failure(BmpError::CannotCreate, "cannot look up " + Quoted(target.path) + ": " + SystemError(errno));
  }
  if (!S_ISREG(info.st_mode)) {
    return Failure(BmpError::NotRegularFile,
                   Quoted(target.path) + " is " + KindOf(info.st_mode) + "; only a regular file is saved over");
  }
  // Root may write every file; one without any write bit is read-only for root too.
  if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    return Failure(BmpError::ReadOnlyTarget,
                   Quoted(target.path) + " is read-only (mode " + Octal(info.st_mode & 07777) + ")");
  }
  // Opened again through the descriptor: the same file, with the kernel's permission check.
  int fd = ::open(ProcName(found.get()).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  target.readable = fd >= 0;
  if (fd < 0 && errno == EACCES) fd = ::open(ProcName(found.get()).c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return Failure(BmpError::ReadOnlyTarget, "may not write " + Quoted(target.path) + ": " + SystemError(errno));
  target.file = FileDescriptor(fd);
  if (::fstat(fd, &target.info) != 0) {
    return Failure(BmpError::CannotCreate, "cannot look up " + Quoted(target.path) + ": " + SystemError(errno));
  }
  return {};
}

// The folder is found from the file the kernel opened, by the kernel's own name for it, and taken
// only when its entry of that name is still the same file.
BmpFailure FindFolder(Target& target) {
  const std::string moved =
      Quoted(target.path) + " was moved or replaced while it was being saved; it is left as it is";
  std::string name(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(ProcName(target.file.get()).c_str(), name.data(), name.size());
    if (n < 0) {
      return Failure(BmpError::CannotCreate,
                     "cannot find the folder of " + Quoted(target.path) + ": " + SystemError(errno));
    }
    if (static_cast<std::size_t>(n) < name.size()) {
      name.resize(static_cast<std::size_t>(n));
      break;
    }
    name.resize(name.size() * 2);
  }
  const std::size_t slash = name.rfind('/');
  if (name.empty() || name.front() != '/' || slash == std::string::npos) return Failure(BmpError::CannotReplace, moved);
  target.folderPath = slash == 0 ? "/" : name.substr(0, slash);
  target.name = name.substr(slash + 1);
  target.folder = FileDescriptor(::open(target.folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (target.folder.get() < 0 || !StillThere(target.folder.get(), target.name, target.info)) {
    return Failure(BmpError::CannotReplace, moved);
  }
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
  // Private until it has the target's rights.
  bool Create(const std::string& target) {
    static const char chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const std::size_t room = kMaxNameBytes - 1 - (sizeof kTemporaryNameMark - 1) - kRandomChars;
    const std::string prefix = "." + target.substr(0, room) + kTemporaryNameMark;
    std::random_device random;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof chars - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = prefix;
      for (std::size_t i = 0; i < kRandomChars; ++i) name += chars[pick(random)];
      const int fd = ::openat(folder_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd >= 0) {
        file_ = FileDescriptor(fd);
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
      const std::string path = folderPath_ == "/" ? "/" + name_ : folderPath_ + "/" + name_;
      failed = "; the temporary file " + Quoted(path) + " could not be removed: " + SystemError(errno);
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
  int folder_;
  std::string folderPath_;
  FileDescriptor file_{-1};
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

// Writes bytes at the start of fd; errno tells why it failed.
bool WriteAt(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + written, bytes.size() - written, static_cast<off_t>(written));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

BmpFailure WriteAll(int fd, std::span<const std::uint8_t> bytes, const std::string& name) {
  if (!WriteAt(fd, bytes)) {
    return Failure(BmpError::WriteError, "writing " + Quoted(name) + " failed: " + SystemError(errno));
  }
  if (::fsync(fd) != 0)
    return Failure(BmpError::WriteError, "flushing " + Quoted(name) + " failed: " + SystemError(errno));
  return {};
}

// Makes a rename durable; the new file is in place whatever this gives.
void FlushFolder(int folder) {
  FileDescriptor readable(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (readable.get() >= 0) ::fsync(readable.get());
}

// Writes the new file and renames it over the target, if the name is still the file that was opened.
BmpFailure SaveByRename(const Target& target, TemporaryFile& file, std::span<const std::uint8_t> bytes) {
  if (BmpFailure failure = WriteAll(file.fd(), bytes, file.name()); failure.Failed()) return failure;
  if (file.Close() != 0) {
    return Failure(BmpError::WriteError, "closing " + Quoted(file.name()) + " failed: " + SystemError(errno));
  }
  if (!StillThere(target.folder.get(), target.name, target.info)) {
    return Failure(BmpError::CannotReplace,
                   Quoted(target.path) + " was moved or replaced while it was being saved; it is left as it is");
  }
  if (::renameat(target.folder.get(), file.name().c_str(), target.folder.get(), target.name.c_str()) != 0) {
    return Failure(BmpError::CannotReplace,
                   "cannot rename the saved picture to " + Quoted(target.path) + ": " + SystemError(errno));
  }
  file.Renamed();
  FlushFolder(target.folder.get());
  return {};
}

// Where a new file cannot be what the old one is, the picture is written into the file itself.
// The old bytes are held until the new ones are written and flushed, and put back if that fails;
// room is claimed first, so that a full disk fails before anything is overwritten.
BmpFailure SaveInPlace(const Target& target, std::span<const std::uint8_t> bytes, const std::string& why) {
  const int fd = target.file.get();
  const std::string what = Quoted(target.path) + " is written in place (" + why + ")";
  if (!target.readable) {
    return Failure(BmpError::ReadOnlyTarget, what + ", but the saver may not read it to keep the old picture");
  }
  if (target.info.st_size > kMaxKeptBytes) {
    return Failure(BmpError::WriteError,
                   what + ", but at " + std::to_string(target.info.st_size) + " bytes it is too large to keep aside");
  }
  std::vector<std::uint8_t> old(static_cast<std::size_t>(target.info.st_size));
  std::size_t got = 0;
  while (got < old.size()) {
    const ssize_t n = ::pread(fd, old.data() + got, old.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failure(BmpError::WriteError, what + ", but reading it failed: " + SystemError(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  old.resize(got);
  if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes.size())) != 0 &&
      (errno == ENOSPC || errno == EDQUOT)) {
    return Failure(BmpError::WriteError,
                   what + ", but there is no room: " + SystemError(errno) + "; it is left as it is");
  }
  const bool written = WriteAt(fd, bytes) && ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 && ::fsync(fd) == 0;
  if (written) return {};
  std::string message = what + ", but writing it failed: " + SystemError(errno);
  const bool putBack = WriteAt(fd, old) && ::ftruncate(fd, static_cast<off_t>(old.size())) == 0 && ::fsync(fd) == 0;
  message +=
      putBack ? "; the old picture is put back" : "; putting the old picture back failed too: " + SystemError(errno);
  return Failure(BmpError::WriteError, message);
}

BmpFailure Save(Target& target, std::span<const std::uint8_t> bytes) {
  if (BmpFailure failure = OpenTarget(target); failure.Failed()) return failure;
  if (BmpFailure failure = FindFolder(target); failure.Failed()) return failure;
  std::string why = WhyNotByRename(target);
  if (why.empty()) {
    TemporaryFile file(target.folder.get(), target.folderPath);
    if (file.Create(target.name) && KeepWhatTheFileIs(target, file)) {
      BmpFailure failure = SaveByRename(target, file, bytes);
      if (failure.Failed()) failure.message += file.Remove();
      return failure;
    }
    // The kernel decides: another user's file, or a folder the saver may not write.
    why = file.name().empty() ? "no new file can be made beside it: " + SystemError(errno)
                              : "a new file cannot have its owner, group, mode and attributes";
    if (std::string left = file.Remove(); !left.empty()) {
      return Failure(BmpError::CannotCreate, Quoted(target.path) + " is left as it is" + left);
    }
  }
  return SaveInPlace(target, bytes, why);
}

}  // namespace

BmpFailure ReplaceFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  Target target;
  target.path = path;
  BmpFailure failure = Save(target, bytes);
  if (failure.Failed() && target.created) {
    // The empty file this save made goes again, if it is still there and still the one made.
    if (target.folder.get() < 0 || !StillThere(target.folder.get(), target.name, target.info) ||
        ::unlinkat(target.folder.get(), target.name.c_str(), 0) != 0) {
      failure.message += "; the new file " + Quoted(target.path) + " could not be removed";
    }
  }
  return failure;
}

}  // namespace bmp
