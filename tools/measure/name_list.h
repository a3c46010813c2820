#pragma once
// The file names of a list (--files-from), read a block at a time so that a list of any length
// costs the same memory.
#include <cstddef>
#include <optional>
#include <string>

class NameList {
 public:
  // "-" is standard input. Check error() right after: a list that cannot be opened or is a folder.
  NameList(const std::string& path, char separator);
  ~NameList();
  NameList(const NameList&) = delete;
  NameList& operator=(const NameList&) = delete;

  // The next name; false at the end of the list, on a read error or at a name over
  // kMaxNameBytes (the list then ends there, with error() saying why). Empty entries are skipped.
  bool Next(std::string& name);
  // Why the list could not be read to its end; empty when it could.
  const std::string& error() const { return error_; }
  // How many names the list holds, read ahead from a second opening: only for a regular file
  // named by its path, not for standard input or a pipe.
  std::optional<std::size_t> CountAhead() const;

  static constexpr std::size_t kMaxNameBytes = 65536;

 private:
  bool Fill();
  bool Take(const std::string& name);
  // Ends the list with the message for a name over kMaxNameBytes.
  bool TooLong();

  std::string path_;
  char separator_;
  int fd_ = -1;
  bool ownsFd_ = false;
  std::string buffer_;
  std::size_t position_ = 0;
  bool end_ = false;
  std::size_t entries_ = 0;
  std::string error_;
};
