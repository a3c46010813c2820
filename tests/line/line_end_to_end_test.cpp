// The built program on a virtual X server, driven as a PLC drives it: libmodbus's client writes
// the trigger, polls the coil and reads the verdict and the mean, with a picture from a file and
// with the test pattern as the camera; holding register writes change what the window measures
// and judges but are no inspections, a write out of range changes nothing, a trigger under a
// dialog box is refused as busy, live frames leave the triggered result alone, the heartbeat
// rises under a 10 Hz poll; and every inspection reaches a subscriber of Debian's mosquitto
// broker as JSON.
#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "line/modbus_map.h"
#include "tests/framework/grey_bmp.h"
#include "tests/framework/x_session.h"
#include "tests/line/mosquitto_broker.h"
#include "tests/line/mqtt_subscriber.h"
#include "tests/loopback_port.h"

namespace {

using Registers = std::array<std::uint16_t, kInputRegisterCount>;

// A PLC's Modbus connection to the station; it keeps trying while the window starts.
class Plc {
 public:
  explicit Plc(int port) : client_(modbus_new_tcp("127.0.0.1", port)) { modbus_set_slave(client_, kModbusUnitId); }
  ~Plc() {
    modbus_close(client_);
    modbus_free(client_);
  }
  Plc(const Plc&) = delete;
  Plc& operator=(const Plc&) = delete;

  bool Connect() {
    const QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
      if (modbus_connect(client_) == 0) return true;
      QThread::msleep(100);
    }
    return false;
  }

  // Writes the trigger, polls the coil until it reads 0, reads the results.
  std::optional<Registers> Inspect() {
    if (modbus_write_bit(client_, 0, 1) != 1) return std::nullopt;
    const QDeadlineTimer deadline(XSession::kTimeoutMs);
    std::uint8_t running = 1;
    while (running) {
      if (deadline.hasExpired() || modbus_read_bits(client_, 0, 1, &running) != 1) return std::nullopt;
    }
    return Results();
  }
  std::optional<Registers> Results() {
    Registers registers{};
    if (modbus_read_input_registers(client_, 0, kInputRegisterCount, registers.data()) != kInputRegisterCount)
      return std::nullopt;
    return registers;
  }
  // Polls the last inspection's block until its sequence number is this one.
  std::optional<Registers> LastInspectionOf(std::uint16_t sequence) {
    const QDeadlineTimer deadline(XSession::kTimeoutMs);
    while (!deadline.hasExpired()) {
      const std::optional<Registers> registers = Results();
      if (registers && (*registers)[kLastSequenceLow] == sequence) return registers;
      QThread::msleep(20);
    }
    return std::nullopt;
  }
  // A text register block: UTF-8, high byte first, NUL-padded.
  bool WriteText(std::size_t address, const std::string& text) {
    std::array<std::uint16_t, kTextRegisters> words{};
    for (std::size_t i = 0; i < text.size() && i < kTextBytes; ++i)
      words[i / 2] |= static_cast<std::uint16_t>(static_cast<unsigned char>(text[i]) << (i % 2 ? 0 : 8));
    return modbus_write_registers(client_, static_cast<int>(address), kTextRegisters, words.data()) ==
           static_cast<int>(kTextRegisters);
  }
  // The criteria's and the circle's registers.
  std::optional<std::array<std::uint16_t, kRadius + 1>> Settings() {
    std::array<std::uint16_t, kRadius + 1> registers{};
    if (modbus_read_registers(client_, 0, kRadius + 1, registers.data()) != kRadius + 1) return std::nullopt;
    return registers;
  }
  modbus_t* Client() { return client_; }

 private:
  modbus_t* client_;
};

std::uint32_t Count(const Registers& registers, std::size_t high) {
  return (std::uint32_t{registers[high]} << 16) | registers[high + 1];
}

std::uint32_t Sequence(const Registers& registers) { return Count(registers, kSequenceHigh); }

// The status topic's state: {"state": ..., "dropped": ...}.
std::string StateOf(const MqttMessage& message) {
  const nlohmann::json json = nlohmann::json::parse(message.payload, nullptr, false);
  return json.is_object() && json.contains("state") ? json["state"].get<std::string>() : std::string();
}

class LineOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const QString tool = XSession::MissingTool(); !tool.isEmpty())
      GTEST_SKIP() << tool.toStdString() << " is not installed";
    ASSERT_TRUE(x.Start(TARNWELL_LSAN_SUPPRESSIONS)) << "Xvfb did not start";
    ASSERT_TRUE(folder.isValid());
  }

  // The program with these arguments and --modbus on a free port; the PLC connected to it.
  void Start(QStringList arguments) {
    arguments << "--modbus" << QString("127.0.0.1:%1").arg(modbusPort.port());
    ASSERT_TRUE(x.StartProgram(TARNWELL_EXECUTABLE, arguments));
    window = x.Window(XSession::kInspectionTitle);
    ASSERT_TRUE(window) << "the window did not appear";
    ASSERT_TRUE(plc.Connect()) << "the window serves no Modbus";
  }

  void CloseAndExpectStatusZero() {
    ASSERT_TRUE(x.Xdotool({"windowfocus", "--sync", *window}));
    ASSERT_TRUE(x.Xdotool({"key", "--clearmodifiers", "alt+F4"}));
    ASSERT_TRUE(x.program.waitForFinished(XSession::kTimeoutMs)) << "the program did not end";
    EXPECT_EQ(x.program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(x.program.exitCode(), 0);
  }

  // The About box from the system menu, a dialog box over the window as the operator opens it.
  void OpenAboutBox(std::optional<QString>& about) {
    ASSERT_TRUE(x.Xdotool({"windowfocus", "--sync", *window}));
    ASSERT_TRUE(x.Xdotool({"key", "--clearmodifiers", "alt+space"}));
    QThread::msleep(300);
    ASSERT_TRUE(x.Xdotool({"key", "a"}));
    about = x.Window(kAboutTitle);
    ASSERT_TRUE(about) << "the About box did not open";
  }
  void CloseAboutBox(const QString& about) {
    ASSERT_TRUE(x.Xdotool({"windowfocus", "--sync", about}));
    ASSERT_TRUE(x.Xdotool({"key", "Escape"}));
    const QDeadlineTimer deadline(XSession::kTimeoutMs);
    while (x.Window(kAboutTitle, false) && !deadline.hasExpired()) QThread::msleep(100);
  }
  static constexpr const char* kAboutTitle = "^Tarnwellのﾊﾞｰｼﾞｮﾝ情報$";

  QList<QByteArray> LogRows() {
    QFile file(folder.filePath("results.csv"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QList<QByteArray> rows = file.readAll().split('\n');
    rows.removeAll(QByteArray());
    // The inspections only, without the header.
    if (!rows.isEmpty() && rows.front().startsWith("local_time,")) rows.removeFirst();
    return rows;
  }

  XSession x;
  QTemporaryDir folder;
  LoopbackPort modbusPort;
  Plc plc{modbusPort.port()};
  std::optional<QString> window;
};

TEST_F(LineOnX, WithoutACameraTheTriggerMeasuresAgainAndSettingsWritesEditAsTheOperatorWould) {
  MosquittoBroker broker;
  ASSERT_TRUE(broker.Start()) << "mosquitto did not start";
  MqttSubscriber subscriber(broker.Port(), "tarnwell/press-7/#");
  ASSERT_TRUE(subscriber.WaitSubscribed(std::chrono::seconds(10)));

  // Dark left half, bright right half: the default circle stands in the dark.
  const QString picture = folder.filePath("part.bmp");
  QFile file(picture);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(TwoLevelBmp(100, 200));
  file.close();
  ASSERT_NO_FATAL_FAILURE(Start({"--no-camera", "--log", folder.filePath("results.csv"), "--mqtt",
                                 QString("mqtt://127.0.0.1:%1").arg(broker.Port()), "--station", "press-7", picture}));

  // Before any inspection: the window's settings, and its status.
  const auto start = plc.Settings();
  ASSERT_TRUE(start);
  EXPECT_EQ(*start, (std::array<std::uint16_t, kRadius + 1>{12800, 2000, 100, 100, 50}));
  const std::optional<Registers> status = plc.Results();
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)[kReady], 1);

  // 100 against 128 +- 20. The station's sequence goes on from its earlier runs, and the picture
  // loaded at start is the inspection before.
  std::optional<Registers> result = plc.Inspect();
  ASSERT_TRUE(result);
  const std::uint32_t first = Sequence(*result);
  EXPECT_GT(first, 1u);
  EXPECT_EQ((*result)[kVerdict], 2);
  EXPECT_EQ((*result)[kMeanTimes100], 10000);
  EXPECT_EQ((*result)[kErrorNumber], 0);
  EXPECT_EQ(Count(*result, kNgCountHigh), 1u);

  // The circle into the bright half: the window shows it, but a setting is no inspection: no
  // sequence number, no count, no row. The next trigger judges with it.
  const qsizetype rowsBefore = LogRows().size();
  const std::uint16_t circle[] = {400, 240, 50};
  ASSERT_EQ(modbus_write_registers(plc.Client(), kCenterX, 3, circle), 3);
  QThread::msleep(300);
  result = plc.Results();
  ASSERT_TRUE(result);
  EXPECT_EQ(Count(*result, kLastSequenceHigh), first);
  EXPECT_EQ(Sequence(*result), first);
  EXPECT_EQ((*result)[kMeanTimes100], 10000);
  EXPECT_EQ(LogRows().size(), rowsBefore);

  // The criteria as typed: nothing measured until the next trigger, which judges with them.
  const std::uint16_t criteria[] = {20000, 1000};
  ASSERT_EQ(modbus_write_registers(plc.Client(), kReference, 2, criteria), 2);
  result = plc.Inspect();
  ASSERT_TRUE(result);
  EXPECT_EQ(Sequence(*result), first + 1);
  EXPECT_EQ((*result)[kMeanTimes100], 20000);
  EXPECT_EQ((*result)[kVerdict], 1);
  // The counts are the triggered results'.
  EXPECT_EQ(Count(*result, kOkCountHigh), 1u);
  EXPECT_EQ(Count(*result, kNgCountHigh), 1u);

  // Out of range: exception 03, and neither the registers nor the window change.
  EXPECT_EQ(modbus_write_register(plc.Client(), kRadius, 0), -1);
  EXPECT_EQ(errno, EMBXILVAL);
  EXPECT_EQ(modbus_write_register(plc.Client(), kCenterX, 600), -1);
  EXPECT_EQ(errno, EMBXILVAL);
  const auto settings = plc.Settings();
  ASSERT_TRUE(settings);
  EXPECT_EQ(*settings, (std::array<std::uint16_t, kRadius + 1>{20000, 1000, 400, 240, 50}));
  // The part the PLC names goes with its trigger's inspection.
  ASSERT_TRUE(plc.WriteText(kPartId, "P-0042"));
  ASSERT_TRUE(plc.WriteText(kLot, "ロット7"));
  result = plc.Inspect();
  ASSERT_TRUE(result);
  EXPECT_EQ(Sequence(*result), first + 2);
  EXPECT_EQ((*result)[kMeanTimes100], 20000);
  EXPECT_EQ((*result)[kVerdict], 1);

  // The window's own read-outs went into its log: the criteria read back from the boxes, and the
  // part's columns last.
  const QList<QByteArray> rows = LogRows();
  ASSERT_FALSE(rows.isEmpty());
  EXPECT_TRUE(rows.back().contains("," + picture.toUtf8() + ",400,240,50,200,10,200.00,OK,"))
      << rows.back().toStdString();
  EXPECT_TRUE(rows.back().endsWith(",P-0042,ロット7\r")) << rows.back().toStdString();
  EXPECT_TRUE(rows[rows.size() - 2].endsWith(",,\r")) << "a part id outlived its trigger";

  // Every inspection the PLC caused, in order, as JSON; the status retained.
  ASSERT_TRUE(subscriber.WaitFor(
      [](const std::vector<MqttMessage>& messages) {
        return std::count_if(messages.begin(), messages.end(),
                             [](const MqttMessage& m) { return m.topic == "tarnwell/press-7/inspection"; }) >= 4;
      },
      std::chrono::seconds(10)));
  const struct {
    std::uint32_t seq;
    double centerX, reference, mean;
    const char* verdict;
  } expected[] = {{first - 1, 100, 128, 100, "NG"},
                  {first, 100, 128, 100, "NG"},
                  {first + 1, 400, 200, 200, "OK"},
                  {first + 2, 400, 200, 200, "OK"}};
  // The status block says the broker is connected and nothing was dropped.
  std::optional<Registers> linked;
  for (const QDeadlineTimer deadline(XSession::kTimeoutMs); !deadline.hasExpired(); QThread::msleep(50)) {
    linked = plc.Results();
    if (linked && (*linked)[kMqttState] == static_cast<std::uint16_t>(MqttLinkState::kConnected)) break;
  }
  ASSERT_TRUE(linked);
  EXPECT_EQ((*linked)[kMqttState], static_cast<std::uint16_t>(MqttLinkState::kConnected));
  EXPECT_EQ(Count(*linked, kDroppedHigh), 0u);
  std::size_t next = 0;
  bool online = false;
  for (const MqttMessage& message : subscriber.Messages()) {
    if (message.topic == "tarnwell/press-7/status") online = online || StateOf(message) == "online";
    if (message.topic != "tarnwell/press-7/inspection") continue;
    ASSERT_LT(next, std::size(expected)) << message.payload;
    const nlohmann::json json = nlohmann::json::parse(message.payload);
    SCOPED_TRACE(message.payload);
    EXPECT_EQ(json["station"], "press-7");
    EXPECT_EQ(json["seq"], expected[next].seq);
    EXPECT_EQ(json["source"], picture.toStdString());
    EXPECT_EQ(json["center_x"], expected[next].centerX);
    EXPECT_EQ(json["reference"], expected[next].reference);
    EXPECT_EQ(json["mean"], expected[next].mean);
    EXPECT_EQ(json["verdict"], expected[next].verdict);
    EXPECT_EQ(json["part_id"], next + 1 == std::size(expected) ? "P-0042" : "");
    ++next;
  }
  EXPECT_EQ(next, std::size(expected));
  EXPECT_TRUE(online);
  CloseAndExpectStatusZero();
}

