#include "station/station.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>

#include "components/runtime/call.h"
#include "components/runtime/component_string.h"
#include "inspection/inspection_format.h"
#include "inspection/timed_mean.h"
#include "results/results_target.h"
#include "station/failure_report.h"
#include "station/line_sink.h"
#include "station/log_sink.h"
#include "station/results_sink.h"

namespace {

// The device needs this long after opening before the first frame can be taken.
constexpr std::chrono::milliseconds kSettleTime{350};

// What the capture said of a failure, for the camera's loss.
std::string WhatFailed(const ComponentError& error) {
  return error.description().empty() ? error.what() : error.description();
}

}  // namespace

// The copies of the pictures sinks keep, used again once written: fresh memory for each would
// cost the station's thread its page faults.
class Station::PictureBuffers : public std::enable_shared_from_this<PictureBuffers> {
 public:
  std::shared_ptr<const std::vector<std::uint8_t>> Copy(const std::uint8_t* pixels, std::size_t size) {
    std::unique_ptr<std::vector<std::uint8_t>> buffer;
    {
      const std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        buffer = std::move(free_.back());
        free_.pop_back();
      }
    }
    if (!buffer) buffer = std::make_unique<std::vector<std::uint8_t>>();
    buffer->assign(pixels, pixels + size);
    // Given back once the sink is done with it, on whatever thread that is.
    return {buffer.release(), [self = weak_from_this()](const std::vector<std::uint8_t>* used) {
              std::unique_ptr<std::vector<std::uint8_t>> returned(const_cast<std::vector<std::uint8_t>*>(used));
              const std::shared_ptr<PictureBuffers> buffers = self.lock();
              if (!buffers) return;
              const std::lock_guard lock(buffers->mutex_);
              if (buffers->free_.size() < kFreeBuffersKept) buffers->free_.push_back(std::move(returned));
            }};
  }

 private:
  static constexpr std::size_t kFreeBuffersKept = 8;
  std::mutex mutex_;
  std::vector<std::unique_ptr<std::vector<std::uint8_t>>> free_;
};

Station::Station(StationThread& thread, StationClient& client)
    : thread_(thread), client_(client), pictureBuffers_(std::make_shared<PictureBuffers>()) {}

Station::~Station() {
  Close();
  *alive_ = false;
}

void Station::UseSinks(StationSinks sinks) {
  lineSink_ = nullptr;
  ownSinks_.clear();
  if (!sinks.logFile.empty()) ownSinks_.push_back(std::make_unique<LogSink>(sinks.logFile));
  if (sinks.results && !sinks.results->target.empty()) {
    station_ = sinks.results->station;
    ownSinks_.push_back(std::make_unique<ResultsSink>(std::move(*sinks.results), sinks.sequenceFromServer));
  }
  if (sinks.modbus || sinks.mqtt) {
    if (station_.empty() && sinks.mqtt) station_ = sinks.mqtt->station;
    LineRequests& requests = *this;
    auto line = std::make_unique<LineSink>(std::move(sinks.modbus), std::move(sinks.mqtt), requests, thread_,
                                           [this] { return StateForTheLine(); });
    lineSink_ = line.get();
    ownSinks_.push_back(std::move(line));
  }
}

std::vector<InspectionSink*> Station::Sinks() const {
  std::vector<InspectionSink*> sinks;
  for (const auto& sink : ownSinks_) sinks.push_back(sink.get());
  sinks.insert(sinks.end(), clientSinks_.begin(), clientSinks_.end());
  return sinks;
}

void Station::StartUpEnded() {
  if (open_ || closed_) return;
  open_ = true;
  const StationWarn warn = [this, alive = std::weak_ptr<bool>(alive_)](StationNotice notice) {
    // From any thread: the station may be gone by the time it would run.
    thread_.Post([this, alive, notice = std::move(notice)]() mutable {
      if (const auto standing = alive.lock(); standing && *standing) Warn(std::move(notice));
    });
  };
  const std::vector<InspectionSink*> sinks = Sinks();
  for (InspectionSink* sink : sinks) {
    sink->Open(warn);
    numbered_ = numbered_ || sink->Numbered();
    if (!sequence_) sequence_ = sink->Numbering();
    if (!eventSequence_) eventSequence_ = sink->EventNumbering();
  }
  if (numbered_ && !sequence_) {
    std::string station = station_.empty() ? DefaultStationName() : station_;
    sequence_ = std::make_unique<CounterFileSequence>(DefaultCounterPath(station), warn);
  }
  std::vector<Measurement> earlier;
  for (InspectionSink* sink : sinks) {
    if (earlier.empty()) earlier = sink->Earlier();
  }
  if (!earlier.empty()) {
    for (InspectionSink* sink : sinks) sink->Seed(earlier);
  }
  rule_.StartUpEnded();
  // Where the station starts is no change; from now on changes are events.
  changes_.Criteria(criteria_, StationChanges::Who::kOperator);
  try {
    changes_.Circle(ReadCircle(), StationChanges::Who::kOperator);
  } catch (const ComponentError&) {
    // Known from the first measurement instead.
  }
  changes_.Opened();
}

