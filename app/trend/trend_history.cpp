/*
 * Keeps samples in a ring where start_ is the oldest slot and count_ the number in use; index 0 is
 * always the oldest. Each way in ends in Push, which grows the ring, refills slots that DropBefore
 * emptied, or overwrites the oldest. Segments, counts and pauses are worked out from the ring at
 * each call, so nothing derived has to be kept in step.
 */
#include "app/trend/trend_history.h"

#include <algorithm>
#include <limits>

namespace {

double MeanOf(const std::optional<double>& mean) { return mean.value_or(std::numeric_limits<double>::quiet_NaN()); }

}  // namespace

Verdict TrendHistory::Sample::Judged() const {
  if (row.verdict != Verdict::kNone || !Measured()) return row.verdict;
  return VerdictOf(mean, row.criteria);
}

void TrendHistory::Push(Sample sample) {
  // The ring grows to its capacity as samples come, so that a long period costs its memory only
  // once it is there.
  if (count_ == ring_.size() && ring_.size() < capacity_) {
    // push_back extends the order only when the oldest sample is in slot 0. After DropBefore and a
    // refill start_ can be elsewhere, so the ring is turned first.
    std::rotate(ring_.begin(), ring_.begin() + static_cast<std::ptrdiff_t>(start_), ring_.end());
    start_ = 0;
    ring_.push_back(std::move(sample));
    ++count_;
    return;
  }
  const std::size_t size = ring_.size();
  if (count_ < size) {
    // With 5 slots, start_ 2 and 3 samples held, the next goes to slot (2 + 3) % 5 = 0.
    ring_[(start_ + count_++) % size] = std::move(sample);
  } else {
    ring_[start_] = std::move(sample);
    start_ = (start_ + 1) % size;
  }
}

TrendHistory::Clock::time_point TrendHistory::At(std::chrono::system_clock::time_point time, Clock::time_point now,
                                                 std::chrono::system_clock::time_point wallNow) {
  // A row inspected 90 s before wallNow lands 90 s before now.
  return now - std::chrono::duration_cast<Clock::duration>(wallNow - time);
}

void TrendHistory::Add(Clock::time_point at, std::optional<double> mean, const Criteria& criteria) {
  Measurement row;
  row.time = std::chrono::system_clock::now() -
             std::chrono::duration_cast<std::chrono::system_clock::duration>(Clock::now() - at);
  row.mean = mean;
  row.criteria = criteria;
  row.verdict = VerdictOf(mean, criteria);
  Push(Sample{at, MeanOf(mean), std::move(row)});
}

void TrendHistory::Add(Clock::time_point at, const Measurement& measurement, std::uint64_t seq) {
  Push(Sample{at, MeanOf(measurement.mean), measurement, seq});
}

void TrendHistory::Seed(const std::vector<Measurement>& earlier, Clock::time_point now,
                        std::chrono::system_clock::time_point wallNow) {
  // Copied out first, because Clear empties the ring they are in.
  std::vector<Sample> held;
  held.reserve(count_);
  for (std::size_t i = 0; i < count_; ++i) held.push_back((*this)[i]);
  Clear();
  // Only the rows that can still be among the newest capacity().
  const std::size_t room = capacity() - std::min(capacity(), held.size());
  // With a capacity of 1,000 and 300 held there is room for 700, so of 900 earlier rows the first
  // 200 are skipped.
  const std::size_t skip = earlier.size() > room ? earlier.size() - room : 0;
  for (std::size_t i = skip; i < earlier.size(); ++i) {
    const Measurement& row = earlier[i];
    Push(Sample{At(row.time, now, wallNow), MeanOf(row.mean), row});
  }
  for (Sample& sample : held) Push(std::move(sample));
}

void TrendHistory::Clear() {
  ring_.clear();
  start_ = 0;
  count_ = 0;
}

void TrendHistory::SetCapacity(std::size_t capacity) {
  ring_ = {};
  capacity_ = std::max<std::size_t>(capacity, 1);
  start_ = 0;
  count_ = 0;
}

void TrendHistory::DropBefore(std::chrono::system_clock::time_point start) {
  // Stops at the first sample that is not before start, so an older one behind it stays.
  while (count_ > 0 && ring_[start_].row.time < start) {
    // The slot stays in the ring for Push to refill; only its contents go.
    ring_[start_] = Sample{};
    start_ = (start_ + 1) % ring_.size();
    --count_;
  }
}

TrendHistory::Counts TrendHistory::CountVerdicts() const {
  Counts counts;
  for (std::size_t i = 0; i < count_; ++i) {
    const Sample& sample = (*this)[i];
    if (!sample.Measured()) {
      ++counts.none;
    } else if (sample.Ng()) {
      ++counts.ng;
    } else {
      ++counts.ok;
    }
  }
  return counts;
}

namespace {

bool SameSetUp(const Measurement& a, const Measurement& b) {
  return a.recipe == b.recipe && a.criteria.reference == b.criteria.reference &&
         a.criteria.tolerance == b.criteria.tolerance;
}

}  // namespace

std::vector<TrendHistory::Segment> TrendHistory::Segments() const {
  std::vector<Segment> segments;
  for (std::size_t i = 0; i < count_; ++i) {
    const Measurement& row = (*this)[i].row;
    // Comparing with the segment's first sample is enough, as all in it match that one. Recipes A,
    // A, B, A give [0, 2), [2, 3) and [3, 4).
    if (segments.empty() || !SameSetUp((*this)[segments.back().first].row, row))
      segments.push_back(Segment{i, i, row.recipe, row.criteria});
    segments.back().end = i + 1;
  }
  return segments;
}

TrendHistory::Clock::duration TrendHistory::PauseThreshold() const {
  // No spacing exceeds this, so PauseBefore finds no pause.
  if (count_ < 2) return Clock::duration::max();
  std::vector<Clock::duration> spacings;
  spacings.reserve(count_ - 1);
  for (std::size_t i = 1; i < count_; ++i) spacings.push_back((*this)[i].at - (*this)[i - 1].at);
  // For an even number of spacings this is the upper middle one. Spacings of 1, 1, 1 and 60 s have
  // the median 1 s, so the threshold is 10 s and the 60 s count as a pause; at a median of 0.1 s
  // the 2 s minimum applies.
  auto middle = spacings.begin() + static_cast<std::ptrdiff_t>(spacings.size() / 2);
  std::nth_element(spacings.begin(), middle, spacings.end());
  const Clock::duration median = std::max(*middle, Clock::duration::zero());
  return std::max(kShortestPause, std::chrono::duration_cast<Clock::duration>(median * kPauseTimesTypical));
}

bool TrendHistory::PauseBefore(std::size_t index, Clock::duration threshold) const {
  return index > 0 && index < count_ && (*this)[index].at - (*this)[index - 1].at > threshold;
}
