#include "app/trend/trend_plot.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "inspection/judgement.h"

namespace {

constexpr int kMarginLeft = 40;
constexpr int kMarginTop = 8;
constexpr int kMarginRight = 14;
constexpr int kMarginBottom = 34;
// The time axis shows at least this much, so that the first few points do not fill it.
constexpr double kShortestSpan = 10.0;
constexpr double kTimeSteps[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 1800, 3600, 7200, 21600, 43200, 86400};
constexpr int kMostTimeTicks = 6;

const QColor kBandFill(0, 170, 0, 48);
const QColor kBandEdge(0, 130, 0);
const QColor kLine(0, 0, 170);
const QColor kNgMark(220, 0, 0);
const QColor kNoMeasurement(128, 128, 128);
const QColor kGrid(224, 224, 224);

double Seconds(TrendHistory::Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

}  // namespace

TrendPlot::TrendPlot(const TrendHistory& history, QWidget* parent) : QWidget(parent), history_(history) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumSize(240, 160);
}

void TrendPlot::SetCriteria(double reference, double tolerance) {
  reference_ = reference;
  tolerance_ = tolerance;
  update();
}

QRect TrendPlot::PlotArea() const { return rect().adjusted(kMarginLeft, kMarginTop, -kMarginRight, -kMarginBottom); }

int TrendPlot::YOf(double mean) const {
  const QRect area = PlotArea();
  return area.bottom() - static_cast<int>(std::lround(std::clamp(mean, 0.0, kTop) / kTop * area.height()));
}

void TrendPlot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  const QRect area = PlotArea();
  const QFontMetrics metrics = painter.fontMetrics();

  // The mean axis with its grid.
  for (const int level : {0, 64, 128, 192, 255}) {
    const int y = YOf(level);
    painter.setPen(kGrid);
    painter.drawLine(area.left(), y, area.right(), y);
    painter.setPen(Qt::black);
    const QString label = QString::number(level);
    painter.drawText(area.left() - 4 - metrics.horizontalAdvance(label), y + metrics.ascent() / 2, label);
  }

  // The OK band: open at both ends, like the verdict.
  const double lower = reference_ - tolerance_;
  const double upper = tolerance_ + reference_;
  if (lower < upper && upper > 0.0 && lower < kTop) {
    const int top = YOf(upper);
    const int bottom = YOf(lower);
    painter.fillRect(QRect(QPoint(area.left(), top), QPoint(area.right(), bottom)), kBandFill);
    painter.setPen(QPen(kBandEdge, 1, Qt::DashLine));
    if (upper <= kTop) painter.drawLine(area.left(), top, area.right(), top);
    if (lower >= 0.0) painter.drawLine(area.left(), bottom, area.right(), bottom);
  }

  // The time axis: seconds before the newest measurement.
  double span = kShortestSpan;
  if (!history_.empty()) span = std::max(span, Seconds(history_.Newest().at - history_[0].at));
  double step = kTimeSteps[std::size(kTimeSteps) - 1];
  for (const double candidate : kTimeSteps) {
    if (span / candidate <= kMostTimeTicks) {
      step = candidate;
      break;
    }
  }
  const auto xOfAge = [&](double age) {
    return area.right() - static_cast<int>(std::lround(age / span * area.width()));
  };
  for (double age = 0.0; age <= span + 1e-9; age += step) {
    const int x = xOfAge(age);
    painter.setPen(kGrid);
    painter.drawLine(x, area.top(), x, area.bottom());
    painter.setPen(Qt::black);
    const QString label = age == 0.0 ? QStringLiteral("0") : QString::number(-age, 'g', 6);
    painter.drawText(x - metrics.horizontalAdvance(label) / 2, area.bottom() + 4 + metrics.ascent(), label);
  }
  const QString axis = QStringLiteral("時間 [秒]（0 が最新の測定）");
  painter.drawText(area.left() + (area.width() - metrics.horizontalAdvance(axis)) / 2,
                   area.bottom() + 6 + metrics.ascent() + metrics.height(), axis);
  painter.setPen(Qt::black);
  painter.drawRect(area);
  if (history_.empty()) return;

  // The means, the line broken where nothing was measured.
  painter.setClipRect(area.adjusted(0, 0, 1, 1));
  const TrendHistory::Clock::time_point newest = history_.Newest().at;
  QPainterPath line;
  bool drawing = false;
  for (std::size_t i = 0; i < history_.size(); ++i) {
    const TrendHistory::Sample& sample = history_[i];
    if (!sample.Measured()) {
      drawing = false;
      continue;
    }
    const QPointF point(xOfAge(Seconds(newest - sample.at)), YOf(sample.mean));
    if (drawing) {
      line.lineTo(point);
    } else {
      line.moveTo(point);
      drawing = true;
    }
  }
  painter.setPen(QPen(kLine, 1));
  painter.drawPath(line);
  if (history_.size() == 1 && history_[0].Measured()) {
    const int y = YOf(history_[0].mean);
    painter.drawLine(area.right() - 3, y, area.right(), y);
  }

  for (std::size_t i = 0; i < history_.size(); ++i) {
    const TrendHistory::Sample& sample = history_[i];
    const int x = xOfAge(Seconds(newest - sample.at));
    if (!sample.Measured()) {
      painter.setPen(QPen(kNoMeasurement, 2));
      painter.drawLine(x, area.bottom() - 6, x, area.bottom());
    } else if (!IsWithinTolerance(sample.mean, reference_, tolerance_)) {
      const int y = YOf(sample.mean);
      painter.setPen(QPen(kNgMark, 2));
      painter.drawLine(x - 3, y - 3, x + 3, y + 3);
      painter.drawLine(x - 3, y + 3, x + 3, y - 3);
    }
  }
}
