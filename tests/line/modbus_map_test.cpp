// The register map as a function of a request's bytes: what no well-behaved client sends, and how
// results and settings land in the registers.
#include "line/modbus_map.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A request frame around a PDU, for unit 1 unless told.
Bytes Frame(const Bytes& pdu, std::uint8_t unit = kModbusUnitId) {
  Bytes frame{0x12, 0x34, 0, 0, 0, static_cast<std::uint8_t>(pdu.size() + 1), unit};
  frame.insert(frame.end(), pdu.begin(), pdu.end());
  return frame;
}

TEST(ModbusMapTest, RequestsAnswerAsTheMapSays) {
  struct Case {
    const char* what;
    Bytes request;
    Bytes replyPdu;
    bool trigger;
  };
  const Case cases[] = {
      {"another unit", Frame({4, 0, 0, 0, 1}, 2), {0x84, 0x0B}, false},
      {"coil value neither on nor off", Frame({5, 0, 0, 0x12, 0x34}), {0x85, 3}, false},
      {"read of no registers", Frame({4, 0, 0, 0, 0}), {0x84, 3}, false},
      {"read of 126 registers", Frame({3, 0, 0, 0, 126}), {0x83, 3}, false},
      {"registers past the end", Frame({3, 0xFF, 0xFF, 0, 2}), {0x83, 2}, false},
      {"write of multiple coils", Frame({15, 0, 0, 0, 1, 1, 1}), {15, 0, 0, 0, 1}, true},
      {"byte count not the coils'", Frame({15, 0, 0, 0, 1, 2, 1, 0}), {0x8F, 3}, false},
      {"function 43", Frame({43, 14, 1, 0}), {0xAB, 1}, false},
      {"read of the coil", Frame({1, 0, 0, 0, 1}), {1, 1, 0}, false},
  };
  for (const Case& c : cases) {
    LineRegisters registers;
    const ModbusAnswer answer = AnswerModbusRequest(c.request, registers, CircleLimits{});
    Bytes expected{0x12, 0x34, 0, 0, 0, static_cast<std::uint8_t>(c.replyPdu.size() + 1), c.request[6]};
    expected.insert(expected.end(), c.replyPdu.begin(), c.replyPdu.end());
    EXPECT_EQ(answer.reply, expected) << c.what;
    EXPECT_EQ(answer.trigger, c.trigger) << c.what;
    EXPECT_EQ(registers.triggerRunning, c.trigger) << c.what;
  }
}

TEST(ModbusMapTest, FramesWhoseHeaderDoesNotFitAreMalformed) {
  const Bytes frames[] = {{}, {0, 1, 0, 0, 0, 1, 1}, {0, 1, 0, 0, 0, 3, 1, 4}, {0, 1, 0, 2, 0, 2, 1, 4}};
  for (const Bytes& frame : frames) {
    LineRegisters registers;
    EXPECT_TRUE(AnswerModbusRequest(frame, registers, CircleLimits{}).reply.empty()) << frame.size();
  }
}

TEST(ModbusMapTest, ResultsWrapCountAndRound) {
  LineRegisters registers;
  registers.input[kOkCountLow] = 0xFFFF;
  registers.input[kErrorNumber] = 9;
  Measurement measurement;
  measurement.mean = 127.995;
  measurement.verdict = Verdict::kOk;
  ShowResult(registers, measurement, 65536);
  EXPECT_EQ(registers.input[kSequence], 0);
  EXPECT_EQ(registers.input[kVerdict], 1);
  EXPECT_EQ(registers.input[kMeanTimes100], 12800);
  EXPECT_EQ(registers.input[kErrorNumber], 0);
  EXPECT_EQ(registers.input[kOkCountHigh], 1);
  EXPECT_EQ(registers.input[kOkCountLow], 0);

  measurement.mean.reset();
  measurement.verdict = Verdict::kNone;
  ShowResult(registers, measurement, 65537);
  EXPECT_EQ(registers.input[kSequence], 1);
  EXPECT_EQ(registers.input[kVerdict], 0);
  EXPECT_EQ(registers.input[kMeanTimes100], kNoMean);
  EXPECT_EQ(registers.input[kNgCountLow], 0);
}

TEST(ModbusMapTest, SettingsOutsideTheRegistersSaturate) {
  LineRegisters registers;
  Measurement measurement;
  measurement.criteria = Criteria{-5.0, 700.0};
  measurement.circle = Circle{99.9, 70000.0, 12.5};
  ShowSettings(registers, measurement);
  EXPECT_EQ(registers.holding, (std::array<std::uint16_t, kHoldingRegisterCount>{0, 65535, 99, 65535, 12}));
}

}  // namespace
