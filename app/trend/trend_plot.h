#pragma once
// The trend's plot: the mean of each inspection against clock time, the newest at the right
// edge. Each segment (one recipe, one set of criteria; see TrendHistory::Segments) has its own OK
// band (reference ± tolerance) shaded, its bounds dashed because they are not OK themselves, its
// centre line and the individuals chart's control limits (mean ± 3 within σ) dotted; a
// changeover is a dashed line with the new recipe's name at the top. NG points (by the verdict
// each was given) are red ticks in a lane above the plot (readable at the live rate, where the
// ticks of a run of NG join into a bar) and, where they stand apart, red dots on the line; points
// that break a rule of the chart are ringed (see RuleBreaksOf), measurements that gave no mean
// are grey ticks along the bottom, and a pause (see TrendHistory::PauseBefore) is a break in the
// line over a lightly shaded gap.
#include <QWidget>
#include <cstdint>
#include <vector>

#include "app/trend/trend_history.h"
#include "inspection/measurement.h"

class QPainter;
struct TrendStatistics;

class TrendPlot final : public QWidget {
 public:
  // The grey levels an 8-bit image can have: the plot's vertical range, zoomed to the means,
  // bands and control limits drawn where they take less than three quarters of it.
  static constexpr double kTop = 255.0;

  TrendPlot(const TrendHistory& history, QWidget* parent);

  // The band drawn while nothing is measured: the criteria the next inspection takes.
  void SetCriteria(const Criteria& criteria);
  // Where a mean and a time are drawn; for tests.
  QRect PlotArea() const;
  QRect NgLane() const;
  int YOf(double mean) const;
  // The marks' legend in the plot's colours, as rich text.
  static QString LegendHtml();

  QSize sizeHint() const override { return {480, 280}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void DrawBand(QPainter& painter, const Criteria& criteria, int from, int to) const;
  static void DrawRuleMarks(QPainter& painter, QPoint at, std::uint8_t rules);
  void FitRange(const std::vector<TrendStatistics>& statistics);

  const TrendHistory& history_;
  Criteria emptyCriteria_;
  // The mean axis as last painted; a step of 0 for the whole range with its quarter levels.
  double bottom_ = 0.0;
  double top_ = kTop;
  double step_ = 0.0;
};
