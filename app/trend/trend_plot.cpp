#include "app/trend/trend_plot.h"

#include <QDateTime>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/trend/trend_statistics.h"

namespace {

constexpr int kMarginLeft = 40;
// Room for the NG lane above the plot.
constexpr int kMarginTop = 14;
constexpr int kLaneHeight = 7;
constexpr int kMarginRight = 14;
constexpr int kMarginBottom = 34;
// The time axis shows at least this much, so that the first few points do not fill it.
constexpr double kShortestSpan = 10.0;
constexpr double kTimeSteps[] = {1,   2,    5,    10,   15,    30,    60,    120,    300,
                                 600, 1800, 3600, 7200, 21600, 43200, 86400, 172800, 604800};
constexpr int kMostTimeTicks = 6;
// The mean axis, zoomed to what is drawn: levels on one of these steps, at most so many.
constexpr double kLevelSteps[] = {0.5, 1, 2, 5, 10, 20, 25, 50};
constexpr int kMostLevels = 6;
// Points closer than this on the time axis get no dot of their own.
constexpr int kApart = 4;

const QColor kBandFill(0, 170, 0, 48);
const QColor kBandEdge(0, 130, 0);
const QColor kLine(0, 0, 170);
const QColor kNgMark(220, 0, 0);
const QColor kNoMeasurement(128, 128, 128);
const QColor kGrid(224, 224, 224);
const QColor kPause(236, 236, 236);
const QColor kCentre(120, 120, 160);
const QColor kControl(160, 0, 160);
const QColor kRuleMark(230, 120, 0);
const QColor kChangeover(60, 60, 60);
const QColor kLabelBackground(255, 255, 255, 210);

double Seconds(TrendHistory::Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// The clock time of a steady time, in milliseconds since 1970.
qint64 MillisecondsOfClock(TrendHistory::Clock::time_point at) {
  const auto ago = std::chrono::duration_cast<std::chrono::system_clock::duration>(TrendHistory::Clock::now() - at);
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             (std::chrono::system_clock::now() - ago).time_since_epoch())
      .count();
}

}  // namespace

TrendPlot::TrendPlot(const TrendHistory& history, QWidget* parent) : QWidget(parent), history_(history) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumSize(200, 160);
}

void TrendPlot::SetCriteria(const Criteria& criteria) {
  emptyCriteria_ = criteria;
  update();
}

void TrendPlot::DrawBand(QPainter& painter, const Criteria& criteria, int from, int to) const {
  const double lower = criteria.reference - criteria.tolerance;
  const double upper = criteria.tolerance + criteria.reference;
  if (!(lower < upper) || upper <= bottom_ || lower >= top_ || from >= to) return;
  const int top = YOf(upper);
  const int bottom = YOf(lower);
  painter.fillRect(QRect(QPoint(from, top), QPoint(to, bottom)), kBandFill);
  painter.setPen(QPen(kBandEdge, 1, Qt::DashLine));
  if (upper <= top_) painter.drawLine(from, top, to, top);
  if (lower >= bottom_) painter.drawLine(from, bottom, to, bottom);
}

void TrendPlot::DrawRuleMarks(QPainter& painter, QPoint at, std::uint8_t rules) {
  constexpr int r = 5;
  if (rules & kBeyondControlLimits) painter.drawEllipse(at, r, r);
  if (rules & kNineOnOneSide) painter.drawRect(QRect(at - QPoint(r + 1, r + 1), QSize(2 * r + 3, 2 * r + 3)));
  if (rules & kSixRisingOrFalling) {
    const QPointF triangle[] = {at + QPointF(0, -r - 3), at + QPointF(r + 3, r + 2), at + QPointF(-r - 3, r + 2)};
    painter.drawPolygon(triangle, 3);
  }
}

QString TrendPlot::LegendHtml() {
  const auto mark = [](const QColor& colour, const QString& symbol) {
    return QStringLiteral("<span style=\"color:%1\">%2</span>").arg(colour.name(), symbol);
  };
  return mark(kControl, QStringLiteral("┅")) + QStringLiteral(" 管理限界（平均 ± 3 群内σ）　") +
         mark(kCentre, QStringLiteral("─")) + QStringLiteral(" 中心線（平均）　") +
         mark(kChangeover, QStringLiteral("┆")) + QStringLiteral(" 段取り替え（レシピ名）<br>ルール違反: ") +
         mark(kRuleMark, QStringLiteral("○")) + QStringLiteral(" 3σ 外　") + mark(kRuleMark, QStringLiteral("□")) +
         QStringLiteral(" 中心線の片側に 9 点連続　") + mark(kRuleMark, QStringLiteral("△")) +
         QStringLiteral(" 6 点連続の上昇・下降");
}

