#include "app/trend/trend.h"

#include "app/trend/trend_placement.h"

Trend::~Trend() { Close(); }

void Trend::Add(const Measurement& measurement) {
  history_.Add(TrendHistory::Clock::now(), measurement);
  if (window_ && window_->isVisible()) window_->Refresh();
}

void Trend::Seed(const std::vector<Measurement>& earlier) {
  history_.Seed(earlier, TrendHistory::Clock::now(), std::chrono::system_clock::now());
  if (window_) window_->Refresh();
}

void Trend::Show(QWidget* owner, QLineEdit* reference, QLineEdit* tolerance, const Criteria& criteria,
                 std::function<void()> f5) {
  if (!window_) {
    window_ =
        new TrendWindow(owner, history_, reference, tolerance, criteria.reference, criteria.tolerance, std::move(f5));
    if (owner) PlaceTrendWindow(*window_, *owner);
  }
  window_->Refresh();
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void Trend::Close() { delete window_; }
