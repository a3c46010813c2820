#pragma once
// The thread a station runs on: the window's, or the headless station's loop. Everything of the
// station runs there; what runs elsewhere (the results writer, the Modbus server, the MQTT
// client) hands its work over through this.
#include <chrono>
#include <functional>

class StationThread {
 public:
  virtual ~StationThread() = default;
  // Runs work there later, in the order handed over; callable from any thread, never waits for
  // the work. Work handed over after the thread has gone is dropped.
  virtual void Post(std::function<void()> work) = 0;
  // Runs work there once delay has passed.
  virtual void PostAfter(std::chrono::milliseconds delay, std::function<void()> work) = 0;
};
