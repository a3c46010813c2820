#pragma once
// What the line links ask of the station. The links run on threads of their own; each request is
// handed to the station's thread through the function the station supplies, and runs there.
#include <cstdint>
#include <functional>

#include "inspection/measurement.h"
#include "line/modbus_map.h"

// The station's answer to a setting or a recipe the PLC wrote, and the Modbus answer it gives.
enum class RequestStatus {
  // Taken: the registers show the written values, the PLC gets the write's echo.
  kDone,
  // Not now (a dialog box over the window, say): exception 06, the registers keep their values.
  kBusy,
  // The station does not take these values: exception 03, nothing changes.
  kInvalid,
  // The station could not do it (a recipe that does not open): exception 04, nothing changes.
  kFailed,
};

// The Modbus exception code for a status other than kDone.
std::uint8_t ExceptionCodeOf(RequestStatus status);

class LineRequests {
 public:
  virtual ~LineRequests() = default;

  // Inspects once, for the part the PLC named: a new picture, or a failure's error number and no
  // inspection. The registers the PLC reads after the trigger show what it returns.
  virtual TriggerOutcome Trigger(const PartIdentity& part) = 0;
  // Takes the criteria as a setting (no inspection is recorded for it).
  virtual RequestStatus SetCriteria(const Criteria& criteria) = 0;
  // Moves the circle as a setting.
  virtual RequestStatus SetCircle(const Circle& circle) = 0;
  // Opens the recipe with this number, one of those the station gave the server.
  virtual RequestStatus OpenRecipe(std::uint16_t number) = 0;
};

// Runs a piece of work on the station's thread, later and in the order handed over; called from
// the links' threads, it must not wait for the work.
using RunOnWindowThread = std::function<void(std::function<void()> work)>;