void Station::Close() {
  if (closed_) return;
  if (open_) {
    if (std::optional<InspectionRule::Candidate> settled = rule_.Settle()) Deliver(std::move(*settled));
    changes_.Closed();
  }
  closed_ = true;
  if (!open_) return;
  const std::vector<InspectionSink*> sinks = Sinks();
  for (auto sink = sinks.rbegin(); sink != sinks.rend(); ++sink) (*sink)->Close();
}

CameraStart Station::StartCamera(const std::string& settingsFile) {
  CameraStart start;
  const ComponentRef<IVideoCapture>& video = components_.video;
  Call(video, &IVideoCapture::PutSettingsFile, settingsFile);
  try {
    Call(video, &IVideoCapture::Open);
  } catch (const ComponentError& error) {
    start.failed = CameraStart::Failed::kOpen;
    start.error = error;
    start.errorNumber = ErrorNumberOf(video);
    return start;
  }
  std::this_thread::sleep_for(kSettleTime);
  Call(video, &IVideoCapture::PrepareImage, components_.image);
  try {
    Call(video, &IVideoCapture::Grab, components_.image);
  } catch (const ComponentError& error) {
    start.failed = CameraStart::Failed::kGrab;
    start.error = error;
    start.errorNumber = ErrorNumberOf(video);
    return start;
  }
  cameraActive_ = true;
  filesOnly_ = false;
  source_ = "camera";
  return start;
}

void Station::CloseCamera() {
  cameraActive_ = false;
  Call(components_.video, &IVideoCapture::Close);
}

void Station::Grab() {
  try {
    Call(components_.video, &IVideoCapture::PrepareImage, components_.image);
    Call(components_.video, &IVideoCapture::Grab, components_.image);
  } catch (const ComponentError& error) {
    ReportFailure("VideoCapture", "Grab", error);
    changes_.GrabFailed(WhatFailed(error));
    throw;
  }
  source_ = "camera";
  SayCaptureNotices();
  changes_.GrabWorked();
}

void Station::CameraFailed(const ComponentError& error) { changes_.GrabFailed(WhatFailed(error)); }

void Station::SayCaptureNotices() {
  // The capture keeps what it has to say (a camera that came back) for whoever drives it.
  ComponentRef<ICaptureNotices> notices;
  if (Failed(QueryInterfaceInto(components_.video.get(), notices))) return;
  for (;;) {
    BSTR text = nullptr;
    int kind = 0;
    int taken = 0;
    if (Failed(notices->TakeNotice(&text, &kind, &taken)) || !taken) break;
    const std::string detail = Utf16ToUtf8(ComponentStringView(text));
    FreeComponentString(text);
    if (kind == kCaptureNoticeCameraBack) changes_.CameraBack(detail);
    Warn({kind == kCaptureNoticeCameraBack ? "カメラが復帰しました。" : "カメラからのお知らせがあります。",
          "camera: " + detail});
  }
}

std::optional<FileFailure> Station::LoadPicture(const std::string& path) {
  Call(components_.imageFile, &IImageFile::PutFileName, path);
  try {
    Call(components_.imageFile, &IImageFile::Load, components_.image);
  } catch (const ComponentError& error) {
    return FileFailure{error, ErrorNumberOf(components_.imageFile)};
  }
  source_ = path;
  return std::nullopt;
}

std::optional<FileFailure> Station::SavePicture(const std::string& path) {
  Call(components_.imageFile, &IImageFile::PutFileName, path);
  try {
    Call(components_.imageFile, &IImageFile::Save, components_.image);
  } catch (const ComponentError& error) {
    return FileFailure{error, ErrorNumberOf(components_.imageFile)};
  }
  return std::nullopt;
}

bool Station::PictureHasInspectionFormat() const { return HasInspectionFormat(components_.image); }

void Station::ResetPictureFormat() { ResetToInspectionFormat(components_.image); }

void Station::PutCircle(const Circle& circle) {
  Call(components_.circle, &ICircleShape::PutCenterX, circle.centerX);
  Call(components_.circle, &ICircleShape::PutCenterY, circle.centerY);
  Call(components_.circle, &ICircleShape::PutRadius, circle.radius);
}

Circle Station::ReadCircle() const {
  Circle circle;
  Call(components_.circle, &ICircleShape::GetCenterX, &circle.centerX);
  Call(components_.circle, &ICircleShape::GetCenterY, &circle.centerY);
  Call(components_.circle, &ICircleShape::GetRadius, &circle.radius);
  return circle;
}

