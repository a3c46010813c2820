// The Modbus server against libmodbus's own client over the loopback, with a stand-in window.
#include "line/modbus_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/line/window_stand_in.h"

namespace {

using namespace std::chrono_literals;

// Closes the connection before freeing the context that holds it; unique_ptr does not call this
// for a null pointer.
struct ModbusClose {
  void operator()(modbus_t* context) const {
    modbus_close(context);
    modbus_free(context);
  }
};
using ModbusClient = std::unique_ptr<modbus_t, ModbusClose>;

// The tests talk to the server as clients, while window_ plays the station behind it. A trigger
// goes from the server to window_, and its measurement comes back through onInspected with the
// next number of sequence_.
class ModbusServerTest : public testing::Test {
 protected:
  // Port 0 lets the system choose a free port, whatever the given settings say, so tests running
  // side by side do not collide; the clients ask Port() for it.
  void Start(ModbusServerSettings settings = {}, const Criteria& criteria = {}, const Circle& circle = {}) {
    settings.port = "0";
    server_ = std::make_unique<ModbusServer>(settings, criteria, circle, window_, window_.Runner());
    // Set once server_ exists, since the callback uses it. A test picks the next inspection's
    // number by setting sequence_ to one less.
    window_.onInspected = [this](const Measurement& measurement) {
      server_->Inspected(measurement, ++sequence_);
      return sequence_;
    };
  }
  void TearDown() override {
    // Work still waiting at the window can call server_ through onInspected, so it has to be
    // finished before the server is destroyed.
    window_.Drain();
    server_.reset();
  }

  ModbusClient Connect() {
    ModbusClient client(modbus_new_tcp("127.0.0.1", server_->Port()));
    modbus_set_slave(client.get(), kModbusUnitId);
    // Five seconds instead of libmodbus's shorter default, so a slow machine does not turn a late
    // answer into a failure. Tests of the server's own timeouts use much shorter ones.
    modbus_set_response_timeout(client.get(), 5, 0);
    EXPECT_EQ(modbus_connect(client.get()), 0) << modbus_strerror(errno);
    return client;
  }

  // A plain socket for what a Modbus client would never send; bound to from when given.
  int RawConnect(const char* from = nullptr) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (from) {
      inet_pton(AF_INET, from, &address.sin_addr);
      EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    address.sin_port = htons(static_cast<std::uint16_t>(server_->Port()));
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The fixture owns the descriptor from here on; tests must not close it themselves.
    sockets_.push_back(fd);
    return fd;
  }

  // Whether the server closes the connection within the time, reading past any reply.
  static bool ClosedWithin(int fd, std::chrono::milliseconds time) {
    // A fixed end time: each reply read below uses up part of it, so a server that keeps answering
    // cannot stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + time;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd polled{fd, POLLIN, 0};
      if (poll(&polled, 1, static_cast<int>(left.count())) <= 0) return false;
      char byte[300];
      const ssize_t received = recv(fd, byte, sizeof byte, 0);
      // Zero is an orderly close and a negative value a reset; both mean that the server let go.
      // Bytes received are thrown away and the wait goes on.
      if (received <= 0) return true;
    }
  }

  // Writes the trigger and polls the coil until it reads 0, as a PLC does.
  void TriggerAndWait(modbus_t* client) {
    // A failed ASSERT here returns from this helper alone; the calling test goes on and fails on
    // what it reads next.
    ASSERT_EQ(modbus_write_bit(client, 0, 1), 1) << modbus_strerror(errno);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::uint8_t running = 1;
    // There is no pause between reads, as each one waits for its reply. If the trigger never ends,
    // the loop stops after 10 s with running still 1, and the check below fails.
    while (running && std::chrono::steady_clock::now() < deadline) {
      ASSERT_EQ(modbus_read_bits(client, 0, 1, &running), 1) << modbus_strerror(errno);
    }
    ASSERT_EQ(running, 0);
  }

  // Input registers from first to last, inclusive.
  static std::vector<std::uint16_t> InputRegisters(modbus_t* client, int first = kSequenceHigh,
                                                   int last = kNgCountLow) {
    // The default range holds the sequence (two words), verdict, mean times 100, error number, OK
    // count and NG count (two words each). Indexing the result by register name works because this
    // block starts at address 0.
    std::vector<std::uint16_t> registers(static_cast<std::size_t>(last - first + 1));
    EXPECT_EQ(modbus_read_input_registers(client, first, last - first + 1, registers.data()), last - first + 1)
        << modbus_strerror(errno);
    return registers;
  }

  // The criteria's and circle's holding registers.
  static std::vector<std::uint16_t> HoldingRegisters(modbus_t* client, int first = kReference, int last = kRadius) {
    // By default five registers: reference and tolerance in hundredths, then centre x, centre y
    // and radius in whole pixels.
    std::vector<std::uint16_t> registers(static_cast<std::size_t>(last - first + 1));
    EXPECT_EQ(modbus_read_registers(client, first, last - first + 1, registers.data()), last - first + 1)
        << modbus_strerror(errno);
    return registers;
  }

