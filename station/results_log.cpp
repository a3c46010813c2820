#include "station/results_log.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>
#include <utility>
#include <vector>

#include "inspection/csv_row.h"
#include "posix/system_error_text.h"

const char* const ResultsLog::kHeader =
    "local_time,source,center_x,center_y,radius,reference,tolerance,mean,verdict,processing_time_us,recipe,part_id,"
    "lot\r\n";
const char* const ResultsLog::kHeaderBeforeParts =
    "local_time,source,center_x,center_y,radius,reference,tolerance,mean,verdict,processing_time_us,recipe\r\n";
const char* const ResultsLog::kHeaderBeforeRecipes =
    "local_time,source,center_x,center_y,radius,reference,tolerance,mean,verdict,processing_time_us\r\n";

namespace {

std::string Why(int error) { return SystemErrorText(error); }

// A number as the window's read-outs print it.
std::string Printed(const char* format, double value) {
  std::string text(static_cast<std::size_t>(std::max(0, std::snprintf(nullptr, 0, format, value))), '\0');
  std::snprintf(text.data(), text.size() + 1, format, value);
  return text;
}
// A criterion as its box shows it: 15 significant digits, so 128.0 is "128".
std::string AsTyped(double value) { return Printed("%.15g", value); }

// What makes the last row of the file stand alone when it was cut short before this window
// opened it (a full disk, a crash): the quote it was cut inside, then a line end. Read through a
// descriptor of its own, as the log's is write-only; nothing when it cannot be read.
std::string EndOfCutRow(const std::string& path, const struct stat& file) {
  const posix::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return {};
  struct stat status {};
  std::string tail(std::min<off_t>(file.st_size, 64 * 1024), '\0');
  const bool read = ::fstat(fd.get(), &status) == 0 && status.st_dev == file.st_dev && status.st_ino == file.st_ino &&
                    status.st_size == file.st_size &&
                    ::pread(fd.get(), tail.data(), tail.size(), file.st_size - static_cast<off_t>(tail.size())) ==
                        static_cast<ssize_t>(tail.size());
  if (!read || tail.empty() || tail.back() == '\n') return {};
  // The last line end outside a quote starts the row; a name with a line end may mislead this.
  const std::size_t start = tail.rfind('\n');
  const auto quotes = std::count(tail.begin() + (start == std::string::npos ? 0 : start + 1), tail.end(), '"');
  if (quotes % 2) return "\"\r\n";
  return tail.back() == '\r' ? "\n" : "\r\n";
}

// The columns the file's header names: with the part when its first line ends with "part_id,lot",
// with the recipe alone when it ends with "recipe". A first line that cannot be read, or is no
// header of ours, keeps the oldest columns, which every log had before recipes.
LogColumns ColumnsOf(const std::string& path, const struct stat& file) {
  const posix::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return LogColumns::kBeforeRecipes;
  struct stat status {};
  std::string head(std::min<off_t>(file.st_size, 4096), '\0');
  const ssize_t got = ::fstat(fd.get(), &status) == 0 && status.st_dev == file.st_dev && status.st_ino == file.st_ino
                          ? ::pread(fd.get(), head.data(), head.size(), 0)
                          : -1;
  head.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  const std::size_t end = head.find("\r\n");
  if (end == std::string::npos) return LogColumns::kBeforeRecipes;
  const std::string_view line(head.data(), end);
  if (line.ends_with(",recipe,part_id,lot")) return LogColumns::kWithPart;
  return line.ends_with(",recipe") ? LogColumns::kWithRecipe : LogColumns::kBeforeRecipes;
}

}  // namespace

std::string LocalIsoTime(std::chrono::system_clock::time_point time) {
  // Whole seconds rounded down, so that a time before 1970 keeps its milliseconds positive.
  const auto whole = std::chrono::floor<std::chrono::seconds>(time);
  const std::time_t seconds = static_cast<std::time_t>(whole.time_since_epoch().count());
  const long long millis = std::chrono::duration_cast<std::chrono::milliseconds>(time - whole).count();
  std::tm local{};
  localtime_r(&seconds, &local);
  char date[32];
  char offset[8];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  std::strftime(offset, sizeof offset, "%z", &local);
  // %z gives +hhmm; ISO 8601's extended form has +hh:mm.
  char result[64];
  if (std::strlen(offset) == 5) {
    std::snprintf(result, sizeof result, "%s.%03lld%.3s:%s", date, millis, offset, offset + 3);
  } else {
    std::snprintf(result, sizeof result, "%s.%03lld%s", date, millis, offset);
  }
  return result;
}

