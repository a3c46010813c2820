#include "line/mqtt_credentials.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "components/runtime/system_error_text.h"

namespace {

// A user name and a password, with room to spare.
constexpr std::size_t kMaxFileBytes = 4096;

class OpenFile {
 public:
  explicit OpenFile(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)) {}
  ~OpenFile() {
    if (fd_ >= 0) close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int Fd() const { return fd_; }

 private:
  int fd_;
};

std::runtime_error Failure(const std::string& path, const std::string& why) {
  return std::runtime_error("MQTT credentials \"" + path + "\": " + why);
}

std::string TakeLine(std::string& text) {
  const std::size_t end = text.find('\n');
  std::string line = text.substr(0, end);
  text.erase(0, end == std::string::npos ? text.size() : end + 1);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

MqttCredentials ReadMqttCredentials(const std::string& path) {
  const OpenFile file(path);
  if (file.Fd() < 0) throw Failure(path, SystemErrorText(errno));
  // The file as opened, so that what is checked is what is read.
  struct stat status {};
  if (fstat(file.Fd(), &status) != 0) throw Failure(path, SystemErrorText(errno));
  if (!S_ISREG(status.st_mode)) throw Failure(path, "not a regular file");
  if (status.st_mode & (S_IRWXG | S_IRWXO)) {
    throw Failure(path, "its group or others may use it; make it readable by its owner only (chmod 600)");
  }
  if (static_cast<std::size_t>(status.st_size) > kMaxFileBytes) throw Failure(path, "longer than 4096 bytes");
  std::string text(kMaxFileBytes + 1, '\0');
  std::size_t length = 0;
  for (;;) {
    const ssize_t got = read(file.Fd(), text.data() + length, text.size() - length);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw Failure(path, SystemErrorText(errno));
    if (got == 0) break;
    length += static_cast<std::size_t>(got);
    if (length > kMaxFileBytes) throw Failure(path, "longer than 4096 bytes");
  }
  text.resize(length);
  MqttCredentials credentials;
  credentials.userName = TakeLine(text);
  credentials.password = TakeLine(text);
  if (credentials.userName.empty()) throw Failure(path, "the first line, the user name, is empty");
  return credentials;
}