  // One request as raw bytes to a unit, and the reply's PDU; empty when the connection closed.
  std::vector<std::uint8_t> RawRequest(int fd, const std::vector<std::uint8_t>& pdu, std::uint8_t unit) {
    std::vector<std::uint8_t> frame{0, 7, 0, 0, 0, static_cast<std::uint8_t>(pdu.size() + 1), unit};
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    // MSG_NOSIGNAL makes a send on a closed connection return an error instead of ending the test
    // program with SIGPIPE.
    if (send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) return {};
    std::vector<std::uint8_t> reply(kModbusMaxAduBytes);
    std::size_t got = 0;
    // TCP may deliver the reply in pieces. Bytes 4 and 5 count what follows them, so the whole
    // frame is that number plus 6: an exception with length 3 takes 9 bytes. They are looked at
    // only once the header is in.
    while (got < kMbapHeaderBytes || got < static_cast<std::size_t>(reply[4] << 8 | reply[5]) + 6u) {
      pollfd polled{fd, POLLIN, 0};
      // Silence for 5 s gives an empty result too, so a caller cannot tell it from a closed
      // connection.
      if (poll(&polled, 1, 5000) <= 0) return {};
      const ssize_t received = recv(fd, reply.data() + got, reply.size() - got, 0);
      if (received <= 0) return {};
      got += static_cast<std::size_t>(received);
    }
    EXPECT_EQ(reply[6], unit);
    return {reply.begin() + kMbapHeaderBytes, reply.begin() + static_cast<std::ptrdiff_t>(got)};
  }

  ~ModbusServerTest() override {
    // The destructor runs after TearDown, so the server is gone before the tests' ends of the
    // connections are closed.
    for (const int fd : sockets_) close(fd);
  }

  WindowStandIn window_;
  std::unique_ptr<ModbusServer> server_;
  std::uint64_t sequence_ = 0;
  std::vector<int> sockets_;
};

// A text as the PLC writes it: UTF-8, two bytes a register, high byte first, NUL-padded.
std::vector<std::uint16_t> TextRegisters(const std::string& text) {
  // Text beyond kTextBytes is cut off, and registers the text does not reach stay 0.
  std::vector<std::uint16_t> registers(kTextRegisters, 0);
  for (std::size_t i = 0; i < text.size() && i < kTextBytes; ++i) {
    // Without the cast a byte such as 0xFF could be negative where char is signed, and its sign
    // bits would spill into the register's other half.
    const auto byte = static_cast<std::uint8_t>(text[i]);
    // Even positions fill the high byte and odd ones the low byte: "PA" becomes 0x5041.
    registers[i / 2] |= static_cast<std::uint16_t>(i % 2 == 0 ? byte << 8 : byte);
  }
  return registers;
}

// The argument high is an index into the vector, not a register address, so a block read from
// further up needs its first address subtracted. The words {2, 1} give 0x20001.
std::uint32_t Combined(const std::vector<std::uint16_t>& registers, std::size_t high) {
  return std::uint32_t{registers[high]} << 16 | registers[high + 1];
}

TEST_F(ModbusServerTest, APlcTriggersPollsTheCoilAndReadsTheResult) {
  Start();
  ModbusClient client = Connect();
  // Before the first trigger the mean reads 65535, which stands for no mean; everything else is 0.
  EXPECT_EQ(InputRegisters(client.get()), (std::vector<std::uint16_t>{0, 0, 0, 65535, 0, 0, 0, 0, 0}));

  // The station's sequence, whatever it is, in 32 bits.
  sequence_ = 0x1FFFF;
  TriggerAndWait(client.get());
  EXPECT_EQ(InputRegisters(client.get()), (std::vector<std::uint16_t>{2, 0, 1, 13000, 0, 0, 1, 0, 0}));

  // 100.004 shows as 10000, the nearest hundredth. It lies 28 below the reference and so outside
  // the tolerance of 20: verdict 2, and the NG count rises.
  window_.mean = 100.004;
  TriggerAndWait(client.get());
  EXPECT_EQ(InputRegisters(client.get()), (std::vector<std::uint16_t>{2, 1, 2, 10000, 0, 0, 1, 0, 1}));

  // A failed trigger: its error, no verdict and no mean, and the last result's sequence.
  window_.triggerError = 0x2A;
  TriggerAndWait(client.get());
  // The failure uses up no sequence number and moves neither count; the sequence stays at 0x20001.
  EXPECT_EQ(InputRegisters(client.get()), (std::vector<std::uint16_t>{2, 1, 0, 65535, 0x2A, 0, 1, 0, 1}));
  // The failed trigger did reach the window, which is why there are three.
  EXPECT_EQ(window_.Triggers(), 3);
  EXPECT_FALSE(server_->Failure());
}

TEST_F(ModbusServerTest, InspectionsNotTriggeredHaveTheirOwnBlockAndLeaveTheTriggersResult) {
  Start();
  ModbusClient client = Connect();
  TriggerAndWait(client.get());
  const std::vector<std::uint16_t> triggered = InputRegisters(client.get());
  ASSERT_EQ(Combined(triggered, kSequenceHigh), 1u);

  // Live frames and the operator's measurements, many of them, after the trigger.
  Measurement live;
  live.mean = 90.0;
  live.verdict = Verdict::kNg;
  // Handed straight to the server, as inspections that no trigger asked for; the window takes no
  // part.
  for (std::uint64_t sequence = 2; sequence <= 40; ++sequence) server_->Inspected(live, sequence);
  // The block compared includes the counts, so 39 live NG verdicts have not raised the NG count
  // either.
  EXPECT_EQ(InputRegisters(client.get()), triggered);
  EXPECT_EQ(InputRegisters(client.get(), kLastSequenceHigh, kLastMeanTimes100),
            (std::vector<std::uint16_t>{0, 40, 2, 9000}));

  // A refused trigger's error stays through the live inspections until the next trigger.
  sequence_ = 40;
  window_.triggerError = 16;
  TriggerAndWait(client.get());
  for (std::uint64_t sequence = 41; sequence <= 60; ++sequence) server_->Inspected(live, sequence);
  EXPECT_EQ(InputRegisters(client.get())[kErrorNumber], 16);
  window_.triggerError = 0;
  TriggerAndWait(client.get());
  const std::vector<std::uint16_t> next = InputRegisters(client.get());
  EXPECT_EQ(next[kErrorNumber], 0);
  // Only a trigger that succeeds takes a number: the refused one left sequence_ at 40, so this
  // result is 41.
  EXPECT_EQ(Combined(next, kSequenceHigh), 41u);
  // A trigger's result shows in the last inspection's block as well. That block takes the number
  // it is given, even though the live inspections had already reached 60.
  EXPECT_EQ(InputRegisters(client.get(), kLastSequenceHigh, kLastSequenceLow), (std::vector<std::uint16_t>{0, 41}));
}

