/*
 * Feeds measurements into one history and keeps at most one window that shows it. Add and Seed
 * store first and refresh afterwards, so that the window reads the new samples. Show builds the
 * window when there is none and otherwise reuses it; once it is deleted the QPointer is null, and
 * the next Show builds another.
 */
#include "app/trend/trend.h"

#include "app/trend/trend_placement.h"

#include <QLineEdit>
#include <QScreen>

namespace {

// Beside the inspection window where the screen has room (see trend_placement.h).
void PlaceBeside(QWidget& trend, const QWidget& owner) {
  const QScreen* screen = owner.screen();
  const QSize preferred = trend.sizeHint().expandedTo(QSize(520, 420));
  if (!screen) {
    trend.resize(preferred);
    return;
  }
  const QRect outer = owner.frameGeometry();
  const QRect inner = owner.geometry();
  // The decoration's thickness on each side, needed because setGeometry takes the client area: a
  // frame starting at x 100 around a client area at 108 gives a left margin of 8.
  const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                       outer.bottom() - inner.bottom());
  const QRect placed = TrendFrameBeside(outer, screen->availableGeometry(), preferred,
                                        trend.minimumSizeHint().expandedTo(trend.minimumSize()), frame);
  trend.setGeometry(placed.marginsRemoved(frame));
}

}  // namespace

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
  // The arguments count only when a window is built here; for an existing one they are ignored.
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
