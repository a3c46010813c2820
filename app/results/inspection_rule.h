#pragma once
// Which of the window's measurements are inspections, the rows of the results log and database:
// a picture loaded, a frame grabbed, 再計算, a live frame its rule keeps, and the circle once it
// has settled (the release of a drag, the last of a run of keys after kKeyPause). Not the blank
// picture before any source came in, nor each step of a drag. Every measurement is still shown;
// only what is recorded follows this rule.
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>

#include "inspection/measurement.h"
#include "results/ng_image_folder.h"

class QWidget;

class InspectionRule : public QObject {
 public:
  // What made the next measurement: nothing of the circle's editing, a step of a mouse drag, or a
  // key that moves or sizes the circle.
  enum class Edit { kNone, kDrag, kKey };
  static constexpr std::chrono::milliseconds kKeyPause{500};

  // The picture an NG inspection keeps, taken when it is measured (empty: none kept).
  using TakePicture = std::function<NgPicture(const Measurement&)>;
  // Receives each inspection, on the window's thread.
  using Record = std::function<void(const Measurement&, NgPicture)>;

  InspectionRule(TakePicture takePicture, Record record);

  // The display whose button release ends a drag; watched through an event filter, so that the
  // display's own events stay as the window handles them.
  void WatchDisplay(QWidget* display);
  // The next measurement is a step of this edit.
  void Editing(Edit edit) { edit_ = edit; }
  // Before this, nothing is recorded: the start-up's measurements are of the blank picture.
  void StartUpEnded() { startedUp_ = true; }

  // Every measurement the window makes; kept is the live rule's answer (true for any measurement
  // that is not a live frame's).
  void Measured(const Measurement& measurement, bool kept);
  // A settled edit still waiting is recorded now (the release, the pause, the window closing).
  void Settle();

  bool HasPendingEdit() const { return pending_.has_value(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Pending {
    Measurement measurement;
    NgPicture picture;
  };

  TakePicture takePicture_;
  Record record_;
  QPointer<QWidget> display_;
  QTimer keyPause_;
  Edit edit_ = Edit::kNone;
  bool startedUp_ = false;
  std::optional<Pending> pending_;
};
