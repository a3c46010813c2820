/*
 * Carries inspections from the window to a ResultsRecorder and brings its warnings and backlog
 * back to the screen. Open creates the recorder; without one, before Open or after Close,
 * recording does nothing and the queries come back empty or zero. PictureFor copies the pixels
 * while the image is at hand, and Record passes that picture on with its measurement. Warnings go
 * to stderr, the first also to a message box that is held until StartUpEnded. A timer keeps the
 * waiting label current.
 */
#include "app/results/results_link.h"

#include <QLabel>
#include <QWidget>
#include <cstdio>
#include <memory>
#include <vector>

#include "components/image_file/bmp_codec.h"
#include "components/runtime/call.h"
#include "framework/message_box.h"
#include "results/results_recorder.h"

namespace {
constexpr std::chrono::milliseconds kWaitingPollInterval{500};

void ToStderr(const std::string& message) { std::fprintf(stderr, "tarnwell: %s\n", message.c_str()); }
}  // namespace

ResultsLink::ResultsLink() {
  waitingPoll_.setInterval(kWaitingPollInterval);
  connect(&waitingPoll_, &QTimer::timeout, this, [this] { ShowWaiting(); });
}

ResultsLink::~ResultsLink() { Close(); }

void ResultsLink::Open(const ResultsLinkOptions& options, QWidget* window, QWidget* display) {
  window_ = window;
  if (options.target.empty()) return;
  ResultsOptions results;
  results.target = options.target;
  results.station = options.station;
  results.ngImagesFolder = options.ngImagesFolder;
  // Mebibytes to bytes: the default 1024 becomes 1073741824.
  results.ngImagesMaxBytes = options.ngImagesMaxMb << 20;
  // On the recorder's threads: the message goes to the window's thread, and is dropped once this
  // object is gone (the recorder is closed before that).
  QPointer<ResultsLink> self(this);
  results.warn = [self](const std::string& message) {
    QMetaObject::invokeMethod(
        self.data(),
        [self, message] {
          if (self) self->Warn(message);
        },
        Qt::QueuedConnection);
  };
  std::string error;
  recorder_ = ResultsRecorder::Open(std::move(results), &error);
  // On failure recorder_ stays null, and neither the label nor the poll is set up.
  if (!recorder_) {
    Warn("results: " + error);
    return;
  }
  keepsPictures_ = !options.ngImagesFolder.empty();
  if (display) {
    // The display owns the label as its child; the QPointer turns null if the display is destroyed
    // first.
    waitingLabel_ = new QLabel(display);
    waitingLabel_->setObjectName(QStringLiteral("resultsWaiting"));
    waitingLabel_->setStyleSheet(QStringLiteral("background: #ffffe0; color: black; padding: 1px 3px;"));
    waitingLabel_->move(2, 2);
    waitingLabel_->hide();
  }
  waitingPoll_.start();
}

void ResultsLink::StartUpEnded() {
  startedUp_ = true;
  if (warned_) ShowWarning();
}

