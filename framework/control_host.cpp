#include "framework/control_host.h"

#include <QWidget>
#include <map>
#include <optional>

namespace {

// The dialog-initialisation message that loads a control's state from a stream.
constexpr std::uint16_t kLoadFromStream = 0x0376;
// The stream starts with a 32-bit field the host reads before the control's own state.
constexpr std::size_t kHostPrefix = 4;

struct Registry {
  std::map<ClassId, ControlFactory> factories;
  bool enabled = false;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

std::uint32_t ReadLittleEndian(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t size) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value |= std::uint32_t{bytes[at + i]} << (8 * i);
  return value;
}

// The saved state for control id: empty when the resource has none, nullopt when it is malformed.
// Layout: entries of {16-bit control id, 16-bit message, 32-bit length, data}, then a 16-bit 0.
std::optional<std::span<const std::uint8_t>> StateFor(int id, std::span<const std::uint8_t> initData) {
  if (initData.empty()) return std::span<const std::uint8_t>();
  std::size_t at = 0;
  while (true) {
    if (at + 2 > initData.size()) return std::nullopt;
    const std::uint32_t control = ReadLittleEndian(initData, at, 2);
    if (control == 0) return std::span<const std::uint8_t>();
    if (at + 8 > initData.size()) return std::nullopt;
    const std::uint32_t message = ReadLittleEndian(initData, at + 2, 2);
    const std::uint32_t length = ReadLittleEndian(initData, at + 4, 4);
    at += 8;
    if (length > initData.size() - at) return std::nullopt;
    if (static_cast<int>(control) == id && message == kLoadFromStream) {
      if (length < kHostPrefix) return std::nullopt;
      return initData.subspan(at + kHostPrefix, length - kHostPrefix);
    }
    at += length;
  }
}

}  // namespace

void ControlHost::Register(const ClassId& clsid, ControlFactory factory) {
  TheRegistry().factories[clsid] = std::move(factory);
}

void ControlHost::Unregister(const ClassId& clsid) { TheRegistry().factories.erase(clsid); }

void ControlHost::Enable() { TheRegistry().enabled = true; }

bool ControlHost::IsEnabled() { return TheRegistry().enabled; }

HostedControl ControlHost::Create(const ClassId& clsid, int id, std::span<const std::uint8_t> initData, QWidget& parent,
                                  ControlSite& site) {
  Registry& registry = TheRegistry();
  if (!registry.enabled) return {};
  const auto found = registry.factories.find(clsid);
  if (found == registry.factories.end()) return {};
  const std::optional<std::span<const std::uint8_t>> state = StateFor(id, initData);
  if (!state) return {};
  HostedControl control = found->second(parent, *state, site);
  if (!control.widget || !control.unknown) {
    delete control.widget;
    return {};
  }
  return control;
}

void AfxEnableControlContainer() { ControlHost::Enable(); }