TEST_F(ModbusServerTest, ATriggerWhileOneRunsIsBusyAndTheCoilReadsOneUntilTheResultIsIn) {
  Start();
  ModbusClient client = Connect();
  // Holding the window keeps the first trigger unfinished for as long as the test needs, without
  // relying on timing.
  window_.Hold();
  ASSERT_EQ(modbus_write_bit(client.get(), 0, 1), 1);
  std::uint8_t running = 0;
  ASSERT_EQ(modbus_read_bits(client.get(), 0, 1, &running), 1);
  EXPECT_EQ(running, 1);
  EXPECT_EQ(modbus_write_bit(client.get(), 0, 1), -1);
  // The second trigger is turned away by an exception and not queued; the single trigger counted
  // at the end confirms it.
  EXPECT_EQ(errno, EMBXSBUSY);
  // Writing 0 cancels nothing and is no error.
  EXPECT_EQ(modbus_write_bit(client.get(), 0, 0), 1);
  // The sequence is still 0 because no result is in; a client that read now would see the state
  // before the trigger.
  EXPECT_EQ(InputRegisters(client.get())[kSequenceLow], 0);

  window_.Release();
  // After Drain the held trigger has finished, so a single read of the coil is enough and no
  // polling is needed.
  window_.Drain();
  ASSERT_EQ(modbus_read_bits(client.get(), 0, 1, &running), 1);
  EXPECT_EQ(running, 0);
  EXPECT_EQ(InputRegisters(client.get())[kSequenceLow], 1);
  EXPECT_EQ(window_.Triggers(), 1);
}

TEST_F(ModbusServerTest, TheHoldingRegistersShowTheStationsSettingsFromTheStart) {
  Start({}, Criteria{140.0, 12.5}, Circle{256.0, 240.0, 80.0});
  ModbusClient client = Connect();
  EXPECT_EQ(HoldingRegisters(client.get()), (std::vector<std::uint16_t>{14000, 1250, 256, 240, 80}));
  // The criteria keep two decimals, while the circle loses its fraction: 10.7, 20.2 and 30.9 read
  // 10, 20 and 30.
  server_->ShowSettings(Criteria{120.0, 5.0}, Circle{10.7, 20.2, 30.9});
  EXPECT_EQ(HoldingRegisters(client.get()), (std::vector<std::uint16_t>{12000, 500, 10, 20, 30}));
}

TEST_F(ModbusServerTest, ASettingIsAskedOfTheStationAndOneItRefusesChangesNothing) {
  Start();
  ModbusClient client = Connect();
  EXPECT_EQ(HoldingRegisters(client.get()), (std::vector<std::uint16_t>{12800, 2000, 100, 100, 50}));

  // 10050 stands for 100.50. Only the reference is written, yet the station gets both criteria,
  // the tolerance of 20.0 coming from the registers.
  ASSERT_EQ(modbus_write_register(client.get(), kReference, 10050), 1) << modbus_strerror(errno);
  const std::uint16_t circle[] = {511, 479, 3};
  // One write of three registers reaches the station as one circle, not three. The values are the
  // outermost that are accepted; the refused ones further down go just one step past them.
  ASSERT_EQ(modbus_write_registers(client.get(), kCenterX, 3, circle), 3) << modbus_strerror(errno);
  EXPECT_EQ(HoldingRegisters(client.get()), (std::vector<std::uint16_t>{10050, 2000, 511, 479, 3}));
  ASSERT_EQ(window_.CriteriaCalls().size(), 1u);
  EXPECT_DOUBLE_EQ(window_.CriteriaCalls()[0].reference, 100.5);
  EXPECT_DOUBLE_EQ(window_.CriteriaCalls()[0].tolerance, 20.0);
  ASSERT_EQ(window_.CircleCalls().size(), 1u);
  EXPECT_DOUBLE_EQ(window_.CircleCalls()[0].centerX, 511.0);
  EXPECT_DOUBLE_EQ(window_.CircleCalls()[0].radius, 3.0);
  // A setting is no inspection.
  EXPECT_EQ(window_.Triggers(), 0);
  EXPECT_EQ(InputRegisters(client.get(), kLastSequenceHigh, kLastSequenceLow), (std::vector<std::uint16_t>{0, 0}));

  // The station's refusals, each with its exception; the registers keep their values.
  const struct {
    RequestStatus status;
    int error;
  } refusals[] = {
      {RequestStatus::kBusy, EMBXSBUSY}, {RequestStatus::kInvalid, EMBXILVAL}, {RequestStatus::kFailed, EMBXSFAIL}};
  for (const auto& refusal : refusals) {
    window_.status = refusal.status;
    const std::uint16_t moved[] = {200, 200, 20};
    EXPECT_EQ(modbus_write_registers(client.get(), kCenterX, 3, moved), -1);
    EXPECT_EQ(errno, refusal.error);
    EXPECT_EQ(modbus_write_register(client.get(), kTolerance, 100), -1);
    EXPECT_EQ(errno, refusal.error);
  }
  window_.status = RequestStatus::kDone;
  EXPECT_EQ(HoldingRegisters(client.get()), (std::vector<std::uint16_t>{10050, 2000, 511, 479, 3}));
  EXPECT_EQ(window_.CircleCalls().size(), 1u);

  // Outside the picture, below the smallest radius: exception 03 from the map, the station not asked.
  const std::uint16_t outside[][3] = {{512, 10, 10}, {10, 480, 10}, {10, 10, 2}};
  for (const auto& values : outside) {
    EXPECT_EQ(modbus_write_registers(client.get(), kCenterX, 3, values), -1);
    EXPECT_EQ(errno, EMBXILVAL);
  }
  // A radius written alone is checked as well, against the same lower limit as in a full circle.
  EXPECT_EQ(modbus_write_register(client.get(), kRadius, 0), -1);
  EXPECT_EQ(errno, EMBXILVAL);
  EXPECT_EQ(HoldingRegisters(client.get()), (std::vector<std::uint16_t>{10050, 2000, 511, 479, 3}));
  // The station was back to granting requests, so a circle passed on to it would have been listed
  // here.
  EXPECT_EQ(window_.CircleCalls().size(), 1u);

  // The next inspection is judged with what was written: 130 is NG against 100.5 ± 20.
  TriggerAndWait(client.get());
  // With the reference of 128 from the start, 130 would have been OK, so verdict 2 shows that the
  // new reference is in use.
  EXPECT_EQ(InputRegisters(client.get())[kVerdict], 2);
}

