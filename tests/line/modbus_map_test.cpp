// The register map as a function of a request's bytes: what no well-behaved client sends, and how
// results and settings land in the registers.
#include "line/modbus_map.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A request frame around a PDU, for unit 1 unless told.
Bytes Frame(const Bytes& pdu, std::uint8_t unit = kModbusUnitId) {
  // The length field counts the unit id and the PDU, hence the plus one: a five-byte PDU gives 6.
  // The field's high byte is fixed at 0, which is enough for the short PDUs here.
  Bytes frame{0x12, 0x34, 0, 0, 0, static_cast<std::uint8_t>(pdu.size() + 1), unit};
  frame.insert(frame.end(), pdu.begin(), pdu.end());
  return frame;
}

TEST(ModbusMapTest, RequestsAnswerAsTheMapSays) {
  // A row's replyPdu leaves out the seven header bytes, which the loop builds itself; an exception
  // is the function code with 0x80 added, then the exception code.
  struct Case {
    const char* what;
    Bytes request;
    Bytes replyPdu;
    bool trigger;
  };
  const Case cases[] = {
      {"another unit", Frame({4, 0, 0, 0, 1}, 2), {0x84, 0x0B}, false},
      {"unit 0", Frame({4, 0, kVerdict, 0, 1}, 0), {4, 2, 0, 0}, false},
      {"unit 255", Frame({1, 0, 0, 0, 1}, 255), {1, 1, 0}, false},
      {"discrete inputs", Frame({2, 0, 0, 0, 4}), {2, 1, 0}, false},
      {"discrete inputs past the end", Frame({2, 0, 3, 0, 2}), {0x82, 2}, false},
      {"reserved holding register read", Frame({3, 0, 6, 0, 1}), {3, 2, 0, 0}, false},
      {"reserved holding register write", Frame({6, 0, 6, 0, 1}), {0x86, 2}, false},
      {"write into the reserved registers", Frame({16, 0, 4, 0, 3, 6, 0, 50, 0, 1, 0, 0}), {0x90, 2}, false},
      {"recipe not known", Frame({6, 0, 5, 0, 1}), {0x86, 3}, false},
      {"identification, an unknown object alone", Frame({43, 14, 4, 3}), {0xAB, 2}, false},
      {"identification, no such access", Frame({43, 14, 5, 0}), {0xAB, 3}, false},
      {"identification, an unknown object streams from the first",
       Frame({43, 14, 1, 0x80}),
       {43,  14,  1, 0x81, 0,   0,   3,   0,   8,   'T', 'a', 'r', 'n', 'w', 'e',
        'l', 'l', 1, 8,    't', 'a', 'r', 'n', 'w', 'e', 'l', 'l', 2,   0},
       false},
      {"another encapsulated interface", Frame({43, 13, 0, 0}), {0xAB, 1}, false},
      {"coil value neither on nor off", Frame({5, 0, 0, 0x12, 0x34}), {0x85, 3}, false},
      {"read of no registers", Frame({4, 0, 0, 0, 0}), {0x84, 3}, false},
      {"read of 126 registers", Frame({3, 0, 0, 0, 126}), {0x83, 3}, false},
      {"registers past the end", Frame({3, 0xFF, 0xFF, 0, 2}), {0x83, 2}, false},
      {"write of multiple coils", Frame({15, 0, 0, 0, 1, 1, 1}), {15, 0, 0, 0, 1}, true},
      {"byte count not the coils'", Frame({15, 0, 0, 0, 1, 2, 1, 0}), {0x8F, 3}, false},
      {"read of the coil", Frame({1, 0, 0, 0, 1}), {1, 1, 0}, false},
  };
  for (const Case& c : cases) {
    // New registers for each row, because an accepted trigger sets triggerRunning and would
    // otherwise carry over into the rows after it.
    LineRegisters registers;
    const ModbusAnswer answer = AnswerModbusRequest(c.request, registers, CircleLimits{});
    // The reply has to echo the transaction id and the unit asked, with a length of its own: the
    // two-byte exception for unit 2 gives length 3.
    Bytes expected{0x12, 0x34, 0, 0, 0, static_cast<std::uint8_t>(c.replyPdu.size() + 1), c.request[6]};
    expected.insert(expected.end(), c.replyPdu.begin(), c.replyPdu.end());
    EXPECT_EQ(answer.reply, expected) << c.what;
    EXPECT_EQ(answer.request == LineRequest::kTrigger, c.trigger) << c.what;
    // Answering the coil write already marks the trigger as running, before a station has done
    // anything.
    EXPECT_EQ(registers.triggerRunning, c.trigger) << c.what;
  }
}

TEST(ModbusMapTest, FramesWhoseHeaderDoesNotFitAreMalformed) {
  // In turn: no bytes at all; a length of 1, which leaves no room for a function code; a length of
  // 3 with two bytes following; and a length that fits, but protocol 2 instead of 0.
  const Bytes frames[] = {{}, {0, 1, 0, 0, 0, 1, 1}, {0, 1, 0, 0, 0, 3, 1, 4}, {0, 1, 0, 2, 0, 2, 1, 4}};
  for (const Bytes& frame : frames) {
    LineRegisters registers;
    // An empty reply is how the map reports a malformed frame; a well-formed request it refuses
    // gets an exception PDU instead.
    EXPECT_TRUE(AnswerModbusRequest(frame, registers, CircleLimits{}).reply.empty()) << frame.size();
  }
}

