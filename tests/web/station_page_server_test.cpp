// The station page's server on the loopback with a real HTTP client: what it serves, what it
// refuses, and the event stream that carries each inspection.
#include <gtest/gtest.h>
#include <httplib.h>
#include <png.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "tests/loopback_port.h"
#include "web/station_page_server.h"
#include "web/station_page_state.h"

namespace {

using namespace std::chrono_literals;

// Builds an inspection whose pixels follow from the sequence number alone, so a test can make the
// same picture again to compare. The bytes wrap at 256: for sequence 42, pixel 0 is 42 and pixel
// 31 is 217 + 42 = 259, stored as 3. The mean and verdict are simply what the caller passes, not
// worked out from the pixels.
Inspection Made(std::uint64_t sequence, double mean, Verdict verdict, std::string recipe = "A17") {
  Inspection inspection;
  inspection.sequence = sequence;
  inspection.measurement.time = std::chrono::system_clock::now();
  inspection.measurement.source = "camera";
  inspection.measurement.recipe = std::move(recipe);
  inspection.measurement.circle = {256, 240, 80};
  inspection.measurement.mean = mean;
  inspection.measurement.verdict = verdict;
  auto pixels = std::make_shared<std::vector<std::uint8_t>>(512 * 480);
  for (std::size_t i = 0; i < pixels->size(); ++i) (*pixels)[i] = static_cast<std::uint8_t>(i * 7 + sequence);
  inspection.picture = {512, 480, pixels};
  return inspection;
}

class StationPageServerTest : public testing::Test {
 protected:
  // Called by each test rather than from SetUp, since the allowed peers have to be known when the
  // server is built. Port 0 lets the system choose a free port, so the client must ask the server
  // which one it got.
  void Start(std::vector<std::string> allowed = {}) {
    StationPageSettings settings;
    settings.port = 0;
    settings.allowedPeers = std::move(allowed);
    server_ = std::make_unique<StationPageServer>(settings, state_);
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->Port());
    client_->set_read_timeout(5, 0);
  }

  // Declared before server_, which is built on it, and therefore destroyed after it.
  StationPageState state_{"press-7"};
  std::unique_ptr<StationPageServer> server_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(StationPageServerTest, ServesThePageWithAPolicyThatAllowsOnlyItsOwnScripts) {
  Start();
  const httplib::Result page = client_->Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<script src=\"/station.js\""), std::string::npos);
  const std::string policy = page->get_header_value("Content-Security-Policy");
  // With 'none' as the default, each kind of content needs its own permission. Scripts may come
  // only from the server itself, which is why the page has to load /station.js instead of carrying
  // inline code.
  EXPECT_NE(policy.find("default-src 'none'"), std::string::npos);
  EXPECT_NE(policy.find("script-src 'self'"), std::string::npos);
  EXPECT_EQ(page->get_header_value("X-Content-Type-Options"), "nosniff");
  for (const char* path : {"/station.js", "/station.css"}) {
    const httplib::Result asset = client_->Get(path);
    ASSERT_TRUE(asset) << path;
    EXPECT_EQ(asset->status, 200) << path;
    EXPECT_FALSE(asset->body.empty()) << path;
  }
  // A path that climbs out of the root is answered like any unknown one, with 404.
  const httplib::Result missing = client_->Get("/../etc/passwd");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST_F(StationPageServerTest, IsReadOnly) {
  Start();
  struct Case {
    const char* method;
    int status;
  };
  // Sends the same path with each method, so a different status can only come from the method. A
  // 405 must also name the methods that do work, in its Allow header.
  for (const Case& c : {Case{"GET", 200}, Case{"HEAD", 200}, Case{"POST", 405}, Case{"PUT", 405}, Case{"DELETE", 405},
                        Case{"PATCH", 405}, Case{"OPTIONS", 405}}) {
    httplib::Request request;
    request.method = c.method;
    request.path = "/api/status";
    const httplib::Result answer = client_->send(request);
    ASSERT_TRUE(answer) << c.method;
    EXPECT_EQ(answer->status, c.status) << c.method;
    if (c.status == 405) {
      EXPECT_EQ(answer->get_header_value("Allow"), "GET, HEAD");
    }
  }
}

