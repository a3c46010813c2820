#pragma once
// The window's side of the line links: what the PLC asks for, done with the window's own steps
// (Grab or 再計算, typing the criteria, moving the circle), and every inspection handed on to the
// links. Owned by the window; started once the window is up, stopped before the camera closes.
#include <QObject>
#include <memory>
#include <optional>

#include "app/line/line_links.h"
#include "line/line_requests.h"
#include "options/line_options.h"

class CInspectionDlg;

// The error number a trigger reports (input register 3) while a dialog box is open over the
// window: the operator is in the middle of something, and the PLC tries again later.
inline constexpr int kLineBusyErrorNumber = 16;  // EBUSY
// A failed inspection whose component kept no error number of its own.
inline constexpr int kLineFailureErrorNumber = 5;  // EIO

class LineWindow : public LineRequests {
 public:
  explicit LineWindow(CInspectionDlg& window) : window_(window) {}
  LineWindow(const LineWindow&) = delete;
  LineWindow& operator=(const LineWindow&) = delete;
  ~LineWindow() override;

  // Starts what the options ask for; a failure (a port in use, say) is shown in a message box and
  // on stderr, and the window goes on without the links.
  void Start(const LineOptions& options);
  // Closes the links; work they handed over and that has not run yet is dropped.
  void Stop();
  // For every inspection the window makes.
  void Inspected(const Measurement& measurement);

  TriggerOutcome Trigger(const PartIdentity& part) override;
  RequestStatus SetCriteria(const Criteria& criteria) override;
  RequestStatus SetCircle(const Circle& circle) override;
  // The window has no numbered recipes.
  RequestStatus OpenRecipe(std::uint16_t number) override;

 private:
  CInspectionDlg& window_;
  // The links' requests are queued to this, on the window's thread; it goes after the links.
  QObject context_;
  std::unique_ptr<LineLinks> links_;
  // The last inspection and its sequence number, which a trigger reports as its own.
  std::optional<Measurement> lastInspection_;
  std::uint64_t lastSequence_ = 0;
};
