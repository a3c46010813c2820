#include "app/results_log/results_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "framework/data_exchange.h"
#include "framework/string_format.h"
#include "inspection/csv_row.h"

const char* const ResultsLog::kHeader =
    "local_time,source,center_x,center_y,radius,reference,tolerance,mean,verdict,processing_time_us\r\n";

namespace {

std::string Why(int error) { return std::strerror(error); }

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

std::string RowOf(const Measurement& measurement) {
  const Circle& circle = measurement.circle;
  const Criteria& criteria = measurement.criteria;
  return CsvRow({LocalIsoTime(measurement.time), measurement.source, FormatString("%.f", circle.centerX),
                 FormatString("%.f", circle.centerY), FormatString("%.f", circle.radius),
                 FormatExchangeNumber(criteria.reference), FormatExchangeNumber(criteria.tolerance),
                 measurement.mean ? FormatString("%.2f", *measurement.mean) : std::string(),
                 std::string(VerdictName(measurement.verdict)), FormatString("%.2f", measurement.processingTimeUs)});
}

ResultsLog::ResultsLog(std::string path) : path_(std::move(path)) {}

ResultsLog::~ResultsLog() { Close(); }

bool ResultsLog::Append(const Measurement& measurement) {
  if (fd_ < 0 && !Open()) return false;
  if (!WriteAll(RowOf(measurement))) {
    // Opened again at the next row: the file may be back by then.
    Close();
    return false;
  }
  return true;
}

bool ResultsLog::Open() {
  // Non-blocking, so that a FIFO without a reader fails instead of hanging the window.
  const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) {
    lastError_ = Why(errno);
    return false;
  }
  fd_ = fd;
  // Whoever takes the lock first on a new file writes the header; the others find it there.
  while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
  }
  struct stat status {};
  bool sound = ::fstat(fd_, &status) == 0;
  if (!sound) lastError_ = Why(errno);
  if (sound && S_ISREG(status.st_mode) && status.st_size == 0) sound = WriteAll(kHeader);
  ::flock(fd_, LOCK_UN);
  if (!sound) Close();
  return sound;
}

bool ResultsLog::WriteAll(const std::string& bytes) {
  // One write: a second one for the rest could land after another process's row.
  ssize_t written;
  do {
    written = ::write(fd_, bytes.data(), bytes.size());
  } while (written < 0 && errno == EINTR);
  if (written == static_cast<ssize_t>(bytes.size())) return true;
  lastError_ = written < 0 ? Why(errno) : "the row was written only in part";
  return false;
}

void ResultsLog::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}
