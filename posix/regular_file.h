#pragma once
// Reading a file by name only once the name is known to be a regular file. The name is looked at
// with O_PATH first, which runs no driver's open and waits for no FIFO: a link to a terminal, a
// watchdog or a serial line is refused before anything opens the device. Only then is the file
// opened for reading, through the descriptor that looked, so it is the file that was looked at:
// read-only, without blocking (a lease held by another program is reported, not waited for) and
// without becoming the controlling terminal.
#include <cstddef>
#include <string>

#include <sys/stat.h>

#include "posix/file_descriptor.h"

namespace posix {

enum class ReadError {
  kNone,
  kMissing,         // the name names nothing (or a dangling link)
  kNotRegularFile,  // a folder, device, FIFO or socket
  kTooLarge,        // more bytes than the reader takes
  kBusy,            // another program holds a lease on it
  kNotPermitted,    // the kernel's permission check refuses the reader
  kCannotRead,      // anything else the kernel refuses: links that loop, I/O
};

struct OpenedFile {
  FileDescriptor file;
  struct stat info {};  // of the file opened
  ReadError error = ReadError::kNone;
  std::string reason;  // English, without the path: why it cannot be read; empty when opened

  bool Ok() const { return error == ReadError::kNone; }
};

// The regular file path names, open for reading.
OpenedFile OpenRegularFile(const std::string& path);

struct TextFile {
  std::string text;     // the whole content when read
  struct stat info {};  // of the file read
  ReadError error = ReadError::kNone;
  std::string reason;  // as OpenedFile's; for kTooLarge "larger than N bytes"

  bool Ok() const { return error == ReadError::kNone; }
};

// The whole content of the regular file path names, when it holds at most maxBytes; a file that
// grows past them while it is read is refused too.
TextFile ReadTextFile(const std::string& path, std::size_t maxBytes);

// What a file of mode is, for a message: "a folder", "a character device", ...
const char* KindOfFile(mode_t mode);

}  // namespace posix
