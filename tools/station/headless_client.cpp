/*
 * Carries out each request on the calling thread, passing Measure the criteria in use at that
 * moment. CircleChanged reports a ComponentError itself, while the other methods let one pass to
 * their caller. Attach must have set the station before any of them runs.
 */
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

RequestStatus HeadlessClient::OpenRecipe(const std::string&, const RecipeFile& file) {
  // Circle and criteria go in first because the closing Measure works with them.
  station_->PutCircle(file.recipe.circle);
  station_->UseCriteria(file.recipe.criteria);
  station_->UseRecipe(file.recipe.name, file.recipe.number.value_or(0), StationEvent::Who::kPlc);
  RequestStatus status = RequestStatus::kDone;
  if (file.cameraSettingsPath && !station_->FilesOnly()) {
    station_->CloseCamera();
    const CameraStart start = station_->StartCamera(*file.cameraSettingsPath);
    if (!start.Started()) {
      // Triggers answer that no camera is there until a recipe's camera opens.
      station_->Warn({"レシピのカメラを開けませんでした。",
                      FailureDetail("VideoCapture", start.FailedCall(), *start.error, start.errorNumber)});
      status = RequestStatus::kFailed;
    }
  }
  // Reached even when the camera failed to start, so kFailed can come back with the recipe's
  // circle and criteria already in force.
  station_->Measure(station_->CriteriaInUse());
  return status;
}
