#pragma once
// The forwarder's step for the NG pictures: after their rows, each picture listed in the spool goes
// to the server's ng_pictures once, in batches bounded by bytes; a picture whose file is gone or
// cannot be read is said (the first few by name), noted in the spool and never tried again, while
// its row stays shipped. The step also keeps the server's bound: the station's own pictures older
// than the days kept are deleted there now and then, never another station's.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "results/plant_server.h"
#include "results/station_database.h"

struct SpooledPicture;

class NgPictureShipper {
 public:
  // A 512 x 480 8-bit BMP is 246,838 bytes; a file larger than this is not one of ours.
  static constexpr std::size_t kMaxPictureBytes = 256 << 10;
  // The pictures' bytes read for one transaction at most (one picture more than fits is left for
  // the next), so that memory stays bounded however many wait.
  static constexpr std::size_t kBatchBytes = 4 << 20;
  static constexpr int kDefaultKeepDays = 30;

  // keepDays 0: the server's bound is not kept here.
  NgPictureShipper(std::string station, int keepDays, std::function<void(const std::string&)> warn);

  enum class Step {
    kNothing,  // no picture waits whose row has gone, or those that wait are held by another program
    kShipped,  // a batch went (or was noted as never going): there may be more
    kFailed,   // the server cannot take them now (*error says why); they wait in the spool
  };
  // One batch, and the server's bound when it is due. Called from the forwarder's thread.
  Step Ship(PlantServer& server, StationDatabase& spool, std::string* error);

 private:
  // Notes in the spool that the picture never goes, and says so; false with *error when the note
  // cannot be written.
  bool NotShipped(StationDatabase& spool, const SpooledPicture& picture, const std::string& reason, std::string* error);
  void KeepServerBound(PlantServer& server);

  const std::string station_;
  const int keepDays_;
  const std::function<void(const std::string&)> warn_;
  std::size_t batchBytes_ = kBatchBytes;
  int notShippedSaid_ = 0;
  std::chrono::steady_clock::time_point nextBound_{};
};
