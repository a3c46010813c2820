// Feeds arbitrary bytes to the Modbus register map as the server reads a connection: frames one
// after another, each framed by its header's length. Beyond the sanitizers it checks that every
// answer is either the end of the connection or a well-formed reply to that very request (its
// transaction, unit and function, or the function's exception with a code the map gives); that a
// setting or recipe write changes nothing until the station takes it; that a trigger hands over
// only text the station may record; and that no request leaves the holding registers with values
// the station's edit would refuse. The first byte decides after which requests the station
// finishes a running trigger, and which writes it takes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "components/runtime/component_string.h"
#include "line/modbus_map.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

void RequireWellFormed(std::span<const std::uint8_t> request, const ModbusAnswer& answer) {
  const std::vector<std::uint8_t>& reply = answer.reply;
  require(reply.size() >= kMbapHeaderBytes + 2 && reply.size() <= kModbusMaxAduBytes);
  require(reply[0] == request[0] && reply[1] == request[1] && reply[2] == 0 && reply[3] == 0);
  require(static_cast<std::size_t>(reply[4] << 8 | reply[5]) == reply.size() - 6);
  require(reply[6] == request[6]);
  const std::uint8_t function = request[kMbapHeaderBytes];
  if (reply[kMbapHeaderBytes] == function) return;
  require(reply[kMbapHeaderBytes] == (function | 0x80) && reply.size() == kMbapHeaderBytes + 2);
  const std::uint8_t code = reply[kMbapHeaderBytes + 1];
  require(code == 1 || code == 2 || code == 3 || code == 6 || code == 0x0B);
  require(answer.request == LineRequest::kNone && answer.values.empty());
}

void RequireRecordable(const std::string& text) {
  require(text.size() <= kTextBytes && ValidUtf8Length(text) == text.size());
  for (const char c : text) require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
}

void RequireHoldingAcceptable(const LineRegisters& registers, const CircleLimits& limits) {
  require(registers.holding[kCenterX] < limits.width && registers.holding[kCenterY] < limits.height &&
          registers.holding[kRadius] >= limits.minimumRadius);
  for (std::size_t i = kRecipeNumber + 1; i < kPartId; ++i) require(registers.holding[i] == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  std::span<const std::uint8_t> stream(data + 1, size - 1);
  LineRegisters registers;
  registers.recipeNumbers = {1, 7, 300};
  const CircleLimits limits;
  for (unsigned index = 0; stream.size() >= kMbapHeaderBytes; ++index) {
    const bool flag = flags >> (index % 8) & 1;
    const std::size_t length = static_cast<std::size_t>(stream[4] << 8 | stream[5]);
    const std::span<const std::uint8_t> frame = stream.first(std::min(stream.size(), length + 6));
    const LineRegisters before = registers;
    const ModbusAnswer answer = AnswerModbusRequest(frame, registers, limits);
    if (answer.reply.empty()) return 0;
    RequireWellFormed(frame, answer);
    switch (answer.request) {
      case LineRequest::kTrigger:
        require(!before.triggerRunning && registers.triggerRunning);
        RequireRecordable(answer.part.partId);
        RequireRecordable(answer.part.lot);
        require(TextOf(registers, kPartId).empty());
        break;
      case LineRequest::kSettings:
      case LineRequest::kRecipe: {
        require(registers.holding == before.holding && registers.input == before.input);
        const WrittenSettings written = WrittenSettingsOf(registers, answer);
        require(written.criteria || written.circle || written.recipeNumber);
        if (written.recipeNumber) {
          require(std::binary_search(registers.recipeNumbers.begin(), registers.recipeNumbers.end(),
                                     *written.recipeNumber));
        }
        // The station took it, or refused it.
        if (flag) CommitWrite(registers, answer);
        break;
      }
      case LineRequest::kNone: break;
    }
    RequireHoldingAcceptable(registers, limits);
    if (flag && registers.triggerRunning) {
      TriggerOutcome outcome;
      outcome.measurement = Measurement{};
      outcome.sequence = index;
      ShowTriggerOutcome(registers, outcome);
    }
    stream = stream.subspan(frame.size());
  }
  return 0;
}