QRect TrendPlot::NgLane() const {
  const QRect area = PlotArea();
  return QRect(area.left(), area.top() - kLaneHeight - 3, area.width(), kLaneHeight);
}

QRect TrendPlot::PlotArea() const { return rect().adjusted(kMarginLeft, kMarginTop, -kMarginRight, -kMarginBottom); }

int TrendPlot::YOf(double mean) const {
  const QRect area = PlotArea();
  return area.bottom() -
         static_cast<int>(std::lround((std::clamp(mean, bottom_, top_) - bottom_) / (top_ - bottom_) * area.height()));
}

void TrendPlot::FitRange(const std::vector<TrendStatistics>& statistics) {
  double low = kTop;
  double high = 0.0;
  const auto take = [&](double level) {
    low = std::min(low, level);
    high = std::max(high, level);
  };
  for (std::size_t i = 0; i < history_.size(); ++i) {
    if (history_[i].Measured()) take(history_[i].mean);
  }
  for (const TrendStatistics& figures : statistics) {
    const Criteria& criteria = figures.segment.criteria;
    if (criteria.tolerance > 0.0) {
      take(criteria.reference - criteria.tolerance);
      take(criteria.tolerance + criteria.reference);
    }
    if (figures.lowerControl) {
      take(*figures.lowerControl);
      take(*figures.upperControl);
    }
  }
  bottom_ = 0.0;
  top_ = kTop;
  step_ = 0.0;
  if (low > high) return;
  // A margin around what is drawn, on round levels; the whole range where that is most of it.
  const double margin = std::max((high - low) * 0.08, 2.0);
  low = std::max(0.0, low - margin);
  high = std::min(kTop, high + margin);
  double step = kLevelSteps[std::size(kLevelSteps) - 1];
  for (const double candidate : kLevelSteps) {
    if ((high - low) / candidate <= kMostLevels) {
      step = candidate;
      break;
    }
  }
  const double bottom = std::floor(low / step) * step;
  const double top = std::min(kTop, std::ceil(high / step) * step);
  if (top - bottom > kTop * 0.75) return;
  bottom_ = bottom;
  top_ = top;
  step_ = step;
}

bool TrendPlot::event(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QWidget::event(event);
  // The figures of the segment under the mouse.
  const auto* help = static_cast<QHelpEvent*>(event);
  const std::vector<TrendHistory::Segment> segments = history_.Segments();
  const QRect area = PlotArea();
  if (segments.empty() || !area.contains(help->pos())) {
    QToolTip::hideText();
    event->ignore();
    return true;
  }
  const TrendHistory::Clock::time_point newest = history_.Newest().at;
  const double span = std::max(kShortestSpan, Seconds(newest - history_[0].at));
  std::size_t under = 0;
  for (std::size_t k = 1; k < segments.size(); ++k) {
    const double age = Seconds(newest - history_[segments[k].first].at);
    if (help->pos().x() >= area.right() - static_cast<int>(std::lround(age / span * area.width())) - 2) under = k;
  }
  QToolTip::showText(help->globalPos(), QString::fromStdString(StatisticsText(StatisticsOf(history_, segments[under]))),
                     this);
  return true;
}

