/*
 * Turns a path into an open descriptor or into the whole text of a file, with failures returned as
 * an error and a reason instead of thrown. The text reader builds on the opener and passes its
 * refusals on unchanged. In both, a failed system call's errno is sorted into a few error kinds,
 * while its system text becomes the reason.
 */
#include "posix/regular_file.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "posix/system_error_text.h"

namespace posix {
namespace {

OpenedFile Refused(ReadError error, std::string reason) {
  OpenedFile opened;
  opened.error = error;
  opened.reason = std::move(reason);
  return opened;
}

}  // namespace

const char* KindOfFile(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISREG(mode)) return "a regular file";
  return "not a regular file";
}

namespace {

// Links that loop (ELOOP) and I/O errors fall through to kCannotRead.
ReadError ErrorOf(int error) {
  if (error == ENOENT) return ReadError::kMissing;
  if (error == EACCES || error == EPERM) return ReadError::kNotPermitted;
  return ReadError::kCannotRead;
}

}  // namespace

OpenedFile OpenRegularFile(const std::string& path) {
  // O_PATH needs search permission on the folders but no read permission on the file, so an
  // unreadable file passes here and is refused at the second open.
  const FileDescriptor found(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!found.valid()) {
    const int error = errno;
    return Refused(ErrorOf(error), SystemErrorText(error));
  }
  struct stat info {};
  if (::fstat(found.get(), &info) != 0) return Refused(ReadError::kCannotRead, SystemErrorText(errno));
  if (!S_ISREG(info.st_mode)) {
    return Refused(ReadError::kNotRegularFile,
                   std::string("it is ") + KindOfFile(info.st_mode) + ", not a regular file");
  }
  // Through the descriptor that looked: the same file, with the kernel's permission check.
  const std::string byDescriptor = "/proc/self/fd/" + std::to_string(found.get());
  OpenedFile opened;
  // found must still be open here, since the name goes through its descriptor number.
  opened.file.reset(::open(byDescriptor.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!opened.file.valid()) {
    const int error = errno;
    if (error == EWOULDBLOCK) return Refused(ReadError::kBusy, "another program holds a lease on it; try again");
    return Refused(ErrorOf(error), SystemErrorText(error));
  }
  if (::fstat(opened.file.get(), &opened.info) != 0) return Refused(ReadError::kCannotRead, SystemErrorText(errno));
  return opened;
}

TextFile ReadTextFile(const std::string& path, std::size_t maxBytes) {
  TextFile result;
  // Drops any partly read text and moves result out, so each call must be returned at once.
  const auto refuse = [&](ReadError error, std::string reason) {
    result.text.clear();
    result.error = error;
    result.reason = std::move(reason);
    return std::move(result);
  };
  const std::string tooLarge = "larger than " + std::to_string(maxBytes) + " bytes";
  OpenedFile opened = OpenRegularFile(path);
  if (!opened.Ok()) return refuse(opened.error, std::move(opened.reason));
  result.info = opened.info;
  if (static_cast<unsigned long long>(opened.info.st_size) > maxBytes) return refuse(ReadError::kTooLarge, tooLarge);
  // The file may grow after fstat: one byte more than the limit tells.
  result.text.assign(maxBytes + 1, '\0');
  std::size_t size = 0;
  // With maxBytes 10 the buffer holds 11: a 10-byte file ends on a read of 0, while an eleventh
  // byte fills the buffer and is refused below.
  while (size < result.text.size()) {
    const ssize_t got = ::read(opened.file.get(), result.text.data() + size, result.text.size() - size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return refuse(ReadError::kCannotRead, SystemErrorText(errno));
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  if (size > maxBytes) return refuse(ReadError::kTooLarge, tooLarge);
  // Cuts the unused zero bytes; an empty file gives empty text without an error.
  result.text.resize(size);
  return result;
}

}  // namespace posix