TEST_F(ModbusServerTest, ASettingTheStationDoesNotComeToInTimeIsBusyAndOthersAreServedMeanwhile) {
  ModbusServerSettings settings;
  // Well below the client's response timeout of 5 s, so the client receives the busy exception and
  // does not give up first.
  settings.requestTimeout = 300ms;
  Start(settings);
  ModbusClient client = Connect();
  ModbusClient other = Connect();
  window_.Hold();
  // This trigger occupies the held window, so the circle written next has to wait for the station
  // until its time runs out.
  ASSERT_EQ(modbus_write_bit(client.get(), 0, 1), 1);
  // The write blocks until it is answered, so it needs a thread of its own. That thread alone uses
  // client meanwhile, and it checks errno itself because errno belongs to the thread that made the
  // call.
  std::thread writer([&] {
    const std::uint16_t values[] = {300, 200, 10};
    EXPECT_EQ(modbus_write_registers(client.get(), kCenterX, 3, values), -1);
    EXPECT_EQ(errno, EMBXSBUSY);
  });
  // While the write waits, another client reads, and reads busy.
  std::uint8_t bits[kDiscreteInputCount] = {};
  // The write may not have reached the server yet at the first read, so the bit is read again
  // until it shows.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  bool sawBusy = false;
  while (!sawBusy && std::chrono::steady_clock::now() < deadline) {
    ASSERT_EQ(modbus_read_input_bits(other.get(), 0, kDiscreteInputCount, bits), kDiscreteInputCount);
    sawBusy = bits[kBusyBit] != 0;
  }
  EXPECT_TRUE(sawBusy);
  // Joined before the release, so that the write really runs out of time with the window held.
  // Afterwards client belongs to this thread again.
  writer.join();
  window_.Release();
  window_.Drain();
  // Answered busy, it never reached the station.
  EXPECT_TRUE(window_.CircleCalls().empty());
  // The write timed out, so the registers still hold the default circle and not 300, 200, 10.
  EXPECT_EQ(HoldingRegisters(client.get()), (std::vector<std::uint16_t>{12800, 2000, 100, 100, 50}));
  // Neither is the next request of that connection held up.
  ASSERT_EQ(modbus_write_register(client.get(), kRadius, 60), 1) << modbus_strerror(errno);
  EXPECT_EQ(HoldingRegisters(client.get())[kRadius], 60);
}

TEST_F(ModbusServerTest, ThePartsIdentityGoesWithTheTrigger) {
  Start();
  ModbusClient client = Connect();
  const std::vector<std::uint16_t> part = TextRegisters("PART-0001");
  // Ten bytes in five registers: the three kana take three bytes each, so characters run across
  // register boundaries, and the text has to be put together bytewise.
  const std::vector<std::uint16_t> lot = TextRegisters("ロット7");
  ASSERT_EQ(modbus_write_registers(client.get(), kPartId, kTextRegisters, part.data()), kTextRegisters);
  ASSERT_EQ(modbus_write_registers(client.get(), kLot, kTextRegisters, lot.data()), kTextRegisters);
  // The part id and the lot lie next to each other, so one read covers both.
  EXPECT_EQ(HoldingRegisters(client.get(), kPartId, kLot + kTextRegisters - 1).size(), 2 * kTextRegisters);
  TriggerAndWait(client.get());
  // The part id names one part; the lot stays for the next.
  TriggerAndWait(client.get());
  const std::vector<PartIdentity> parts = window_.Parts();
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].partId, "PART-0001");
  EXPECT_EQ(parts[0].lot, "ロット7");
  EXPECT_EQ(parts[1].partId, "");
  EXPECT_EQ(parts[1].lot, "ロット7");
  // The part id is cleared in the registers too, so a PLC that forgets to write the next one does
  // not label a new part with the old id.
  EXPECT_EQ(HoldingRegisters(client.get(), kPartId, kPartId + kTextRegisters - 1),
            std::vector<std::uint16_t>(kTextRegisters, 0));

  // Text that is not UTF-8, or holds a control character, refuses the trigger.
  for (const std::string& bad : {std::string("PART\xFF"), std::string("A\tB"), std::string("A\nB")}) {
    const std::vector<std::uint16_t> registers = TextRegisters(bad);
    // The write itself is accepted, since a text register takes any bytes; the text is checked
    // when the coil is written.
    ASSERT_EQ(modbus_write_registers(client.get(), kPartId, kTextRegisters, registers.data()), kTextRegisters);
    EXPECT_EQ(modbus_write_bit(client.get(), 0, 1), -1);
    EXPECT_EQ(errno, EMBXILVAL);
  }
  window_.Drain();
  // Still the two triggers from before: the three with a bad part id never reached the window.
  EXPECT_EQ(window_.Triggers(), 2);
}

