#include "app/trend/trend.h"

#include <QLineEdit>
#include <QScreen>
#include <algorithm>

namespace {

// Right of the inspection window where the screen has room, so that it covers neither the picture
// nor the read-outs; otherwise as far right as it fits.
void PlaceBeside(QWidget& trend, const QWidget& owner) {
  trend.resize(trend.sizeHint().expandedTo(QSize(520, 380)));
  const QScreen* screen = owner.screen();
  if (!screen) return;
  const QRect available = screen->availableGeometry();
  const QRect frame = owner.frameGeometry();
  const int x = std::max(available.left(), std::min(frame.right() + 8, available.right() - trend.width()));
  const int y =
      std::clamp(frame.top(), available.top(), std::max(available.top(), available.bottom() - trend.height()));
  trend.move(x, y);
}

}  // namespace

Trend::~Trend() { Close(); }

void Trend::Add(const Measurement& measurement) {
  history_.Add(TrendHistory::Clock::now(), measurement.mean);
  if (window_ && window_->isVisible()) window_->Refresh();
}

void Trend::Show(QWidget* owner, QLineEdit* reference, QLineEdit* tolerance, const Criteria& criteria,
                 std::function<void()> f5) {
  if (!window_) {
    window_ =
        new TrendWindow(owner, history_, reference, tolerance, criteria.reference, criteria.tolerance, std::move(f5));
    if (owner) PlaceBeside(*window_, *owner);
  }
  window_->Refresh();
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void Trend::Close() { delete window_; }
