#pragma once
// The period the trend shows: the newest 1,000 inspections (what it starts with), 10,000 or
// 100,000 of them, this shift or today, read from the results database on a thread of its own so
// that the window never waits for a database. Inspections that come meanwhile are shown at once and
// join the period's rows once these are in, each once (by its sequence number), as do those the
// database had not committed yet; a read that fails leaves what is shown. A shift or a day that ends while chosen gives
// way to the next.
#include <QObject>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/trend/trend_history.h"
#include "inspection/shift_clock.h"
#include "results/period_reader.h"
#include "results/results_recorder.h"

class TrendPeriods {
 public:
  enum class Choice { kLast1000, kLast10000, kLast100000, kShift, kToday };
  static constexpr Choice kChoices[] = {Choice::kLast1000, Choice::kLast10000, Choice::kLast100000, Choice::kShift,
                                        Choice::kToday};
  // How often a chosen shift or day looks whether the next has begun, with no inspection coming.
  static constexpr std::chrono::seconds kClockCheck{20};

  // changed runs on the window's thread whenever what is shown or said has changed.
  TrendPeriods(TrendHistory& history, std::function<void()> changed);
  // Stops the reads still running and waits for them (each stops within a tenth of a second).
  ~TrendPeriods();
  TrendPeriods(const TrendPeriods&) = delete;
  TrendPeriods& operator=(const TrendPeriods&) = delete;

  // Where the periods come from (the results database the station records into) and the shifts;
  // without a database, the newest 1,000 alone.
  void Use(std::optional<ResultsOptions> results, ShiftClock shifts);
  bool CanChoose() const { return results_.has_value(); }

  // Starts reading the period; what is shown stays until its rows are in.
  void Choose(Choice choice);
  // A new inspection, after the history took it.
  void Added(const TrendHistory::Sample& sample);
  // When the chosen shift or day has ended, the next one's rows alone stay.
  void FollowClock(std::chrono::system_clock::time_point now);

  // Whose rows are shown, and what is being read instead (nothing when no read is running).
  Choice Shown() const { return shown_; }
  std::optional<Choice> Reading() const { return reading_; }
  // Why the last read failed, and what it was to read; empty when it did not.
  const std::string& Failure() const { return failure_; }
  Choice Failed() const { return failed_; }
  // The shown period holds more than the history's most: its newest are shown.
  bool Cut() const;
  // The shown shift's start as configured ("06:00").
  const std::string& ShiftName() const { return shiftName_; }

  // The name in the window's list: "直近 1,000 件", "このシフト", "今日".
  static std::string NameOf(Choice choice);

 private:
  struct Read {
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    std::thread thread;
  };
  // The period a choice means at `now`, and the name of the shift it begins with.
  InspectionPeriod PeriodOf(Choice choice, std::chrono::system_clock::time_point now, std::string* shift) const;
  void Take(std::uint64_t number, Choice choice, const InspectionPeriod& period, PeriodRows read,
            const std::string& shift);
  void StopReads(bool wait);

  TrendHistory& history_;
  std::function<void()> changed_;
  std::optional<ResultsOptions> results_;
  std::optional<ShiftClock> shifts_;
  Choice shown_ = Choice::kLast1000;
  std::optional<Choice> reading_;
  std::optional<std::chrono::system_clock::time_point> shownSince_;
  std::string shiftName_;
  std::string failure_;
  Choice failed_ = Choice::kLast1000;
  bool cut_ = false;
  // The inspections that came while the rows were read, oldest first.
  std::deque<TrendHistory::Sample> arrivals_;
  std::uint64_t readNumber_ = 0;
  std::vector<std::shared_ptr<Read>> reads_;
  // The reads' rows come to the window's thread through it; it goes after the reads are over.
  QObject receiver_;
  QTimer clock_;
};