void TrendPlot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  const QRect area = PlotArea();
  const QFontMetrics metrics = painter.fontMetrics();
  const std::vector<TrendHistory::Segment> segments = history_.Segments();
  std::vector<TrendStatistics> statistics;
  statistics.reserve(segments.size());
  for (const TrendHistory::Segment& segment : segments) statistics.push_back(StatisticsOf(history_, segment));
  FitRange(statistics);

  // The mean axis with its grid.
  std::vector<double> levels;
  if (step_ > 0.0) {
    for (double level = bottom_; level <= top_ + step_ / 1000.0; level += step_) levels.push_back(level);
  } else {
    levels = {0, 64, 128, 192, 255};
  }
  for (const double level : levels) {
    const int y = YOf(level);
    painter.setPen(kGrid);
    painter.drawLine(area.left(), y, area.right(), y);
    painter.setPen(Qt::black);
    const QString label = QString::number(level);
    painter.drawText(area.left() - 4 - metrics.horizontalAdvance(label), y + metrics.ascent() / 2, label);
  }

  // The time axis: the clock time of the measurements, the newest at the right edge.
  const TrendHistory::Clock::time_point newest = history_.empty() ? TrendHistory::Clock::now() : history_.Newest().at;
  double span = kShortestSpan;
  if (!history_.empty()) span = std::max(span, Seconds(newest - history_[0].at));
  const qint64 newestMs = MillisecondsOfClock(newest);
  const int labelWidth = metrics.horizontalAdvance(QStringLiteral("00:00:00")) + 16;
  const int mostTicks = std::clamp(area.width() / labelWidth, 2, kMostTimeTicks);
  double step = kTimeSteps[std::size(kTimeSteps) - 1];
  for (const double candidate : kTimeSteps) {
    if (span / candidate <= mostTicks) {
      step = candidate;
      break;
    }
  }
  const auto xOfAge = [&](double age) {
    return area.right() - static_cast<int>(std::lround(age / span * area.width()));
  };
  // Ticks on round clock times of the local day.
  const QDateTime newestTime = QDateTime::fromMSecsSinceEpoch(newestMs);
  const qint64 stepMs = static_cast<qint64>(step * 1000.0);
  const qint64 offsetMs = static_cast<qint64>(newestTime.offsetFromUtc()) * 1000;
  const qint64 oldestMs = newestMs - static_cast<qint64>(span * 1000.0);
  const qint64 firstTick = ((oldestMs + offsetMs + stepMs - 1) / stepMs) * stepMs - offsetMs;
  for (qint64 tick = firstTick; tick <= newestMs; tick += stepMs) {
    const int x = xOfAge((newestMs - tick) / 1000.0);
    painter.setPen(kGrid);
    painter.drawLine(x, area.top(), x, area.bottom());
    painter.setPen(Qt::black);
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(tick);
    const QString label = at.toString(step >= 86400 ? QStringLiteral("M/d") : QStringLiteral("HH:mm:ss"));
    const int left = std::clamp(x - metrics.horizontalAdvance(label) / 2, 0,
                                std::max(0, width() - metrics.horizontalAdvance(label)));
    painter.drawText(left, area.bottom() + 4 + metrics.ascent(), label);
  }
  const QString axis =
      QStringLiteral("時刻（%1、右端が最新の測定）").arg(newestTime.toString(QStringLiteral("yyyy-MM-dd")));
  // Narrow, the date alone.
  const QString caption = metrics.horizontalAdvance(axis) <= width()
                              ? axis
                              : QStringLiteral("時刻（%1）").arg(newestTime.toString(QStringLiteral("yyyy-MM-dd")));
  painter.drawText(std::max(0, area.left() + (area.width() - metrics.horizontalAdvance(caption)) / 2),
                   area.bottom() + 6 + metrics.ascent() + metrics.height(), caption);
  const auto xOf = [&](const TrendHistory::Sample& sample) { return xOfAge(Seconds(newest - sample.at)); };
  // Each segment's OK band, open at both ends like the verdict, over the segment's stretch of
  // time; before anything is measured, the band of the criteria given.
  const auto startOf = [&](std::size_t k) { return k == 0 ? area.left() : xOf(history_[segments[k].first]) - 2; };
  const auto endOf = [&](std::size_t k) { return k + 1 == segments.size() ? area.right() : startOf(k + 1); };
  if (segments.empty()) DrawBand(painter, emptyCriteria_, area.left(), area.right());
  for (std::size_t k = 0; k < segments.size(); ++k) DrawBand(painter, segments[k].criteria, startOf(k), endOf(k));
  painter.setPen(Qt::black);
  painter.drawRect(area);
  if (history_.empty()) return;

  painter.setClipRect(area.adjusted(0, 0, 1, 1));
  // The control limits of the individuals chart: the centre line and mean ± 3 within σ.
  for (std::size_t k = 0; k < segments.size(); ++k) {
    const TrendStatistics& figures = statistics[k];
    if (!figures.mean) continue;
    const int from = startOf(k) + 1;
    const int to = endOf(k) - 1;
    painter.setPen(QPen(kCentre, 1));
    painter.drawLine(from, YOf(*figures.mean), to, YOf(*figures.mean));
    if (!figures.lowerControl) continue;
    painter.setPen(QPen(kControl, 1, Qt::DotLine));
    for (const double limit : {*figures.lowerControl, *figures.upperControl}) {
      if (limit >= bottom_ && limit <= top_) painter.drawLine(from, YOf(limit), to, YOf(limit));
    }
  }
  const TrendHistory::Clock::duration pause = history_.PauseThreshold();
  // Pauses, lightly shaded, the line broken across them.
  for (std::size_t i = 1; i < history_.size(); ++i) {
    if (!history_.PauseBefore(i, pause)) continue;
    const int from = xOf(history_[i - 1]) + 2;
    const int to = xOf(history_[i]) - 2;
    if (from < to) painter.fillRect(QRect(QPoint(from, area.top() + 1), QPoint(to, area.bottom() - 1)), kPause);
  }

  // The NG points as dots under the line where they stand apart; where they crowd (live), the
  // lane alone marks them, so that the line stays a thin line.
  painter.setPen(Qt::NoPen);
  painter.setBrush(kNgMark);
  for (std::size_t i = 0; i < history_.size(); ++i) {
    const TrendHistory::Sample& sample = history_[i];
    if (!sample.Ng()) continue;
    const int x = xOf(sample);
    const bool crowded =
        (i > 0 && x - xOf(history_[i - 1]) < kApart) || (i + 1 < history_.size() && xOf(history_[i + 1]) - x < kApart);
    if (!crowded) painter.drawEllipse(QPoint(x, YOf(sample.mean)), 2, 2);
  }
  painter.setBrush(Qt::NoBrush);

  // The means, the line broken where nothing was measured, across a pause and at a changeover.
  std::vector<bool> changeover(history_.size(), false);
  for (const TrendHistory::Segment& segment : segments) changeover[segment.first] = true;
  const auto joined = [&](std::size_t i) {
    return i > 0 && i < history_.size() && history_[i].Measured() && history_[i - 1].Measured() && !changeover[i] &&
           !history_.PauseBefore(i, pause);
  };
  QPainterPath line;
  for (std::size_t i = 0; i < history_.size(); ++i) {
    const TrendHistory::Sample& sample = history_[i];
    if (!sample.Measured()) continue;
    const QPointF point(xOf(sample), YOf(sample.mean));
    if (joined(i)) {
      line.lineTo(point);
    } else {
      line.moveTo(point);
    }
  }
  painter.setPen(QPen(kLine, 1));
  painter.drawPath(line);
  // A point with no neighbour on the line: a short dash, so that it shows.
  for (std::size_t i = 0; i < history_.size(); ++i) {
    const TrendHistory::Sample& sample = history_[i];
    if (!sample.Measured() || joined(i) || joined(i + 1)) continue;
    const int x = xOf(sample);
    const int y = YOf(sample.mean);
    painter.drawLine(x - 2, y, x + 1, y);
  }

  for (std::size_t i = 0; i < history_.size(); ++i) {
    const TrendHistory::Sample& sample = history_[i];
    if (sample.Measured()) continue;
    painter.setPen(QPen(kNoMeasurement, 2));
    const int x = xOf(sample);
    painter.drawLine(x, area.bottom() - 6, x, area.bottom());
  }

  // The points that break a rule of the chart, a shape for each rule.
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(kRuleMark, 1.5));
  for (std::size_t k = 0; k < segments.size(); ++k) {
    const std::vector<std::uint8_t> broken = RuleBreaksOf(history_, statistics[k]);
    for (std::size_t j = 0; j < broken.size(); ++j) {
      if (!broken[j]) continue;
      const TrendHistory::Sample& sample = history_[segments[k].first + j];
      DrawRuleMarks(painter, QPoint(xOf(sample), YOf(sample.mean)), broken[j]);
    }
  }
  painter.setRenderHint(QPainter::Antialiasing, false);

  // Each changeover: a line where the segment starts, and its recipe's name at the top; newest
  // first, so that where names would run into each other the current one shows.
  for (std::size_t k = 1; k < segments.size(); ++k) {
    painter.setPen(QPen(kChangeover, 1, Qt::DashLine));
    painter.drawLine(startOf(k), area.top(), startOf(k), area.bottom());
  }
  int freeTo = area.right();
  for (std::size_t k = segments.size(); k-- > 0;) {
    const QString name = QString::fromStdString(SegmentName(segments[k]));
    const int width = metrics.horizontalAdvance(name) + 6;
    const int left = std::min(startOf(k) + 1, area.right() - width);
    if (left + width > freeTo || left < area.left()) continue;
    const QRect label(left, area.top() + 1, width, metrics.height());
    painter.fillRect(label, kLabelBackground);
    painter.setPen(kChangeover);
    painter.drawText(label, Qt::AlignCenter, name);
    freeTo = label.left() - 4;
  }

  // The NG lane above the plot: a thin tick per NG point; a run of them at the live rate is a
  // solid bar there, away from the line.
  painter.setClipping(false);
  const QRect lane = NgLane();
  painter.setPen(QPen(kNgMark, 1));
  for (std::size_t i = 0; i < history_.size(); ++i) {
    const TrendHistory::Sample& sample = history_[i];
    if (!sample.Ng()) continue;
    const int x = xOf(sample);
    painter.drawLine(x, lane.top(), x, lane.bottom());
  }
}
