// tarnwell-station as a process, without systemd: it serves Modbus with the test camera, records
// each trigger's inspection in SQLite (and through the spool in PostgreSQL), and a SIGTERM in the
// middle of 1,000 triggers loses no row whose result the PLC read, nor a message to the broker.
#include <gtest/gtest.h>
#include <modbus/modbus.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "line/modbus_map.h"
#include "tests/line/mosquitto_broker.h"
#include "tests/line/mqtt_subscriber.h"
#include "tests/loopback_port.h"
#include "tests/results/postgres_server.h"
#include "tests/results/sqlite_query.h"
#include "tests/station/station_process.h"
#include "tests/unique_temp_folder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kTriggers = 1000;
constexpr int kTermAfter = 500;

std::set<std::int64_t> SeqsIn(const std::string& database, const std::string& sql) {
  std::set<std::int64_t> seqs;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << database;
    sqlite3_close(db);
    return seqs;
  }
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  while (statement && sqlite3_step(statement) == SQLITE_ROW) seqs.insert(sqlite3_column_int64(statement, 0));
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return seqs;
}

class StationProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder / "state");
    std::ofstream(settings) << "[capture]\nsource = videotestsrc pattern=ball is-live=false\n";
  }
  void TearDown() override {
    process_.reset();
    fs::remove_all(folder);
  }

  // Starts the station with these options besides the camera and Modbus; true once it is ready.
  bool Start(const std::vector<std::string>& more, const std::vector<std::string>& environment = {}) {
    std::vector<std::string> arguments{TARNWELL_STATION_PATH, "--modbus", "127.0.0.1:" + std::to_string(port.port()),
                                       "--station", "press-1"};
    if (std::find(more.begin(), more.end(), "--no-camera") == more.end()) {
      arguments.push_back("--settings");
      arguments.push_back(settings.string());
    }
    arguments.insert(arguments.end(), more.begin(), more.end());
    // A state folder of its own: the spool and the counter are the test's; no manager of ours.
    std::vector<std::string> variables{"XDG_STATE_HOME=" + (folder / "state").string(), "HOME=" + folder.string()};
    variables.insert(variables.end(), environment.begin(), environment.end());
    process_ = std::make_unique<StationProcess>(log);
    return process_->Start(arguments, variables, {"NOTIFY_SOCKET=", "WATCHDOG_"});
  }
  std::string Log() const { return process_ ? process_->Log() : std::string(); }
  // The exit status once it has ended (within the limit), -1 otherwise.
  int Wait(std::chrono::seconds limit = 60s) { return process_ ? process_->Wait(limit) : -1; }
  void Signal(int signal) const {
    if (process_) process_->Signal(signal);
  }

  // Triggers as a PLC does (the coil, its wait, the results) until the station stops answering;
  // SIGTERM after kTermAfter. The sequence numbers of the results read with error 0.
  std::set<std::int64_t> TriggerUntilStopped() {
    std::set<std::int64_t> read;
    modbus_t* plc = modbus_new_tcp("127.0.0.1", port.port());
    modbus_set_slave(plc, kModbusUnitId);
    modbus_set_response_timeout(plc, 5, 0);
    if (modbus_connect(plc) != 0) {
      ADD_FAILURE() << "no Modbus server";
      modbus_free(plc);
      return read;
    }
    for (int i = 0; i < kTriggers; ++i) {
      if (i == kTermAfter) Signal(SIGTERM);
      if (modbus_write_bit(plc, 0, 1) != 1) break;
      std::uint8_t running = 1;
      while (running) {
        if (modbus_read_bits(plc, 0, 1, &running) != 1) break;
      }
      std::uint16_t registers[kInputRegisterCount] = {};
      if (running || modbus_read_input_registers(plc, 0, kInputRegisterCount, registers) != kInputRegisterCount) break;
      EXPECT_EQ(registers[kErrorNumber], 0) << "trigger " << i;
      if (registers[kErrorNumber] == 0)
        read.insert((std::int64_t{registers[kSequenceHigh]} << 16) | registers[kSequenceLow]);
    }
    modbus_close(plc);
    modbus_free(plc);
    return read;
  }

  // One trigger as a PLC makes it: the error number it answers, -1 without an answer.
  int TriggerOnce() {
    modbus_t* plc = modbus_new_tcp("127.0.0.1", port.port());
    modbus_set_slave(plc, kModbusUnitId);
    int error = -1;
    std::uint8_t running = 1;
    std::uint16_t registers[kInputRegisterCount] = {};
    if (modbus_connect(plc) == 0 && modbus_write_bit(plc, 0, 1) == 1) {
      while (running && modbus_read_bits(plc, 0, 1, &running) == 1) {
      }
      if (!running && modbus_read_input_registers(plc, 0, kInputRegisterCount, registers) == kInputRegisterCount)
        error = registers[kErrorNumber];
    }
    modbus_close(plc);
    modbus_free(plc);
    return error;
  }

  fs::path folder = UniqueTempFolder("tarnwell-station-process");
  fs::path settings = folder / "camera.ini";
  std::string log = (folder / "station.log").string();
  LoopbackPort port;
  std::unique_ptr<StationProcess> process_;
};

