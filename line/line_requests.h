#pragma once
// What the line links ask of the window. The links run on threads of their own; each request is
// handed to the window's thread through the function the window supplies, and runs there exactly
// as a button press or an edit would.
#include <functional>

#include "inspection/measurement.h"

class LineRequests {
 public:
  virtual ~LineRequests() = default;

  // Inspects once: with a camera a frame is grabbed as Grab does, without one the current picture
  // is measured again as 再計算 does. The measurements it makes reach the links (Inspected) before
  // it returns. Returns the error number of a failure, 0 when none.
  virtual int Trigger() = 0;
  // Takes the criteria as typing them into the boxes would.
  virtual void SetCriteria(const Criteria& criteria) = 0;
  // Moves the circle as an edit with the mouse would, and measures.
  virtual void SetCircle(const Circle& circle) = 0;
};

// Runs a piece of work on the window's thread, later and in the order handed over; called from
// the links' threads, it must not wait for the work.
using RunOnWindowThread = std::function<void(std::function<void()> work)>;
