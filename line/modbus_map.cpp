/*
 * Turns one Modbus TCP frame into a reply and, where the station has work to do, a request for it,
 * working on the tables in LineRegisters. AnswerModbusRequest checks the header and hands the PDU
 * to the handler of its function code. Reads are answered from the tables; an accepted trigger or
 * text write changes them at once; a write of settings or a recipe leaves them as they are. For
 * those, WrittenSettingsOf gives the values asked for and CommitWrite stores them. The Show
 * functions bring settings and results back into the tables.
 */
#include "line/modbus_map.h"

#include <algorithm>
#include <cmath>

#include <modbus/modbus.h>

#include "components/runtime/component_string.h"

namespace {

// Set on the function code of a refusal: a refused 0x03 is answered with 0x83.
constexpr std::uint8_t kExceptionBit = 0x80;
constexpr std::size_t kTriggerCoil = 0;
constexpr std::size_t kCoilCount = 1;
// The most a read may ask for, as Modbus limits it.
constexpr unsigned kMaxReadBits = 2000;
// 125 registers are 250 bytes, which the reply's one-byte count can still hold.
constexpr unsigned kMaxReadRegisters = 125;
// 1968 bits and 123 registers both come to 246 bytes of data, which with the 6 bytes before them
// stay within a PDU's 253.
constexpr unsigned kMaxWriteBits = 1968;
constexpr unsigned kMaxWriteRegisters = 123;
constexpr std::uint16_t kCoilOn = 0xFF00;
constexpr std::uint16_t kCoilOff = 0x0000;
// Function 43 with the MEI type 14: read device identification.
constexpr std::uint8_t kEncapsulatedInterface = 0x2B;
constexpr std::uint8_t kReadDeviceIdentification = 0x0E;
// Codes 1 to 3 ask for a stream of objects, 4 for a single one.
constexpr std::uint8_t kIndividualAccess = 4;
// The object ids 0 to 2 are also the indexes of the values array in ReadDeviceIdentification, so
// the two must grow together.
constexpr std::uint8_t kBasicObjectCount = 3;
// Basic identification, stream and individual access.
constexpr std::uint8_t kConformityLevel = 0x81;
// With three objects the PDU is at most 7 + 3 * (2 + 64) = 205 bytes, so one reply holds them all
// and none has to announce a continuation.
constexpr std::size_t kMaxObjectBytes = 64;
constexpr std::uint8_t kServedUnits[] = {0, kModbusUnitId, 255};

// Modbus sends the high byte first: 0x01 0x2C is 300. The caller must have checked that at + 1
// lies inside bytes.
std::uint16_t Word(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

void PutWord(std::vector<std::uint8_t>& bytes, std::uint16_t value) {
  bytes.push_back(static_cast<std::uint8_t>(value >> 8));
  bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

// The high word goes into the lower address, so 65537 is stored as 1, 1. Bits above the 32nd are
// dropped: a larger sequence shows its remainder.
void Put32(std::array<std::uint16_t, kInputRegisterCount>& input, std::size_t high, std::uint64_t value) {
  input[high] = static_cast<std::uint16_t>(value >> 16 & 0xFFFF);
  input[high + 1] = static_cast<std::uint16_t>(value & 0xFFFF);
}

// A reply frame: the request's transaction and unit, then the PDU.
std::vector<std::uint8_t> Reply(std::span<const std::uint8_t> request, const std::vector<std::uint8_t>& pdu) {
  // The first four bytes are the transaction and the protocol, copied as they came. The length
  // after them counts the unit byte and the PDU, so a PDU of 5 bytes gives 6. The request must
  // have at least 7 bytes.
  std::vector<std::uint8_t> reply(request.begin(), request.begin() + 4);
  PutWord(reply, static_cast<std::uint16_t>(pdu.size() + 1));
  reply.push_back(request[6]);
  reply.insert(reply.end(), pdu.begin(), pdu.end());
  return reply;
}

// Leaves the other fields at their defaults; a write that needs the station fills in its request
// afterwards.
ModbusAnswer AnswerWith(std::vector<std::uint8_t> reply) {
  ModbusAnswer answer;
  answer.reply = std::move(reply);
  return answer;
}

ModbusAnswer Exception(std::span<const std::uint8_t> request, std::uint8_t code) {
  return AnswerWith(ExceptionReply(request, code));
}

// An answer with no reply put into it, unlike a refusal, which carries an exception frame.
ModbusAnswer Malformed() { return ModbusAnswer(); }

// The sum cannot wrap, since both numbers come from 16-bit words. With one coil, address 0 and
// count 1 pass, while address 1 gives 2 and fails.
bool InRange(unsigned address, unsigned count, std::size_t size) { return address + count <= size; }

// The holding registers no write may change.
bool Reserved(unsigned address) { return address > kRecipeNumber && address < kPartId; }

// The negated comparison sends NaN to 0 along with zero and negative values. Both bounds come
// before the cast because converting a double outside the target's range is undefined.
std::uint16_t Saturated(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= 65535.0) return 65535;
  return static_cast<std::uint16_t>(value);
}

// Rounds before Saturated truncates: 0.29 * 100 comes out just below 29 in binary and would
// otherwise be shown as 28. Values from 655.35 up read 65535.
std::uint16_t Hundredths(double value) { return Saturated(std::round(value * 100.0)); }

// kNoMean is kept for "no mean", so a measured one is held to at most one below it.
std::uint16_t MeanRegister(const std::optional<double>& mean) {
  return mean ? std::min<std::uint16_t>(Hundredths(*mean), kNoMean - 1) : kNoMean;
}

// ReadDiscreteInputs compares the register with these same codes, so a change here must be made
// there too.
std::uint16_t VerdictRegister(Verdict verdict) {
  switch (verdict) {
    case Verdict::kOk: return 1;
    case Verdict::kNg: return 2;
    case Verdict::kNone: break;
  }
  return 0;
}

// Whether the holding registers, as a write would leave them, are values the window's edit takes.
bool Acceptable(const std::array<std::uint16_t, kHoldingRegisterCount>& holding, const CircleLimits& limits) {
  // Pixel positions count from 0: a width of 512 takes 511 and refuses 512. The radius has just a
  // lower bound here.
  return holding[kCenterX] < limits.width && holding[kCenterY] < limits.height &&
         holding[kRadius] >= limits.minimumRadius;
}

// Text the station may put into a row, a log line and a message: UTF-8 without control characters.
bool AcceptableText(const std::string& text) {
  if (ValidUtf8Length(text) != text.size()) return false;
  return std::none_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, the bytes of a multi-byte character are negative and would count as
    // below 0x20 without this cast.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

// The echo of a write's address and quantity or value.
std::vector<std::uint8_t> Echo(std::span<const std::uint8_t> pdu) { return {pdu.begin(), pdu.begin() + 5}; }

ModbusAnswer ReadBits(std::span<const std::uint8_t> frame, std::span<const std::uint8_t> pdu,
                      std::span<const bool> bits) {
  if (pdu.size() != 5) return Malformed();
  const unsigned address = Word(pdu, 1);
  const unsigned count = Word(pdu, 3);
  // The count is judged before the address, so a count of 0 gets exception 03 even at an address
  // that does not exist.
  if (count < 1 || count > kMaxReadBits) return Exception(frame, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
  if (!InRange(address, count, bits.size())) return Exception(frame, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
  // Rounds up to whole bytes: 4 bits take 1 byte, 9 take 2. The bits left over in the last byte
  // stay 0.
  std::vector<std::uint8_t> reply{pdu[0], static_cast<std::uint8_t>((count + 7) / 8)};
  reply.resize(2 + reply[1], 0);
  for (unsigned i = 0; i < count; ++i) {
    // The first bit asked for goes into the lowest bit of the first byte, whatever its address;
    // the tenth (i = 9) goes into bit 1 of the second.
    if (bits[address + i]) reply[2 + i / 8] |= static_cast<std::uint8_t>(1 << (i % 8));
  }
  return AnswerWith(Reply(frame, reply));
}

// Serves the holding and the input table alike; N, taken from the table itself, is the bound for
// the address.
template <std::size_t N>
ModbusAnswer ReadRegisters(std::span<const std::uint8_t> frame, std::span<const std::uint8_t> pdu,
                           const std::array<std::uint16_t, N>& table) {
  if (pdu.size() != 5) return Malformed();
  const unsigned address = Word(pdu, 1);
  const unsigned count = Word(pdu, 3);
  if (count < 1 || count > kMaxReadRegisters) return Exception(frame, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
  if (!InRange(address, count, N)) return Exception(frame, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
  std::vector<std::uint8_t> reply{pdu[0], static_cast<std::uint8_t>(count * 2)};
  for (unsigned i = 0; i < count; ++i) PutWord(reply, table[address + i]);
  return AnswerWith(Reply(frame, reply));
}

// Writing 1 starts an inspection unless one is running, handing over the part's identity and
// clearing the part id (it names one part; the lot stays); writing 0 changes nothing.
ModbusAnswer WriteTrigger(std::span<const std::uint8_t> frame, std::vector<std::uint8_t> reply, bool on,
                          LineRegisters& registers) {
  if (!on) return AnswerWith(Reply(frame, reply));
  // Comes after the test for 0, so writing 0 during an inspection is still echoed and does not
  // stop it.
  if (registers.triggerRunning) return Exception(frame, MODBUS_EXCEPTION_SLAVE_OR_SERVER_BUSY);
  PartIdentity part{TextOf(registers, kPartId), TextOf(registers, kLot)};
  // Refused before anything is changed: the trigger stays free, and the PLC can correct the text
  // and write the coil again.
  if (!AcceptableText(part.partId) || !AcceptableText(part.lot)) {
    return Exception(frame, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
  }
  // From here on a further trigger is answered as busy until ShowTriggerOutcome lowers the flag,
  // so the outcome of an accepted trigger has to be handed there, a failed one included.
  registers.triggerRunning = true;
  // part already holds its own copy of the text, so clearing the registers does not touch it. A
  // refused trigger does not get here and keeps its part id.
  std::fill_n(registers.holding.begin() + kPartId, kTextRegisters, 0);
  ModbusAnswer answer = AnswerWith(Reply(frame, reply));
  answer.request = LineRequest::kTrigger;
  answer.part = std::move(part);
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
  // Compares the length with the byte count the frame gives before any data byte is read. A frame
  // that disagrees is malformed, while one whose byte count does not fit its quantity gets
  // exception 03.
  if (pdu.size() != 6 + bytes) return Malformed();
  if (count < 1 || count > kMaxWriteBits || bytes != (count + 7) / 8) {
    return Exception(frame, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
  }
  // With a single coil this leaves just address 0 and count 1. The checks above then guarantee one
  // data byte, so pdu[6] exists and its lowest bit is the trigger.
  if (!InRange(address, count, kCoilCount)) return Exception(frame, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
  return WriteTrigger(frame, Echo(pdu), (pdu[6] & 1) != 0, registers);
}

// Writes count registers from address, all or none. Settings and the recipe are asked of the
// station first; the text registers take the values at once.
ModbusAnswer WriteHolding(std::span<const std::uint8_t> frame, std::vector<std::uint8_t> reply, unsigned address,
                          std::span<const std::uint8_t> values, unsigned count, LineRegisters& registers,
                          const CircleLimits& limits) {
  if (!InRange(address, count, kHoldingRegisterCount)) return Exception(frame, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
  // Looks at the whole range and not just its ends, so a write that starts below the reserved
  // registers and ends past them is refused too.
  for (unsigned i = address; i < address + count; ++i) {
    if (Reserved(i)) return Exception(frame, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
  }
  ModbusAnswer answer = AnswerWith(Reply(frame, reply));
  answer.address = address;
  // values must hold 2 * count bytes; both callers have made sure of it.
  for (unsigned i = 0; i < count; ++i) answer.values.push_back(Word(values, 2 * i));
  // Text needs no consent from the station and is checked when the trigger uses it, so an identity
  // may be written in several pieces.
  if (address >= kPartId) {
    CommitWrite(registers, answer);
    return answer;
  }
  // True when the range reaches the recipe register, also from a setting before it. The search
  // below needs recipeNumbers in ascending order.
  const bool recipe = address + count > kRecipeNumber;
  if (recipe) {
    // A recipe changes every setting: it is written alone.
    if (count != 1 ||
        !std::binary_search(registers.recipeNumbers.begin(), registers.recipeNumbers.end(), answer.values[0])) {
      return Exception(frame, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
    }
    answer.request = LineRequest::kRecipe;
    // The table is unchanged so far: the number is shown once the caller passes this answer to
    // CommitWrite.
    return answer;
  }
  // The limits are tried on a copy with the write laid over it, so a write of the centre's column
  // alone is judged together with the row and radius already held. The registers themselves keep
  // their values until CommitWrite.
  std::array<std::uint16_t, kHoldingRegisterCount> holding = registers.holding;
  std::copy(answer.values.begin(), answer.values.end(), holding.begin() + address);
  if (!Acceptable(holding, limits)) return Exception(frame, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
  answer.request = LineRequest::kSettings;
  return answer;
}

ModbusAnswer WriteSingleRegister(std::span<const std::uint8_t> frame, std::span<const std::uint8_t> pdu,
                                 LineRegisters& registers, const CircleLimits& limits) {
  if (pdu.size() != 5) return Malformed();
  // The value's two bytes are passed on as a write of one register, so both write functions follow
  // the same rules.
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

ModbusAnswer ReadDiscreteInputs(std::span<const std::uint8_t> frame, std::span<const std::uint8_t> pdu,
                                const LineRegisters& registers) {
  // The position in this array is the input's address: ready, busy, OK, NG. Busy also covers
  // requests still pending, and the verdict is the one the last trigger left, not that of an
  // inspection shown by ShowInspection.
  const bool bits[kDiscreteInputCount] = {
      registers.input[kReady] != 0,
      registers.triggerRunning || registers.requestsPending > 0,
      registers.input[kVerdict] == 1,
      registers.input[kVerdict] == 2,
  };
  return ReadBits(frame, pdu, bits);
}

ModbusAnswer ReadDeviceIdentification(std::span<const std::uint8_t> frame, std::span<const std::uint8_t> pdu,
                                      const LineRegisters& registers) {
  if (pdu.size() < 2) return Malformed();
  // Tested before the full length, because other MEI types have other layouts: they are answered
  // as an unsupported function rather than as malformed.
  if (pdu[1] != kReadDeviceIdentification) return Exception(frame, MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
  if (pdu.size() != 4) return Malformed();
  const std::uint8_t code = pdu[2];
  std::uint8_t object = pdu[3];
  if (code < 1 || code > kIndividualAccess) return Exception(frame, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
  // Stream access (basic, regular, extended) gives every object there is, from the one asked
  // for or, for one that does not exist, from the first.
  const bool individual = code == kIndividualAccess;
  if (object >= kBasicObjectCount) {
    if (individual) return Exception(frame, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
    object = 0;
  }
  const std::string* values[kBasicObjectCount] = {&registers.identity.vendor, &registers.identity.productCode,
                                                  &registers.identity.revision};
  // An individual request ends at the object it starts with. A stream runs to the last one: from
  // object 1 it gives 2 - 1 + 1 = 2 objects.
  const std::uint8_t last = individual ? object : kBasicObjectCount - 1;
  // The two zeros say that nothing follows and that there is no next object to ask for.
  std::vector<std::uint8_t> reply{
      pdu[0], pdu[1], code, kConformityLevel, 0, 0, static_cast<std::uint8_t>(last - object + 1)};
  for (std::uint8_t id = object; id <= last; ++id) {
    const std::string& value = *values[id];
    const std::size_t length = std::min(value.size(), kMaxObjectBytes);
    reply.push_back(id);
    reply.push_back(static_cast<std::uint8_t>(length));
    reply.insert(reply.end(), value.begin(), value.begin() + static_cast<std::ptrdiff_t>(length));
  }
  return AnswerWith(Reply(frame, reply));
}

}  // namespace

// A PLC that reads before the first inspection finds "no mean" rather than a mean of 0.00.
LineRegisters::LineRegisters() {
  input[kMeanTimes100] = kNoMean;
  input[kLastMeanTimes100] = kNoMean;
  ShowSettings(*this, Criteria{}, Circle{});
}

// Reads the function code right behind the header, so the frame must be longer than the header;
// AnswerModbusRequest makes sure of that first.
std::vector<std::uint8_t> ExceptionReply(std::span<const std::uint8_t> frame, std::uint8_t code) {
  return Reply(frame, {static_cast<std::uint8_t>(frame[kMbapHeaderBytes] | kExceptionBit), code});
}

ModbusAnswer AnswerModbusRequest(std::span<const std::uint8_t> frame, LineRegisters& registers,
                                 const CircleLimits& limits) {
  // The header must hold the protocol 0 and a length that covers exactly the unit and the PDU.
  if (frame.size() <= kMbapHeaderBytes || frame.size() > kModbusMaxAduBytes) return Malformed();
  // The length field does not count the six bytes up to and including itself: a frame of 12 bytes
  // must say 6.
  if (Word(frame, 2) != 0 || Word(frame, 4) != frame.size() - 6) return Malformed();
  // Comes after the header checks, since the refusal is built from the frame's own header and
  // function code.
  if (std::find(std::begin(kServedUnits), std::end(kServedUnits), frame[6]) == std::end(kServedUnits)) {
    return Exception(frame, MODBUS_EXCEPTION_GATEWAY_TARGET);
  }
  const std::span<const std::uint8_t> pdu = frame.subspan(kMbapHeaderBytes);
  // The trigger coil reads 1 from an accepted trigger until its outcome is shown, so a PLC can
  // poll it for the end.
  const bool coils[kCoilCount] = {registers.triggerRunning};
  switch (pdu[0]) {
    case MODBUS_FC_READ_COILS: return ReadBits(frame, pdu, coils);
    case MODBUS_FC_READ_DISCRETE_INPUTS: return ReadDiscreteInputs(frame, pdu, registers);
    case MODBUS_FC_READ_HOLDING_REGISTERS: return ReadRegisters(frame, pdu, registers.holding);
    case MODBUS_FC_READ_INPUT_REGISTERS: return ReadRegisters(frame, pdu, registers.input);
    case MODBUS_FC_WRITE_SINGLE_COIL: return WriteSingleCoil(frame, pdu, registers);
    case MODBUS_FC_WRITE_MULTIPLE_COILS: return WriteMultipleCoils(frame, pdu, registers);
    case MODBUS_FC_WRITE_SINGLE_REGISTER: return WriteSingleRegister(frame, pdu, registers, limits);
    case MODBUS_FC_WRITE_MULTIPLE_REGISTERS: return WriteMultipleRegisters(frame, pdu, registers, limits);
    case kEncapsulatedInterface: return ReadDeviceIdentification(frame, pdu, registers);
    default: return Exception(frame, MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
  }
}

WrittenSettings WrittenSettingsOf(const LineRegisters& registers, const ModbusAnswer& answer) {
  WrittenSettings written;
  if (answer.request == LineRequest::kRecipe) {
    written.recipeNumber = answer.values.at(0);
    return written;
  }
  if (answer.request != LineRequest::kSettings) return written;
  // Commits to a copy, so that a write of part of the criteria or circle is completed with the
  // values held now, while the real registers wait for the station's answer.
  LineRegisters after = registers;
  CommitWrite(after, answer);
  const std::size_t end = answer.address + answer.values.size();
  // A write can touch both groups: one from kTolerance through kCenterX asks for criteria and a
  // circle, one of kRadius alone for just a circle.
  if (answer.address <= kTolerance) written.criteria = CriteriaOf(after);
  if (end > kCenterX) written.circle = CircleOf(after);
  return written;
}

void CommitWrite(LineRegisters& registers, const ModbusAnswer& answer) {
  // An answer that would run past the table is dropped whole rather than cut short.
  if (answer.address + answer.values.size() > kHoldingRegisterCount) return;
  std::copy(answer.values.begin(), answer.values.end(), registers.holding.begin() + answer.address);
  // The number appears twice: in the holding register it was written to and in the input register
  // for the active recipe.
  if (answer.request == LineRequest::kRecipe) registers.input[kActiveRecipe] = answer.values.at(0);
}

// Undoes Hundredths: 1250 gives 12.5. Criteria that pass through the registers are therefore in
// steps of 0.01.
Criteria CriteriaOf(const LineRegisters& registers) {
  return Criteria{registers.holding[kReference] / 100.0, registers.holding[kTolerance] / 100.0};
}

Circle CircleOf(const LineRegisters& registers) {
  return Circle{static_cast<double>(registers.holding[kCenterX]), static_cast<double>(registers.holding[kCenterY]),
                static_cast<double>(registers.holding[kRadius])};
}

// Two characters to a register, the high byte first, up to the first zero byte or the field's end:
// 0x4142 0x4300 gives "ABC". A field filled to its end needs no zero.
std::string TextOf(const LineRegisters& registers, std::size_t address) {
  std::string text;
  for (std::size_t i = 0; i < kTextRegisters && address + i < kHoldingRegisterCount; ++i) {
    const std::uint16_t word = registers.holding[address + i];
    for (const auto byte : {static_cast<char>(word >> 8), static_cast<char>(word & 0xFF)}) {
      if (byte == '\0') return text;
      text.push_back(byte);
    }
  }
  return text;
}

// The registers have no sign, so a negative centre is shown as 0.
void ShowSettings(LineRegisters& registers, const Criteria& criteria, const Circle& circle) {
  registers.holding[kReference] = Hundredths(criteria.reference);
  registers.holding[kTolerance] = Hundredths(criteria.tolerance);
  // Whole pixels, truncated as the computation takes them.
  registers.holding[kCenterX] = Saturated(std::trunc(circle.centerX));
  registers.holding[kCenterY] = Saturated(std::trunc(circle.centerY));
  registers.holding[kRadius] = Saturated(std::trunc(circle.radius));
}

// Fills the registers of the latest inspection and the settings it used. The trigger's own result,
// its error number and the OK and NG counts are left alone; those belong to ShowTriggerOutcome.
void ShowInspection(LineRegisters& registers, const Measurement& measurement, std::uint64_t sequence) {
  Put32(registers.input, kLastSequenceHigh, sequence);
  registers.input[kLastVerdict] = VerdictRegister(measurement.verdict);
  registers.input[kLastMeanTimes100] = MeanRegister(measurement.mean);
  ShowSettings(registers, measurement.criteria, measurement.circle);
}

namespace {

// Joins the two words before adding, so the carry reaches the high one: 0, 65535 becomes 1, 0.
// After 4294967295 the count starts again at 0.
void Count(LineRegisters& registers, std::size_t high) {
  const std::uint32_t count = (static_cast<std::uint32_t>(registers.input[high]) << 16 | registers.input[high + 1]) + 1;
  Put32(registers.input, high, count);
}

}  // namespace

void ShowTriggerOutcome(LineRegisters& registers, const TriggerOutcome& outcome) {
  // Lowered ahead of the error branch, so that a failed inspection frees the trigger as well.
  registers.triggerRunning = false;
  if (outcome.errorNumber != 0 || !outcome.measurement) {
    // No verdict stands for a part that was not inspected.
    const int error = outcome.errorNumber != 0 ? outcome.errorNumber : kNoResultErrorNumber;
    // A number the register cannot hold reads 65535.
    registers.input[kErrorNumber] = static_cast<std::uint16_t>(error > 0 && error < 65535 ? error : 65535);
    // The sequence and the counts keep their values on this path, so an unchanged sequence
    // together with an error number marks a trigger that gave no inspection.
    registers.input[kVerdict] = 0;
    registers.input[kMeanTimes100] = kNoMean;
    return;
  }
  const Measurement& measurement = *outcome.measurement;
  Put32(registers.input, kSequenceHigh, outcome.sequence);
  registers.input[kErrorNumber] = 0;
  registers.input[kMeanTimes100] = MeanRegister(measurement.mean);
  registers.input[kVerdict] = VerdictRegister(measurement.verdict);
  // An inspection without a verdict adds to neither count, so the two together can be fewer than
  // the inspections made.
  if (measurement.verdict == Verdict::kOk) Count(registers, kOkCountHigh);
  if (measurement.verdict == Verdict::kNg) Count(registers, kNgCountHigh);
}