TEST_F(StationPageServerTest, RefusesPeersNotAllowed) {
  Start({"127.0.0.2"});
  const httplib::Result answer = client_->Get("/");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 403);
  EXPECT_TRUE(answer->body.empty());
}

TEST_F(StationPageServerTest, AnswersWithTheInspectionsStatusAndPictures) {
  Start();
  state_.Publish(Made(41, 140.25, Verdict::kOk));
  // The recipe holds markup on purpose: the JSON must hand it over character for character, which
  // leaves it to the page to show it as text.
  state_.Publish(Made(42, 99.5, Verdict::kNg, "<img src=x onerror=alert(1)>"));
  StationSummary status;
  status.ready = true;
  status.camera = StationSummary::Camera::kOpen;
  status.rowsWaiting = 3;
  state_.SetStatus(status);
  // The requests below read at once, so both inspections have to be kept by now.
  state_.Flush();

  const httplib::Result statusAnswer = client_->Get("/api/status");
  ASSERT_TRUE(statusAnswer);
  const nlohmann::json statusJson = nlohmann::json::parse(statusAnswer->body);
  EXPECT_EQ(statusJson["station"], "press-7");
  EXPECT_EQ(statusJson["ready"], true);
  EXPECT_EQ(statusJson["rows_waiting"], 3);
  EXPECT_EQ(statusJson["ok"], 1);
  EXPECT_EQ(statusJson["ng"], 1);
  EXPECT_EQ(statusJson["last_seq"], 42);

  // The bound is exclusive: after=41 leaves out 41 itself and returns only 42. A value that is no
  // number is refused with 400 instead of being taken as 0.
  const httplib::Result after = client_->Get("/api/inspections?after=41");
  ASSERT_TRUE(after);
  const nlohmann::json inspections = nlohmann::json::parse(after->body);
  ASSERT_EQ(inspections.size(), 1u);
  EXPECT_EQ(inspections[0]["seq"], 42);
  EXPECT_EQ(inspections[0]["verdict"], "NG");
  EXPECT_EQ(inspections[0]["recipe"], "<img src=x onerror=alert(1)>");
  EXPECT_EQ(inspections[0]["mean"], 99.5);
  const httplib::Result bad = client_->Get("/api/inspections?after=x");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);

  // The PNG decodes to the picture's own pixels.
  const httplib::Result png = client_->Get("/api/picture.png");
  ASSERT_TRUE(png);
  ASSERT_EQ(png->status, 200);
  EXPECT_EQ(png->get_header_value("Content-Type"), "image/png");
  png_image image{};
  // libpng's simplified reader wants the version set before the header is read. The format is
  // chosen before the buffer is sized, as PNG_IMAGE_SIZE depends on it: one grey byte per pixel
  // makes 512 * 480 = 245760 bytes.
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, png->body.data(), png->body.size()));
  image.format = PNG_FORMAT_GRAY;
  std::vector<std::uint8_t> decoded(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr));
  EXPECT_EQ(image.width, 512u);
  EXPECT_EQ(image.height, 480u);
  // Made again with another mean, the picture for 42 has the same pixels. Those of 41 would differ
  // by one in every byte, so this also proves that the latest picture is served.
  EXPECT_EQ(decoded, *Made(42, 0, Verdict::kNg).picture.pixels);

  const httplib::Result ng = client_->Get("/api/ng/42.png");
  ASSERT_TRUE(ng);
  EXPECT_EQ(ng->status, 200);
  // 41 was OK and so has no NG picture, 7 was never published, and the last number is beyond 64
  // bits: it must give 404 rather than wrap round to some other sequence.
  for (const char* path : {"/api/ng/41.png", "/api/ng/7.png", "/api/ng/99999999999999999999.png"}) {
    const httplib::Result none = client_->Get(path);
    ASSERT_TRUE(none) << path;
    EXPECT_EQ(none->status, 404) << path;
  }
}

