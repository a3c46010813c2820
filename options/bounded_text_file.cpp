#include "options/bounded_text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "components/runtime/system_error_text.h"

namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

bool ReadBoundedTextFile(const std::string& path, std::size_t maxBytes, std::string& text, std::string& error) {
  // O_PATH only looks: no FIFO waits for a writer, no device driver sees an open.
  const Descriptor look(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (look.get() < 0) {
    error = errno == ENOENT ? "no such file" : SystemErrorText(errno);
    return false;
  }
  struct stat status {};
  if (::fstat(look.get(), &status) != 0) {
    error = SystemErrorText(errno);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    error = "not a regular file";
    return false;
  }
  // The same file, now for reading: through the descriptor, so that nothing put in the path's
  // place since is read instead.
  const std::string self = "/proc/self/fd/" + std::to_string(look.get());
  const Descriptor file(::open(self.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) {
    error = SystemErrorText(errno);
    return false;
  }
  const std::string tooLarge = "larger than " + std::to_string(maxBytes) + " bytes";
  if (static_cast<unsigned long long>(status.st_size) > maxBytes) {
    error = tooLarge;
    return false;
  }
  // The file may grow after fstat: one byte more than the limit tells.
  std::string read(maxBytes + 1, '\0');
  std::size_t size = 0;
  while (size < read.size()) {
    const ssize_t got = ::read(file.get(), read.data() + size, read.size() - size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = SystemErrorText(errno);
      return false;
    }
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  if (size > maxBytes) {
    error = tooLarge;
    return false;
  }
  read.resize(size);
  text = std::move(read);
  return true;
}
