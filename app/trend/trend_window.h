#pragma once
// The trend window "推移": a tool window of the inspection window that stays above it, opened and
// closed independently of it (closing hides it; it goes with the inspection window), that plots
// the last inspections, each with the criteria and verdict it was inspected with, in segments
// (one a recipe and criteria), and shows the current value, the counts of OK, NG and no
// measurement, the OK band and the statistics of the newest segment; リセット starts a new
// range, CSV保存 writes the range's rows. 期間 chooses the period shown (see TrendPeriods): while
// it is read, and when it could not be, a line above the plot says so; nothing waits for it.
#include <QPointer>
#include <QWidget>
#include <functional>

#include "app/trend/trend_history.h"

#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TrendPeriods;
class TrendPlot;

class TrendWindow final : public QWidget {
 public:
  // The criteria in the two boxes as they are typed (while a box holds no number, its last number
  // counts) are the band shown while nothing is measured; an inspection keeps its own. f5 runs
  // when F5 is pressed here, as it would in the inspection window. Without periods, the newest
  // inspections the history holds, and no choice.
  TrendWindow(QWidget* owner, TrendHistory& history, QLineEdit* reference, QLineEdit* tolerance, double startReference,
              double startTolerance, std::function<void()> f5, TrendPeriods* periods = nullptr);

  // The history has changed.
  void Refresh();

  QString CurrentText() const;
  QString CountsText() const;
  QString BandText() const;
  QString StatisticsText() const;
  QString LegendText() const;
  // What the period line says: reading, a failure, a period cut; empty when nothing.
  QString PeriodText() const;
  QComboBox* PeriodBox() const { return period_; }
  QPushButton* ResetButton() const { return reset_; }
  QPushButton* ExportButton() const { return export_; }
  // Writes the range's rows to path, as CSV保存 does once a file is chosen; a failure is told in a
  // message box and on stderr. True when written.
  bool ExportTo(const std::string& path);
  TrendPlot* Plot() const { return plot_; }
  const TrendHistory& History() const { return history_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void TakeCriteria();
  void Reset();
  void Export();
  void ShowPeriod();

  TrendHistory& history_;
  QPointer<QLineEdit> referenceBox_;
  QPointer<QLineEdit> toleranceBox_;
  double reference_;
  double tolerance_;
  std::function<void()> f5_;
  TrendPeriods* periods_;
  TrendPlot* plot_;
  QLabel* current_;
  QLabel* counts_;
  QLabel* band_;
  QLabel* statistics_;
  QLabel* legend_;
  QComboBox* period_;
  QLabel* periodText_;
  QPushButton* reset_;
  QPushButton* export_;
};