void Station::UseRecipe(const std::string& name, std::uint16_t number, StationEvent::Who who) {
  changes_.Recipe(recipe_, name, who);
  recipe_ = name;
  recipeNumber_ = number;
  // The circle put for it and the criteria it brings are the recipe's: given already, or read
  // by the next measurement from the boxes the recipe filled.
  try {
    changes_.Circle(ReadCircle(), StationChanges::Who::kRecipe);
  } catch (const ComponentError&) {
    // The next measurement reads it.
  }
  changes_.Criteria(criteria_, StationChanges::Who::kRecipe);
  recipeCriteria_ = true;
}

void Station::RecipeSaved(const std::string& name, std::uint16_t number) {
  changes_.Recipe(recipe_, name, StationChanges::Who::kOperator);
  recipe_ = name;
  recipeNumber_ = number;
}

void Station::DragEnded() {
  changes_.EditSettled();
  if (std::optional<InspectionRule::Candidate> settled = rule_.Settle()) Deliver(std::move(*settled));
}

Measurement Station::Measure(const Criteria& criteria, bool liveFrame) {
  criteria_ = criteria;
  ComponentCircle circle(components_.circle);
  const TimedMean timed = MeasureTimed(components_.stopwatch, components_.image, circle);

  Measurement measurement;
  measurement.time = std::chrono::system_clock::now();
  measurement.source = source_;
  measurement.recipe = recipe_;
  measurement.partId = part_.partId;
  measurement.lot = part_.lot;
  measurement.circle = timed.circle;
  measurement.criteria = criteria;
  measurement.mean = MeanOrNone(timed.mean);
  measurement.processingTimeUs = timed.elapsed;
  measurement.verdict = VerdictOf(measurement.mean, measurement.criteria);

  // What changed shows here: the criteria the boxes hold, the circle an edit moved.
  const Edit edit = editing_;
  editing_ = Edit::kNone;
  changes_.Criteria(criteria, recipeCriteria_ ? StationChanges::Who::kRecipe : StationChanges::Who::kOperator);
  recipeCriteria_ = false;
  if (edit == Edit::kDrag)
    changes_.CircleDragged(timed.circle);
  else if (edit == Edit::kKey)
    changes_.CircleKeyed(timed.circle, InspectionRule::Clock::now());
  else if (edit != Edit::kSetting)
    changes_.Circle(timed.circle, StationChanges::Who::kOperator);

  // Before the start-up has ended the rule takes it too, and records nothing.
  if (closed_) return measurement;
  InspectionRule::Candidate candidate{measurement, PictureFor(measurement)};
  if (std::optional<InspectionRule::Candidate> inspection =
          rule_.Measured(std::move(candidate), liveFrame, InspectionRule::Clock::now())) {
    Deliver(std::move(*inspection));
  } else if (rule_.HasPendingEdit() || edit == Edit::kKey) {
    // A run of keys settles once its pause has passed without another key.
    thread_.PostAfter(InspectionRule::kKeyPause, [this, alive = std::weak_ptr<bool>(alive_)] {
      if (const auto standing = alive.lock(); standing && *standing) SettleKeysIfPaused();
    });
  }
  // Every measurement may have moved the circle or taken new criteria.
  if (lineSink_ && open_) lineSink_->Show(StateForTheLine());
  return measurement;
}

void Station::SettleKeysIfPaused() {
  if (!open_ || closed_) return;
  changes_.SettleIfPaused(InspectionRule::Clock::now());
  if (std::optional<InspectionRule::Candidate> settled = rule_.SettleIfPaused(InspectionRule::Clock::now()))
    Deliver(std::move(*settled));
}

