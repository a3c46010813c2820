#include "components/image_file/safe_replace.h"

#include <cerrno>
#include <cstdio>
#include <random>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "components/image_file/posix_file.h"

namespace bmp {
namespace {

// The kernel's own limit of links followed for one path.
constexpr int kMaxLinks = 40;
// The longest name a Linux file system takes, in bytes.
constexpr std::size_t kMaxNameBytes = 255;
constexpr std::size_t kRandomChars = 6;

BmpFailure Failure(BmpError error, std::string message) { return BmpFailure{error, std::move(message)}; }

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

std::string Octal(unsigned mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", mode);
  return text;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string InFolder(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// The file that path names once its symbolic links are followed; it need not exist yet.
struct Target {
  std::string path;
  bool exists = false;
  struct stat info {};
};

BmpFailure ReadLink(const std::string& path, std::string& link) {
  link.assign(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
    if (n < 0)
      return Failure(BmpError::CannotCreate, "cannot read the link " + Quoted(path) + ": " + SystemError(errno));
    if (static_cast<std::size_t>(n) < link.size()) {
      link.resize(static_cast<std::size_t>(n));
      return {};
    }
    link.resize(link.size() * 2);
  }
}

BmpFailure Resolve(const std::string& path, Target& target) {
  std::string current = path;
  for (int links = 0; links <= kMaxLinks; ++links) {
    if (::lstat(current.c_str(), &target.info) != 0) {
      if (errno != ENOENT) {
        return Failure(BmpError::CannotCreate, "cannot look up " + Quoted(current) + ": " + SystemError(errno));
      }
      // A new file, or one that a dangling link names; a missing folder shows when it is created.
      target.path = current;
      target.exists = false;
      return {};
    }
    if (!S_ISLNK(target.info.st_mode)) {
      target.path = current;
      target.exists = true;
      return {};
    }
    std::string link;
    if (BmpFailure failure = ReadLink(current, link); failure.Failed()) return failure;
    current = !link.empty() && link.front() == '/' ? link : InFolder(FolderOf(current), link);
  }
  return Failure(BmpError::NotRegularFile,
                 Quoted(path) + " leads through more than " + std::to_string(kMaxLinks) + " symbolic links; they loop");
}

BmpFailure CheckReplaceable(const Target& target) {
  const mode_t mode = target.info.st_mode;
  if (!S_ISREG(mode)) {
    return Failure(BmpError::NotRegularFile,
                   Quoted(target.path) + " is " + KindOf(mode) + "; only a regular file is saved over");
  }
  if (::faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0) {
    return Failure(BmpError::ReadOnlyTarget, "may not write " + Quoted(target.path) + ": " + SystemError(errno));
  }
  if ((mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    return Failure(BmpError::ReadOnlyTarget, Quoted(target.path) + " is read-only (mode " + Octal(mode & 07777) + ")");
  }
  if (target.info.st_nlink > 1) {
    return Failure(BmpError::HardLinkedTarget,
                   Quoted(target.path) + " has " + std::to_string(target.info.st_nlink) +
                       " names (hard links); a new file would part them, so it is left as it is");
  }
  return {};
}

// The temporary file beside the target; removed when it goes out of scope unless it was renamed.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  // Hidden, named after the target, so that one left by a killed save tells whose it was.
  bool Create(const std::string& target, mode_t mode) {
    static const char chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const std::size_t room = kMaxNameBytes - 1 - (sizeof kTemporaryNameMark - 1) - kRandomChars;
    const std::string prefix = InFolder(FolderOf(target), "." + NameOf(target).substr(0, room) + kTemporaryNameMark);
    std::random_device random;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof chars - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string path = prefix;
      for (std::size_t i = 0; i < kRandomChars; ++i) path += chars[pick(random)];
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
      if (fd >= 0) {
        file_ = FileDescriptor(fd);
        path_ = std::move(path);
        return true;
      }
      if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
  }

  int fd() const { return file_.get(); }
  const std::string& path() const { return path_; }
  int Close() { return file_.close(); }
  // After the rename the name is the target's.
  void Renamed() { path_.clear(); }

 private:
  FileDescriptor file_{-1};
  std::string path_;
};

// With an access ACL the mode's group bits are the ACL's mask, not the owning group's rights:
// the mode alone would widen them, so the ACL goes across as it is.
BmpFailure KeepAccessAcl(const TemporaryFile& file, const Target& target, const std::string& what) {
  static const char kAccessAcl[] = "system.posix_acl_access";
  std::vector<char> acl(256);
  ssize_t size = -1;
  while ((size = ::getxattr(target.path.c_str(), kAccessAcl, acl.data(), acl.size())) < 0 && errno == ERANGE) {
    acl.resize(acl.size() * 4);
  }
  if (size < 0) {
    if (errno == ENODATA || errno == ENOTSUP) return {};  // none, or a file system without ACLs
    return Failure(BmpError::CannotKeepOwnership, what + ": its ACL cannot be read: " + SystemError(errno));
  }
  if (::fsetxattr(file.fd(), kAccessAcl, acl.data(), static_cast<std::size_t>(size), 0) != 0) {
    return Failure(BmpError::CannotKeepOwnership, what + ": its ACL cannot be given to the new file: " +
                                                      SystemError(errno) + "; the file is left as it is");
  }
  return {};
}

// Before anything is written, so that a refusal costs nothing. The owner first: changing it
// clears the set-user-id and set-group-id bits, which the mode then puts back.
BmpFailure KeepOwnershipAndAccess(const TemporaryFile& file, const Target& target) {
  const struct stat& old = target.info;
  const std::string what = "the new file cannot keep the owner, group and mode of " + Quoted(target.path) + " (uid " +
                           std::to_string(old.st_uid) + ", gid " + std::to_string(old.st_gid) + ", mode " +
                           Octal(old.st_mode & 07777) + ")";
  if (::fchown(file.fd(), old.st_uid, old.st_gid) != 0 || ::fchmod(file.fd(), old.st_mode & 07777) != 0) {
    return Failure(BmpError::CannotKeepOwnership, what + ": " + SystemError(errno) + "; the file is left as it is");
  }
  if (BmpFailure failure = KeepAccessAcl(file, target, what); failure.Failed()) return failure;
  struct stat now {};
  if (::fstat(file.fd(), &now) != 0) {
    return Failure(BmpError::CannotKeepOwnership, what + ": " + SystemError(errno) + "; the file is left as it is");
  }
  if (now.st_uid != old.st_uid || now.st_gid != old.st_gid || (now.st_mode & 07777) != (old.st_mode & 07777)) {
    return Failure(BmpError::CannotKeepOwnership, what + ": it would get uid " + std::to_string(now.st_uid) + ", gid " +
                                                      std::to_string(now.st_gid) + ", mode " +
                                                      Octal(now.st_mode & 07777) + "; the file is left as it is");
  }
  return {};
}

BmpFailure WriteAll(int fd, std::span<const std::uint8_t> bytes, const std::string& temporaryPath) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      return Failure(BmpError::WriteError, "writing " + Quoted(temporaryPath) + " failed: " + SystemError(errno));
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    return Failure(BmpError::WriteError, "flushing " + Quoted(temporaryPath) + " failed: " + SystemError(errno));
  }
  return {};
}

}  // namespace

BmpFailure ReplaceFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  Target target;
  if (BmpFailure failure = Resolve(path, target); failure.Failed()) return failure;
  if (target.exists) {
    if (BmpFailure failure = CheckReplaceable(target); failure.Failed()) return failure;
  }

  // A file that replaces another is private until it has the other's owner, group and mode.
  TemporaryFile file;
  if (!file.Create(target.path, target.exists ? 0600 : 0666)) {
    return Failure(BmpError::CannotCreate,
                   "cannot create a temporary file in " + Quoted(FolderOf(target.path)) + ": " + SystemError(errno));
  }
  if (target.exists) {
    if (BmpFailure failure = KeepOwnershipAndAccess(file, target); failure.Failed()) return failure;
  }
  if (BmpFailure failure = WriteAll(file.fd(), bytes, file.path()); failure.Failed()) return failure;
  if (file.Close() != 0) {
    return Failure(BmpError::WriteError, "closing " + Quoted(file.path()) + " failed: " + SystemError(errno));
  }
  if (::rename(file.path().c_str(), target.path.c_str()) != 0) {
    return Failure(BmpError::CannotReplace,
                   "cannot rename the saved picture to " + Quoted(target.path) + ": " + SystemError(errno));
  }
  file.Renamed();
  // Makes the rename itself durable; the new file is in place whatever this returns.
  FileDescriptor folder(::open(FolderOf(target.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) ::fsync(folder.get());
  return {};
}

}  // namespace bmp
