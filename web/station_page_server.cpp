/*
 * Serves the station page and its JSON, pictures and live events from a StationPageState shared
 * with the rest of the station. Handlers run on the server's workers and ask the state for what
 * they need; the members they change here are the last encoded PNG, under pngMutex_, and the count
 * of open event streams. An event stream waits inside the state for newer inspections, so shutdown
 * must close the state before it stops the server.
 */
#include "web/station_page_server.h"

#include <charconv>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "line/inspection_json.h"
#include "web/grey_png.h"
#include "web/json_text.h"
#include "web/page_assets.h"

namespace {

// An event stream says it is alive this often, so that proxies and browsers keep it open.
constexpr std::chrono::seconds kEventKeepAlive{15};
// As many as the state keeps, so one answer can hold them all.
constexpr std::size_t kMaxInspectionsAnswered = StationPageState::kInspectionsKept;

// The whole text must be a number that fits 64 bits: "12" gives 12, while "", "-1", "12x" and
// twenty nines give nothing.
std::optional<std::uint64_t> ParseSequence(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (failure != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string PngText(const GreyPicture& picture) {
  const std::vector<std::uint8_t> bytes = GreyPng(picture);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// The state is held by reference and must outlive the server. Routes come before Start, because
// requests can arrive as soon as it listens.
StationPageServer::StationPageServer(const StationPageSettings& settings, StationPageState& state)
    : state_(state), http_(settings) {
  Route();
  http_.Start();
}

StationPageServer::~StationPageServer() {
  // The event streams wait on the state; woken, they see the server stopping.
  state_.Close();
  http_.Stop();
}

void StationPageServer::Route() {
  for (const PageAsset& asset : PageAssets()) {
    http_.Get(std::string(asset.path), [asset](const httplib::Request&, httplib::Response& response) {
      response.set_content(std::string(asset.content), std::string(asset.contentType));
    });
  }
  http_.Get("/api/status", [this](const httplib::Request&, httplib::Response& response) {
    response.set_content(StatusJson(), "application/json");
  });
  http_.Get("/api/inspections",
            [this](const httplib::Request& request, httplib::Response& response) { Inspections(request, response); });
  http_.Get("/api/picture.png",
            [this](const httplib::Request&, httplib::Response& response) { LastPicture(response); });
  http_.Get(R"(/api/ng/(\d{1,20})\.png)",
            [this](const httplib::Request& request, httplib::Response& response) { NgPicture(request, response); });
  http_.Get("/api/events",
            [this](const httplib::Request& request, httplib::Response& response) { Events(request, response); });
}

std::string StationPageServer::StatusJson() const {
  const StationSummary status = state_.Status();
  const StationPageState::Counts counts = state_.VerdictCounts();
  nlohmann::ordered_json json;
  json["station"] = state_.Station();
  json["ready"] = status.ready;
  json["camera"] = status.camera == StationSummary::Camera::kOpen        ? "open"
                   : status.camera == StationSummary::Camera::kFilesOnly ? "files"
                                                                         : "none";
  // A negative count means there is no results database; the page gets null for it rather than a
  // number.
  json["rows_waiting"] =
      status.rowsWaiting < 0 ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(status.rowsWaiting);
  json["mqtt"] = status.broker == StationSummary::Broker::kConnected ? "connected"
                 : status.broker == StationSummary::Broker::kAway    ? "disconnected"
                                                                     : "off";
  json["ok"] = counts.ok;
  json["ng"] = counts.ng;
  json["last_seq"] = state_.LastSequence();
  return JsonText(json);
}

std::string StationPageServer::InspectionText(const Inspection& inspection) const {
  return InspectionJson(inspection.measurement, state_.Station(), inspection.sequence);
}

void StationPageServer::Inspections(const httplib::Request& request, httplib::Response& response) const {
  // Without the parameter, everything after 0 is asked for.
  std::uint64_t after = 0;
  if (request.has_param("after")) {
    const std::optional<std::uint64_t> parsed = ParseSequence(request.get_param_value("after"));
    if (!parsed) {
      response.status = 400;
      response.set_content("after: a sequence number\n", "text/plain; charset=utf-8");
      return;
    }
    after = *parsed;
  }
  std::string body = "[";
  // A body of length 1 is just the opening bracket, so the first inspection gets no comma; with
  // none at all the answer is [].
  for (const Inspection& inspection : state_.InspectionsAfter(after, kMaxInspectionsAnswered)) {
    if (body.size() > 1) body += ',';
    body += InspectionText(inspection);
  }
  body += ']';
  response.set_content(body, "application/json");
}

// Keeps one encoded picture, recognised by its sequence number alone, so callers must pass the
// number that belongs to the picture. The mutex covers only the pointer and the number: encoding
// and sending happen outside it, so a slow encode does not hold up a request for the kept picture.
void StationPageServer::SendPng(const GreyPicture& picture, std::uint64_t sequence, httplib::Response& response) {
  std::shared_ptr<const std::string> png;
  {
    const std::lock_guard lock(pngMutex_);
    if (lastPng_ && lastPngSequence_ == sequence) png = lastPng_;
  }
  if (!png) {
    // Encoded once however many browsers ask for the same picture.
    png = std::make_shared<const std::string>(PngText(picture));
    // No PNG could be made; returning here leaves the kept one in place.
    if (png->empty()) {
      response.status = 404;
      return;
    }
    const std::lock_guard lock(pngMutex_);
    lastPng_ = png;
    lastPngSequence_ = sequence;
  }
  // Tells the page which inspection the picture shows, since the URL stays the same for each new
  // one.
  response.set_header("X-Tarnwell-Sequence", std::to_string(sequence));
  response.set_content(*png, "image/png");
}

void StationPageServer::LastPicture(httplib::Response& response) {
  // Taken once, so the picture and its sequence number belong together even if a new inspection
  // arrives meanwhile.
  const std::optional<Inspection> last = state_.Last();
  if (!last || last->picture.Empty()) {
    response.status = 404;
    return;
  }
  SendPng(last->picture, last->sequence, response);
}

// Encodes on each request and leaves the kept PNG alone, so browsing older NG pictures does not
// push out the latest one. The route lets through 20 digits, which can exceed 64 bits; such a
// number ends as 404 like an unknown one.
void StationPageServer::NgPicture(const httplib::Request& request, httplib::Response& response) const {
  const std::optional<std::uint64_t> sequence = ParseSequence(request.matches[1].str());
  const std::optional<Inspection> ng = sequence ? state_.NgInspection(*sequence) : std::nullopt;
  if (!ng || ng->picture.Empty()) {
    response.status = 404;
    return;
  }
  response.set_content(PngText(ng->picture), "image/png");
}

void StationPageServer::Events(const httplib::Request& request, httplib::Response& response) {
  // fetch_add returns the count before this stream, so testing and taking a place are one step and
  // two requests cannot both get the last one. A request over the limit gives its place back at
  // once. The limit matters because each open stream holds a worker.
  if (streams_.fetch_add(1) >= kEventStreams) {
    --streams_;
    response.status = 503;
    response.set_header("Retry-After", "5");
    return;
  }
  // A browser that reconnects says where it was; a new one starts with what comes next.
  std::uint64_t last = state_.LastSequence();
  if (request.has_header("Last-Event-ID")) {
    if (const std::optional<std::uint64_t> id = ParseSequence(request.get_header_value("Last-Event-ID"))) last = *id;
  }
  // httplib calls the provider again and again after this method has returned, so it captures last
  // by value and, being mutable, carries it from call to call. The second callback gives the
  // stream's place back when the response is finished, whether or not it succeeded.
  response.set_chunked_content_provider(
      "text/event-stream",
      [this, last](std::size_t, httplib::DataSink& sink) mutable {
        const std::uint64_t newest = state_.WaitForNewer(last, std::chrono::steady_clock::now() + kEventKeepAlive);
        // Tested right after the wait, since closing the state also wakes it; done() ends the
        // chunked answer properly.
        if (http_.Stopping() || state_.Closed()) {
          sink.done();
          return true;
        }
        // Nothing new within 15 seconds. A line that starts with a colon is a comment in an event
        // stream, so the page's script sees no event.
        if (newest == last) {
          static constexpr std::string_view kAlive = ": alive\n\n";
          return sink.write(kAlive.data(), kAlive.size());
        }
        std::string events;
        for (const Inspection& inspection : state_.InspectionsAfter(last, kMaxInspectionsAnswered)) {
          events += "id: " + std::to_string(inspection.sequence) +
                    "\nevent: inspection\ndata: " + InspectionText(inspection) + "\n\n";
          // The id sent with each event is what a browser returns as Last-Event-ID, so after a
          // broken connection it resumes from the last event it received.
          last = inspection.sequence;
        }
        // Numbers that went back (another run): start again from the newest.
        if (events.empty()) last = newest;
        // With nothing to send, true keeps the stream open for another wait; a failed write
        // returns false and ends it.
        return events.empty() || sink.write(events.data(), events.size());
      },
      [this](bool) { --streams_; });
}
