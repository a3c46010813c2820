#include "line/mqtt_credentials.h"

#include <stdexcept>

#include <sys/stat.h>

#include "posix/regular_file.h"

namespace {

// A user name and a password, with room to spare.
constexpr std::size_t kMaxFileBytes = 4096;

std::runtime_error Failure(const std::string& path, const std::string& why) {
  return std::runtime_error("MQTT credentials \"" + path + "\": " + why);
}

// Removes the line it returns from text, so calls in a row walk through the file: "ann\r\npw"
// gives "ann", then "pw", then "".
std::string TakeLine(std::string& text) {
  const std::size_t end = text.find('\n');
  std::string line = text.substr(0, end);
  // Without a newline the rest is taken whole; npos + 1 would wrap to 0 and erase nothing.
  text.erase(0, end == std::string::npos ? text.size() : end + 1);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

MqttCredentials ReadMqttCredentials(const std::string& path) {
  // Looked at before it is opened: a FIFO or device in its place is refused before anything opens it.
  posix::TextFile file = posix::ReadTextFile(path, kMaxFileBytes);
  if (file.error == posix::ReadError::kNotRegularFile) throw Failure(path, "not a regular file");
  if (file.error == posix::ReadError::kTooLarge) throw Failure(path, "longer than 4096 bytes");
  if (!file.Ok()) throw Failure(path, file.reason);
  // The mode of the file read, so that what is checked is what was read.
  if (file.info.st_mode & (S_IRWXG | S_IRWXO)) {
    throw Failure(path, "its group or others may use it; make it readable by its owner only (chmod 600)");
  }
  std::string text = std::move(file.text);
  MqttCredentials credentials;
  credentials.userName = TakeLine(text);
  credentials.password = TakeLine(text);
  if (credentials.userName.empty()) throw Failure(path, "the first line, the user name, is empty");
  return credentials;
}
