#pragma once
// The headless station's side of its station: nobody to ask, so nothing is ever busy; the line's
// requests measure as the window's buttons would, and a failure is a line on stderr (the journal)
// instead of a box.
#include <string>

#include "station/station.h"

class HeadlessClient final : public StationClient {
 public:
  void Attach(Station& station) { station_ = &station; }

  bool Busy() const override { return false; }
  void MeasureAgain() override;
  void GrabAndMeasure() override;
  void CriteriaChanged() override {}
  void CircleChanged() override;
  // As the window's menu: the circle, criteria and name, the camera reopened with the recipe's
  // settings unless it works from files only, then measured.
  RequestStatus OpenRecipe(const std::string& path, const RecipeFile& file) override;
  // Station::Warn has written it to stderr already.
  void Notice(const StationNotice&) override {}

 private:
  Station* station_ = nullptr;
};