std::string RowOf(const Measurement& measurement, LogColumns columns) {
  const Circle& circle = measurement.circle;
  const Criteria& criteria = measurement.criteria;
  std::vector<std::string> fields{LocalIsoTime(measurement.time),
                                  measurement.source,
                                  Printed("%.f", circle.centerX),
                                  Printed("%.f", circle.centerY),
                                  Printed("%.f", circle.radius),
                                  AsTyped(criteria.reference),
                                  AsTyped(criteria.tolerance),
                                  measurement.mean ? Printed("%.2f", *measurement.mean) : std::string(),
                                  std::string(VerdictName(measurement.verdict)),
                                  Printed("%.2f", measurement.processingTimeUs)};
  if (columns != LogColumns::kBeforeRecipes) fields.push_back(measurement.recipe);
  if (columns == LogColumns::kWithPart) {
    fields.push_back(measurement.partId);
    fields.push_back(measurement.lot);
  }
  return CsvRow(fields);
}

ResultsLog::ResultsLog(std::string path) : path_(std::move(path)) {}

ResultsLog::~ResultsLog() { Close(); }

bool ResultsLog::Append(const Measurement& measurement) {
  if (fd_.valid() && !IsStillTheNamedFile()) Close();
  if (!fd_.valid() && !Open()) return false;
  // The descriptor stays open after a failure: a full disk may have room at the next row, and
  // the rest of a cut row can only go to the file it was cut in.
  return WriteAll(RowOf(measurement, columns_));
}

bool ResultsLog::IsStillTheNamedFile() const {
  // Log rotation moves the file away (or copies and empties it); rows must follow the name.
  struct stat named {};
  struct stat open {};
  if (::fstat(fd_.get(), &open) != 0 || ::stat(path_.c_str(), &named) != 0) return false;
  if (named.st_dev != open.st_dev || named.st_ino != open.st_ino) return false;
  if (!S_ISREG(open.st_mode)) return true;
  // Appending leaves the offset at the end of our last row; a file now shorter was emptied.
  const off_t written = ::lseek(fd_.get(), 0, SEEK_CUR);
  return written < 0 || open.st_size >= written;
}

bool ResultsLog::Open() {
  // Non-blocking, so that a FIFO without a reader fails instead of hanging the window.
  fd_.reset(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666));
  if (!fd_.valid()) {
    lastError_ = Why(errno);
    return false;
  }
  // Whoever takes the lock first on a new file writes the header; the others find it there.
  while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
  }
  struct stat status {};
  bool sound = ::fstat(fd_.get(), &status) == 0;
  columns_ = LogColumns::kWithPart;
  if (!sound) lastError_ = Why(errno);
  if (sound && S_ISREG(status.st_mode)) {
    if (status.st_size == 0) {
      sound = WriteAll(kHeader);
    } else {
      columns_ = ColumnsOf(path_, status);
      rest_ = EndOfCutRow(path_, status);
      restAt_ = status.st_size;
    }
  }
  ::flock(fd_.get(), LOCK_UN);
  if (!sound && rest_.empty()) Close();
  return sound;
}

bool ResultsLog::WriteAll(const std::string& bytes) {
  // One write: a second one for the rest could land after another process's row. The rest of a
  // row cut before goes first, when nothing has been appended after it since.
  std::string out;
  if (!rest_.empty()) {
    struct stat status {};
    if (::fstat(fd_.get(), &status) == 0 && status.st_size == restAt_) out = rest_;
    rest_.clear();
  }
  out += bytes;
  // A FIFO whose reader has gone answers EPIPE, and its SIGPIPE would end the window: held back
  // during the write and taken off again.
  sigset_t brokenPipe, before;
  sigemptyset(&brokenPipe);
  sigaddset(&brokenPipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &brokenPipe, &before);
  ssize_t written;
  do {
    written = ::write(fd_.get(), out.data(), out.size());
  } while (written < 0 && errno == EINTR);
  const int error = errno;
  if (written < 0 && error == EPIPE && !sigismember(&before, SIGPIPE)) {
    const timespec now{};
    sigtimedwait(&brokenPipe, nullptr, &now);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = error;
  if (written == static_cast<ssize_t>(out.size())) return true;
  if (written > 0) {
    // Cut short, as a full disk cuts a write: the rest waits for the next write.
    rest_ = out.substr(static_cast<std::size_t>(written));
    restAt_ = ::lseek(fd_.get(), 0, SEEK_CUR);
    lastError_ = "the row was written only in part";
  } else if (written < 0) {
    lastError_ = Why(errno);
    // Nothing of this row reached the file; the rest of an earlier one still waits.
    if (out.size() > bytes.size()) {
      rest_ = out.substr(0, out.size() - bytes.size());
    }
  }
  return false;
}

void ResultsLog::Close() {
  if (fd_.valid()) {
    // Finish a cut row if there is room now, so that the next writer does not run into it.
    if (!rest_.empty()) WriteAll({});
  }
  fd_.reset();
  rest_.clear();
  restAt_ = -1;
}
