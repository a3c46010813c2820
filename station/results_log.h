#pragma once
// The results log: one CSV row per measurement, appended to a file that several windows may
// share. Each row goes out in one write on a descriptor opened with O_APPEND, so rows of two
// processes never tear; a new (empty) file first gets the header, under a lock, so that two
// windows starting on one new file write it once. A row cut short by a full disk is finished by
// the next write, and a log moved, deleted or emptied under the window is opened again by its
// name. An older log keeps its columns: the recipe column is written only into a log whose header
// has it, and the part's columns only into one whose header has them.
#include <chrono>
#include <string>

#include "inspection/measurement.h"
#include "posix/file_descriptor.h"

// The columns of a log's rows: a new log has the recipe's name, then the part id and lot the PLC
// named; one whose header lacks them (written before recipes, or before part identity) goes on
// without them, so that its rows keep matching its header.
enum class LogColumns { kBeforeRecipes, kWithRecipe, kWithPart };

class ResultsLog {
 public:
  // The header of a new log, of one begun before part identity, and of one begun before recipes.
  static const char* const kHeader;
  static const char* const kHeaderBeforeParts;
  static const char* const kHeaderBeforeRecipes;

  explicit ResultsLog(std::string path);
  ~ResultsLog();
  ResultsLog(const ResultsLog&) = delete;
  ResultsLog& operator=(const ResultsLog&) = delete;

  // Appends the measurement's row, opening the file first when it is not open, or when the name no
  // longer leads to the file that is (moved, deleted, replaced) or that file was emptied. False
  // when the file cannot be opened or the row not written whole; why is in LastError().
  bool Append(const Measurement& measurement);

  const std::string& Path() const { return path_; }
  const std::string& LastError() const { return lastError_; }

 private:
  bool Open();
  bool IsStillTheNamedFile() const;
  bool WriteAll(const std::string& bytes);
  void Close();

  std::string path_;
  posix::FileDescriptor fd_;
  std::string lastError_;
  // As the open file's header says; a file that is not a regular file gets today's columns.
  LogColumns columns_ = LogColumns::kWithPart;
  // What a short write left unwritten, and where the file ended after it: written before the
  // next row while the file still ends there, so that no row runs into the next.
  std::string rest_;
  long long restAt_ = -1;
};

// Local time in ISO 8601 with milliseconds and the offset from UTC: 2026-12-22T09:15:30.125+09:00.
std::string LocalIsoTime(std::chrono::system_clock::time_point time);

// The measurement as one CSV row with its line end, the numbers as the window shows them: the
// circle as "%.f", the criteria as their boxes, the mean and the time in microseconds as "%.2f";
// the mean and the verdict empty without a mean; then the recipe's name, the part id and the lot,
// as far as the columns have them.
std::string RowOf(const Measurement& measurement, LogColumns columns);
