// The Modbus server against libmodbus's own client over the loopback, with a stand-in window.
#include "line/modbus_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "tests/line/window_stand_in.h"

namespace {

using namespace std::chrono_literals;

struct ModbusClose {
  void operator()(modbus_t* context) const {
    modbus_close(context);
    modbus_free(context);
  }
};
using ModbusClient = std::unique_ptr<modbus_t, ModbusClose>;

class ModbusServerTest : public testing::Test {
 protected:
  void Start(ModbusServerSettings settings = {}) {
    settings.port = "0";
    server_ = std::make_unique<ModbusServer>(settings, window_, window_.Runner());
    window_.onInspected = [this](const Measurement& measurement) { server_->Inspected(measurement, ++sequence_); };
  }
  void TearDown() override {
    window_.Drain();
    server_.reset();
  }

  ModbusClient Connect() {
    ModbusClient client(modbus_new_tcp("127.0.0.1", server_->Port()));
    modbus_set_slave(client.get(), kModbusUnitId);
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
    sockets_.push_back(fd);
    return fd;
  }

  // Whether the server closes the connection within the time, reading past any reply.
  static bool ClosedWithin(int fd, std::chrono::milliseconds time) {
    const auto deadline = std::chrono::steady_clock::now() + time;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd polled{fd, POLLIN, 0};
      if (poll(&polled, 1, static_cast<int>(left.count())) <= 0) return false;
      char byte[300];
      const ssize_t received = recv(fd, byte, sizeof byte, 0);
      if (received <= 0) return true;
    }
  }

  // Writes the trigger and polls the coil until it reads 0, as a PLC does.
  void TriggerAndWait(modbus_t* client) {
    ASSERT_EQ(modbus_write_bit(client, 0, 1), 1) << modbus_strerror(errno);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::uint8_t running = 1;
    while (running && std::chrono::steady_clock::now() < deadline) {
      ASSERT_EQ(modbus_read_bits(client, 0, 1, &running), 1) << modbus_strerror(errno);
    }
    ASSERT_EQ(running, 0);
  }

  std::vector<std::uint16_t> InputRegisters(modbus_t* client) {
    std::vector<std::uint16_t> registers(kInputRegisterCount);
    EXPECT_EQ(modbus_read_input_registers(client, 0, kInputRegisterCount, registers.data()), kInputRegisterCount)
        << modbus_strerror(errno);
    return registers;
  }

  std::vector<std::uint16_t> HoldingRegisters(modbus_t* client) {
    std::vector<std::uint16_t> registers(kHoldingRegisterCount);
    EXPECT_EQ(modbus_read_registers(client, 0, kHoldingRegisterCount, registers.data()), kHoldingRegisterCount)
        << modbus_strerror(errno);
    return registers;
  }

  ~ModbusServerTest() override {
    for (const int fd : sockets_) close(fd);
  }

  WindowStandIn window_;
  std::unique_ptr<ModbusServer> server_;
  std::uint64_t sequence_ = 0;
  std::vector<int> sockets_;
};

TEST_F(ModbusServerTest, APlcTriggersPollsTheCoilAndReadsTheResult) {
  Start();
  ModbusClient client = Connect();
  EXPECT_EQ(InputRegisters(client.get()), (std::vector<std::uint16_t>{0, 0, 65535, 0, 0, 0, 0, 0}));

  TriggerAndWait(client.get());
  EXPECT_EQ(InputRegisters(client.get()), (std::vector<std::uint16_t>{1, 1, 13000, 0, 0, 1, 0, 0}));

  window_.mean = 100.004;
  TriggerAndWait(client.get());
  EXPECT_EQ(InputRegisters(client.get()), (std::vector<std::uint16_t>{2, 2, 10000, 0, 0, 1, 0, 1}));

  window_.mean.reset();
  window_.triggerError = 0x2A;
  TriggerAndWait(client.get());
  EXPECT_EQ(InputRegisters(client.get()), (std::vector<std::uint16_t>{3, 0, 65535, 0x2A, 0, 1, 0, 1}));
  EXPECT_EQ(window_.Triggers(), 3);
}

TEST_F(ModbusServerTest, ATriggerWhileOneRunsIsBusyAndTheCoilReadsOneUntilTheResultIsIn) {
  Start();
  ModbusClient client = Connect();
  window_.Hold();
  ASSERT_EQ(modbus_write_bit(client.get(), 0, 1), 1);
  std::uint8_t running = 0;
  ASSERT_EQ(modbus_read_bits(client.get(), 0, 1, &running), 1);
  EXPECT_EQ(running, 1);
  EXPECT_EQ(modbus_write_bit(client.get(), 0, 1), -1);
  EXPECT_EQ(errno, EMBXSBUSY);
  // Writing 0 cancels nothing and is no error.
  EXPECT_EQ(modbus_write_bit(client.get(), 0, 0), 1);
  EXPECT_EQ(InputRegisters(client.get())[kSequence], 0);

  window_.Release();
  window_.Drain();
  ASSERT_EQ(modbus_read_bits(client.get(), 0, 1, &running), 1);
  EXPECT_EQ(running, 0);
  EXPECT_EQ(InputRegisters(client.get())[kSequence], 1);
  EXPECT_EQ(window_.Triggers(), 1);
}