TEST_F(ModbusServerTest, ARecipeIsSelectedByANumberTheStationKnows) {
  Start();
  // The station's list decides which numbers may be written; their order does not matter. Here 5
  // is not in it, and 0, the value before a recipe is selected, is not either.
  server_->SetRecipeNumbers({7, 3});
  ModbusClient client = Connect();
  EXPECT_EQ(modbus_write_register(client.get(), kRecipeNumber, 5), -1);
  EXPECT_EQ(errno, EMBXILVAL);
  EXPECT_EQ(modbus_write_register(client.get(), kRecipeNumber, 0), -1);
  EXPECT_EQ(errno, EMBXILVAL);
  // With other registers in the same write.
  const std::uint16_t both[] = {50, 7};
  // The recipe number directly follows the radius, so one write can span both. It is refused
  // although 50 and 7 would each be accepted alone, because a recipe must be written by itself.
  EXPECT_EQ(modbus_write_registers(client.get(), kRadius, 2, both), -1);
  EXPECT_EQ(errno, EMBXILVAL);

  ASSERT_EQ(modbus_write_register(client.get(), kRecipeNumber, 7), 1) << modbus_strerror(errno);
  EXPECT_EQ(window_.RecipeCalls(), (std::vector<std::uint16_t>{7}));
  // Once the station has agreed, the number shows in both places: as the active recipe and as the
  // value written.
  EXPECT_EQ(InputRegisters(client.get(), kActiveRecipe, kActiveRecipe)[0], 7);
  EXPECT_EQ(HoldingRegisters(client.get(), kRecipeNumber, kRecipeNumber)[0], 7);

  // Recipe 3 is in the list, so this write gets past the map and fails at the station. Recipe 7
  // has to stay active.
  window_.status = RequestStatus::kFailed;
  EXPECT_EQ(modbus_write_register(client.get(), kRecipeNumber, 3), -1);
  EXPECT_EQ(errno, EMBXSFAIL);
  EXPECT_EQ(InputRegisters(client.get(), kActiveRecipe, kActiveRecipe)[0], 7);
  EXPECT_EQ(window_.RecipeCalls(), (std::vector<std::uint16_t>{7}));
}

TEST_F(ModbusServerTest, TheStatusBlockTheBitsAndTheDeviceIdentification) {
  Start();
  ModbusClient client = Connect();
  std::uint8_t bits[kDiscreteInputCount] = {};
  ASSERT_EQ(modbus_read_input_bits(client.get(), 0, kDiscreteInputCount, bits), kDiscreteInputCount);
  EXPECT_EQ(std::vector<std::uint8_t>(bits, bits + kDiscreteInputCount), (std::vector<std::uint8_t>{0, 0, 0, 0}));
  // Not ready until the station says so.
  EXPECT_EQ(InputRegisters(client.get(), kReady, kReady)[0], 0);

  // The two 32-bit values are above 65535, so both of their words matter: 70000 is 0x11170, a high
  // word of 1 and a low word of 0x1170.
  server_->SetStatus(StationStatus{true, 12, 0x10002, MqttLinkState::kConnected, 70000});
  const std::vector<std::uint16_t> status = InputRegisters(client.get(), kReady, kVersionTweak);
  EXPECT_EQ(status[0], 1);
  // The vector starts at kReady, so each address has kReady subtracted to give its index.
  EXPECT_EQ(status[kActiveRecipe - kReady], 12);
  EXPECT_EQ(Combined(status, kRowsWaitingHigh - kReady), 0x10002u);
  EXPECT_EQ(status[kMqttState - kReady], 2);
  EXPECT_EQ(Combined(status, kDroppedHigh - kReady), 70000u);
  // The version: some number, not all zero.
  EXPECT_NE(status[kVersionMajor - kReady] + status[kVersionMinor - kReady] + status[kVersionPatch - kReady] +
                status[kVersionTweak - kReady],
            0);

  TriggerAndWait(client.get());
  ASSERT_EQ(modbus_read_input_bits(client.get(), 0, kDiscreteInputCount, bits), kDiscreteInputCount);
  // After the ready status and an OK trigger the first and third bits are set. The trigger is
  // over, so kBusyBit reads 0 again.
  EXPECT_EQ(std::vector<std::uint8_t>(bits, bits + kDiscreteInputCount), (std::vector<std::uint8_t>{1, 0, 1, 0}));

  // Function 43/14, basic stream from object 0, and object 2 alone.
  const int fd = RawConnect();
  const std::vector<std::uint8_t> stream = RawRequest(fd, {0x2B, 0x0E, 1, 0}, 1);
  ASSERT_GE(stream.size(), 7u);
  // After the function come the interface type, the access asked for, the conformity level, two
  // zeros for nothing more to follow, and the count of three objects.
  EXPECT_EQ(std::vector<std::uint8_t>(stream.begin(), stream.begin() + 7),
            (std::vector<std::uint8_t>{0x2B, 0x0E, 1, 0x81, 0, 0, 3}));
  // The first object starts at byte 7 with its id, then its length, then the text, which is why
  // the text begins at byte 9.
  EXPECT_EQ(std::string(stream.begin() + 9, stream.begin() + 9 + stream[8]), "Tarnwell");
  const std::vector<std::uint8_t> one = RawRequest(fd, {0x2B, 0x0E, 4, 2}, 1);
  ASSERT_GE(one.size(), 9u);
  EXPECT_EQ(one[6], 1);
  EXPECT_EQ(one[7], 2);
  // With a single object the reply ends where its text ends: nine bytes and the length given in
  // the last of them.
  EXPECT_EQ(one.size(), 9u + one[8]);
  EXPECT_EQ(RawRequest(fd, {0x2B, 0x0E, 4, 9}, 1), (std::vector<std::uint8_t>{0xAB, 2}));
}

