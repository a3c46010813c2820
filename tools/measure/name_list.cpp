/*
 * Reads names from a file or standard input one at a time, holding only a block or so of text in
 * memory. Next cuts names out of buffer_ from position_ on and calls Fill when no separator is
 * left; Take and TooLong refuse names that suggest the wrong separator. Errors are kept in error_
 * and not thrown, so after Next returns false the caller must look at error() to tell a failure
 * from the end of the list.
 */
#include "tools/measure/name_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "components/runtime/system_error_text.h"

namespace {
constexpr std::size_t kBlockBytes = 64 * 1024;
}  // namespace

NameList::NameList(const std::string& path, char separator) : path_(path), separator_(separator) {
  const std::string shown = path == "-" ? "standard input" : "\"" + path + "\"";
  if (path == "-") {
    fd_ = STDIN_FILENO;
  } else {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Standard input belongs to the process and is left open by the destructor.
    ownsFd_ = fd_ >= 0;
  }
  struct stat info {};
  if (fd_ < 0 || ::fstat(fd_, &info) != 0) {
    error_ = "cannot read the file list " + shown + ": " + SystemErrorText(errno);
    end_ = true;
  } else if (S_ISDIR(info.st_mode)) {
    error_ = "cannot read the file list " + shown + ": it is a folder";
    end_ = true;
  }
}

NameList::~NameList() {
  if (ownsFd_) ::close(fd_);
}

bool NameList::Fill() {
  if (end_) return false;
  // Drops the names already handed out but keeps the start of an unfinished one, so the new block
  // continues it.
  buffer_.erase(0, position_);
  position_ = 0;
  const std::size_t old = buffer_.size();
  buffer_.resize(old + kBlockBytes);
  ssize_t n;
  do n = ::read(fd_, buffer_.data() + old, kBlockBytes);
  while (n < 0 && errno == EINTR);
  buffer_.resize(old + static_cast<std::size_t>(n > 0 ? n : 0));
  if (n < 0)
    error_ = "reading the file list failed after " + std::to_string(entries_) + " names: " + SystemErrorText(errno);
  if (n <= 0) end_ = true;
  return n > 0;
}

bool NameList::Next(std::string& name) {
  for (;;) {
    const std::size_t at = buffer_.find(separator_, position_);
    if (at != std::string::npos) {
      const std::size_t start = position_;
      position_ = at + 1;
      // Two separators in a row hold no name: "a", an empty line and "b" give two names.
      if (at == start) continue;
      if (at - start > kMaxNameBytes) return TooLong();
      name.assign(buffer_, start, at - start);
      return Take(name);
    }
    // Checked before reading more, so a list with the wrong separator cannot grow the buffer
    // without limit.
    if (buffer_.size() - position_ > kMaxNameBytes) return TooLong();
    if (!Fill()) {
      // After a read error the remaining text may be half a name, so it is not handed out.
      if (!error_.empty() || position_ == buffer_.size()) return false;
      // The last name need not be followed by a separator.
      name.assign(buffer_, position_);
      position_ = buffer_.size();
      return Take(name);
    }
  }
}

bool NameList::TooLong() {
  error_ = "name " + std::to_string(entries_ + 1) + " of the file list is longer than " +
           std::to_string(kMaxNameBytes) + " bytes" +
           (separator_ == '\0' ? " (with -0 names end with a NUL byte; is it one name a line?)"
                               : " (is it NUL-separated? then give -0)");
  end_ = true;
  buffer_.clear();
  position_ = 0;
  return false;
}

bool NameList::Take(const std::string& name) {
  // Counted before the check, so the message gives this name's own number; TooLong adds 1 because
  // its name was not counted.
  ++entries_;
  if (name.find('\0') == std::string::npos) return true;
  // No file name holds a NUL byte: the list is not what the separator says.
  error_ =
      "name " + std::to_string(entries_) + " of the file list holds a NUL byte (is it NUL-separated? then give -0)";
  end_ = true;
  return false;
}

std::optional<std::size_t> NameList::CountAhead() const {
  if (path_ == "-" || !error_.empty()) return std::nullopt;
  struct stat info {};
  // Only a regular file can be read twice; reading a pipe here would use up the names meant for
  // Next.
  if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  // A second list with its own descriptor and buffer leaves this one's position alone.
  NameList again(path_, separator_);
  std::size_t count = 0;
  for (std::string name; again.Next(name);) ++count;
  if (!again.error().empty()) return std::nullopt;
  return count;
}