GreyPicture Station::PictureFor(const Measurement& measurement) const {
  GreyPicture picture;
  if (measurement.source == "none") return picture;
  bool wanted = false;
  for (const InspectionSink* sink : Sinks()) wanted = wanted || sink->WantsPicture(measurement);
  if (!wanted) return picture;
  unsigned char* pixels = nullptr;
  int width = 0, height = 0, depth = 0;
  Call(components_.image, &IImageBuffer::GetPixels, &pixels, 0);
  Call(components_.image, &IImageBuffer::GetWidth, &width);
  Call(components_.image, &IImageBuffer::GetHeight, &height);
  Call(components_.image, &IImageBuffer::GetDepth, &depth);
  if (!pixels || depth != 8 || width <= 0 || height <= 0) return picture;
  picture.width = width;
  picture.height = height;
  picture.pixels = pictureBuffers_->Copy(pixels, static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  return picture;
}

void Station::Deliver(InspectionRule::Candidate candidate) {
  Inspection inspection;
  if (numbered_ && sequence_) inspection.sequence = sequence_->Next().value_or(0);
  inspection.measurement = std::move(candidate.measurement);
  inspection.picture = std::move(candidate.picture);
  for (InspectionSink* sink : Sinks()) sink->Inspected(inspection);
  // What a trigger reports; the picture stays with the sinks that wanted it.
  inspection.picture = {};
  delivered_ = std::move(inspection);
}

void Station::Emit(StationEvent event) {
  if (!open_ || closed_) return;
  event.time = std::chrono::system_clock::now();
  if (eventSequence_) event.sequence = eventSequence_->Next().value_or(0);
  for (InspectionSink* sink : Sinks()) sink->Changed(event);
}

TriggerOutcome Station::Trigger(const PartIdentity& part) {
  TriggerOutcome outcome;
  if (client_.Busy()) {
    outcome.errorNumber = kStationBusyErrorNumber;
    return outcome;
  }
  if (!client_.CriteriaReadable()) {
    outcome.errorNumber = kStationNoCriteriaErrorNumber;
    return outcome;
  }
  // Without a camera only the operator's choice of files measures the picture again: a camera
  // that failed must not answer with the old picture's verdict.
  if (!cameraActive_) {
    if (!filesOnly_) outcome.errorNumber = kStationNoCameraErrorNumber;
    if (filesOnly_ && source_ == "none") outcome.errorNumber = kStationNoPictureErrorNumber;
    if (outcome.errorNumber != 0) return outcome;
  }
  part_ = part;
  delivered_.reset();
  try {
    if (cameraActive_) {
      client_.GrabAndMeasure();
    } else {
      client_.MeasureAgain();
    }
  } catch (const ComponentError& error) {
    part_ = {};
    // On stderr (the grab reports its own) and in the PLC's registers, but no message box: the
    // PLC must not wait for the operator, and the next trigger tries again.
    if (!cameraActive_) ReportFailure("Inspection", "Recalculate", error);
    int number = 0;
    try {
      if (cameraActive_) number = ErrorNumberOf(components_.video);
    } catch (const ComponentError&) {
      // The number is all that is missing.
    }
    outcome.errorNumber = number != 0 ? number : kStationFailureErrorNumber;
    return outcome;
  }
  part_ = {};
  if (!delivered_) {
    outcome.errorNumber = kNoResultErrorNumber;
    return outcome;
  }
  outcome.measurement = delivered_->measurement;
  outcome.sequence = delivered_->sequence;
  return outcome;
}

RequestStatus Station::SetCriteria(const Criteria& criteria) {
  if (client_.Busy()) return RequestStatus::kBusy;
  criteria_ = criteria;
  changes_.Criteria(criteria, StationChanges::Who::kPlc);
  client_.CriteriaChanged();
  if (lineSink_ && open_) lineSink_->Show(StateForTheLine());
  return RequestStatus::kDone;
}

RequestStatus Station::SetCircle(const Circle& circle) {
  // Measuring it would ask the operator for the criterion being typed.
  if (client_.Busy() || !client_.CriteriaReadable()) return RequestStatus::kBusy;
  PutCircle(circle);
  try {
    changes_.Circle(ReadCircle(), StationChanges::Who::kPlc);
  } catch (const ComponentError&) {
    changes_.Circle(circle, StationChanges::Who::kPlc);
  }
  // Shown and measured, but a setting is not a part: nothing is recorded.
  Editing(Edit::kSetting);
  client_.CircleChanged();
  // A client that did not measure leaves no mark for the next measurement.
  Editing(Edit::kNone);
  return RequestStatus::kDone;
}

StationState Station::StateForTheLine() const {
  StationState state;
  state.criteria = criteria_;
  try {
    state.circle = ReadCircle();
  } catch (const ComponentError&) {
    // The registers show the start-up circle, or the last one read.
    state.circleRead = false;
  }
  state.ready = (cameraActive_ || filesOnly_) && !closed_ && !client_.Busy();
  state.recipeNumber = recipeNumber_;
  state.rowsWaiting = Waiting();
  return state;
}

void Station::Warn(StationNotice notice) {
  std::fprintf(stderr, "tarnwell: %s\n", notice.detail.c_str());
  client_.Notice(notice);
}

StationSummary Station::Summary() const {
  StationSummary status;
  status.ready = (cameraActive_ || filesOnly_) && !client_.Busy();
  status.camera = cameraActive_ ? StationSummary::Camera::kOpen
                  : filesOnly_  ? StationSummary::Camera::kFilesOnly
                                : StationSummary::Camera::kNone;
  for (const InspectionSink* sink : Sinks()) sink->AddToSummary(status);
  return status;
}

std::int64_t Station::Waiting() const {
  std::int64_t waiting = 0;
  for (const InspectionSink* sink : Sinks()) waiting += sink->Waiting();
  return waiting;
}
