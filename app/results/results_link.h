#pragma once
// The window's side of the results database (--results): each inspection goes to the recorder,
// which commits it on the station and ships it to a server off the window's thread, with the
// picture of an NG inspection when --ng-images asks for it. The recorder's warnings are posted to
// the window's thread and the first is shown as the results log's is; how many rows wait for the
// server shows in the display's corner while there are any. Without --results it does nothing.
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "components/imaging_interfaces.h"
#include "components/runtime/component_ref.h"
#include "inspection/measurement.h"
#include "options/results_options.h"
#include "results/ng_image_folder.h"

class QLabel;
class QWidget;
class ResultsRecorder;

class ResultsLink : public QObject {
 public:
  // How long closing waits for the server before it leaves the rest in the spool.
  static constexpr std::chrono::milliseconds kCloseWait{2000};

  ResultsLink();
  ~ResultsLink() override;

  // Opens the recorder; window owns the warning, display shows the waiting rows. A store that
  // cannot be opened is a warning, and the window goes on measuring.
  void Open(const ResultsLinkOptions& options, QWidget* window, QWidget* display);
  // The start-up has ended: a warning it had to give shows now.
  void StartUpEnded();
  bool IsOpen() const { return recorder_ != nullptr; }

  // The picture an NG inspection keeps, copied from image now; empty when none is kept.
  NgPicture PictureFor(const Measurement& measurement, const ComponentRef<IImageBuffer>& image) const;
  // Queues the row on the window's thread; the recorder does the rest.
  void Record(const Measurement& measurement, NgPicture picture);

  // Rows not yet where they are going.
  std::int64_t Waiting() const;
  // The station's last inspections, oldest first, for the trend to start with; none without a
  // database (a database that cannot be read is a warning).
  std::vector<Measurement> Recent();
  // Waits up to kCloseWait for the server, then says on stderr how many rows stay in the spool.
  void Close();

 private:
  void Warn(const std::string& message);
  void ShowWarning();
  void ShowWaiting();

  // The copies of NG pictures for the writer, used again once written: fresh memory for each
  // would cost the window's thread its page faults.
  class PictureBuffers : public std::enable_shared_from_this<PictureBuffers> {
   public:
    std::shared_ptr<const std::vector<std::uint8_t>> Copy(const std::uint8_t* pixels, std::size_t size);

   private:
    static constexpr std::size_t kFreeBuffersKept = 8;
    std::mutex mutex_;
    std::vector<std::unique_ptr<std::vector<std::uint8_t>>> free_;
  };

  std::shared_ptr<PictureBuffers> pictureBuffers_ = std::make_shared<PictureBuffers>();
  std::unique_ptr<ResultsRecorder> recorder_;
  bool keepsPictures_ = false;
  QPointer<QWidget> window_;
  QPointer<QLabel> waitingLabel_;
  QTimer waitingPoll_;
  std::string warning_;
  bool warned_ = false;
  bool startedUp_ = false;
};
