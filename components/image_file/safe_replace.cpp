#include "components/image_file/safe_replace.h"

#include <cerrno>
#include <random>

#include <fcntl.h>
#include <unistd.h>

#include "components/image_file/posix_file.h"

namespace bmp {
namespace {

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

// Hidden, beside the target; the name is shortened so that a long target name still leaves room.
int CreateTemporaryFile(const std::string& path, std::string& temporaryPath) {
  static const char hex[] = "0123456789abcdef";
  std::random_device random;
  const std::string prefix = FolderOf(path) + "/." + NameOf(path).substr(0, 100) + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string suffix;
    for (std::uint32_t bits = random(), i = 0; i < 8; ++i, bits >>= 4) suffix += hex[bits & 15];
    temporaryPath = prefix + suffix + ".tmp";
    const int fd = ::open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

BmpFailure WriteAll(int fd, std::span<const std::uint8_t> bytes, const std::string& temporaryPath) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      return BmpFailure{BmpError::WriteError, "writing \"" + temporaryPath + "\" failed: " + SystemError(errno)};
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    return BmpFailure{BmpError::WriteError, "flushing \"" + temporaryPath + "\" failed: " + SystemError(errno)};
  }
  return {};
}

}  // namespace

BmpFailure ReplaceFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  std::string temporaryPath;
  FileDescriptor file(CreateTemporaryFile(path, temporaryPath));
  if (file.get() < 0) {
    return BmpFailure{BmpError::CannotCreate,
                      "cannot create a temporary file in \"" + FolderOf(path) + "\": " + SystemError(errno)};
  }
  BmpFailure result = WriteAll(file.get(), bytes, temporaryPath);
  if (!result.Failed() && file.close() != 0) {
    result = BmpFailure{BmpError::WriteError, "closing \"" + temporaryPath + "\" failed: " + SystemError(errno)};
  }
  if (!result.Failed() && ::rename(temporaryPath.c_str(), path.c_str()) != 0) {
    result = BmpFailure{BmpError::CannotReplace,
                        "cannot rename the saved picture to \"" + path + "\": " + SystemError(errno)};
  }
  if (result.Failed()) {
    ::unlink(temporaryPath.c_str());
    return result;
  }
  // Makes the rename itself durable; the new file is in place whatever this returns.
  FileDescriptor folder(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) ::fsync(folder.get());
  return {};
}

}  // namespace bmp
