/*
 * Passes inspections and events to a recorder that exists only between a successful Open and
 * Close. A null recorder_ means there is no store: inspections are dropped, nothing is numbered
 * and no picture is wanted, so the station needs no special case. Open must come before the
 * numbering and the earlier rows are asked for, since both read from the recorder. Close reports
 * what could not be shipped or stored, then drops the recorder.
 */
#include "station/results_sink.h"

#include <cstdio>
#include <utility>

#include "components/image_file/bmp_codec.h"
#include "station/sequence.h"

namespace {

constexpr const char* kResultsText = "結果データベースに問題があります。計測は続けます。";
constexpr const char* kResultsBackText = "結果データベースへの記録が再開しました。";

// The recorder says when a store takes rows again after a failure: news, not a problem.
std::string TextFor(const std::string& message) {
  // Told apart only by how the message ends, so a change to the recorder's wording would show a
  // recovery as a problem.
  return message.ends_with(" takes rows again") ? kResultsBackText : kResultsText;
}

void ToStderr(const std::string& message) { std::fprintf(stderr, "tarnwell: %s\n", message.c_str()); }

}  // namespace

ResultsSink::ResultsSink(ResultsOptions options, bool sequenceFromServer)
    : options_(std::move(options)), sequenceFromServer_(sequenceFromServer) {}

ResultsSink::~ResultsSink() { Close(); }

void ResultsSink::Open(const StationWarn& warn) {
  warn_ = warn;
  // A copy, because it is moved into the recorder below while WantsPicture goes on reading
  // options_.
  ResultsOptions options = options_;
  // On the recorder's threads; the station hands it to its own.
  options.warn = [warn](const std::string& message) {
    if (warn) warn({TextFor(message), message});
  };
  std::string error;
  // A new spool of a station with rows at the server (another PC, a spool deleted) follows them
  // instead of clashing; without the server the spool's own counter goes on, and a clash is kept
  // apart, not lost.
  if (sequenceFromServer_) {
    // Must run before the recorder opens, while options still holds its values. A negative result
    // is a failure; 0 is a valid counter.
    const std::int64_t counter = ResultsRecorder::StartCounterFromServer(options, &error);
    if (counter < 0 && warn_) {
      warn_({kResultsText, "results: the counter could not be taken from the server: " + error});
    } else if (counter >= 0) {
      ToStderr("results: the station's numbers go on after " + std::to_string(counter));
    }
    // Otherwise a server failure already reported could turn up again in the text about opening
    // the store.
    error.clear();
  }
  recorder_ = ResultsRecorder::Open(std::move(options), &error);
  if (!recorder_ && warn_) warn_({kResultsText, "results: " + error});
}

std::unique_ptr<SequenceSource> ResultsSink::Numbering() {
  if (!recorder_) return nullptr;
  // The sequence gets the path, not the recorder, and opens the database for itself.
  return std::make_unique<StoreSequence>(recorder_->stationDatabasePath(), recorder_->station(), warn_);
}

std::unique_ptr<SequenceSource> ResultsSink::EventNumbering() {
  if (!recorder_) return nullptr;
  return std::make_unique<StoreSequence>(recorder_->stationDatabasePath(), recorder_->station(), warn_,
                                         StoreSequence::Counter::kEvents);
}

std::vector<Measurement> ResultsSink::Earlier() {
  std::vector<Measurement> measurements;
  if (!recorder_) return measurements;
  std::string error;
  const std::vector<InspectionRow> rows =
      recorder_->Recent(recorder_->station(), static_cast<int>(ResultsRecorder::kRowsKeptForTrend), &error);
  // A failed read is only a warning; whatever rows came back are still returned.
  if (!error.empty() && warn_) warn_({kResultsText, "results: " + error});
  measurements.reserve(rows.size());
  for (const InspectionRow& row : rows) measurements.push_back(row.measurement);
  return measurements;
}

bool ResultsSink::WantsPicture(const Measurement& measurement) const {
  // Asked before the pixels are copied, so a picture no sink wants costs no copy.
  return recorder_ && !options_.ngImagesFolder.empty() && measurement.verdict == Verdict::kNg;
}

void ResultsSink::Inspected(const Inspection& inspection) {
  if (!recorder_) return;
  NgPicture picture;
  if (inspection.picture.pixels) {
    // The captured picture shares ownership of the pixels, so they outlive this call until the
    // recorder lets go of the function. It returns true when the file was written.
    picture.writeFile = [kept = inspection.picture](const std::string& path) {
      return !bmp::WriteGreyBmpFile(path, kept.width, kept.height, *kept.pixels).Failed();
    };
  }
  // The sequence is 0 when the station's counter gave no number.
  recorder_->Record(inspection.measurement, std::move(picture), static_cast<std::int64_t>(inspection.sequence));
}

void ResultsSink::Close() {
  if (!recorder_) return;
  if (const std::int64_t waiting = recorder_->Waiting();
      waiting > 0 && recorder_->target().kind == ResultsTarget::Kind::kPostgres)
    ToStderr("results: waiting up to " + std::to_string(kCloseWait.count() / 1000) + " s for " +
             recorder_->target().display + " to take " + std::to_string(waiting) + " rows");
  // The recorder object is kept after closing because the messages below still need its path and
  // target.
  const ResultsCloseReport report = recorder_->Close(kCloseWait);
  if (report.waiting > 0)
    ToStderr("results: " + std::to_string(report.waiting) + " rows stay in the spool " +
             recorder_->stationDatabasePath() + "; the next run with --results " + recorder_->target().display +
             " ships them");
  if (report.eventsWaiting > 0)
    ToStderr("results: " + std::to_string(report.eventsWaiting) + " events stay in the spool " +
             recorder_->stationDatabasePath() + "; the next run ships them");
  if (report.eventsLost > 0)
    ToStderr("results: " + std::to_string(report.eventsLost) + " events could not be stored in " +
             recorder_->stationDatabasePath());
  if (report.lost > 0)
    ToStderr("results: " + std::to_string(report.lost) + " rows could not be stored in " +
             recorder_->stationDatabasePath());
  // Makes a second Close, such as the destructor's after the station's, return at once.
  recorder_.reset();
}