TEST_F(StationPageServerTest, StreamsEachInspectionAsItHappens) {
  Start();
  state_.Publish(Made(1, 130, Verdict::kOk));
  // Kept before the stream opens: the page's readers are woken a moment after a publish, and what
  // was not yet kept then still comes by the stream (the page's list did not have it).
  state_.Flush();
  // Guards received, which the reader thread appends to while the loop below looks at it. After
  // the join only this thread is left and no lock is needed.
  std::mutex mutex;
  std::string received;
  httplib::Client stream("127.0.0.1", server_->Port());
  stream.set_read_timeout(10, 0);
  std::thread reader([&] {
    // Returning false from the receiver ends the request. The search covers all the text so far,
    // not just the new piece, because an event may be split between two pieces.
    stream.Get("/api/events", [&](const char* data, std::size_t length) {
      const std::lock_guard lock(mutex);
      received.append(data, length);
      // Until an NG inspection came; then the reader hangs up.
      return received.find("\"verdict\":\"NG\"") == std::string::npos;
    });
  });
  // The stream begins after what was there when it opened: inspections come until one arrives.
  std::uint64_t sequence = 1;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The test cannot see when the stream has opened, so it keeps publishing OK inspections until
  // the first bytes arrive, for at most 10 seconds.
  for (;;) {
    {
      const std::lock_guard lock(mutex);
      if (!received.empty() || std::chrono::steady_clock::now() > deadline) break;
    }
    state_.Publish(Made(++sequence, 131, Verdict::kOk));
    std::this_thread::sleep_for(50ms);
  }
  // The one NG inspection is what makes the reader hang up, so it must be published before the
  // join.
  state_.Publish(Made(++sequence, 90, Verdict::kNg));
  reader.join();
  // An event carries its sequence number twice, as the stream's id and in the data. For sequence 4
  // the text begins with "id: 4" and has "seq":4 after the station.
  const std::string ng = "id: " + std::to_string(sequence) +
                         "\nevent: inspection\ndata: {\"station\":\"press-7\",\"seq\":" + std::to_string(sequence) +
                         ",";
  EXPECT_NE(received.find(ng), std::string::npos) << received;
  // Inspection 1 was there before the stream opened and must not be sent. The comma in the pattern
  // keeps 10 or 11 from matching.
  EXPECT_EQ(received.find("\"seq\":1,"), std::string::npos) << received;
}

TEST_F(StationPageServerTest, StopsWithStreamsOpen) {
  Start();
  std::vector<std::thread> readers;
  std::vector<std::unique_ptr<httplib::Client>> clients;
  for (int i = 0; i < 8; ++i) {
    clients.push_back(std::make_unique<httplib::Client>("127.0.0.1", server_->Port()));
    // These receivers never hang up, so only the server can end the streams. The thread captures
    // the plain pointer because the vector of clients may move its elements as it grows.
    readers.emplace_back(
        [client = clients.back().get()] { client->Get("/api/events", [](const char*, std::size_t) { return true; }); });
  }
  // Gives the readers time to open their streams; otherwise the server might be stopped before
  // there is anything to end.
  std::this_thread::sleep_for(200ms);
  // Destroying the server has to end the open streams. If it did not, the test would hang here or
  // in the joins below.
  server_.reset();
  for (std::thread& reader : readers) reader.join();
}

TEST(StationPageServerBind, RefusesAPortInUseAndAnAddressThatIsNoNumber) {
  StationPageState state("s");
  LoopbackPort taken;
  StationPageSettings first;
  first.port = 0;
  StationPageServer server(first, state);
  StationPageSettings clash;
  // The first server is still listening on this port, so a second one must fail in its constructor
  // rather than start without a port.
  clash.port = server.Port();
  EXPECT_THROW(StationPageServer(clash, state), std::runtime_error);
  StationPageSettings name;
  // Addresses have to be numeric, both the one to listen on and the allowed peers; a host name is
  // refused, not looked up.
  name.address = "localhost";
  EXPECT_THROW(StationPageServer(name, state), std::runtime_error);
  StationPageSettings peers;
  peers.allowedPeers = {"plc.example"};
  EXPECT_THROW(StationPageServer(peers, state), std::runtime_error);
}

}  // namespace
