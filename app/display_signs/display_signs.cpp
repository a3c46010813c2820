/*
 * Keeps three labels on top of the display widget, which owns them as their parent. Attach builds
 * them and starts a timer that polls the number of waiting rows; ShowLive and ShowNotice drive the
 * other two. A label shown or hidden, or a resized display, comes back through eventFilter to
 * Place, which lays the visible signs out afresh. The widgets are held in QPointers, so before
 * Attach, or once the display is gone, these calls do nothing.
 */
#include "app/display_signs/display_signs.h"

#include <QEvent>
#include <QMouseEvent>

#include "app/live/live_indicator.h"
#include "components/display/image_display_widget.h"

namespace {

constexpr std::chrono::milliseconds kWaitingPollInterval{500};
constexpr int kGap = 2;

// A notice goes when the operator clicks it.
class NoticeLabel final : public QLabel {
 public:
  explicit NoticeLabel(QWidget* parent) : QLabel(parent) {}

 protected:
  // Accepting the press keeps it from travelling on to the display underneath.
  void mousePressEvent(QMouseEvent* event) override {
    event->accept();
    hide();
  }
};

}  // namespace

DisplaySigns::DisplaySigns() {
  poll_.setInterval(kWaitingPollInterval);
  connect(&poll_, &QTimer::timeout, this, [this] { ShowWaiting(); });
}

void DisplaySigns::Attach(QWidget* display, std::function<std::int64_t()> waiting) {
  display_ = display;
  countWaiting_ = std::move(waiting);
  if (!display) return;
  live_ = new LiveIndicator(display);

  waiting_ = new QLabel(display);
  waiting_->setObjectName(QStringLiteral("resultsWaiting"));
  // Clicks on this sign go through to the display below it.
  waiting_->setAttribute(Qt::WA_TransparentForMouseEvents);
  waiting_->setStyleSheet(QStringLiteral("background: #ffffe0; color: black; padding: 1px 3px;"));
  waiting_->hide();

  notice_ = new NoticeLabel(display);
  notice_->setObjectName(QStringLiteral("notice"));
  notice_->setWordWrap(true);
  notice_->setToolTip(QStringLiteral("クリックで閉じます"));
  notice_->setCursor(Qt::PointingHandCursor);
  notice_->setStyleSheet(
      QStringLiteral("background: #fff3b0; color: black; border: 1px solid #a08000; padding: 3px 5px;"));
  notice_->hide();
  // The labels' own showing and hiding moves the ones under them.
  for (QWidget* sign : {static_cast<QWidget*>(live_.data()), static_cast<QWidget*>(waiting_.data()),
                        static_cast<QWidget*>(notice_.data())})
    sign->installEventFilter(this);
  display->installEventFilter(this);
  poll_.start();
  Place();
}

void DisplaySigns::ShowLive(bool on) {
  if (live_) live_->setVisible(on);
}

void DisplaySigns::ShowNotice(const QString& text) {
  if (!notice_) return;
  notice_->setText(text);
  notice_->show();
  notice_->raise();
  // A notice that is already visible gets no Show event, yet its new text may need another height.
  Place();
}

bool DisplaySigns::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if ((watched == display_ && type == QEvent::Resize) ||
      (watched != display_ && (type == QEvent::Show || type == QEvent::Hide)))
    Place();
  return QObject::eventFilter(watched, event);
}

void DisplaySigns::ShowWaiting() {
  if (!waiting_ || !countWaiting_) return;
  const std::int64_t waiting = countWaiting_();
  if (waiting <= 0) {
    waiting_->hide();
    return;
  }
  waiting_->setText(QStringLiteral("送信待ち %1 件").arg(waiting));
  waiting_->adjustSize();
  waiting_->show();
}

void DisplaySigns::Place() {
  if (!display_) return;
  QRect area = display_->rect();
  if (const auto* display = dynamic_cast<const ImageDisplayWidget*>(display_.data())) {
    // A picture larger than the widget is clipped to it, so the signs stay in view.
    area = display->ImageArea().toRect().intersected(display_->rect());
  }
  const int margin = LiveIndicator::kMargin;
  // The signs in a column from the picture's top-left corner.
  int y = area.top() + margin;
  for (QLabel* sign : {static_cast<QLabel*>(live_.data()), waiting_.data()}) {
    // isHidden reports an explicit hide, so signs are placed even while the window itself is not
    // yet shown.
    if (!sign || sign->isHidden()) continue;
    sign->adjustSize();
    sign->move(area.left() + margin, y);
    y += sign->height() + kGap;
  }
  // The notice along the picture's foot, where it hides least of what is inspected, and never
  // over the signs above it.
  if (notice_ && !notice_->isHidden()) {
    notice_->setFixedWidth(std::max(80, area.width() - 2 * margin));
    // The height of wrapped text depends on the width, so the width is fixed first.
    notice_->setFixedHeight(notice_->heightForWidth(notice_->width()));
    // With an area bottom of 479, a margin of 4 and a notice 40 high this gives 435; on a low
    // picture y is larger and wins, and the notice can then run past the foot.
    notice_->move(area.left() + margin, std::max(y, area.bottom() - margin - notice_->height()));
  }
}
