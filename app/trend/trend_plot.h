#pragma once
// The trend's plot: the mean of each measurement against clock time, the newest at the right
// edge, with the OK band (reference ± tolerance) shaded, its bounds dashed because they are not
// OK themselves, NG points as red ticks in a lane above the plot (readable at the live rate, where
// the ticks of a run of NG join into a bar) and, where they stand apart, as red dots on the line, measurements that
// gave no mean as grey ticks along the bottom, and a pause (see TrendHistory::PauseBefore) as a
// break in the line over a lightly shaded gap.
#include <QWidget>

#include "app/trend/trend_history.h"
#include "inspection/measurement.h"

class TrendPlot final : public QWidget {
 public:
  // The grey levels an 8-bit image can have: the plot's fixed vertical range.
  static constexpr double kTop = 255.0;

  TrendPlot(const TrendHistory& history, QWidget* parent);

  void SetCriteria(double reference, double tolerance);
  // Where a mean and a time are drawn; for tests.
  QRect PlotArea() const;
  QRect NgLane() const;
  int YOf(double mean) const;

  QSize sizeHint() const override { return {480, 280}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const TrendHistory& history_;
  double reference_ = Criteria{}.reference;
  double tolerance_ = Criteria{}.tolerance;
};
