#pragma once
// The inspection station: what an inspection is and what it is made with, for the window and the
// headless station alike. It holds the components (picture, file, camera, stopwatch, circle), the
// criteria, the recipe in use, where the picture came from and the sequence, makes the one timed
// measurement, applies the rule of which measurements are inspections, and hands each inspection
// to its sinks. It also serves the line's requests. Everything runs on the station's thread;
// background warnings reach its client as notices. No Qt.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/runtime/component_error.h"
#include "inspection/measurement.h"
#include "inspection/recipe_file.h"
#include "line/line_requests.h"
#include "line/modbus_server.h"
#include "line/mqtt_publisher.h"
#include "results/results_recorder.h"
#include "station/inspection_rule.h"
#include "station/inspection_sink.h"
#include "station/line_sink.h"
#include "station/sequence.h"
#include "station/station_changes.h"
#include "station/station_components.h"
#include "station/station_notice.h"
#include "station/station_thread.h"

// The error numbers a trigger answers without a component's own (input register 3).
// A dialog box is open over the window: the operator is in the middle of something; ask again.
inline constexpr int kStationBusyErrorNumber = 16;  // EBUSY
// A failed inspection whose component kept no error number of its own.
inline constexpr int kStationFailureErrorNumber = 5;  // EIO
// No picture has come in yet: there is nothing to inspect.
inline constexpr int kStationNoPictureErrorNumber = 61;  // ENODATA
// The camera did not start: a trigger cannot take a new picture.
inline constexpr int kStationNoCameraErrorNumber = 19;  // ENODEV
// A criterion the client holds is no number (the operator retyping it): the verdict would need
// the operator, and a trigger never asks.
inline constexpr int kStationNoCriteriaErrorNumber = 22;  // EINVAL

// What the station asks of whoever drives it: the window runs its own handlers, so that what the
// PLC asks for is shown as the operator's own action would be; a headless client measures.
class StationClient {
 public:
  virtual ~StationClient() = default;
  // A dialog box is open over the client: the line's requests are refused until it closes.
  virtual bool Busy() const = 0;
  // The criteria the next measurement reads can be read without asking the operator.
  virtual bool CriteriaReadable() const { return true; }
  // Measures the picture again, as 再計算 does.
  virtual void MeasureAgain() = 0;
  // Grabs a frame and measures it, as Grab does; a failure raises ComponentError.
  virtual void GrabAndMeasure() = 0;
  // The criteria were set from outside (CriteriaInUse): show them; the next measurement uses them.
  virtual void CriteriaChanged() = 0;
  // The circle was set from outside: show it and measure.
  virtual void CircleChanged() = 0;
  // The line selected this recipe by its number (the file at path, read just now): apply it as
  // the client's own open does, camera included, without asking anyone; a failure is a notice
  // (Station::Warn) and kFailed. It names the recipe in use with UseRecipe.
  virtual RequestStatus OpenRecipe(const std::string& /*path*/, const RecipeFile& /*file*/) {
    return RequestStatus::kFailed;
  }
  // A background warning, on the station's thread.
  virtual void Notice(const StationNotice& notice) = 0;
};

// The sinks a station makes for its options; each is off unless asked for.
struct StationSinks {
  // The results log: one CSV row per inspection; empty: none.
  std::string logFile;
  // The results database; nothing: none. Its warn is the station's.
  std::optional<ResultsOptions> results;
  // Before it opens, its counter continues from the PostgreSQL server's highest number.
  bool sequenceFromServer = false;
  std::optional<ModbusServerSettings> modbus;
  std::optional<MqttSettings> mqtt;
};

// How the camera start ended: started, or which step failed, with the capture's error number.
struct CameraStart {
  enum class Failed { kNone, kOpen, kGrab };
  Failed failed = Failed::kNone;
  std::optional<ComponentError> error;
  int errorNumber = 0;
  bool Started() const { return failed == Failed::kNone; }
  // The capture's call that failed, as failure lines name it.
  const char* FailedCall() const { return failed == Failed::kOpen ? "Open" : "first Grab"; }
};

// A load or a save that failed, with the image file component's error number.
struct FileFailure {
  ComponentError error;
  int errorNumber = 0;
};

class Station final : public LineRequests {
 public:
  using Edit = InspectionRule::Edit;

  Station(StationThread& thread, StationClient& client);
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;
  ~Station() override;

  // The components the inspections are made with.
  void UseComponents(StationComponents components) { components_ = std::move(components); }

  // The sinks the options ask for (the log, the results database, the line links, in this
  // order), then the client's own; opened when the start-up ends.
  void UseSinks(StationSinks sinks);
  void AddSink(InspectionSink& sink) { clientSinks_.push_back(&sink); }
  // Opens the sinks in order, seeds them with the earlier inspections one of them keeps, and from
  // now on measurements can be inspections.
  void StartUpEnded();
  // Settles an edit still waiting, then closes the sinks in reverse order: the line links first,
  // so no trigger grabs any more. Nothing is an inspection afterwards.
  void Close();

