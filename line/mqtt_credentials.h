#pragma once
// The broker's user name and password, read from a file the user alone may read: its first line
// is the user name, its second (if any) the password. They never come from the command line and
// are never written anywhere.
#include <string>

struct MqttCredentials {
  std::string userName;
  std::string password;
};

// Throws std::runtime_error naming the file (never its content) when it cannot be read, is not a
// regular file, may be read by its group or others, or holds no user name.
MqttCredentials ReadMqttCredentials(const std::string& path);
