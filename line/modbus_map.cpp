/*
 * Turns one Modbus TCP request into a reply and flags that tell the caller what was asked for.
 * AnswerModbusRequest checks the header and picks a handler by function code, and the handler
 * checks sizes, values and addresses before any register changes. Both coil writes end in
 * WriteTrigger and both register writes in WriteHolding, so the single and multiple forms obey the
 * same rules. In the other direction, ShowSettings and ShowResult put a measurement into the
 * registers that later reads return. Nothing here locks, so calls sharing a LineRegisters must not
 * overlap.
 */
#include "line/modbus_map.h"

#include <algorithm>
#include <cmath>

#include <modbus/modbus.h>

namespace {

constexpr std::uint8_t kExceptionBit = 0x80;
constexpr std::size_t kTriggerCoil = 0;
constexpr std::size_t kCoilCount = 1;
// The most a read may ask for, as Modbus limits it.
constexpr unsigned kMaxReadBits = 2000;
constexpr unsigned kMaxReadRegisters = 125;
// Both write limits come to 246 data bytes, which with the 6 bytes before them fit the 253-byte
// PDU.
constexpr unsigned kMaxWriteBits = 1968;
constexpr unsigned kMaxWriteRegisters = 123;
constexpr std::uint16_t kCoilOn = 0xFF00;
constexpr std::uint16_t kCoilOff = 0x0000;

// Modbus sends the high byte first: 0x01 0x2C reads as 300. The caller makes sure that at + 1 is
// inside bytes.
std::uint16_t Word(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

void PutWord(std::vector<std::uint8_t>& bytes, std::uint16_t value) {
  bytes.push_back(static_cast<std::uint8_t>(value >> 8));
  bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

// A reply frame: the request's transaction and unit, then the PDU.
std::vector<std::uint8_t> Reply(std::span<const std::uint8_t> request, const std::vector<std::uint8_t>& pdu) {
  std::vector<std::uint8_t> reply(request.begin(), request.begin() + 4);
  // The length field counts the unit byte too, so a 5-byte PDU is announced as 6.
  PutWord(reply, static_cast<std::uint16_t>(pdu.size() + 1));
  reply.push_back(request[6]);
  reply.insert(reply.end(), pdu.begin(), pdu.end());
  return reply;
}

// An exception reply is the request's function code with the top bit set, then the code: a refused
// 0x03 comes back as 0x83. It reads the byte after the header, so the frame must already be known
// to be longer than that.
ModbusAnswer Exception(std::span<const std::uint8_t> request, std::uint8_t code) {
  return ModbusAnswer{Reply(request, {static_cast<std::uint8_t>(request[kMbapHeaderBytes] | kExceptionBit), code})};
}

ModbusAnswer Malformed() { return ModbusAnswer{}; }

// The sum cannot wrap: both numbers come from 16-bit words, so it is at most 131070.
bool InRange(unsigned address, unsigned count, std::size_t size) { return address + count <= size; }

std::uint16_t Saturated(double value) {
  // Written as a negation so that NaN, which fails every comparison, also gives 0 and never
  // reaches the cast.
  if (!(value > 0.0)) return 0;
  if (value >= 65535.0) return 65535;
  return static_cast<std::uint16_t>(value);
}

// 12.5 becomes 1250; anything from 655.35 up stays at 65535.
std::uint16_t Hundredths(double value) { return Saturated(std::round(value * 100.0)); }

// Whether the holding registers, as a write would leave them, are values the window's edit takes.
bool Acceptable(const std::array<std::uint16_t, kHoldingRegisterCount>& holding, const CircleLimits& limits) {
  return holding[kCenterX] < limits.width && holding[kCenterY] < limits.height &&
         holding[kRadius] >= limits.minimumRadius;
}

// The echo of a write's address and quantity or value.
std::vector<std::uint8_t> Echo(std::span<const std::uint8_t> pdu) { return {pdu.begin(), pdu.begin() + 5}; }

ModbusAnswer ReadCoils(std::span<const std::uint8_t> frame, std::span<const std::uint8_t> pdu,
                       const LineRegisters& registers) {
  if (pdu.size() != 5) return Malformed();
  const unsigned address = Word(pdu, 1);
  const unsigned count = Word(pdu, 3);
  // The quantity is judged before the address, so a count of 0 is an illegal value even at an
  // address that does not exist.
  if (count < 1 || count > kMaxReadBits) return Exception(frame, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
  if (!InRange(address, count, kCoilCount)) return Exception(frame, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
  // With a single coil, the only read that gets here is address 0, count 1, hence one data byte
  // with the state in its lowest bit.
  return ModbusAnswer{Reply(frame, {pdu[0], 1, static_cast<std::uint8_t>(registers.triggerRunning ? 1 : 0)})};
}

// Serves both register tables; N comes from the array's type, so the address check follows the
// table's real size.
template <std::size_t N>
ModbusAnswer ReadRegisters(std::span<const std::uint8_t> frame, std::span<const std::uint8_t> pdu,
                           const std::array<std::uint16_t, N>& table) {
  if (pdu.size() != 5) return Malformed();
  const unsigned address = Word(pdu, 1);
  const unsigned count = Word(pdu, 3);
  if (count < 1 || count > kMaxReadRegisters) return Exception(frame, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
  if (!InRange(address, count, N)) return Exception(frame, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
  // The byte count fits its one byte, since count is at most 125 and so gives at most 250.
  std::vector<std::uint8_t> reply{pdu[0], static_cast<std::uint8_t>(count * 2)};
  for (unsigned i = 0; i < count; ++i) PutWord(reply, table[address + i]);
  return ModbusAnswer{Reply(frame, reply)};
}

// Writing 1 starts an inspection unless one is running; writing 0 changes nothing.
ModbusAnswer WriteTrigger(std::span<const std::uint8_t> frame, std::vector<std::uint8_t> reply, bool on,
                          LineRegisters& registers) {
  if (!on) return ModbusAnswer{Reply(frame, reply)};
  if (registers.triggerRunning) return Exception(frame, MODBUS_EXCEPTION_SLAVE_OR_SERVER_BUSY);
  // Raised before the reply is built, so the next request already sees a running trigger. No
  // function here lowers it: the caller must do so once the result is in, and until then writing 1
  // is answered as busy.
  registers.triggerRunning = true;
  ModbusAnswer answer{Reply(frame, reply)};
  answer.trigger = true;
  return answer;
}

ModbusAnswer WriteSingleCoil(std::span<const std::uint8_t> frame, std::span<const std::uint8_t> pdu,
                             LineRegisters& registers) {
  if (pdu.size() != 5) return Malformed();
  const unsigned address = Word(pdu, 1);
  const std::uint16_t value = Word(pdu, 3);
  if (value != kCoilOn && value != kCoilOff) return Exception(frame, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
  if (address != kTriggerCoil) return Exception(frame, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
  return WriteTrigger(frame, Echo(pdu), value == kCoilOn, registers);
}

ModbusAnswer WriteMultipleCoils(std::span<const std::uint8_t> frame, std::span<const std::uint8_t> pdu,
                                LineRegisters& registers) {
  if (pdu.size() < 6) return Malformed();
  const unsigned address = Word(pdu, 1);
  const unsigned count = Word(pdu, 3);
  const unsigned bytes = pdu[5];
  // A byte count that disagrees with the PDU's size is malformed and gets no reply, while one that
  // merely disagrees with the quantity gets an exception below.
  if (pdu.size() != 6 + bytes) return Malformed();
  // Coils are packed eight to a byte, rounded up: 8 need 1 byte, 9 need 2.
  if (count < 1 || count > kMaxWriteBits || bytes != (count + 7) / 8) {
    return Exception(frame, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
  }
  if (!InRange(address, count, kCoilCount)) return Exception(frame, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
  // The first coil is the lowest bit of the first data byte, which exists because count is at
  // least 1.
  return WriteTrigger(frame, Echo(pdu), (pdu[6] & 1) != 0, registers);
}

// Writes count registers from address, all or none.
ModbusAnswer WriteHolding(std::span<const std::uint8_t> frame, std::vector<std::uint8_t> reply, unsigned address,
                          std::span<const std::uint8_t> values, unsigned count, LineRegisters& registers,
                          const CircleLimits& limits) {
  if (!InRange(address, count, kHoldingRegisterCount)) return Exception(frame, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
  // Changes go into a copy that is stored only once accepted, so a refusal leaves no half-written
  // block. The check covers all five registers, including those this request does not write.
  std::array<std::uint16_t, kHoldingRegisterCount> holding = registers.holding;
  for (unsigned i = 0; i < count; ++i) holding[address + i] = Word(values, 2 * i);
  if (!Acceptable(holding, limits)) return Exception(frame, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
  registers.holding = holding;
  ModbusAnswer answer{Reply(frame, reply)};
  // The criteria lie below the circle, so comparing the block's two ends is enough. Address 1 with
  // count 2 writes the tolerance and centre x and sets both flags; address 0 with count 2 ends at
  // 2 and sets only the first.
  answer.criteriaWritten = address <= kTolerance;
  answer.circleWritten = address + count > kCenterX;
  return answer;
}

ModbusAnswer WriteSingleRegister(std::span<const std::uint8_t> frame, std::span<const std::uint8_t> pdu,
                                 LineRegisters& registers, const CircleLimits& limits) {
  if (pdu.size() != 5) return Malformed();
  // The value sits where the multiple form has its quantity, so the echo returns it and the count
  // is fixed at 1.
  return WriteHolding(frame, Echo(pdu), Word(pdu, 1), pdu.subspan(3, 2), 1, registers, limits);
}

ModbusAnswer WriteMultipleRegisters(std::span<const std::uint8_t> frame, std::span<const std::uint8_t> pdu,
                                    LineRegisters& registers, const CircleLimits& limits) {
  if (pdu.size() < 6) return Malformed();
  const unsigned count = Word(pdu, 3);
  const unsigned bytes = pdu[5];
  if (pdu.size() != 6 + bytes) return Malformed();
  if (count < 1 || count > kMaxWriteRegisters || bytes != count * 2) {
    return Exception(frame, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
  }
  return WriteHolding(frame, Echo(pdu), Word(pdu, 1), pdu.subspan(6), count, registers, limits);
}

}  // namespace

ModbusAnswer AnswerModbusRequest(std::span<const std::uint8_t> frame, LineRegisters& registers,
                                 const CircleLimits& limits) {
  // The header must hold the protocol 0 and a length that covers exactly the unit and the PDU.
  if (frame.size() <= kMbapHeaderBytes || frame.size() > kModbusMaxAduBytes) return Malformed();
  if (Word(frame, 2) != 0 || Word(frame, 4) != frame.size() - 6) return Malformed();
  // Another unit's request is well formed, so it gets an exception reply rather than the empty
  // answer.
  if (frame[6] != kModbusUnitId) return Exception(frame, MODBUS_EXCEPTION_GATEWAY_TARGET);
  const std::span<const std::uint8_t> pdu = frame.subspan(kMbapHeaderBytes);
  switch (pdu[0]) {
    case MODBUS_FC_READ_COILS: return ReadCoils(frame, pdu, registers);
    case MODBUS_FC_READ_HOLDING_REGISTERS: return ReadRegisters(frame, pdu, registers.holding);
    case MODBUS_FC_READ_INPUT_REGISTERS: return ReadRegisters(frame, pdu, registers.input);
    case MODBUS_FC_WRITE_SINGLE_COIL: return WriteSingleCoil(frame, pdu, registers);
    case MODBUS_FC_WRITE_MULTIPLE_COILS: return WriteMultipleCoils(frame, pdu, registers);
    case MODBUS_FC_WRITE_SINGLE_REGISTER: return WriteSingleRegister(frame, pdu, registers, limits);
    case MODBUS_FC_WRITE_MULTIPLE_REGISTERS: return WriteMultipleRegisters(frame, pdu, registers, limits);
    default: return Exception(frame, MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
  }
}

// Undoes the scaling by 100: 1250 becomes 12.5.
Criteria CriteriaOf(const LineRegisters& registers) {
  return Criteria{registers.holding[kReference] / 100.0, registers.holding[kTolerance] / 100.0};
}

Circle CircleOf(const LineRegisters& registers) {
  return Circle{static_cast<double>(registers.holding[kCenterX]), static_cast<double>(registers.holding[kCenterY]),
                static_cast<double>(registers.holding[kRadius])};
}

// Hundredths are all the registers keep: a tolerance of 12.346 is stored as 1235, and CriteriaOf
// then gives 12.35.
void ShowSettings(LineRegisters& registers, const Measurement& measurement) {
  registers.holding[kReference] = Hundredths(measurement.criteria.reference);
  registers.holding[kTolerance] = Hundredths(measurement.criteria.tolerance);
  // Whole pixels, truncated as the computation takes them.
  registers.holding[kCenterX] = Saturated(std::trunc(measurement.circle.centerX));
  registers.holding[kCenterY] = Saturated(std::trunc(measurement.circle.centerY));
  registers.holding[kRadius] = Saturated(std::trunc(measurement.circle.radius));
}

namespace {

// Adds one to a 32-bit count whose low word follows its high word: 0 and 65535 become 1 and 0.
// After the largest value it starts again from 0.
void Count(LineRegisters& registers, std::size_t high) {
  const std::uint32_t count = (static_cast<std::uint32_t>(registers.input[high]) << 16 | registers.input[high + 1]) + 1;
  registers.input[high] = static_cast<std::uint16_t>(count >> 16);
  registers.input[high + 1] = static_cast<std::uint16_t>(count & 0xFFFF);
}

}  // namespace

void ShowResult(LineRegisters& registers, const Measurement& measurement, std::uint64_t sequence) {
  // Only the low 16 bits are shown, so 65536 reads as 0.
  registers.input[kSequence] = static_cast<std::uint16_t>(sequence & 0xFFFF);
  registers.input[kErrorNumber] = 0;
  // A real mean is capped at 65534, because 65535 is how a reader recognises that there is none.
  registers.input[kMeanTimes100] =
      measurement.mean ? std::min<std::uint16_t>(Hundredths(*measurement.mean), kNoMean - 1) : kNoMean;
  switch (measurement.verdict) {
    case Verdict::kOk:
      registers.input[kVerdict] = 1;
      Count(registers, kOkCountHigh);
      break;
    case Verdict::kNg:
      registers.input[kVerdict] = 2;
      Count(registers, kNgCountHigh);
      break;
    // Without a verdict neither count moves.
    case Verdict::kNone: registers.input[kVerdict] = 0; break;
  }
}
