// The line links as the station's sink: a broker out of reach is said once it has been away a
// while, as a notice, and the station goes on.
#include "station/line_sink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "station/station_loop.h"
#include "tests/loopback_port.h"

namespace {

class NoRequests : public LineRequests {
 public:
  TriggerOutcome Trigger(const PartIdentity&) override { return {}; }
  RequestStatus SetCriteria(const Criteria&) override { return RequestStatus::kDone; }
  RequestStatus SetCircle(const Circle&) override { return RequestStatus::kDone; }
  RequestStatus OpenRecipe(std::uint16_t) override { return RequestStatus::kFailed; }
};

TEST(LineSinkTest, ABrokerOutOfReachIsSaidOnceItHasBeenAwayAWhile) {
  StationLoop loop;
  NoRequests requests;
  // A loopback port held and never listened on: every connection is refused.
  const LoopbackPort closed;
  MqttSettings mqtt;
  mqtt.broker.host = "127.0.0.1";
  mqtt.broker.port = closed.port();
  mqtt.station = "press-4";
  LineSink links(std::nullopt, mqtt, requests, loop, [] { return StationState{}; });
  std::vector<StationNotice> notices;
  links.Open([&](StationNotice notice) {
    notices.push_back(std::move(notice));
    loop.Stop();
  });
  const auto started = std::chrono::steady_clock::now();
  loop.PostAfter(LineSink::kMqttAwayBeforeWarning * 3, [&] { loop.Stop(); });
  loop.Run();
  links.Close();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_GE(std::chrono::steady_clock::now() - started, LineSink::kMqttAwayBeforeWarning);
  EXPECT_NE(notices[0].text.find("MQTT ブローカーに接続できません。"), std::string::npos) << notices[0].text;
  EXPECT_NE(notices[0].detail.find("127.0.0.1"), std::string::npos) << notices[0].detail;
}

}  // namespace
