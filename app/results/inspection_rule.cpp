#include "app/results/inspection_rule.h"

#include <QEvent>
#include <QWidget>

InspectionRule::InspectionRule(TakePicture takePicture, Record record)
    : takePicture_(std::move(takePicture)), record_(std::move(record)) {
  keyPause_.setSingleShot(true);
  keyPause_.setInterval(kKeyPause);
  connect(&keyPause_, &QTimer::timeout, this, [this] { Settle(); });
}

void InspectionRule::WatchDisplay(QWidget* display) {
  if (display_) display_->removeEventFilter(this);
  display_ = display;
  if (display_) display_->installEventFilter(this);
}

void InspectionRule::Measured(const Measurement& measurement, bool kept) {
  const Edit edit = edit_;
  edit_ = Edit::kNone;
  // The blank picture before any source is not a part.
  if (!startedUp_ || measurement.source == "none") return;
  if (edit != Edit::kNone) {
    // The picture is taken now: by the time the edit settles another may be shown.
    pending_ = Pending{measurement, takePicture_(measurement)};
    if (edit == Edit::kKey) {
      keyPause_.start();
    } else {
      keyPause_.stop();
    }
    return;
  }
  if (!kept) return;
  // This row holds the circle as it stands now; the edit before it is not recorded twice.
  pending_.reset();
  keyPause_.stop();
  record_(measurement, takePicture_(measurement));
}

void InspectionRule::Settle() {
  keyPause_.stop();
  if (!pending_) return;
  Pending settled = std::move(*pending_);
  pending_.reset();
  record_(settled.measurement, std::move(settled.picture));
}

bool InspectionRule::eventFilter(QObject* watched, QEvent* event) {
  // Settled after the display has taken the release, whatever it does with it.
  if (watched == display_ && event->type() == QEvent::MouseButtonRelease && pending_)
    QTimer::singleShot(0, this, [this] { Settle(); });
  return false;
}
