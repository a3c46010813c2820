#pragma once
// The window as the station's client: the line's requests run the window's own handlers, given
// as functions by the window, and are refused while a dialog box stands over it; background
// warnings go to the notice the window shows.
#include <functional>
#include <string>

#include "station/station.h"

class WindowClient final : public StationClient {
 public:
  struct Handlers {
    std::function<bool()> criteriaReadable;
    std::function<void()> measureAgain;
    std::function<void()> grabAndMeasure;
    std::function<void()> criteriaChanged;
    std::function<void()> circleChanged;
    std::function<RequestStatus(const std::string&, const RecipeFile&)> openRecipe;
    std::function<void(const StationNotice&)> notice;
  };

  explicit WindowClient(Handlers handlers) : handlers_(std::move(handlers)) {}

  // A dialog box over the window runs its own loop, which would run a request in the middle of
  // what the operator is doing.
  bool Busy() const override;
  bool CriteriaReadable() const override { return handlers_.criteriaReadable(); }
  void MeasureAgain() override { handlers_.measureAgain(); }
  void GrabAndMeasure() override { handlers_.grabAndMeasure(); }
  void CriteriaChanged() override { handlers_.criteriaChanged(); }
  void CircleChanged() override { handlers_.circleChanged(); }
  RequestStatus OpenRecipe(const std::string& path, const RecipeFile& file) override {
    return handlers_.openRecipe(path, file);
  }
  void Notice(const StationNotice& notice) override { handlers_.notice(notice); }

 private:
  Handlers handlers_;
};