// A write goes through three steps: the map answers it and says what to ask of the station,
// WrittenSettingsOf turns it into values, and CommitWrite alone stores it.
TEST(ModbusMapTest, ASettingOrRecipeWriteChangesNothingUntilCommitted) {
  LineRegisters registers;
  registers.recipeNumbers = {4, 9};
  const LineRegisters before = registers;
  // 0x01F4 is 500, and the criteria are held in hundredths, so this asks for a tolerance of 5.0.
  const ModbusAnswer tolerance = AnswerModbusRequest(Frame({6, 0, kTolerance, 0x01, 0xF4}), registers, CircleLimits{});
  ASSERT_EQ(tolerance.request, LineRequest::kSettings);
  EXPECT_EQ(registers.holding, before.holding);
  // The criteria come as a pair: the tolerance is the one just written, the reference the 128.0
  // still in the registers. No circle register was written, so there is no circle.
  const WrittenSettings written = WrittenSettingsOf(registers, tolerance);
  ASSERT_TRUE(written.criteria);
  EXPECT_FALSE(written.circle);
  EXPECT_DOUBLE_EQ(written.criteria->reference, 128.0);
  EXPECT_DOUBLE_EQ(written.criteria->tolerance, 5.0);
  CommitWrite(registers, tolerance);
  EXPECT_EQ(registers.holding[kTolerance], 500);

  const ModbusAnswer recipe = AnswerModbusRequest(Frame({6, 0, kRecipeNumber, 0, 9}), registers, CircleLimits{});
  ASSERT_EQ(recipe.request, LineRequest::kRecipe);
  EXPECT_EQ(WrittenSettingsOf(registers, recipe).recipeNumber, 9);
  // The active recipe is an input register that follows the commit, not the write: it is still 0
  // here and turns 9 together with the holding register.
  EXPECT_EQ(registers.input[kActiveRecipe], 0);
  CommitWrite(registers, recipe);
  EXPECT_EQ(registers.input[kActiveRecipe], 9);
  EXPECT_EQ(registers.holding[kRecipeNumber], 9);

  // Text registers need no station: taken at once.
  const ModbusAnswer text = AnswerModbusRequest(Frame({6, 0, kLot, 'L', '1'}), registers, CircleLimits{});
  EXPECT_EQ(text.request, LineRequest::kNone);
  EXPECT_EQ(TextOf(registers, kLot), "L1");
}

TEST(ModbusMapTest, TheTriggeredResultAndTheLastInspectionAreKeptApart) {
  LineRegisters registers;
  // With the low word full, the OK result below has to carry into the high word: 0x0000FFFF plus
  // one is 0x00010000.
  registers.input[kOkCountLow] = 0xFFFF;
  registers.input[kErrorNumber] = 9;
  registers.triggerRunning = true;
  Measurement measurement;
  // Times 100 this is about 12799.5, so the 12800 expected below shows that the mean is rounded,
  // not cut off.
  measurement.mean = 127.995;
  measurement.verdict = Verdict::kOk;
  TriggerOutcome outcome;
  outcome.measurement = measurement;
  outcome.sequence = 0x12345678;
  ShowTriggerOutcome(registers, outcome);
  EXPECT_FALSE(registers.triggerRunning);
  EXPECT_EQ(registers.input[kSequenceHigh], 0x1234);
  EXPECT_EQ(registers.input[kSequenceLow], 0x5678);
  EXPECT_EQ(registers.input[kVerdict], 1);
  EXPECT_EQ(registers.input[kMeanTimes100], 12800);
  EXPECT_EQ(registers.input[kErrorNumber], 0);
  EXPECT_EQ(registers.input[kOkCountHigh], 1);
  EXPECT_EQ(registers.input[kOkCountLow], 0);

  // A live inspection: its own block only.
  Measurement live;
  // The mean stays unset, so its register has to show kNoMean and not a measured 0.
  live.verdict = Verdict::kNone;
  ShowInspection(registers, live, 0x12345679);
  EXPECT_EQ(registers.input[kLastSequenceLow], 0x5679);
  EXPECT_EQ(registers.input[kLastMeanTimes100], kNoMean);
  EXPECT_EQ(registers.input[kSequenceLow], 0x5678);
  EXPECT_EQ(registers.input[kVerdict], 1);

  // A trigger without a result: an error number, never the last verdict.
  ShowTriggerOutcome(registers, TriggerOutcome{});
  // A default outcome has neither a measurement nor an error number, so the map puts in an error
  // of its own. The verdict and the mean are cleared, while the sequence stays at the last
  // result's.
  EXPECT_EQ(registers.input[kErrorNumber], kNoResultErrorNumber);
  EXPECT_EQ(registers.input[kVerdict], 0);
  EXPECT_EQ(registers.input[kMeanTimes100], kNoMean);
  EXPECT_EQ(registers.input[kSequenceLow], 0x5678);
}

TEST(ModbusMapTest, SettingsOutsideTheRegistersSaturate) {
  LineRegisters registers;
  // In hundredths -5.0 lies below the range and gives 0, and 700.0 would be 70000 and gives 65535.
  // The circle is in whole units: 99.9 becomes 99 and 12.5 becomes 12, cut off and not rounded.
  ShowSettings(registers, Criteria{-5.0, 700.0}, Circle{99.9, 70000.0, 12.5});
  EXPECT_EQ(std::vector<std::uint16_t>(registers.holding.begin(), registers.holding.begin() + 5),
            (std::vector<std::uint16_t>{0, 65535, 99, 65535, 12}));
}

}  // namespace
