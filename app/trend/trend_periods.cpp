#include "app/trend/trend_periods.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>
#include <utility>

TrendPeriods::TrendPeriods(TrendHistory& history, std::function<void()> changed)
    : history_(history), changed_(std::move(changed)) {
  clock_.setInterval(std::chrono::milliseconds(kClockCheck));
  QObject::connect(&clock_, &QTimer::timeout, &receiver_, [this] { FollowClock(std::chrono::system_clock::now()); });
}

TrendPeriods::~TrendPeriods() { StopReads(true); }

void TrendPeriods::Use(std::optional<ResultsOptions> results, ShiftClock shifts) {
  results_ = std::move(results);
  shifts_ = std::move(shifts);
}

std::string TrendPeriods::NameOf(Choice choice) {
  switch (choice) {
    case Choice::kLast1000: return "直近 1,000 件";
    case Choice::kLast10000: return "直近 10,000 件";
    case Choice::kLast100000: return "直近 100,000 件";
    case Choice::kShift: return "このシフト";
    case Choice::kToday: return "今日";
  }
  return "";
}

InspectionPeriod TrendPeriods::PeriodOf(Choice choice, std::chrono::system_clock::time_point now,
                                        std::string* shift) const {
  InspectionPeriod period;
  shift->clear();
  switch (choice) {
    case Choice::kLast1000: period.count = 1'000; break;
    case Choice::kLast10000: period.count = 10'000; break;
    case Choice::kLast100000: period.count = 100'000; break;
    case Choice::kShift: {
      const ShiftClock::Shift current = shifts_->ShiftAt(now);
      period.since = current.start;
      *shift = current.name;
      break;
    }
    case Choice::kToday: period.since = ShiftClock::DayStartAt(now); break;
  }
  return period;
}

bool TrendPeriods::Cut() const {
  // Inspections that came after the rows were read push the oldest of a full period out too.
  return cut_ || (shownSince_ && history_.size() >= history_.capacity());
}

void TrendPeriods::StopReads(bool wait) {
  for (const std::shared_ptr<Read>& read : reads_) read->stop = true;
  // Those that have ended are joined now; the rest, when they have ended too.
  std::erase_if(reads_, [wait](const std::shared_ptr<Read>& read) {
    if (!wait && !read->done) return false;
    read->thread.join();
    return true;
  });
}

void TrendPeriods::Choose(Choice choice) {
  if (!results_ || !shifts_) return;
  StopReads(false);
  std::string shift;
  const InspectionPeriod period = PeriodOf(choice, std::chrono::system_clock::now(), &shift);
  reading_ = choice;
  failure_.clear();
  arrivals_.clear();
  const std::uint64_t number = ++readNumber_;
  auto read = std::make_shared<Read>();
  read->thread = std::thread([this, read = read.get(), options = *results_, period, number, choice, shift] {
    auto rows = std::make_shared<PeriodRows>(ReadPeriod(options, period, read->stop));
    // Posted before done is set: the destructor joins this thread before the receiver goes.
    QMetaObject::invokeMethod(
        &receiver_,
        [this, number, choice, period, rows, shift] { Take(number, choice, period, std::move(*rows), shift); },
        Qt::QueuedConnection);
    read->done = true;
  });
  reads_.push_back(std::move(read));
  if (changed_) changed_();
}

void TrendPeriods::Take(std::uint64_t number, Choice choice, const InspectionPeriod& period, PeriodRows read,
                        const std::string& shift) {
  // Only the last choice's rows count; a read it replaced was told to stop.
  if (number != readNumber_) return;
  StopReads(false);
  reading_.reset();
  if (!read.error.empty()) {
    failure_ = read.error;
    failed_ = choice;
    // As the window's other failures, for the journal too.
    std::fprintf(stderr, "tarnwell: the trend's period \"%s\" cannot be read: %s\n", NameOf(choice).c_str(),
                 read.error.c_str());
    arrivals_.clear();
    if (changed_) changed_();
    return;
  }
  std::unordered_set<std::uint64_t> numbers;
  numbers.reserve(read.rows.size());
  std::uint64_t newestRead = 0;
  for (const InspectionRow& row : read.rows) {
    numbers.insert(static_cast<std::uint64_t>(row.seq));
    newestRead = std::max(newestRead, static_cast<std::uint64_t>(row.seq));
  }
  const auto inPeriod = [&](const TrendHistory::Sample& sample) {
    return !period.since || sample.row.time >= *period.since;
  };
  // What the database did not have yet when it was read: the inspections shown that are newer
  // than all it gave (the writer commits a moment after an inspection), and those that came
  // meanwhile without a number or with one it did not give.
  std::vector<TrendHistory::Sample> newer;
  for (std::size_t i = 0; i < history_.size(); ++i) {
    const TrendHistory::Sample& sample = history_[i];
    if (sample.seq > newestRead && inPeriod(sample)) newer.push_back(sample);
  }
  for (TrendHistory::Sample& sample : arrivals_) {
    if (sample.seq == 0 || (sample.seq <= newestRead && !numbers.count(sample.seq))) newer.push_back(std::move(sample));
  }
  arrivals_.clear();
  history_.SetCapacity(static_cast<std::size_t>(period.since ? kMaxPeriodRows : period.count));
  const auto now = TrendHistory::Clock::now();
  const auto wallNow = std::chrono::system_clock::now();
  for (const InspectionRow& row : read.rows)
    history_.Add(TrendHistory::At(row.measurement.time, now, wallNow), row.measurement,
                 static_cast<std::uint64_t>(row.seq));
  for (TrendHistory::Sample& sample : newer) history_.Add(std::move(sample));
  shown_ = choice;
  shownSince_ = period.since;
  shiftName_ = shift;
  cut_ = read.cut;
  if (shownSince_)
    clock_.start();
  else
    clock_.stop();
  if (changed_) changed_();
}

void TrendPeriods::Added(const TrendHistory::Sample& sample) {
  if (reading_) {
    arrivals_.push_back(sample);
    if (arrivals_.size() > static_cast<std::size_t>(kMaxPeriodRows)) arrivals_.pop_front();
  }
  FollowClock(std::chrono::system_clock::now());
}

void TrendPeriods::FollowClock(std::chrono::system_clock::time_point now) {
  if (!shownSince_) return;
  std::string shift;
  const InspectionPeriod period = PeriodOf(shown_, now, &shift);
  if (!period.since || *period.since <= *shownSince_) return;
  // All of the new shift or day came after the rows were read: the history holds it already.
  shownSince_ = period.since;
  shiftName_ = shift;
  cut_ = false;
  history_.DropBefore(*period.since);
  if (changed_) changed_();
}