TEST_F(ModbusServerTest, HoldingRegistersTakeValuesTheWindowTakesAndRefuseOthersWhole) {
  Start();
  ModbusClient client = Connect();
  EXPECT_EQ(HoldingRegisters(client.get()), (std::vector<std::uint16_t>{12800, 2000, 100, 100, 50}));

  ASSERT_EQ(modbus_write_register(client.get(), kReference, 10050), 1) << modbus_strerror(errno);
  const std::uint16_t circle[] = {511, 479, 3};
  ASSERT_EQ(modbus_write_registers(client.get(), kCenterX, 3, circle), 3) << modbus_strerror(errno);
  EXPECT_EQ(HoldingRegisters(client.get()), (std::vector<std::uint16_t>{10050, 2000, 511, 479, 3}));
  window_.Drain();
  ASSERT_EQ(window_.CriteriaCalls().size(), 1u);
  EXPECT_DOUBLE_EQ(window_.CriteriaCalls()[0].reference, 100.5);
  EXPECT_DOUBLE_EQ(window_.CriteriaCalls()[0].tolerance, 20.0);
  ASSERT_EQ(window_.CircleCalls().size(), 1u);
  EXPECT_DOUBLE_EQ(window_.CircleCalls()[0].centerX, 511.0);
  EXPECT_DOUBLE_EQ(window_.CircleCalls()[0].radius, 3.0);

  // Outside the picture, below the smallest radius: exception 03 and nothing changes.
  const std::uint16_t outside[][3] = {{512, 10, 10}, {10, 480, 10}, {10, 10, 2}};
  for (const auto& values : outside) {
    EXPECT_EQ(modbus_write_registers(client.get(), kCenterX, 3, values), -1);
    EXPECT_EQ(errno, EMBXILVAL);
  }
  EXPECT_EQ(modbus_write_register(client.get(), kRadius, 0), -1);
  EXPECT_EQ(errno, EMBXILVAL);
  EXPECT_EQ(modbus_write_register(client.get(), kHoldingRegisterCount, 1), -1);
  EXPECT_EQ(errno, EMBXILADD);
  EXPECT_EQ(HoldingRegisters(client.get()), (std::vector<std::uint16_t>{10050, 2000, 511, 479, 3}));
  window_.Drain();
  EXPECT_EQ(window_.CircleCalls().size(), 1u);

  // The next inspection is judged with what was written: 130 is NG against 100.5 ± 20.
  TriggerAndWait(client.get());
  EXPECT_EQ(InputRegisters(client.get())[kVerdict], 2);
}

TEST_F(ModbusServerTest, WritesWhileTheWindowIsBusyReachItOnceWithTheNewestValues) {
  Start();
  ModbusClient client = Connect();
  window_.Hold();
  ASSERT_EQ(modbus_write_bit(client.get(), 0, 1), 1);
  for (std::uint16_t x = 0; x < 300; ++x) {
    const std::uint16_t values[] = {x, 200, 10};
    ASSERT_EQ(modbus_write_registers(client.get(), kCenterX, 3, values), 3);
  }
  ASSERT_EQ(modbus_write_register(client.get(), kTolerance, 500), 1);
  window_.Release();
  window_.Drain();
  ASSERT_EQ(window_.CircleCalls().size(), 1u);
  EXPECT_DOUBLE_EQ(window_.CircleCalls()[0].centerX, 299.0);
  ASSERT_EQ(window_.CriteriaCalls().size(), 1u);
  EXPECT_DOUBLE_EQ(window_.CriteriaCalls()[0].tolerance, 5.0);
  // The trigger's inspection was judged with the old settings but does not overwrite the new ones.
  EXPECT_EQ(HoldingRegisters(client.get()), (std::vector<std::uint16_t>{12800, 500, 299, 200, 10}));
}

TEST_F(ModbusServerTest, WhatTheMapDoesNotHaveAnswersExceptionOneOrTwo) {
  Start();
  ModbusClient client = Connect();
  std::uint8_t bits[8];
  std::uint16_t words[8];
  EXPECT_EQ(modbus_read_bits(client.get(), 1, 1, bits), -1);
  EXPECT_EQ(errno, EMBXILADD);
  EXPECT_EQ(modbus_read_input_registers(client.get(), 7, 2, words), -1);
  EXPECT_EQ(errno, EMBXILADD);
  EXPECT_EQ(modbus_read_registers(client.get(), 0, 6, words), -1);
  EXPECT_EQ(errno, EMBXILADD);
  EXPECT_EQ(modbus_write_bit(client.get(), 1, 1), -1);
  EXPECT_EQ(errno, EMBXILADD);
  EXPECT_EQ(modbus_read_input_bits(client.get(), 0, 1, bits), -1);
  EXPECT_EQ(errno, EMBXILFUN);
  std::uint8_t identity[MODBUS_MAX_PDU_LENGTH];
  EXPECT_EQ(modbus_report_slave_id(client.get(), sizeof identity, identity), -1);
  EXPECT_EQ(errno, EMBXILFUN);
  EXPECT_EQ(modbus_mask_write_register(client.get(), 0, 0xFFFF, 0), -1);
  EXPECT_EQ(errno, EMBXILFUN);
  // The connection goes on after every exception.
  EXPECT_EQ(HoldingRegisters(client.get()).size(), kHoldingRegisterCount);
  EXPECT_EQ(window_.Triggers(), 0);
}

