#pragma once
// The window's thread as the station's: work handed over runs there as queued calls on a context
// object, as a button press does; what is still queued when the window goes is dropped with it.
#include <QObject>

#include "station/station_thread.h"

class QtStationThread final : public StationThread {
 public:
  void Post(std::function<void()> work) override;
  // From the window's thread.
  void PostAfter(std::chrono::milliseconds delay, std::function<void()> work) override;

 private:
  QObject context_;
};
