/*
 * Ties the sample history, the period choice and the trend window together. An inspection goes
 * into the history, then to the periods, and last to the window if it is visible. A hidden window
 * is not redrawn then, so Show refreshes it before showing it.
 */
#include "app/trend/trend.h"

#include "app/trend/trend_placement.h"

Trend::Trend()
    : periods_(history_, [this] {
        if (window_) window_->Refresh();
      }) {}

Trend::~Trend() { Close(); }

void Trend::Add(const Measurement& measurement, std::uint64_t seq) {
  history_.Add(TrendHistory::Clock::now(), measurement, seq);
  // Newest() needs a history that is not empty, so this comes after the Add above.
  periods_.Added(history_.Newest());
  if (window_ && window_->isVisible()) window_->Refresh();
}

void Trend::ReadPeriodsFrom(std::optional<ResultsOptions> results, const std::string& shifts) {
  std::string error;
  std::optional<ShiftClock> clock = ShiftClock::Parse(shifts, error);
  // The options checked the text; one shift a day should it come unchecked.
  if (!clock) clock = ShiftClock::Parse("00:00", error);
  periods_.Use(std::move(results), std::move(*clock));
}

void Trend::Seed(const std::vector<Measurement>& earlier) {
  history_.Seed(earlier, TrendHistory::Clock::now(), std::chrono::system_clock::now());
  if (window_) window_->Refresh();
}

void Trend::Show(QWidget* owner, QLineEdit* reference, QLineEdit* tolerance, const Criteria& criteria,
                 std::function<void()> f5) {
  if (!window_) {
    window_ = new TrendWindow(owner, history_, reference, tolerance, criteria.reference, criteria.tolerance,
                              std::move(f5), &periods_);
    if (owner) PlaceTrendWindow(*window_, *owner);
  }
  window_->Refresh();
  window_->show();
  window_->raise();
  window_->activateWindow();
}

// The QPointer turns null with the delete, so a second Close does nothing and a later Show builds
// a new window.
void Trend::Close() { delete window_; }