TEST_F(ModbusServerTest, TheHeartbeatRisesOnceASecondReadAtTenHertz) {
  Start();
  ModbusClient client = Connect();
  std::vector<std::uint16_t> beats;
  const auto first = std::chrono::steady_clock::now();
  auto last = first;
  while (last - first < 3500ms) {
    std::uint16_t beat = 0;
    ASSERT_EQ(modbus_read_input_registers(client.get(), kHeartbeat, 1, &beat), 1) << modbus_strerror(errno);
    // Taken after the reply, so the time measured covers the last beat read.
    last = std::chrono::steady_clock::now();
    beats.push_back(beat);
    std::this_thread::sleep_for(100ms);
  }
  // Reading ten times as often as it rises shows a beat that falls back between two seconds, which
  // comparing the first and last alone would miss.
  for (std::size_t i = 1; i < beats.size(); ++i) ASSERT_GE(beats[i], beats[i - 1]) << "read " << i;
  // The server's clock and this one see the same seconds pass, give or take one at each end.
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(last - first).count();
  // The elapsed time is cut to whole seconds: after 3.5 s it is 3, and a rise of 2, 3 or 4 passes.
  EXPECT_GE(beats.back() - beats.front(), elapsed - 1);
  EXPECT_LE(beats.back() - beats.front(), elapsed + 1);
}

TEST_F(ModbusServerTest, WhatTheMapDoesNotHaveAnswersAnException) {
  Start();
  ModbusClient client = Connect();
  std::uint8_t bits[8];
  std::uint16_t words[8];
  // The map has a single coil, number 0, so address 1 is already outside it.
  EXPECT_EQ(modbus_read_bits(client.get(), 1, 1, bits), -1);
  EXPECT_EQ(errno, EMBXILADD);
  // The first register of this pair exists and the second does not; the whole request is refused,
  // with no partial answer.
  EXPECT_EQ(modbus_read_input_registers(client.get(), kInputRegisterCount - 1, 2, words), -1);
  EXPECT_EQ(errno, EMBXILADD);
  EXPECT_EQ(modbus_read_registers(client.get(), kHoldingRegisterCount - 1, 2, words), -1);
  EXPECT_EQ(errno, EMBXILADD);
  EXPECT_EQ(modbus_read_input_bits(client.get(), kDiscreteInputCount, 1, bits), -1);
  EXPECT_EQ(errno, EMBXILADD);
  EXPECT_EQ(modbus_write_bit(client.get(), 1, 1), -1);
  EXPECT_EQ(errno, EMBXILADD);
  // Reserved: read as 0, never written.
  ASSERT_EQ(modbus_read_registers(client.get(), kRecipeNumber + 1, 2, words), 2);
  EXPECT_EQ(words[0], 0);
  EXPECT_EQ(modbus_write_register(client.get(), kRecipeNumber + 1, 1), -1);
  EXPECT_EQ(errno, EMBXILADD);
  std::uint8_t identity[MODBUS_MAX_PDU_LENGTH];
  // This function and the mask write below are not served at all, so the exception is about the
  // function and not the address.
  EXPECT_EQ(modbus_report_slave_id(client.get(), sizeof identity, identity), -1);
  EXPECT_EQ(errno, EMBXILFUN);
  EXPECT_EQ(modbus_mask_write_register(client.get(), 0, 0xFFFF, 0), -1);
  EXPECT_EQ(errno, EMBXILFUN);
  // The connection goes on after every exception.
  EXPECT_EQ(HoldingRegisters(client.get()).size(), 5u);
  // None of the refused requests, the write to coil 1 among them, set off an inspection.
  EXPECT_EQ(window_.Triggers(), 0);
}

TEST_F(ModbusServerTest, UnitsZeroOneAnd255AreServedAlike) {
  Start();
  const int fd = RawConnect();
  for (const std::uint8_t unit : {0, 1, 255}) {
    // RawRequest checks that the reply carries the unit asked, so each unit is answered under its
    // own number.
    EXPECT_EQ(RawRequest(fd, {4, 0, kVerdict, 0, 1}, unit), (std::vector<std::uint8_t>{4, 2, 0, 0})) << int{unit};
  }
  for (const std::uint8_t unit : {2, 247, 254}) {
    // Other units get exception 0x0B instead of silence, so a client with the wrong unit set finds
    // out at once and does not run into its timeout.
    EXPECT_EQ(RawRequest(fd, {4, 0, 0, 0, 1}, unit), (std::vector<std::uint8_t>{0x84, 0x0B})) << int{unit};
  }
}

