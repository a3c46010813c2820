#include "tools/station/headless_client.h"

#include "station/failure_report.h"

void HeadlessClient::MeasureAgain() { station_->Measure(station_->CriteriaInUse()); }

void HeadlessClient::GrabAndMeasure() {
  station_->Grab();
  station_->Measure(station_->CriteriaInUse());
}

void HeadlessClient::CircleChanged() {
  try {
    station_->Measure(station_->CriteriaInUse());
  } catch (const ComponentError& error) {
    ReportFailure("Inspection", "Measure", error);
  }
}
