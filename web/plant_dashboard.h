#pragma once
// The plant dashboard: every station's last inspection, count and NG rate this shift; the
// capability figures per product and day; the NG inspections of the last hour with their pictures
// from ng_pictures; each table also as CSV. A thread of its own reads the plant's database now and
// then, and the pages and pictures are served from what it read last, so no browser ever waits for
// the database.
//   /                          the page
//   /api/snapshot              everything the page shows, as JSON
//   /api/csv/NAME.csv          stations, capability or ng, as CSV
//   /api/picture?station=S&seq=N  an NG picture the gallery shows, as PNG
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "web/http_server.h"
#include "web/plant_reader.h"

class PlantDashboard {
 public:
  static constexpr std::chrono::seconds kRefreshInterval{10};

  // Reads once, then serves; throws std::runtime_error when the server cannot listen.
  PlantDashboard(std::unique_ptr<PlantReader> reader, const HttpServerSettings& http);
  PlantDashboard(const PlantDashboard&) = delete;
  PlantDashboard& operator=(const PlantDashboard&) = delete;
  ~PlantDashboard();

  int Port() const { return http_.Port(); }
  // Reads again now and waits for it; for tests.
  void Refresh();

 private:
  void Route();
  void Refresher();
  std::shared_ptr<const PlantSnapshot> Snapshot() const;

  std::unique_ptr<PlantReader> reader_;
  HttpServer http_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable refreshed_;
  std::shared_ptr<const PlantSnapshot> snapshot_;
  std::uint64_t refreshes_ = 0;
  bool refreshAsked_ = false;
  bool stopping_ = false;
  std::thread refresher_;
};
