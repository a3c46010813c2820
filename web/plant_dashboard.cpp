/*
 * Answers HTTP requests from one unchanging snapshot of the plant's tables and pictures. The
 * constructor reads the first snapshot, starts the refresher thread, sets the routes and starts
 * the server; from then on only the refresher calls the reader. It swaps in a new snapshot under
 * mutex_, and the handlers copy the shared pointer under the same mutex, then work without it.
 */
#include "web/plant_dashboard.h"

#include <nlohmann/json.hpp>

#include "inspection/utc_time.h"
#include "web/json_text.h"
#include "web/page_assets.h"

namespace {

nlohmann::ordered_json TableJson(const PlantTable& table) {
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const auto& row : table.rows) {
    nlohmann::ordered_json values = nlohmann::ordered_json::array();
    // A database null becomes JSON null, so the page can tell it from an empty text.
    for (const std::optional<std::string>& value : row)
      values.push_back(value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr));
    rows.push_back(std::move(values));
  }
  return {{"columns", table.columns}, {"rows", std::move(rows)}, {"problem", table.problem}};
}

std::string SnapshotJson(const PlantSnapshot& snapshot) {
  nlohmann::ordered_json json;
  json["read_at"] = UtcIsoTime(snapshot.readAt);
  json["problem"] = snapshot.problem;
  json["shift"] = {{"name", snapshot.shiftName}, {"start", UtcIsoTime(snapshot.shiftStart)}};
  json["stations"] = TableJson(snapshot.stations);
  json["capability"] = TableJson(snapshot.capability);
  json["ng"] = TableJson(snapshot.ng);
  nlohmann::ordered_json shown = nlohmann::ordered_json::array();
  // Only the keys go into the JSON; the page fetches the bytes by key from /api/picture.
  for (const auto& [key, png] : snapshot.ngPictures.png) shown.push_back(key);
  json["ng_pictures"] = {{"shown", std::move(shown)},
                         {"unreadable", snapshot.ngPictures.unreadable},
                         {"problem", snapshot.ngPictures.problem}};
  return JsonText(json);
}

}  // namespace

PlantDashboard::PlantDashboard(std::unique_ptr<PlantReader> reader, const HttpServerSettings& http)
    : reader_(std::move(reader)), http_(http) {
  // Read before a second thread exists, so no lock is needed and no handler can meet a null
  // snapshot.
  snapshot_ = std::make_shared<const PlantSnapshot>(reader_->Read());
  refresher_ = std::thread([this] { Refresher(); });
  Route();
  // The destructor does not run for an object whose constructor throws, and destroying a thread
  // that is still joinable ends the program. So the refresher is stopped and joined here before
  // the error goes on.
  try {
    http_.Start();
  } catch (...) {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    refresher_.join();
    throw;
  }
}

PlantDashboard::~PlantDashboard() {
  // The server goes first, while everything its handlers use still exists. The flag is then set
  // under the mutex, so the refresher cannot miss it between testing its condition and going to
  // sleep.
  http_.Stop();
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  refresher_.join();
}

void PlantDashboard::Refresh() {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = refreshes_ + 1;
  refreshAsked_ = true;
  wake_.notify_all();
  refreshed_.wait(lock, [&] { return refreshes_ >= target || stopping_; });
}

void PlantDashboard::Refresher() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait_for(lock, kRefreshInterval, [&] { return stopping_ || refreshAsked_; });
    if (stopping_) return;
    // Cleared before the read, so a request made during it starts another read at once instead of
    // waiting out the interval.
    refreshAsked_ = false;
    // A read can last seconds; without the lock, requests are still answered from the old snapshot
    // meanwhile.
    lock.unlock();
    auto snapshot = std::make_shared<const PlantSnapshot>(reader_->Read());
    lock.lock();
    snapshot_ = std::move(snapshot);
    ++refreshes_;
    refreshed_.notify_all();
  }
}

std::shared_ptr<const PlantSnapshot> PlantDashboard::Snapshot() const {
  const std::lock_guard lock(mutex_);
  return snapshot_;
}

void PlantDashboard::Route() {
  for (const PageAsset& asset : DashboardAssets()) {
    http_.Get(std::string(asset.path), [asset](const httplib::Request&, httplib::Response& response) {
      response.set_content(std::string(asset.content), std::string(asset.contentType));
    });
  }
  http_.Get("/api/snapshot", [this](const httplib::Request&, httplib::Response& response) {
    response.set_content(SnapshotJson(*Snapshot()), "application/json");
  });
  // Served from what was read last, never from the database while a browser waits.
  http_.Get("/api/picture", [this](const httplib::Request& request, httplib::Response& response) {
    // This copy keeps the snapshot, and the picture found in it, alive if the refresher swaps in
    // another.
    const std::shared_ptr<const PlantSnapshot> snapshot = Snapshot();
    const auto png = snapshot->ngPictures.png.find(
        NgPictureReader::Key(request.get_param_value("station"), request.get_param_value("seq")));
    if (png == snapshot->ngPictures.png.end()) {
      response.status = 404;
      response.set_content("no such picture", "text/plain; charset=utf-8");
      return;
    }
    response.set_content(std::string(png->second->begin(), png->second->end()), "image/png");
  });
  // The pattern admits just these three names, so the last choice below can only be ng, and the
  // name can go into the header as it is.
  http_.Get(R"(/api/csv/(stations|capability|ng)\.csv)",
            [this](const httplib::Request& request, httplib::Response& response) {
              const std::shared_ptr<const PlantSnapshot> snapshot = Snapshot();
              const std::string name = request.matches[1].str();
              const PlantTable& table = name == "stations"     ? snapshot->stations
                                        : name == "capability" ? snapshot->capability
                                                               : snapshot->ng;
              response.set_header("Content-Disposition", "attachment; filename=\"" + name + ".csv\"");
              response.set_content(TableCsv(table), "text/csv; charset=utf-8");
            });
}