// The PLC selects a recipe of --recipes by its number: the window shows its circle, criteria and
// name as the menu's open does, the next trigger's row carries the name, the select itself is no
// row; an unknown number answers 03, a file that became bad 04 with nothing changed, a select
// under a dialog box 06; and no message box ever opens, a bad file in the folder at start included.
TEST_F(LineOnX, ThePlcSelectsARecipeByNumberAndNoMessageBoxOpens) {
  const QString picture = folder.filePath("part.bmp");
  QFile file(picture);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(TwoLevelBmp(100, 200));
  file.close();
  ASSERT_TRUE(QDir(folder.path()).mkdir("recipes"));
  const auto recipe = [&](const QString& name, const QByteArray& text) {
    QFile written(folder.filePath("recipes/" + name));
    ASSERT_TRUE(written.open(QIODevice::WriteOnly | QIODevice::Truncate));
    written.write(text);
  };
  const QByteArray a17 =
      "[recipe]\nname = A17\ncenter_x = 400\ncenter_y = 240\nradius = 50\nreference = 195\ntolerance = 10\n"
      "number = 17\n";
  recipe("a17.recipe", a17);
  recipe("b18.recipe",
         "[recipe]\nname = B18\ncenter_x = 100\ncenter_y = 240\nradius = 40\nreference = 90\ntolerance = 5\n"
         "number = 18\n");
  recipe("broken.recipe", "number = 19\n");
  ASSERT_NO_FATAL_FAILURE(Start(
      {"--no-camera", "--log", folder.filePath("results.csv"), "--recipes", folder.filePath("recipes"), picture}));
  const auto noMessageBox = [&] { EXPECT_FALSE(x.Window(XSession::kMessageTitle, false)) << "a message box opened"; };
  noMessageBox();
  std::optional<Registers> status = plc.Results();
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)[kActiveRecipe], 0);

  const qsizetype rowsBefore = LogRows().size();
  ASSERT_EQ(modbus_write_register(plc.Client(), kRecipeNumber, 17), 1) << modbus_strerror(errno);
  std::optional<std::array<std::uint16_t, kRadius + 1>> settings = plc.Settings();
  ASSERT_TRUE(settings);
  EXPECT_EQ(*settings, (std::array<std::uint16_t, kRadius + 1>{19500, 1000, 400, 240, 50}));
  status = plc.Results();
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)[kActiveRecipe], 17);
  EXPECT_TRUE(x.Window("^QuarnSample - .*\\[A17\\]$")) << "the title does not name the recipe";
  EXPECT_EQ(LogRows().size(), rowsBefore) << "the select was recorded as an inspection";
  std::optional<Registers> result = plc.Inspect();
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)[kMeanTimes100], 20000);
  EXPECT_EQ((*result)[kVerdict], 1);
  QList<QByteArray> rows = LogRows();
  ASSERT_EQ(rows.size(), rowsBefore + 1);
  EXPECT_TRUE(rows.back().contains("," + picture.toUtf8() + ",400,240,50,195,10,200.00,OK,"))
      << rows.back().toStdString();
  EXPECT_TRUE(rows.back().endsWith(",A17,,\r")) << rows.back().toStdString();

  // Not a number of the folder: the broken file's and any other.
  for (const int unknown : {19, 99}) {
    EXPECT_EQ(modbus_write_register(plc.Client(), kRecipeNumber, unknown), -1);
    EXPECT_EQ(errno, EMBXILVAL) << unknown;
  }
  // A file that became bad since the start: refused when read again, nothing changed.
  recipe("b18.recipe", "[recipe]\nname = B18\nnumber = 18\n");
  EXPECT_EQ(modbus_write_register(plc.Client(), kRecipeNumber, 18), -1);
  EXPECT_EQ(errno, EMBXSFAIL);
  settings = plc.Settings();
  ASSERT_TRUE(settings);
  EXPECT_EQ(*settings, (std::array<std::uint16_t, kRadius + 1>{19500, 1000, 400, 240, 50}));
  status = plc.Results();
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)[kActiveRecipe], 17);
  EXPECT_TRUE(x.Window("^QuarnSample - .*\\[A17\\]$", false));
  noMessageBox();

  // Under the About box: busy, nothing changes; taken once it has closed.
  recipe("b18.recipe",
         "[recipe]\nname = B18\ncenter_x = 100\ncenter_y = 240\nradius = 40\nreference = 90\ntolerance = 5\n"
         "number = 18\n");
  std::optional<QString> about;
  ASSERT_NO_FATAL_FAILURE(OpenAboutBox(about));
  EXPECT_EQ(modbus_write_register(plc.Client(), kRecipeNumber, 18), -1);
  EXPECT_EQ(errno, EMBXSBUSY);
  settings = plc.Settings();
  ASSERT_TRUE(settings);
  EXPECT_EQ((*settings)[kCenterX], 400);
  ASSERT_NO_FATAL_FAILURE(CloseAboutBox(*about));
  ASSERT_EQ(modbus_write_register(plc.Client(), kRecipeNumber, 18), 1) << modbus_strerror(errno);
  settings = plc.Settings();
  ASSERT_TRUE(settings);
  EXPECT_EQ(*settings, (std::array<std::uint16_t, kRadius + 1>{9000, 500, 100, 240, 40}));
  EXPECT_TRUE(x.Window("^QuarnSample - .*\\[B18\\]$"));
  noMessageBox();
  CloseAndExpectStatusZero();
}