TEST_F(ModbusServerTest, AMalformedOrTruncatedFrameClosesThatConnectionOnly) {
  ModbusServerSettings settings;
  settings.frameTimeout = 300ms;
  Start(settings);
  // Connected before the bad frames are sent and used again at the end, to show that closing their
  // connections leaves this one alone.
  ModbusClient client = Connect();
  const std::vector<std::vector<std::uint8_t>> malformed = {
      {0, 1, 0, 1, 0, 6, 1, 4, 0, 0, 0, 1},            // protocol 1
      {0, 1, 0, 0, 0, 1, 1},                           // no function
      {0, 1, 0, 0, 1, 0, 1, 4, 0, 0, 0, 1},            // longer than Modbus allows
      {0, 1, 0, 0, 0, 7, 1, 4, 0, 0, 0, 1, 0},         // a read with a byte too many
      {0, 1, 0, 0, 0, 9, 1, 16, 0, 0, 0, 1, 3, 0, 1},  // byte count beyond the frame
  };
  for (const auto& frame : malformed) {
    // Each frame needs a new connection, because the server closes the one before.
    const int fd = RawConnect();
    ASSERT_EQ(send(fd, frame.data(), frame.size(), 0), static_cast<ssize_t>(frame.size()));
    EXPECT_TRUE(ClosedWithin(fd, 2s)) << "frame of " << frame.size() << " bytes";
  }
  // Half a request, then silence: closed after the frame timeout.
  const int truncated = RawConnect();
  const std::uint8_t half[] = {0, 1, 0, 0, 0, 6, 1, 4};
  ASSERT_EQ(send(truncated, half, sizeof half, 0), static_cast<ssize_t>(sizeof half));
  // The header promises six bytes and two arrive, so the server waits for the rest until its 300
  // ms are over.
  EXPECT_TRUE(ClosedWithin(truncated, 3s));
  // A whole request trickling in a byte at a time has no more time.
  const int trickling = RawConnect();
  const std::uint8_t read[] = {0, 1, 0, 0, 0, 6, 1, 4, 0, 0, 0, 1};
  bool sent = true;
  for (const std::uint8_t byte : read) {
    // Each pause is far shorter than the 300 ms limit, but twelve of them take 600 ms. A limit
    // that started again with every byte would never run out. Once the server has closed, a send
    // can fail, and sent then stays false.
    sent = sent && send(trickling, &byte, 1, MSG_NOSIGNAL) == 1;
    std::this_thread::sleep_for(50ms);
  }
  // Either sign will do: a send that failed, or a connection found closed after the last byte.
  EXPECT_TRUE(!sent || ClosedWithin(trickling, 1s)) << "the request that took 600 ms was answered";

  EXPECT_EQ(InputRegisters(client.get()).size(), 9u);
}

TEST_F(ModbusServerTest, ASilentClientIsDropped) {
  ModbusServerSettings settings;
  settings.idleTimeout = 500ms;
  Start(settings);
  const int silent = RawConnect();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(ClosedWithin(silent, 3s));
  // The clock starts after the connection is made, so a little of the 500 ms may already be gone;
  // 300 ms leaves room for that and still rules out an immediate close.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

TEST_F(ModbusServerTest, WithEveryPlaceTakenANewClientTakesThePlaceOfTheOneIdleLongest) {
  ModbusServerSettings settings;
  settings.maxClients = 2;
  Start(settings);
  // Two peers that ask now and then hold both places.
  ModbusClient quiet = Connect();
  // The request makes sure that the server has taken the connection and sets the time of its last
  // use, by which the one to drop is chosen.
  EXPECT_EQ(InputRegisters(quiet.get()).size(), 9u);
  // Keeps the two clients' last requests clearly apart, so there is no doubt which has been idle
  // longer.
  std::this_thread::sleep_for(50ms);
  ModbusClient busy = Connect();
  EXPECT_EQ(InputRegisters(busy.get()).size(), 9u);
  // The PLC comes: the quiet one goes, the busy one stays.
  ModbusClient plc = Connect();
  EXPECT_EQ(InputRegisters(plc.get()).size(), 9u);
  EXPECT_EQ(InputRegisters(busy.get()).size(), 9u);
  std::uint16_t word = 0;
  // The read fails because the server has closed this connection to make room.
  EXPECT_EQ(modbus_read_input_registers(quiet.get(), 0, 1, &word), -1);
  // Giving up an old connection is counted apart from turning a new one away, so a full server
  // adds nothing to the refusals here.
  EXPECT_EQ(server_->EvictedConnections(), 1u);
  EXPECT_EQ(server_->RefusedConnections(), 0u);
}

// The kernel's own view of the server's end of a connection: /proc/net/tcp names its timer.
TEST_F(ModbusServerTest, AConnectionIsKeptAliveSoThatADeadPlcIsFound) {
  Start();
  ModbusClient client = Connect();
  // An answer proves that the server has accepted the connection; before that, its socket might
  // not be set up yet.
  EXPECT_EQ(InputRegisters(client.get()).size(), 9u);
  std::ifstream table("/proc/net/tcp");
  ASSERT_TRUE(table) << "no /proc/net/tcp";
  std::string line;
  // The first line holds the column titles.
  std::getline(table, line);
  char port[8];
  // The table writes ports as four upper-case hex digits after the address: port 40000 ends in
  // ":9C40".
  std::snprintf(port, sizeof port, ":%04X", server_->Port());
  bool found = false;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer;
    fields >> slot >> local >> remote >> state >> queues >> timer;
    // State 01 is an established connection, which leaves out the listening socket on the same
    // port. The client's end has this port in the remote column and so does not match.
    if (!local.ends_with(port) || state != "01") continue;
    found = true;
    // Timer 2 is keepalive's, due within the 10 s of silence before the first probe.
    EXPECT_EQ(timer.substr(0, 3), "02:") << line;
    // The digits after "02:" are the time left, in hex clock ticks. At 100 ticks a second, 10 s is
    // 1000 ticks.
    const long ticks = std::stol(timer.substr(3), nullptr, 16);
    EXPECT_LE(ticks, 10 * sysconf(_SC_CLK_TCK)) << line;
  }
  EXPECT_TRUE(found) << "the server's end of the connection is not in /proc/net/tcp";
}

