// What the line links take from outside: the broker's address, the station's name, the
// credentials file, and the JSON they send.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "inspection/utc_time.h"
#include "line/inspection_json.h"
#include "line/mqtt_broker.h"
#include "line/mqtt_credentials.h"

namespace {

TEST(MqttBrokerTest, AddressesAreTakenOrRefusedWithAReason) {
  struct Case {
    const char* url;
    const char* host;  // nullptr: refused
    int port;
    bool tls;
  };
  const Case cases[] = {
      {"mqtt://broker.plant", "broker.plant", 1883, false},
      {"mqtts://broker.plant:8884/", "broker.plant", 8884, true},
      {"mqtt://127.0.0.1:1884", "127.0.0.1", 1884, false},
      {"mqtt://[::1]:1885", "::1", 1885, false},
      {"mqtts://[fe80::1]", "fe80::1", 8883, true},
      {"mqtt://user:pass@broker", nullptr, 0, false},
      {"mqtt://broker/topic", nullptr, 0, false},
      {"mqtt://broker:0", nullptr, 0, false},
      {"mqtt://broker:65536", nullptr, 0, false},
      {"mqtt://broker:", nullptr, 0, false},
      {"mqtt://", nullptr, 0, false},
      {"tcp://broker", nullptr, 0, false},
      {"mqtt://[::1", nullptr, 0, false},
  };
  for (const Case& c : cases) {
    std::string error;
    const std::optional<MqttBroker> broker = ParseMqttBroker(c.url, error);
    if (!c.host) {
      EXPECT_FALSE(broker) << c.url;
      EXPECT_FALSE(error.empty()) << c.url;
      continue;
    }
    ASSERT_TRUE(broker) << c.url << ": " << error;
    EXPECT_EQ(broker->host, c.host);
    EXPECT_EQ(broker->port, c.port) << c.url;
    EXPECT_EQ(broker->tls, c.tls) << c.url;
  }
}

TEST(MqttBrokerTest, AStationNameIsOneTopicLevel) {
  EXPECT_TRUE(IsStationName("press-7"));
  EXPECT_TRUE(IsStationName("検査台1"));
  for (const char* name : {"", "a/b", "a+", "#", "x/#"}) EXPECT_FALSE(IsStationName(name)) << name;
  EXPECT_FALSE(IsStationName(std::string("a\0b", 3)));
  EXPECT_FALSE(IsStationName(std::string(101, 'a')));
}

class CredentialsFileTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("tarnwell-credentials-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string Write(const std::string& text, mode_t mode) {
    const std::string path = (folder_ / "credentials").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    chmod(path.c_str(), mode);
    return path;
  }

  std::filesystem::path folder_;
};

TEST_F(CredentialsFileTest, TheOwnerAloneMayReadIt) {
  const MqttCredentials credentials = ReadMqttCredentials(Write("line\r\ns3cret pass\n", 0600));
  EXPECT_EQ(credentials.userName, "line");
  EXPECT_EQ(credentials.password, "s3cret pass");
  EXPECT_EQ(ReadMqttCredentials(Write("line", 0400)).password, "");

  for (const mode_t mode : {0640, 0604, 0620, 0660}) {
    try {
      ReadMqttCredentials(Write("line\ns3cret pass\n", mode));
      ADD_FAILURE() << std::oct << mode;
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()).find("s3cret"), std::string::npos);
      EXPECT_NE(std::string(error.what()).find("chmod 600"), std::string::npos);
    }
  }
  EXPECT_THROW(ReadMqttCredentials(Write("\npassword\n", 0600)), std::runtime_error);
  EXPECT_THROW(ReadMqttCredentials((folder_ / "missing").string()), std::runtime_error);
  EXPECT_THROW(ReadMqttCredentials(folder_.string()), std::runtime_error);
  EXPECT_THROW(ReadMqttCredentials(Write(std::string(5000, 'a'), 0600)), std::runtime_error);
}

TEST(InspectionJsonTest, TheFieldsOfTheResultsTable) {
  Measurement measurement;
  measurement.time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1766391330125));
  measurement.source = "/data/\xff\xfe.bmp";
  measurement.circle = Circle{101.0, 102.0, 30.0};
  measurement.mean = 131.25;
  measurement.verdict = Verdict::kOk;
  measurement.processingTimeUs = 12.5;
  measurement.partId = "PART-0001";
  measurement.lot = "ロット7";
  // The station's sequence, past 32 bits.
  const nlohmann::json json = nlohmann::json::parse(InspectionJson(measurement, "press-7", 0x100000002));
  EXPECT_EQ(json["station"], "press-7");
  EXPECT_EQ(json["seq"], 0x100000002);
  EXPECT_EQ(json["part_id"], "PART-0001");
  EXPECT_EQ(json["lot"], "ロット7");
  EXPECT_EQ(json["time"], "2025-12-22T08:15:30.125Z");
  EXPECT_EQ(json["source"], "/data/\xef\xbf\xbd\xef\xbf\xbd.bmp");
  EXPECT_EQ(json["recipe"], "");
  EXPECT_EQ(json["center_x"], 101.0);
  EXPECT_EQ(json["radius"], 30.0);
  EXPECT_EQ(json["reference"], 128.0);
  EXPECT_EQ(json["tolerance"], 20.0);
  EXPECT_EQ(json["mean"], 131.25);
  EXPECT_EQ(json["verdict"], "OK");
  EXPECT_EQ(json["processing_time_us"], 12.5);

  measurement.mean.reset();
  measurement.verdict = Verdict::kNone;
  const nlohmann::json none = nlohmann::json::parse(InspectionJson(measurement, "press-7", 43));
  EXPECT_TRUE(none["mean"].is_null());
  EXPECT_TRUE(none["verdict"].is_null());
}

TEST(InspectionJsonTest, UtcTimeKeepsItsMillisecondBefore1970) {
  EXPECT_EQ(UtcIsoTime(std::chrono::system_clock::time_point(std::chrono::milliseconds(-1))),
            "1969-12-31T23:59:59.999Z");
}

}  // namespace
