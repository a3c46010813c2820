/*
 * Hands out sequence numbers one at a time from blocks reserved ahead in a counter file or the
 * station's database. Both classes hold the unused numbers as next_ up to but not including end_,
 * and reserve again when the two meet. The stored counter moves past a block before its first
 * number is used. When a reservation fails, Next returns nothing, warns once until one succeeds,
 * and tries again on the next call.
 */
#include "station/sequence.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <system_error>
#include <utility>

#include "posix/file_descriptor.h"
#include "posix/system_error_text.h"
#include "results/results_target.h"
#include "results/station_database.h"

namespace {

constexpr const char* kNumberingText = "検査番号を記録できません。計測は続けます。";

}  // namespace

std::string DefaultCounterPath(const std::string& station) {
  // Beside the results spool, in the same state folder.
  const std::string name = station.empty() ? std::string("station") : station;
  // Without a station name the file is called sequence-station.
  return (std::filesystem::path(DefaultSpoolPath(name)).parent_path() / ("sequence-" + name)).string();
}

CounterFileSequence::CounterFileSequence(std::string path, StationWarn warn)
    : path_(std::move(path)), warn_(std::move(warn)) {}

std::optional<std::uint64_t> CounterFileSequence::Next() {
  // Both start at 0, so the first call reserves. A block from 1 gives 1 to 1000, and the call
  // after that reserves again.
  if (next_ == end_) {
    std::string error;
    if (!Reserve(&error)) {
      if (!warned_ && warn_) warn_({kNumberingText, "sequence: " + path_ + ": " + error});
      warned_ = true;
      return std::nullopt;
    }
    warned_ = false;
  }
  return next_++;
}

bool CounterFileSequence::Reserve(std::string* error) {
  std::error_code made;
  // The result is not checked: if the folder is still missing, the open below fails and reports
  // it.
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), made);
  // Opened without truncating, since the lock is not held yet and another process may be using the
  // number.
  posix::FileDescriptor file(::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600));
  if (file.get() < 0) {
    *error = SystemErrorText(errno);
    return false;
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    *error = "not a regular file";
    return false;
  }
  // Other processes of the station take their blocks from the same file.
  while (::flock(file.get(), LOCK_EX) != 0) {
    // A signal may interrupt the wait for the lock; only other errors give up.
    if (errno != EINTR) {
      *error = SystemErrorText(errno);
      return false;
    }
  }
  char text[32] = {};
  const ssize_t got = ::pread(file.get(), text, sizeof text - 1, 0);
  if (got < 0) {
    *error = SystemErrorText(errno);
    return false;
  }
  // A new, empty file starts the count at 1.
  std::uint64_t first = 1;
  if (got > 0) {
    const char* end = text + got;
    while (end > text && (end[-1] == '\n' || end[-1] == ' ')) --end;
    const auto [last, failure] = std::from_chars(text, end, first);
    // The whole text must be one number above 0: "12x" or a value too large is refused rather than
    // restarted at 1, which would repeat numbers.
    if (failure != std::errc() || last != end || first == 0) {
      *error = "holds no number";
      return false;
    }
  }
  // The file holds the first number not yet reserved: after 1 it reads 1001.
  const std::string next = std::to_string(first + kBlock) + "\n";
  // Truncating removes what a longer old text would leave behind. The sync comes before any number
  // is used, so a crash cannot bring the block back.
  if (::pwrite(file.get(), next.data(), next.size(), 0) != static_cast<ssize_t>(next.size()) ||
      ::ftruncate(file.get(), static_cast<off_t>(next.size())) != 0 || ::fsync(file.get()) != 0) {
    *error = SystemErrorText(errno);
    return false;
  }
  // Set only after the file is written, so a failure leaves the range empty and the next call
  // tries again.
  next_ = first;
  end_ = first + kBlock;
  return true;
}

StoreSequence::StoreSequence(std::string databasePath, std::string station, StationWarn warn, Counter counter)
    : databasePath_(std::move(databasePath)), station_(std::move(station)), warn_(std::move(warn)), counter_(counter) {}

// Defined here because the header only declares StationDatabase, and unique_ptr needs the full
// type to delete it.
StoreSequence::~StoreSequence() = default;

std::optional<std::uint64_t> StoreSequence::Next() {
  if (next_ == end_) {
    std::string error;
    if (!database_) database_ = StationDatabase::Open(databasePath_, false, &error);
    const bool events = counter_ == Counter::kEvents;
    const std::int64_t block = events ? kEventBlock : kBlock;
    // A database that did not open counts as 0 and so takes the same failure path as a refused
    // reservation.
    const std::int64_t first = !database_ ? 0
                               : events   ? database_->ReserveEventSeqs(station_, block, &error)
                                          : database_->ReserveSeqs(station_, block, &error);
    if (first <= 0) {
      if (!warned_ && warn_) warn_({kNumberingText, "sequence: " + error});
      warned_ = true;
      // Dropped so that the next call opens the database afresh.
      database_.reset();
      return std::nullopt;
    }
    warned_ = false;
    next_ = static_cast<std::uint64_t>(first);
    // An event block starting at 201 ends at 301, so 300 is its last number.
    end_ = next_ + static_cast<std::uint64_t>(block);
  }
  return next_++;
}
