// Feeds arbitrary bytes to the Modbus register map as the server reads a connection: frames one
// after another, each framed by its header's length. Beyond the sanitizers it checks that every
// answer is either the end of the connection or a well-formed reply to that very request (its
// transaction, unit and function, or the function's exception with a code the map gives), and
// that no request leaves the holding registers with values the window's edit would refuse. The
// first byte decides after which requests the window finishes a running trigger.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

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
  require(!answer.trigger && !answer.criteriaWritten && !answer.circleWritten);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t finishes = data[0];
  std::span<const std::uint8_t> stream(data + 1, size - 1);
  LineRegisters registers;
  const CircleLimits limits;
  for (unsigned index = 0; stream.size() >= kMbapHeaderBytes; ++index) {
    const std::size_t length = static_cast<std::size_t>(stream[4] << 8 | stream[5]);
    const std::span<const std::uint8_t> frame = stream.first(std::min(stream.size(), length + 6));
    const bool wasRunning = registers.triggerRunning;
    const ModbusAnswer answer = AnswerModbusRequest(frame, registers, limits);
    if (answer.reply.empty()) return 0;
    RequireWellFormed(frame, answer);
    require(!answer.trigger || (!wasRunning && registers.triggerRunning));
    require(registers.holding[kCenterX] < limits.width && registers.holding[kCenterY] < limits.height &&
            registers.holding[kRadius] >= limits.minimumRadius);
    if (finishes >> (index % 8) & 1) registers.triggerRunning = false;
    stream = stream.subspan(frame.size());
  }
  return 0;
}