TEST_F(ModbusServerTest, OnlyAllowedPeersAreTaken) {
  ModbusServerSettings settings;
  // The second peer is given as an IPv4 address mapped into IPv6, and has to match a client that
  // comes from plain 127.0.0.3.
  settings.allowedPeers = {"127.0.0.2", "::ffff:127.0.0.3"};
  Start(settings);
  const int stranger = RawConnect("127.0.0.1");
  // The system completes the connection before the server sees who it is, so a stranger can
  // connect and is then closed without an answer.
  EXPECT_TRUE(ClosedWithin(stranger, 2s));
  for (const char* peer : {"127.0.0.2", "127.0.0.3"}) {
    const int allowed = RawConnect(peer);
    const std::uint8_t read[] = {0, 9, 0, 0, 0, 6, 1, 4, 0, 0, 0, 1};
    ASSERT_EQ(send(allowed, read, sizeof read, 0), static_cast<ssize_t>(sizeof read));
    std::uint8_t reply[16];
    // Seven header bytes, the function, the byte count and one register of two bytes make 11.
    EXPECT_EQ(recv(allowed, reply, sizeof reply, 0), 11) << peer;
  }
  // Just the stranger is counted; the two allowed peers are not.
  EXPECT_EQ(server_->RefusedConnections(), 1u);
}

// A poll the system refuses (here: more descriptors than the process may have, for a moment)
// ends the server with its reason told, not silently.
TEST_F(ModbusServerTest, ASystemFailureOfTheServersThreadIsTold) {
  ModbusServerSettings settings;
  std::mutex mutex;
  std::condition_variable changed;
  std::string told;
  bool restored = false;
  // The server's thread waits here until the limit is back: the sanitizers' own checks as the
  // thread ends need descriptors too.
  settings.onFailure = [&](const std::string& why) {
    // The mutex guards told and restored, which both threads use. Waiting below releases it, so
    // the test can read the reason and set restored.
    std::unique_lock lock(mutex);
    told = why;
    changed.notify_all();
    changed.wait(lock, [&] { return restored; });
  };
  Start(settings);
  // Answered once: the server holds the connection, four descriptors to poll.
  const int fd = RawConnect();
  // A reply of four bytes: function, byte count and one register.
  EXPECT_EQ(RawRequest(fd, {4, 0, 0, 0, 1}, 1).size(), 4u);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit lowered = saved;
  // Linux refuses a poll of more descriptors than this limit, and four are more than 3.
  // Descriptors already open keep working, so the request below can still be sent.
  lowered.rlim_cur = 3;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  const std::uint8_t read[] = {0, 1, 0, 0, 0, 6, 1, 4, 0, 0, 0, 1};
  // The request wakes the server from the poll it is in, so that it calls poll again under the
  // lowered limit.
  const bool sent = send(fd, read, sizeof read, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof read);
  std::unique_lock lock(mutex);
  changed.wait_for(lock, 10s, [&] { return !told.empty(); });
  // The result is kept and checked later. An ASSERT at this point would return with the server's
  // thread still waiting for restored, and TearDown could then not finish.
  const int restoredLimit = setrlimit(RLIMIT_NOFILE, &saved);
  restored = true;
  changed.notify_all();
  lock.unlock();
  ASSERT_EQ(restoredLimit, 0);
  ASSERT_TRUE(sent);
  EXPECT_NE(told.find("poll"), std::string::npos) << told;
  // The reason passed to onFailure can be asked for afterwards as well, in the same words.
  EXPECT_EQ(server_->Failure(), told);
}

TEST(ModbusServerSettingsTest, AWrongAddressOrPortInUseIsReported) {
  WindowStandIn window;
  ModbusServerSettings settings;
  // The address to listen on must be numeric; a host name is not looked up, not even this one. The
  // allowed peer below is held to the same rule.
  settings.address = "localhost";
  EXPECT_THROW(ModbusServer(settings, {}, {}, window, window.Runner()), std::runtime_error);
  settings.address = "127.0.0.1";
  settings.allowedPeers = {"plc.example"};
  EXPECT_THROW(ModbusServer(settings, {}, {}, window, window.Runner()), std::runtime_error);
  settings.allowedPeers.clear();
  settings.port = "0";
  // Stays in scope to the end of the test and so keeps its port taken while the second server
  // tries for it.
  ModbusServer first(settings, {}, {}, window, window.Runner());
  settings.port = std::to_string(first.Port());
  try {
    ModbusServer second(settings, {}, {}, window, window.Runner());
    ADD_FAILURE() << "a port in use was taken";
  } catch (const std::runtime_error& failure) {
    // The message has to give the reason, so that an operator can tell a port in use from a wrong
    // address.
    EXPECT_NE(std::string(failure.what()).find("in use"), std::string::npos) << failure.what();
  }
}

}  // namespace
