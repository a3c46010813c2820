#include "results/ng_picture_shipper.h"

#include <algorithm>

#include "posix/regular_file.h"
#include "results/inspection_row.h"
#include "results/ng_picture_spool.h"

namespace {

// Pictures looked at for one batch; the bytes bound the batch first.
constexpr int kPicturesPerLook = 64;
// Pictures not shipped that are named one by one; later ones are counted in the spool.
constexpr int kNotShippedNamed = 10;
// How often the server's bound is kept, and how soon it is tried again when the server failed.
constexpr std::chrono::hours kBoundInterval{1};
constexpr std::chrono::minutes kBoundRetry{1};

const std::string kInsertPicture =
    "INSERT INTO ng_pictures (station, seq, time, format, bytes, picture) "
    "VALUES ($1, $2::bigint, $3::timestamptz, 'bmp', $4::integer, $5::bytea) ON CONFLICT (station, seq) DO NOTHING";
const std::string kDeleteOldPictures =
    "DELETE FROM ng_pictures WHERE station = $1 AND time < now() - $2::integer * interval '1 day'";

struct ReadPicture {
  std::int64_t seq = 0;
  std::string seqText, time, bytesText, bytes;
};

}  // namespace

NgPictureShipper::NgPictureShipper(std::string station, int keepDays, std::function<void(const std::string&)> warn)
    : station_(std::move(station)), keepDays_(keepDays), warn_(std::move(warn)) {}

bool NgPictureShipper::NotShipped(StationDatabase& spool, const SpooledPicture& picture, const std::string& reason,
                                  std::string* error) {
  // Noted first, so that it is said once: a note that cannot be written is tried again, unsaid.
  if (!NgPictureSpool(spool).MarkNotShipped(station_, picture, reason, error)) return false;
  if (notShippedSaid_ < kNotShippedNamed)
    warn_("results: the NG picture of row " + std::to_string(picture.seq) + " of " + station_ + " (" + picture.path +
          ") does not go to the server, and its row stays there without it: " + reason);
  else if (notShippedSaid_ == kNotShippedNamed)
    warn_(
        "results: more NG pictures do not go to the server; the spool's table pictures_not_shipped lists them "
        "with their reasons");
  ++notShippedSaid_;
  return true;
}

void NgPictureShipper::KeepServerBound(PlantServer& server) {
  const auto now = std::chrono::steady_clock::now();
  if (keepDays_ <= 0 || now < nextBound_) return;
  std::string error;
  const std::string days = std::to_string(keepDays_);
  std::vector<std::int64_t> removed;
  if (!server.Ready(&error) || server.RunInTransaction({{kDeleteOldPictures, {{station_}, {days}}}}, &removed,
                                                       &error) != PlantServer::Outcome::kShipped) {
    nextBound_ = now + kBoundRetry;
    return;  // the rows' own failures say what is wrong with the server
  }
  nextBound_ = now + kBoundInterval;
}

NgPictureShipper::Step NgPictureShipper::Ship(PlantServer& server, StationDatabase& spool, std::string* error) {
  NgPictureSpool list(spool);
  std::vector<SpooledPicture> waiting;
  if (!list.Ready(station_, kPicturesPerLook, &waiting, error)) return Step::kFailed;
  if (waiting.empty()) {
    KeepServerBound(server);
    return Step::kNothing;
  }
  // Read up to the batch's bytes; what cannot be read is noted at once and never tried again.
  std::vector<ReadPicture> batch;
  std::size_t bytes = 0;
  bool held = false;
  for (const SpooledPicture& picture : waiting) {
    if (picture.rowSetAside) {
      if (!NotShipped(spool, picture, "its row is set aside in the spool, not at the server", error))
        return Step::kFailed;
      continue;
    }
    if (!batch.empty() && bytes + kMaxPictureBytes > batchBytes_) break;
    posix::TextFile file = posix::ReadTextFile(BytesFromDatabaseText(picture.path), kMaxPictureBytes);
    if (file.error == posix::ReadError::kMissing) {
      if (!NotShipped(spool, picture,
                      "the file was removed before it was shipped (the folder's bound, --ng-images-max-mb, removes "
                      "the oldest)",
                      error))
        return Step::kFailed;
      continue;
    }
    if (file.error == posix::ReadError::kBusy) {
      // Another program's lease (a file share's client, a viewer) passes: the picture stays listed.
      held = true;
      continue;
    }
    if (!file.Ok()) {
      if (!NotShipped(spool, picture, "the file cannot be read: " + file.reason, error)) return Step::kFailed;
      continue;
    }
    if (file.text.size() < 2 || file.text.compare(0, 2, "BM") != 0) {
      if (!NotShipped(spool, picture, "the file is not a BMP file", error)) return Step::kFailed;
      continue;
    }
    bytes += file.text.size();
    batch.push_back({picture.seq, std::to_string(picture.seq), picture.time, std::to_string(file.text.size()),
                     std::move(file.text)});
  }
  if (batch.empty()) return held ? Step::kNothing : Step::kShipped;  // all noted: look again
  if (!server.Ready(error)) return Step::kFailed;
  const auto statementOf = [&](const ReadPicture& picture) {
    return PlantServer::Statement{
        kInsertPicture, {{station_}, {picture.seqText}, {picture.time}, {picture.bytesText}, {picture.bytes, true}}};
  };
  std::vector<PlantServer::Statement> statements;
  for (const ReadPicture& picture : batch) statements.push_back(statementOf(picture));
  std::vector<std::int64_t> inserted, seqs;
  std::string markError, noteError;
  PlantServer::Outcome outcome = server.RunInTransaction(statements, &inserted, error);
  const auto spooledOf = [&](std::int64_t seq) -> const SpooledPicture& {
    return *std::find_if(waiting.begin(), waiting.end(), [&](const SpooledPicture& p) { return p.seq == seq; });
  };
  if (outcome == PlantServer::Outcome::kRefused) {
    // One of them is refused (its row gone from the server, say): each alone, so the others go.
    for (const ReadPicture& picture : batch) {
      outcome = batch.size() == 1 ? outcome : server.RunInTransaction({statementOf(picture)}, &inserted, error);
      if (outcome == PlantServer::Outcome::kShipped)
        seqs.push_back(picture.seq);
      else if (outcome != PlantServer::Outcome::kRefused)
        break;
      else if (!NotShipped(spool, spooledOf(picture.seq), "the server refuses it: " + *error, &noteError))
        break;
    }
  } else if (outcome == PlantServer::Outcome::kShipped) {
    for (const ReadPicture& picture : batch) seqs.push_back(picture.seq);
    batchBytes_ = kBatchBytes;
  }
  // The server has committed these; should the marks fail, they are sent again after a pause and
  // skipped there.
  if (!seqs.empty() && !list.MarkShipped(station_, seqs, &markError)) {
    *error = markError;
    return Step::kFailed;
  }
  if (!noteError.empty()) {
    *error = noteError;
    return Step::kFailed;
  }
  if (outcome == PlantServer::Outcome::kTimedOut) batchBytes_ = std::max(kMaxPictureBytes, batchBytes_ / 2);
  if (outcome == PlantServer::Outcome::kTimedOut || outcome == PlantServer::Outcome::kFailed)
    return seqs.empty() ? Step::kFailed : Step::kShipped;
  return Step::kShipped;
}