TEST_F(StationProcessTest, HelpAndAWrongOptionNeedNoCamera) {
  ASSERT_FALSE(Start({"--bogus"}));
  EXPECT_NE(Log().find("unknown option '--bogus'"), std::string::npos) << Log();
}

// A trigger inspects a new picture or fails with a number: no picture at all, no camera.
TEST_F(StationProcessTest, WithoutAPictureOrACameraATriggerFailsWithItsNumber) {
  const std::string results = (folder / "results.sqlite").string();
  ASSERT_TRUE(Start({"--results", results, "--no-camera"})) << Log();
  EXPECT_EQ(TriggerOnce(), 61) << "no picture";
  Signal(SIGTERM);
  EXPECT_EQ(Wait(), 0) << Log();

  fs::remove(settings);
  ASSERT_TRUE(Start({"--results", results})) << Log();
  EXPECT_NE(Log().find("VideoCapture Open failed"), std::string::npos) << Log();
  EXPECT_EQ(TriggerOnce(), 19) << "no camera";
  Signal(SIGTERM);
  EXPECT_EQ(Wait(), 0) << Log();
  EXPECT_TRUE(SeqsIn(results, "SELECT seq FROM inspections").empty());
}

// A manager's socket of the test's own stands in for systemd's.
TEST_F(StationProcessTest, TellsItsManagerWhenItIsReadyFeedsTheWatchdogAndSaysWhenItStops) {
  const std::string socketPath = (folder / "notify").string();
  const int manager = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(manager, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
  ASSERT_EQ(::bind(manager, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const timeval wait{1, 0};
  ::setsockopt(manager, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  ASSERT_TRUE(Start({"--results", (folder / "results.sqlite").string()},
                    {"NOTIFY_SOCKET=" + socketPath, "WATCHDOG_USEC=400000"}))
      << Log();
  std::vector<std::string> messages;
  const auto receive = [&](const std::string& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      char buffer[512];
      const ssize_t got = ::recv(manager, buffer, sizeof buffer, 0);
      if (got <= 0) continue;
      messages.emplace_back(buffer, static_cast<std::size_t>(got));
      if (messages.back().find(wanted) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(receive("READY=1")) << Log();
  // At half the watchdog's interval, from the station's loop.
  EXPECT_TRUE(receive("WATCHDOG=1"));
  EXPECT_TRUE(receive("WATCHDOG=1"));
  Signal(SIGTERM);
  EXPECT_TRUE(receive("STOPPING=1"));
  EXPECT_EQ(Wait(), 0) << Log();
  ::close(manager);
}

// The holding registers hold the start recipe's settings before any inspection; a circle write
// takes no sequence number; the part the PLC names is in the trigger's row; a 10 Hz poll of the
// status block sees the heartbeat rise and never fall; a PostgreSQL server stopped in the middle
// shows as rows waiting, and the triggers go on.
TEST_F(StationProcessTest, TheRegistersFollowTheStationAndADatabaseOutageIsRowsWaiting) {
  if (const std::string why = resultstest::PostgresServer::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  resultstest::PostgresServer server;
  ASSERT_TRUE(server.ok()) << "the test's PostgreSQL server did not start";
  ASSERT_EQ(server.Sql("postgres", "CREATE DATABASE plant").status, 0);
  const std::string recipe = (folder / "a17.recipe").string();
  std::ofstream(recipe) << "[recipe]\nname = A17\ncenter_x = 256\ncenter_y = 240\nradius = 80\nreference = 140\n"
                           "tolerance = 12.5\n";
  ASSERT_TRUE(Start({"--results", server.SocketUri("plant"), "--recipe", recipe})) << Log();

  modbus_t* plc = modbus_new_tcp("127.0.0.1", port.port());
  modbus_set_slave(plc, kModbusUnitId);
  ASSERT_EQ(modbus_connect(plc), 0);
  std::uint16_t settings[kRadius + 1] = {};
  ASSERT_EQ(modbus_read_registers(plc, 0, kRadius + 1, settings), kRadius + 1);
  EXPECT_EQ(std::vector<std::uint16_t>(settings, settings + kRadius + 1),
            (std::vector<std::uint16_t>{14000, 1250, 256, 240, 80}));
  std::uint16_t input[kInputRegisterCount] = {};
  const auto read = [&] {
    return modbus_read_input_registers(plc, 0, kInputRegisterCount, input) == kInputRegisterCount;
  };
  const auto sequence = [&] { return (std::int64_t{input[kSequenceHigh]} << 16) | input[kSequenceLow]; };
  const auto waiting = [&] { return (std::int64_t{input[kRowsWaitingHigh]} << 16) | input[kRowsWaitingLow]; };

  EXPECT_EQ(TriggerOnce(), 0) << Log();
  ASSERT_TRUE(read());
  const std::int64_t first = sequence();
  const std::uint16_t circle[] = {300, 200, 40};
  ASSERT_EQ(modbus_write_registers(plc, kCenterX, 3, circle), 3);
  // The part the PLC names goes into the trigger's row: "P-9" and "L1", high byte first.
  const std::uint16_t partId[] = {0x502D, 0x3900}, lot[] = {0x4C31};
  ASSERT_EQ(modbus_write_registers(plc, kPartId, 2, partId), 2);
  ASSERT_EQ(modbus_write_registers(plc, kLot, 1, lot), 1);
  EXPECT_EQ(TriggerOnce(), 0);
  ASSERT_TRUE(read());
  EXPECT_EQ(sequence(), first + 1) << "the circle write took a sequence number";
  ASSERT_EQ(modbus_read_registers(plc, 0, kRadius + 1, settings), kRadius + 1);
  EXPECT_EQ(settings[kRadius], 40);

  std::optional<std::uint16_t> beat;
  int rises = 0;
  for (int poll = 0; poll < 25; ++poll) {
    ASSERT_TRUE(read()) << "poll " << poll << " went unanswered";
    EXPECT_EQ(input[kReady], 1);
    if (beat) {
      const auto rise = static_cast<std::uint16_t>(input[kHeartbeat] - *beat);
      EXPECT_LT(rise, 100) << "the heartbeat went back";
      rises += rise;
    }
    beat = input[kHeartbeat];
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_GE(rises, 1);

  ASSERT_TRUE(server.Stop(true));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(TriggerOnce(), 0) << "a trigger waited for the database";
  bool seenWaiting = false;
  for (const auto deadline = std::chrono::steady_clock::now() + 20s;
       !seenWaiting && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(100ms))
    seenWaiting = read() && waiting() >= 3;
  EXPECT_TRUE(seenWaiting) << "rows waiting " << waiting();
  ASSERT_TRUE(server.Start());
  bool drained = false;
  for (const auto deadline = std::chrono::steady_clock::now() + 60s;
       !drained && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(100ms))
    drained = read() && waiting() == 0;
  EXPECT_TRUE(drained) << "rows waiting " << waiting();
  const resultstest::CommandResult part =
      server.Sql("plant", "SELECT part_id || '/' || lot FROM inspections WHERE seq = " + std::to_string(first + 1));
  EXPECT_EQ(part.output, "P-9/L1\n");
  modbus_close(plc);
  modbus_free(plc);
  Signal(SIGTERM);
  EXPECT_EQ(Wait(), 0) << Log();
}

// The PLC selects a recipe by its number in --recipes: the station takes its circle, criteria and
// name and reopens its camera with the recipe's settings; the registers show them and the active
// number, the next trigger's row carries the name, and the select itself is no inspection. An
// unknown number answers 03; a file that became bad answers 04 and changes nothing.
TEST_F(StationProcessTest, ThePlcSelectsARecipeByNumberCameraIncluded) {
  const fs::path recipes = folder / "recipes";
  fs::create_directories(recipes);
  // A light camera at start, a dark one for the recipe: the mean tells which took the picture.
  std::ofstream(settings) << "[capture]\nsource = videotestsrc pattern=solid-color foreground-color=0xFF808080\n";
  std::ofstream(recipes / "dark.ini")
      << "[capture]\nsource = videotestsrc pattern=solid-color foreground-color=0xFF202020\n";
  const auto recipe = [&](const std::string& file, const std::string& name, const std::string& more) {
    std::ofstream(recipes / file) << "[recipe]\nname = " << name << "\ncenter_x = 300\ncenter_y = 200\nradius = 40\n"
                                  << more;
  };
  recipe("a17.recipe", "A17", "reference = 40\ntolerance = 30\nnumber = 17\ncamera_settings = dark.ini\n");
  recipe("b18.recipe", "B18", "reference = 200\ntolerance = 10\nnumber = 18\n");
  std::ofstream(recipes / "broken.recipe") << "not a recipe\n";
  const std::string results = (folder / "results.sqlite").string();
  ASSERT_TRUE(
      Start({"--results", results, "--recipe", (recipes / "b18.recipe").string(), "--recipes", recipes.string()}))
      << Log();
  EXPECT_NE(Log().find("recipe folder " + recipes.string() + ": broken.recipe: line 1: "), std::string::npos) << Log();

  modbus_t* plc = modbus_new_tcp("127.0.0.1", port.port());
  modbus_set_slave(plc, kModbusUnitId);
  modbus_set_response_timeout(plc, 5, 0);
  ASSERT_EQ(modbus_connect(plc), 0);
  const auto holding = [&] {
    std::vector<std::uint16_t> registers(kRecipeNumber + 1);
    EXPECT_EQ(modbus_read_registers(plc, 0, kRecipeNumber + 1, registers.data()), kRecipeNumber + 1);
    return registers;
  };
  const auto input = [&] {
    std::vector<std::uint16_t> registers(kInputRegisterCount);
    EXPECT_EQ(modbus_read_input_registers(plc, 0, kInputRegisterCount, registers.data()), kInputRegisterCount);
    return registers;
  };
  // The start recipe's number shows.
  EXPECT_EQ(holding(), (std::vector<std::uint16_t>{20000, 1000, 300, 200, 40, 18}));
  EXPECT_EQ(input()[kActiveRecipe], 18);
  EXPECT_EQ(TriggerOnce(), 0) << Log();
  EXPECT_GT(input()[kMeanTimes100], 10000) << "not the light camera";
  const std::uint16_t before = input()[kLastSequenceLow];

  ASSERT_EQ(modbus_write_register(plc, kRecipeNumber, 17), 1) << modbus_strerror(errno) << Log();
  EXPECT_EQ(holding(), (std::vector<std::uint16_t>{4000, 3000, 300, 200, 40, 17}));
  EXPECT_EQ(input()[kActiveRecipe], 17);
  EXPECT_EQ(input()[kLastSequenceLow], before) << "the select was recorded as an inspection";
  EXPECT_EQ(TriggerOnce(), 0) << Log();
  const std::vector<std::uint16_t> dark = input();
  EXPECT_LT(dark[kMeanTimes100], 5000) << "the recipe's camera did not take the picture";
  EXPECT_EQ(dark[kVerdict], 1);

  // Not a number of the folder: the broken file's and any other.
  for (const int unknown : {0, 99}) {
    EXPECT_EQ(modbus_write_register(plc, kRecipeNumber, unknown), -1);
    EXPECT_EQ(errno, EMBXILVAL) << unknown;
  }
  // A file edited into a bad one since the start: read again, refused, nothing changed.
  recipe("b18.recipe", "B18", "reference = 200\ntolerance = 10\nnumber = 18\nradius = 41\n");
  EXPECT_EQ(modbus_write_register(plc, kRecipeNumber, 18), -1);
  EXPECT_EQ(errno, EMBXSFAIL);
  EXPECT_EQ(holding(), (std::vector<std::uint16_t>{4000, 3000, 300, 200, 40, 17}));
  EXPECT_EQ(input()[kActiveRecipe], 17);
  EXPECT_NE(Log().find("recipe 18 (" + (recipes / "b18.recipe").string() + "): line 9: radius is given a second time"),
            std::string::npos)
      << Log();
  // Mended, it is taken as it reads now.
  recipe("b18.recipe", "B18", "reference = 150\ntolerance = 10\nnumber = 18\n");
  ASSERT_EQ(modbus_write_register(plc, kRecipeNumber, 18), 1) << modbus_strerror(errno) << Log();
  EXPECT_EQ(holding(), (std::vector<std::uint16_t>{15000, 1000, 300, 200, 40, 18}));
  modbus_close(plc);
  modbus_free(plc);
  Signal(SIGTERM);
  EXPECT_EQ(Wait(), 0) << Log();
  EXPECT_EQ(SeqsIn(results, "SELECT count(*) FROM inspections WHERE recipe = 'A17'"), std::set<std::int64_t>{1});
  EXPECT_EQ(SeqsIn(results, "SELECT count(*) FROM inspections"), std::set<std::int64_t>{2});
}

// What the PLC writes is its change in the events table, once per real change, between the
// station's start and its stop; the start recipe's settings are where it starts, no change.
TEST_F(StationProcessTest, ThePlcsWritesAreEventsBetweenTheStartAndTheStop) {
  const std::string results = (folder / "results.sqlite").string();
  const std::string recipe = (folder / "a17.recipe").string();
  std::ofstream(recipe) << "[recipe]\nname = A17\ncenter_x = 256\ncenter_y = 240\nradius = 80\nreference = 140\n"
                           "tolerance = 12.5\n";
  ASSERT_TRUE(Start({"--results", results, "--recipe", recipe})) << Log();
  modbus_t* plc = modbus_new_tcp("127.0.0.1", port.port());
  modbus_set_slave(plc, kModbusUnitId);
  ASSERT_EQ(modbus_connect(plc), 0);
  for (int again = 0; again < 2; ++again) {
    ASSERT_EQ(modbus_write_register(plc, kTolerance, 800), 1);
    const std::uint16_t circle[] = {300, 200, 40};
    ASSERT_EQ(modbus_write_registers(plc, kCenterX, 3, circle), 3);
  }
  EXPECT_EQ(TriggerOnce(), 0) << Log();
  modbus_close(plc);
  modbus_free(plc);
  Signal(SIGTERM);
  ASSERT_EQ(Wait(), 0) << Log();

  const std::string events = resultstest::SqliteQuery(
      results, "SELECT seq, kind, who, before_value, after_value FROM events WHERE station = 'press-1' ORDER BY seq");
  EXPECT_EQ(events,
            "1|start|station||\n"
            "2|criteria|plc|140 ± 12.5|140 ± 8\n"
            "3|circle|plc|x=256 y=240 r=80|x=300 y=200 r=40\n"
            "4|stop|station||\n");
}

TEST_F(StationProcessTest, ASigtermAmidTriggersLosesNoRowInSqlite) {
  const std::string results = (folder / "results.sqlite").string();
  ASSERT_TRUE(Start({"--results", results})) << Log();
  const std::set<std::int64_t> read = TriggerUntilStopped();
  EXPECT_EQ(Wait(), 0) << Log();
  EXPECT_GE(read.size(), static_cast<std::size_t>(kTermAfter)) << Log();
  EXPECT_LT(read.size(), static_cast<std::size_t>(kTriggers)) << "the SIGTERM stopped nothing";
  const std::set<std::int64_t> rows = SeqsIn(results, "SELECT seq FROM inspections WHERE station = 'press-1'");
  for (const std::int64_t seq : read) EXPECT_TRUE(rows.count(seq)) << "row " << seq << " lost";
  // At most the trigger whose answer the SIGTERM cut off besides.
  EXPECT_LE(rows.size(), read.size() + 1);
  EXPECT_NE(Log().find("SIGTERM: stopping"), std::string::npos) << Log();
  EXPECT_NE(Log().find("tarnwell-station: stopped"), std::string::npos) << Log();
}

// The queue is drained before the stop: every inspection the PLC read reaches a subscriber, and
// the station's status ends offline.
TEST_F(StationProcessTest, ASigtermAmidTriggersDrainsMqtt) {
  MosquittoBroker broker;
  ASSERT_TRUE(broker.Start()) << "mosquitto did not start";
  MqttSubscriber subscriber(broker.Port(), "tarnwell/press-1/#");
  ASSERT_TRUE(subscriber.WaitSubscribed(10s));
  ASSERT_TRUE(Start({"--mqtt", "mqtt://127.0.0.1:" + std::to_string(broker.Port())})) << Log();
  const std::set<std::int64_t> read = TriggerUntilStopped();
  EXPECT_EQ(Wait(), 0) << Log();
  EXPECT_GE(read.size(), static_cast<std::size_t>(kTermAfter)) << Log();
  std::set<std::int64_t> published;
  const auto arrived = [&](const std::vector<MqttMessage>& messages) {
    published.clear();
    for (const MqttMessage& message : messages) {
      if (message.topic != "tarnwell/press-1/inspection") continue;
      const std::size_t at = message.payload.find("\"seq\":");
      if (at != std::string::npos) published.insert(std::stoll(message.payload.substr(at + 6)));
    }
    const bool offline = !messages.empty() && messages.back().topic == "tarnwell/press-1/status" &&
                         messages.back().payload.find("offline") != std::string::npos;
    return offline && std::includes(published.begin(), published.end(), read.begin(), read.end());
  };
  EXPECT_TRUE(subscriber.WaitFor(arrived, 10s)) << published.size() << " of " << read.size() << " published";
}

TEST_F(StationProcessTest, ASigtermAmidTriggersLosesNoRowOnTheWayToPostgresql) {
  if (const std::string why = resultstest::PostgresServer::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  resultstest::PostgresServer server;
  ASSERT_TRUE(server.ok()) << "the test's PostgreSQL server did not start";
  ASSERT_EQ(server.Sql("postgres", "CREATE DATABASE plant").status, 0);
  ASSERT_TRUE(Start({"--results", server.SocketUri("plant")})) << Log();
  const std::set<std::int64_t> read = TriggerUntilStopped();
  EXPECT_EQ(Wait(), 0) << Log();
  EXPECT_GE(read.size(), static_cast<std::size_t>(kTermAfter)) << Log();
  // Each row is at the server, or committed in the spool for the next run to ship.
  const resultstest::CommandResult shipped =
      server.Sql("plant", "SELECT string_agg(seq::text, ' ') FROM inspections WHERE station = 'press-1'");
  ASSERT_EQ(shipped.status, 0) << shipped.output;
  std::set<std::int64_t> kept;
  std::istringstream words(shipped.output);
  for (std::int64_t seq; words >> seq;) kept.insert(seq);
  const std::string spool = (folder / "state" / "tarnwell" / "spool-press-1.sqlite").string();
  for (const std::int64_t seq : SeqsIn(spool, "SELECT seq FROM unshipped WHERE station = 'press-1'")) kept.insert(seq);
  for (const std::int64_t seq : read) EXPECT_TRUE(kept.count(seq)) << "row " << seq << " lost";
}

// A station whose spool is new (another PC, a spool deleted) continues the server's numbers with
// --sequence-from-server, where it would number from 1 again and have its rows kept apart.
TEST_F(StationProcessTest, ANewSpoolContinuesTheServersNumbersWhenAsked) {
  if (const std::string why = resultstest::PostgresServer::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  resultstest::PostgresServer server;
  ASSERT_TRUE(server.ok()) << "the test's PostgreSQL server did not start";
  ASSERT_EQ(server.Sql("postgres", "CREATE DATABASE plant").status, 0);
  ASSERT_TRUE(Start({"--results", server.SocketUri("plant")})) << Log();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(TriggerOnce(), 0) << Log();
  Signal(SIGTERM);
  ASSERT_EQ(Wait(), 0) << Log();
  const auto serverHolds = [&](const std::string& table) {
    return server
        .Sql("plant", "SELECT coalesce(string_agg(seq::text, ' ' ORDER BY seq), '') FROM " + table +
                          " WHERE station = 'press-1'")
        .output;
  };
  ASSERT_EQ(serverHolds("inspections"), "1 2 3\n");

  fs::remove_all(folder / "state");
  fs::create_directories(folder / "state");
  ASSERT_TRUE(Start({"--results", server.SocketUri("plant"), "--sequence-from-server"})) << Log();
  ASSERT_EQ(TriggerOnce(), 0) << Log();
  Signal(SIGTERM);
  ASSERT_EQ(Wait(), 0) << Log();
  EXPECT_EQ(serverHolds("inspections"), "1 2 3 4\n") << Log();
  EXPECT_EQ(serverHolds("inspections_quarantine"), "\n") << Log();
}

}  // namespace
