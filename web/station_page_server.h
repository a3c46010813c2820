#pragma once
// The station page over HTTP: the page itself, its script and style, a small JSON API and a stream
// of inspections as Server-Sent Events, on the read-only, bounded server of http_server.h.
//   /                         the page
//   /api/status               the station's status and counts
//   /api/inspections?after=N  the kept inspections after sequence number N (at most 1000)
//   /api/picture.png          the last inspected picture
//   /api/ng/N.png             the picture of NG inspection N, while it is kept
//   /api/events               each inspection as it happens (text/event-stream)
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "web/http_server.h"
#include "web/station_page_state.h"

using StationPageSettings = HttpServerSettings;

class StationPageServer {
 public:
  // Beyond these, a browser asking for the stream is told to come back later (503).
  static constexpr int kEventStreams = 64;

  // Binds and starts serving on a thread of its own; throws std::runtime_error saying why not.
  StationPageServer(const StationPageSettings& settings, StationPageState& state);
  StationPageServer(const StationPageServer&) = delete;
  StationPageServer& operator=(const StationPageServer&) = delete;
  // Stops: open event streams end, the workers finish their requests.
  ~StationPageServer();

  int Port() const { return http_.Port(); }

 private:
  void Route();
  std::string StatusJson() const;
  std::string InspectionText(const Inspection& inspection) const;
  void Inspections(const httplib::Request& request, httplib::Response& response) const;
  void SendPng(const GreyPicture& picture, std::uint64_t sequence, httplib::Response& response);
  void LastPicture(httplib::Response& response);
  void NgPicture(const httplib::Request& request, httplib::Response& response) const;
  void Events(const httplib::Request& request, httplib::Response& response);

  StationPageState& state_;
  HttpServer http_;
  std::atomic<int> streams_{0};
  std::mutex pngMutex_;
  std::shared_ptr<const std::string> lastPng_;
  std::uint64_t lastPngSequence_ = 0;
};
