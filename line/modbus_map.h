#pragma once
// The station's Modbus register map and the answer to one request, as a pure function of the
// request's bytes and the registers, so that it can be fuzzed. Units 0, 1 and 255 alike (a server
// directly on TCP); any other unit answers exception 0B. Addresses from 0:
//   coil 0               trigger: writing 1 inspects; reads 1 until the trigger's result is in
//   discrete inputs      0 ready, 1 busy, 2 last triggered result OK, 3 last triggered result NG
//   input registers      0-8 the triggered result, 10-13 the last inspection, 20-31 the status
//   holding registers    0-4 criteria and circle, 5 recipe number, 16-31 part id, 32-47 lot
//   function 43/14       device identification, basic objects 0x00-0x02
// Reserved addresses inside a table read 0 and refuse writes (exception 02). The README's table
// says what each register holds.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "inspection/inspection_format.h"
#include "inspection/measurement.h"

inline constexpr std::uint8_t kModbusUnitId = 1;
// The MBAP header: transaction, protocol, length, unit.
inline constexpr std::size_t kMbapHeaderBytes = 7;
// The longest request Modbus TCP allows: the header and 253 bytes of function and data.
inline constexpr std::size_t kModbusMaxAduBytes = 260;

enum InputRegister : std::size_t {
  // The result of the last trigger, kept until the next trigger.
  kSequenceHigh = 0,
  kSequenceLow,
  kVerdict,
  kMeanTimes100,
  kErrorNumber,
  kOkCountHigh,
  kOkCountLow,
  kNgCountHigh,
  kNgCountLow,
  // The last inspection of any kind: a trigger's, a live frame's, an operator's.
  kLastSequenceHigh = 10,
  kLastSequenceLow,
  kLastVerdict,
  kLastMeanTimes100,
  // What the station says of itself, and the server's own heartbeat.
  kReady = 20,
  kHeartbeat,
  kActiveRecipe,
  kRowsWaitingHigh,
  kRowsWaitingLow,
  kMqttState,
  kDroppedHigh,
  kDroppedLow,
  kVersionMajor,
  kVersionMinor,
  kVersionPatch,
  kVersionTweak,
  kInputRegisterCount
};

enum HoldingRegister : std::size_t {
  kReference = 0,
  kTolerance,
  kCenterX,
  kCenterY,
  kRadius,
  kRecipeNumber,
  kPartId = 16,
  kLot = kPartId + 16,
  kHoldingRegisterCount = kLot + 16
};

// Text registers: 16 registers, 32 bytes of UTF-8, high byte first, NUL-padded.
inline constexpr std::size_t kTextRegisters = 16;
inline constexpr std::size_t kTextBytes = 2 * kTextRegisters;

enum DiscreteInput : std::size_t { kReadyBit, kBusyBit, kLastOkBit, kLastNgBit, kDiscreteInputCount };

inline constexpr std::uint16_t kNoMean = 65535;
// Input register kMqttState.
enum class MqttLinkState : std::uint16_t { kNotUsed = 0, kNotConnected = 1, kConnected = 2 };

// What a write may put into the circle's registers: the centre inside the picture, the radius at
// least the smallest the mouse leaves.
struct CircleLimits {
  int width = kInspectionWidth;
  int height = kInspectionHeight;
  int minimumRadius = 3;
};

// Function 43/14's basic objects.
struct DeviceIdentity {
  std::string vendor = "Tarnwell";
  std::string productCode = "tarnwell";
  std::string revision;
};

// What the PLC wrote about the part before its trigger, handed with the trigger.
struct PartIdentity {
  std::string partId;
  std::string lot;
};

struct LineRegisters {
  LineRegisters();
  bool triggerRunning = false;
  // Settings and recipe writes waiting for the station's answer: the station reads busy.
  int requestsPending = 0;
  std::array<std::uint16_t, kInputRegisterCount> input{};
  std::array<std::uint16_t, kHoldingRegisterCount> holding{};
  // The recipe numbers the station knows, sorted.
  std::vector<std::uint16_t> recipeNumbers;
  DeviceIdentity identity;
};

// What a request asks of the station.
enum class LineRequest { kNone, kTrigger, kSettings, kRecipe };

struct ModbusAnswer {
  // The whole reply frame; empty when the request was malformed and its connection is to close.
  // For kSettings and kRecipe, the reply to send once the station took the request.
  std::vector<std::uint8_t> reply;
  LineRequest request = LineRequest::kNone;
  // kTrigger: the part the PLC named; the registers already show the trigger running.
  PartIdentity part;
  // kSettings, kRecipe: the registers the write sets, applied by CommitWrite once the station has
  // taken them; until then the registers are unchanged.
  unsigned address = 0;
  std::vector<std::uint16_t> values;
};

// Answers one request frame (MBAP header and PDU). A refused request changes nothing.
ModbusAnswer AnswerModbusRequest(std::span<const std::uint8_t> frame, LineRegisters& registers,
                                 const CircleLimits& limits);

// The exception reply to a frame AnswerModbusRequest answered (not malformed).
std::vector<std::uint8_t> ExceptionReply(std::span<const std::uint8_t> frame, std::uint8_t code);

// What a settings or recipe write asks the station to take.
struct WrittenSettings {
  std::optional<Criteria> criteria;
  std::optional<Circle> circle;
  std::optional<std::uint16_t> recipeNumber;
};
WrittenSettings WrittenSettingsOf(const LineRegisters& registers, const ModbusAnswer& answer);
// Puts a write the station has taken into the registers.
void CommitWrite(LineRegisters& registers, const ModbusAnswer& answer);

// The registers' values as the station takes them.
Criteria CriteriaOf(const LineRegisters& registers);
Circle CircleOf(const LineRegisters& registers);
// A text register block up to its first NUL.
std::string TextOf(const LineRegisters& registers, std::size_t address);

// Puts the station's circle and criteria into the holding registers, saturated to 0..65535.
void ShowSettings(LineRegisters& registers, const Criteria& criteria, const Circle& circle);
// Puts an inspection into the last inspection's block and its settings into the holding registers.
void ShowInspection(LineRegisters& registers, const Measurement& measurement, std::uint64_t sequence);

// How a trigger ended: its inspection, or an error number and no inspection.
struct TriggerOutcome {
  // 0 when the trigger inspected.
  int errorNumber = 0;
  std::optional<Measurement> measurement;
  std::uint64_t sequence = 0;
};
// The error number of a trigger that reported neither an inspection nor an error.
inline constexpr int kNoResultErrorNumber = 5;  // EIO
// Puts a trigger's outcome into the triggered result's block and ends the trigger: a result
// counts its verdict and clears the error number; a failure shows its error number with no verdict
// and no mean, and keeps the last result's sequence number.
void ShowTriggerOutcome(LineRegisters& registers, const TriggerOutcome& outcome);