NgPicture ResultsLink::PictureFor(const Measurement& measurement, const ComponentRef<IImageBuffer>& image) const {
  if (!recorder_ || !keepsPictures_ || measurement.verdict != Verdict::kNg) return {};
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  int depth = 0;
  Call(image, &IImageBuffer::GetPixels, &pixels, 0);
  Call(image, &IImageBuffer::GetWidth, &width);
  Call(image, &IImageBuffer::GetHeight, &height);
  Call(image, &IImageBuffer::GetDepth, &depth);
  // At depth 8 a pixel is one byte, so the copy below takes width * height bytes with no padding
  // between rows: 640 x 480 gives 307200.
  if (!pixels || depth != 8 || width <= 0 || height <= 0) return {};
  const std::shared_ptr<const std::vector<std::uint8_t>> copy =
      pictureBuffers_->Copy(pixels, static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  NgPicture picture;
  // The function shares ownership of the copy, so the buffer returns to the pool only when the
  // last copy of the function is gone.
  picture.writeFile = [copy, width, height](const std::string& path) {
    return !bmp::WriteGreyBmpFile(path, width, height, *copy).Failed();
  };
  return picture;
}

std::shared_ptr<const std::vector<std::uint8_t>> ResultsLink::PictureBuffers::Copy(const std::uint8_t* pixels,
                                                                                   std::size_t size) {
  std::unique_ptr<std::vector<std::uint8_t>> buffer;
  {
    // The lock covers only the free list; allocating and copying the pixels happen outside it, so
    // a buffer being returned does not wait for them.
    const std::lock_guard lock(mutex_);
    if (!free_.empty()) {
      buffer = std::move(free_.back());
      free_.pop_back();
    }
  }
  if (!buffer) buffer = std::make_unique<std::vector<std::uint8_t>>();
  // Assigning reuses the capacity a returned buffer already has, and allocates only when this
  // picture is larger.
  buffer->assign(pixels, pixels + size);
  // Given back once the writer has written the picture, on its thread.
  return {buffer.release(), [self = weak_from_this()](const std::vector<std::uint8_t>* written) {
            // Owned again from the first line, so the buffer is freed on each path that does not
            // put it back: the pool gone, or eight buffers already free.
            std::unique_ptr<std::vector<std::uint8_t>> returned(const_cast<std::vector<std::uint8_t>*>(written));
            const std::shared_ptr<PictureBuffers> buffers = self.lock();
            if (!buffers) return;
            // Declared after buffers, so the mutex is unlocked before this reference to its owner
            // is dropped.
            const std::lock_guard lock(buffers->mutex_);
            if (buffers->free_.size() < kFreeBuffersKept) buffers->free_.push_back(std::move(returned));
          }};
}

void ResultsLink::Record(const Measurement& measurement, NgPicture picture) {
  if (recorder_) recorder_->Record(measurement, std::move(picture));
}

std::vector<Measurement> ResultsLink::Recent() {
  std::vector<Measurement> measurements;
  if (!recorder_) return measurements;
  std::string error;
  const std::vector<InspectionRow> rows =
      recorder_->Recent(recorder_->station(), static_cast<int>(ResultsRecorder::kRowsKeptForTrend), &error);
  // A read error is only reported; whatever rows came back are still converted.
  if (!error.empty()) Warn("results: " + error);
  measurements.reserve(rows.size());
  for (const InspectionRow& row : rows) measurements.push_back(row.measurement);
  return measurements;
}

std::int64_t ResultsLink::Waiting() const { return recorder_ ? recorder_->Waiting() : 0; }

void ResultsLink::Close() {
  waitingPoll_.stop();
  // A second call, such as the destructor's after an explicit Close, ends here.
  if (!recorder_) return;
  // Said before the wait begins, so that a pause of up to 2 s at closing is explained.
  if (const std::int64_t waiting = recorder_->Waiting();
      waiting > 0 && recorder_->target().kind == ResultsTarget::Kind::kPostgres)
    ToStderr("results: waiting up to " + std::to_string(kCloseWait.count() / 1000) + " s for " +
             recorder_->target().display + " to take " + std::to_string(waiting) + " rows");
  const ResultsCloseReport report = recorder_->Close(kCloseWait);
  if (report.waiting > 0)
    ToStderr("results: " + std::to_string(report.waiting) + " rows stay in the spool " +
             recorder_->stationDatabasePath() + "; the next run with --results " + recorder_->target().display +
             " ships them");
  if (report.lost > 0)
    ToStderr("results: " + std::to_string(report.lost) + " rows could not be stored in " +
             recorder_->stationDatabasePath());
  // Released last, because the messages above still read its target and database path.
  recorder_.reset();
}

void ResultsLink::Warn(const std::string& message) {
  ToStderr(message);
  if (warned_) return;
  // Set before any box is shown and never cleared, so later warnings reach stderr only, and
  // warning_ keeps the first text for StartUpEnded.
  warned_ = true;
  warning_ = message;
  if (startedUp_) ShowWarning();
}

void ResultsLink::ShowWarning() {
  ShowMessageBox(window_ ? window_->window() : nullptr,
                 "結果データベースに問題があります。\n(" + warning_ + ")\n計測は続けます。", "エラー",
                 MB_OK | MB_ICONWARNING);
}

void ResultsLink::ShowWaiting() {
  if (!waitingLabel_) return;
  const std::int64_t waiting = Waiting();
  // Zero also covers a closed recorder, which hides the label.
  if (waiting <= 0) {
    waitingLabel_->hide();
    return;
  }
  waitingLabel_->setText(QStringLiteral("送信待ち %1 件").arg(waiting));
  waitingLabel_->adjustSize();
  waitingLabel_->show();
}
