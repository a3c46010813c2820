#pragma once
// The station's Modbus register map and the answer to one request, as a pure function of the
// request's bytes and the registers, so that it can be fuzzed. Unit 1:
//   coil 0              trigger: writing 1 inspects; reads 1 until the result is in the registers
//   input registers     0 sequence number (wraps at 65535), 1 verdict (0 none, 1 OK, 2 NG),
//                       2 mean x 100 rounded (65535 none), 3 last error number,
//                       4-5 OK count, 6-7 NG count (32-bit, high word first)
//   holding registers   0 reference x 100, 1 tolerance x 100, 2 centre x, 3 centre y, 4 radius
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "inspection/inspection_format.h"
#include "inspection/measurement.h"

inline constexpr std::uint8_t kModbusUnitId = 1;
// The MBAP header: transaction, protocol, length, unit.
inline constexpr std::size_t kMbapHeaderBytes = 7;
// The longest request Modbus TCP allows: the header and 253 bytes of function and data.
inline constexpr std::size_t kModbusMaxAduBytes = 260;

enum InputRegister : std::size_t {
  kSequence,
  kVerdict,
  kMeanTimes100,
  kErrorNumber,
  kOkCountHigh,
  kOkCountLow,
  kNgCountHigh,
  kNgCountLow,
  kInputRegisterCount
};

enum HoldingRegister : std::size_t { kReference, kTolerance, kCenterX, kCenterY, kRadius, kHoldingRegisterCount };

inline constexpr std::uint16_t kNoMean = 65535;

// What a write may put into the circle's registers: the centre inside the picture, the radius at
// least the smallest the mouse leaves.
struct CircleLimits {
  int width = kInspectionWidth;
  int height = kInspectionHeight;
  int minimumRadius = 3;
};

struct LineRegisters {
  bool triggerRunning = false;
  std::array<std::uint16_t, kInputRegisterCount> input{0, 0, kNoMean, 0, 0, 0, 0, 0};
  std::array<std::uint16_t, kHoldingRegisterCount> holding{12800, 2000, 100, 100, 50};
};

struct ModbusAnswer {
  // The whole reply frame; empty when the request was malformed and its connection is to close.
  std::vector<std::uint8_t> reply;
  // What the request asks of the window; the registers already show it.
  bool trigger = false;
  bool criteriaWritten = false;
  bool circleWritten = false;
};

// Answers one request frame (MBAP header and PDU). A valid write changes the registers; a refused
// one changes nothing.
ModbusAnswer AnswerModbusRequest(std::span<const std::uint8_t> frame, LineRegisters& registers,
                                 const CircleLimits& limits);

// The registers' values as the window takes them.
Criteria CriteriaOf(const LineRegisters& registers);
Circle CircleOf(const LineRegisters& registers);

// Puts a measurement's circle and criteria into the holding registers, saturated to 0..65535.
void ShowSettings(LineRegisters& registers, const Measurement& measurement);
// Puts a result into the input registers, counts its verdict and clears the error number.
void ShowResult(LineRegisters& registers, const Measurement& measurement, std::uint64_t sequence);
