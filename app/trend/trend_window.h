#pragma once
// The trend window "推移": a window of its own over the inspection window, opened and closed
// independently of it (closing hides it; it goes with the inspection window), that plots the last measurements against
// the criteria typed into the window's boxes, and shows the current value and the counts of OK, NG and no measurement.
#include <QPointer>
#include <QWidget>
#include <functional>

#include "app/trend/trend_history.h"

class QLabel;
class QLineEdit;
class TrendPlot;

class TrendWindow final : public QWidget {
 public:
  // The criteria follow the two boxes as they are typed; while a box holds no number, its last
  // number counts. f5 runs when F5 is pressed here, as it would in the inspection window.
  TrendWindow(QWidget* owner, const TrendHistory& history, QLineEdit* reference, QLineEdit* tolerance,
              double startReference, double startTolerance, std::function<void()> f5);

  // The history has changed.
  void Refresh();

  double Reference() const { return reference_; }
  double Tolerance() const { return tolerance_; }
  QString CurrentText() const;
  QString CountsText() const;
  QString BandText() const;
  TrendPlot* Plot() const { return plot_; }
  const TrendHistory& History() const { return history_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void TakeCriteria();

  const TrendHistory& history_;
  QPointer<QLineEdit> referenceBox_;
  QPointer<QLineEdit> toleranceBox_;
  double reference_;
  double tolerance_;
  std::function<void()> f5_;
  TrendPlot* plot_;
  QLabel* current_;
  QLabel* counts_;
  QLabel* band_;
};