TEST_F(LineOnX, WithTheCameraTheTriggerGrabsAFrameAndUnderADialogBoxItIsRefusedAsBusy) {
  ASSERT_NO_FATAL_FAILURE(
      Start({"--settings", TARNWELL_TEST_PATTERN_SETTINGS, "--log", folder.filePath("results.csv")}));
  const qsizetype rowsBefore = LogRows().size();
  // The station's sequence goes on from its earlier runs.
  std::uint32_t first = 0;
  for (std::uint32_t sequence = 1; sequence <= 3; ++sequence) {
    SCOPED_TRACE(sequence);
    const std::optional<Registers> result = plc.Inspect();
    ASSERT_TRUE(result);
    if (sequence == 1) first = Sequence(*result);
    EXPECT_EQ(Sequence(*result), first + sequence - 1);
    EXPECT_TRUE((*result)[kVerdict] == 1 || (*result)[kVerdict] == 2);
    EXPECT_NE((*result)[kMeanTimes100], kNoMean);
    EXPECT_EQ((*result)[kErrorNumber], 0);
  }
  const QList<QByteArray> rows = LogRows();
  ASSERT_EQ(rows.size(), rowsBefore + 3);
  EXPECT_TRUE(rows.back().contains(",camera,100,100,50,")) << rows.back().toStdString();

  // The About box from the system menu: the trigger is answered, nothing is inspected.
  std::optional<QString> about;
  ASSERT_NO_FATAL_FAILURE(OpenAboutBox(about));
  std::optional<Registers> result = plc.Inspect();
  ASSERT_TRUE(result);
  EXPECT_EQ(Sequence(*result), first + 2);
  EXPECT_EQ((*result)[kErrorNumber], 16);
  EXPECT_EQ((*result)[kVerdict], 0);
  // A setting is refused as the trigger is, and the registers keep the window's circle.
  EXPECT_EQ(modbus_write_register(plc.Client(), kRadius, 60), -1);
  EXPECT_EQ(errno, EMBXSBUSY);
  const auto settings = plc.Settings();
  ASSERT_TRUE(settings);
  EXPECT_EQ((*settings)[kRadius], 50);

  ASSERT_NO_FATAL_FAILURE(CloseAboutBox(*about));
  result = plc.Inspect();
  ASSERT_TRUE(result);
  EXPECT_EQ(Sequence(*result), first + 3);
  EXPECT_EQ((*result)[kErrorNumber], 0);
  CloseAndExpectStatusZero();
}