  // The camera: PutSettingsFile, Open, the device's settling time, PrepareImage and the first
  // Grab. A failure of Open or of the Grab is returned, with the error number asked right after.
  CameraStart StartCamera(const std::string& settingsFile);
  // The operator chose to work from image files only: a trigger measures the picture again.
  void WorkFromFilesOnly() { filesOnly_ = true; }
  bool FilesOnly() const { return filesOnly_; }
  // Before a recipe's camera is started, and when the window goes.
  void CloseCamera();
  bool CameraActive() const { return cameraActive_; }
  // PrepareImage and Grab; the picture comes from the camera from now on.
  void Grab();
  // The camera failed outside a Grab (live's wait for a frame): a camera lost, as a failed Grab is.
  void CameraFailed(const ComponentError& error);

  // Loads the picture at path; a failure of the load is returned with the error number.
  std::optional<FileFailure> LoadPicture(const std::string& path);
  std::optional<FileFailure> SavePicture(const std::string& path);
  bool PictureHasInspectionFormat() const;
  void ResetPictureFormat();

  // The circle's three puts (centre column, centre row, radius), and its three reads.
  void PutCircle(const Circle& circle);
  Circle ReadCircle() const;

  // The recipe whose name every inspection carries (empty: none), and its number (0: none). A
  // recipe that is opened (not saved) is `who`'s change; the circle put before it and the
  // criteria of the next measurement are the recipe's.
  void UseRecipe(const std::string& name, std::uint16_t number = 0,
                 StationEvent::Who who = StationEvent::Who::kOperator);
  // The window's settings saved as this recipe, the one in use from now on: its name is the
  // operator's change, but the circle and the criteria are the operator's own, not the recipe's.
  void RecipeSaved(const std::string& name, std::uint16_t number);
  // The numbered recipes of this folder (station_recipes.cpp), read now: the line selects them by
  // number. Problems are said on stderr and in one notice; the other recipes still serve.
  void UseRecipeFolder(const std::string& folder);
  // The criteria of the last measurement, or as the line set them.
  const Criteria& CriteriaInUse() const { return criteria_; }

  // The next measurement is a step of this edit of the circle; a drag's settles when it ends.
  void Editing(Edit edit) {
    rule_.Editing(edit);
    editing_ = edit;
  }
  void DragEnded();
  // Live mode has started: its first frame is an inspection.
  void LiveStarted() { rule_.LiveStarted(); }

  // The one timed measurement with these criteria; an inspection, when the rule says so, goes to
  // every sink before it returns. A failed component call raises ComponentError.
  Measurement Measure(const Criteria& criteria, bool liveFrame = false);

  // The criteria of the next measurement, as the window's boxes or a recipe hold them.
  void UseCriteria(const Criteria& criteria) { criteria_ = criteria; }

  // The line's requests, served here for the window and the headless station alike. A trigger
  // inspects a new picture for the part the PLC named and reports that inspection, or fails with
  // an error number; settings are refused while the client is busy.
  TriggerOutcome Trigger(const PartIdentity& part) override;
  RequestStatus SetCriteria(const Criteria& criteria) override;
  RequestStatus SetCircle(const Circle& circle) override;
  // The file of that number read again, so that an edited recipe is taken, and handed to the
  // client; a setting, measured but no inspection.
  RequestStatus OpenRecipe(std::uint16_t number) override;

  // Hands a warning to the client on the station's thread; from any thread.
  void Warn(StationNotice notice);

  // Records waiting for the results server.
  std::int64_t Waiting() const;
  // What a page shows of the station now.
  StationSummary Summary() const;

 private:
  std::vector<InspectionSink*> Sinks() const;
  // Its settings and readiness, for the line links' registers.
  StationState StateForTheLine() const;
  GreyPicture PictureFor(const Measurement& measurement) const;
  void Deliver(InspectionRule::Candidate candidate);
  void SettleKeysIfPaused();
  // Hands on what the capture has said since the last look: a camera that came back.
  void SayCaptureNotices();
  // Numbers an event, times it and hands it to every sink.
  void Emit(StationEvent event);

  StationThread& thread_;
  StationClient& client_;
  // Whether this station still stands, for work handed over from other threads.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  StationComponents components_;
  std::vector<std::unique_ptr<InspectionSink>> ownSinks_;
  std::vector<InspectionSink*> clientSinks_;
  // Among the sinks, when the options ask for the line.
  LineSink* lineSink_ = nullptr;
  std::unique_ptr<SequenceSource> sequence_;
  std::unique_ptr<SequenceSource> eventSequence_;
  StationChanges changes_{[this](StationEvent event) { Emit(std::move(event)); }};
  // What made the next measurement, and whether its criteria are a recipe's just opened.
  Edit editing_ = Edit::kNone;
  bool recipeCriteria_ = false;
  bool numbered_ = false;
  bool open_ = false;
  bool closed_ = false;
  InspectionRule rule_;
  Criteria criteria_;
  std::string recipe_;
  // The open recipe's number; 0: none or one without.
  std::uint16_t recipeNumber_ = 0;
  // The folder's recipe file of each number the line may select.
  std::map<std::uint16_t, std::string> recipeFiles_;
  // The part a trigger inspects, and the inspection it made.
  PartIdentity part_;
  std::optional<Inspection> delivered_;
  // The picture's file path, "camera", or "none" before any picture came in.
  std::string source_ = "none";
  std::string station_;
  bool cameraActive_ = false;
  bool filesOnly_ = false;
  class PictureBuffers;
  std::shared_ptr<PictureBuffers> pictureBuffers_;
};