TEST_F(ModbusServerTest, AMalformedOrTruncatedFrameClosesThatConnectionOnly) {
  ModbusServerSettings settings;
  settings.frameTimeout = 300ms;
  Start(settings);
  ModbusClient client = Connect();
  const std::vector<std::vector<std::uint8_t>> malformed = {
      {0, 1, 0, 1, 0, 6, 1, 4, 0, 0, 0, 1},            // protocol 1
      {0, 1, 0, 0, 0, 1, 1},                           // no function
      {0, 1, 0, 0, 1, 0, 1, 4, 0, 0, 0, 1},            // longer than Modbus allows
      {0, 1, 0, 0, 0, 7, 1, 4, 0, 0, 0, 1, 0},         // a read with a byte too many
      {0, 1, 0, 0, 0, 9, 1, 16, 0, 0, 0, 1, 3, 0, 1},  // byte count beyond the frame
  };
  for (const auto& frame : malformed) {
    const int fd = RawConnect();
    ASSERT_EQ(send(fd, frame.data(), frame.size(), 0), static_cast<ssize_t>(frame.size()));
    EXPECT_TRUE(ClosedWithin(fd, 2s)) << "frame of " << frame.size() << " bytes";
  }
  // Half a request, then silence: closed after the frame timeout.
  const int truncated = RawConnect();
  const std::uint8_t half[] = {0, 1, 0, 0, 0, 6, 1, 4};
  ASSERT_EQ(send(truncated, half, sizeof half, 0), static_cast<ssize_t>(sizeof half));
  EXPECT_TRUE(ClosedWithin(truncated, 3s));
  // A whole request trickling in a byte at a time has no more time.
  const int trickling = RawConnect();
  const std::uint8_t read[] = {0, 1, 0, 0, 0, 6, 1, 4, 0, 0, 0, 1};
  bool sent = true;
  for (const std::uint8_t byte : read) {
    sent = sent && send(trickling, &byte, 1, MSG_NOSIGNAL) == 1;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(!sent || ClosedWithin(trickling, 1s)) << "the request that took 600 ms was answered";

  EXPECT_EQ(InputRegisters(client.get()).size(), kInputRegisterCount);
}

TEST_F(ModbusServerTest, ASilentClientIsDroppedAndOneTooManyIsClosedAtOnce) {
  ModbusServerSettings settings;
  settings.idleTimeout = 500ms;
  settings.maxClients = 2;
  Start(settings);
  const int silent = RawConnect();
  ModbusClient client = Connect();
  const int tooMany = RawConnect();
  EXPECT_TRUE(ClosedWithin(tooMany, 2s));
  EXPECT_EQ(server_->RefusedConnections(), 1u);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(ClosedWithin(silent, 3s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  // Its place is free again; the busy client kept its own while it asked.
  ModbusClient next = Connect();
  EXPECT_EQ(InputRegisters(next.get()).size(), kInputRegisterCount);
}

TEST_F(ModbusServerTest, OnlyAllowedPeersAreTaken) {
  ModbusServerSettings settings;
  settings.allowedPeers = {"127.0.0.2", "::ffff:127.0.0.3"};
  Start(settings);
  const int stranger = RawConnect("127.0.0.1");
  EXPECT_TRUE(ClosedWithin(stranger, 2s));
  for (const char* peer : {"127.0.0.2", "127.0.0.3"}) {
    const int allowed = RawConnect(peer);
    const std::uint8_t read[] = {0, 9, 0, 0, 0, 6, 1, 4, 0, 0, 0, 1};
    ASSERT_EQ(send(allowed, read, sizeof read, 0), static_cast<ssize_t>(sizeof read));
    std::uint8_t reply[16];
    EXPECT_EQ(recv(allowed, reply, sizeof reply, 0), 11) << peer;
  }
  EXPECT_EQ(server_->RefusedConnections(), 1u);
}

TEST(ModbusServerSettingsTest, AWrongAddressOrPortInUseIsReported) {
  WindowStandIn window;
  ModbusServerSettings settings;
  settings.address = "localhost";
  EXPECT_THROW(ModbusServer(settings, window, window.Runner()), std::runtime_error);
  settings.address = "127.0.0.1";
  settings.allowedPeers = {"plc.example"};
  EXPECT_THROW(ModbusServer(settings, window, window.Runner()), std::runtime_error);
  settings.allowedPeers.clear();
  settings.port = "0";
  ModbusServer first(settings, window, window.Runner());
  settings.port = std::to_string(first.Port());
  EXPECT_THROW(ModbusServer(settings, window, window.Runner()), std::runtime_error);
}

}  // namespace
