#pragma once
// The trend of the inspection window: the last inspections (or the period chosen, see
// TrendPeriods), kept whether or not the trend window "推移" is open, and that window, which shows
// each one at once. A sink of the station, so it counts what every other sink records.
#include <QPointer>
#include <functional>
#include <vector>

#include "app/trend/trend_history.h"
#include "app/trend/trend_periods.h"
#include "app/trend/trend_window.h"
#include "inspection/measurement.h"
#include "station/inspection_sink.h"

class QLineEdit;
class QWidget;

class Trend final : public InspectionSink {
 public:
  Trend();
  Trend(const Trend&) = delete;
  Trend& operator=(const Trend&) = delete;
  ~Trend() override;

  void Inspected(const Inspection& inspection) override { Add(inspection.measurement, inspection.sequence); }
  void Add(const Measurement& measurement, std::uint64_t seq = 0);
  // Earlier inspections, oldest first (a results database's last rows of the station), put before
  // the measurements held, so that the trend goes on from them; the newest 1,000 stay.
  void Seed(const std::vector<Measurement>& earlier) override;
  // Opens the trend window beside owner, a tool window that stays above it, or raises it when it
  // is open; the criteria follow the two
  // boxes, f5 runs when F5 is pressed in it.
  void Show(QWidget* owner, QLineEdit* reference, QLineEdit* tolerance, const Criteria& criteria,
            std::function<void()> f5);
  // The periods are read from the results database the station records into (none: the newest
  // 1,000 alone); shifts: the shifts' starts as --shift checked them.
  void ReadPeriodsFrom(std::optional<ResultsOptions> results, const std::string& shifts);
  TrendPeriods& Periods() { return periods_; }
  // Before the inspection window goes.
  void Close() override;

 private:
  TrendHistory history_;
  QPointer<TrendWindow> window_;
  TrendPeriods periods_;
};