// Live on: its frames go to the last inspection's block; the triggered block keeps the
// trigger's result until the next trigger. A 10 Hz poll of the status block misses no beat.
TEST_F(LineOnX, LiveFramesLeaveTheTriggeredResultAloneAndTheHeartbeatRises) {
  ASSERT_NO_FATAL_FAILURE(Start({"--settings", TARNWELL_TEST_PATTERN_SETTINGS}));
  ASSERT_TRUE(x.Xdotool({"windowfocus", "--sync", *window}));
  ASSERT_TRUE(x.Xdotool({"key", "--clearmodifiers", "F5"}));
  const std::optional<Registers> triggered = plc.Inspect();
  ASSERT_TRUE(triggered);
  ASSERT_EQ((*triggered)[kErrorNumber], 0);
  const std::uint32_t sequence = Sequence(*triggered);

  std::optional<std::uint16_t> beat;
  int rises = 0;
  bool liveRecorded = false;
  for (int poll = 0; poll < 30; ++poll) {
    SCOPED_TRACE(poll);
    const std::optional<Registers> registers = plc.Results();
    ASSERT_TRUE(registers) << "a poll went unanswered";
    EXPECT_EQ(Sequence(*registers), sequence);
    EXPECT_EQ((*registers)[kVerdict], (*triggered)[kVerdict]);
    EXPECT_EQ((*registers)[kMeanTimes100], (*triggered)[kMeanTimes100]);
    EXPECT_EQ((*registers)[kErrorNumber], 0);
    liveRecorded = liveRecorded || Count(*registers, kLastSequenceHigh) > sequence;
    EXPECT_EQ((*registers)[kReady], 1);
    // Never back: a wrap is the only way down.
    if (beat) {
      const auto rise = static_cast<std::uint16_t>((*registers)[kHeartbeat] - *beat);
      EXPECT_LT(rise, 100) << "the heartbeat went back";
      rises += rise;
    }
    beat = (*registers)[kHeartbeat];
    QThread::msleep(100);
  }
  EXPECT_TRUE(liveRecorded) << "no live frame reached the last inspection's block";
  EXPECT_GE(rises, 2);

  // The next trigger takes the block over.
  const std::optional<Registers> next = plc.Inspect();
  ASSERT_TRUE(next);
  EXPECT_GT(Sequence(*next), sequence);
  CloseAndExpectStatusZero();
}

// A port taken by someone else: said in a notice, and the window works without the links.
TEST_F(LineOnX, APortInUseIsSaidAndTheWindowGoesOnWithoutTheLinks) {
  const int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(modbusPort.port()));
  // Beside the port's reservation, which only a socket with SO_REUSEADDR may share.
  const int on = 1;
  ASSERT_EQ(setsockopt(taken, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on), 0);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  ASSERT_TRUE(
      x.StartProgram(TARNWELL_EXECUTABLE, {"--no-camera", "--modbus", QString("127.0.0.1:%1").arg(modbusPort.port())}));
  // Said as a notice on the window: no box waits for an operator.
  window = x.Window(XSession::kInspectionTitle);
  ASSERT_TRUE(window) << "the window did not appear";
  QThread::msleep(500);
  EXPECT_FALSE(x.Window(XSession::kMessageTitle, false)) << "a message box";
  CloseAndExpectStatusZero();
  close(taken);
}

}  // namespace
