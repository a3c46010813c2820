#pragma once
// Event-sink maps: plain tables that route the events of a window's hosted controls, by control
// id and dispatch id, to its member functions.
//
//   class CMyDlg : public CDialog {                 // in the class:
//     static const EventSinkEntry eventSinkEntries[];
//     static const EventSinkMap eventSinkMap;
//     const EventSinkMap* GetEventSinkMap() const override { return &eventSinkMap; }
//   };
//   const EventSinkEntry CMyDlg::eventSinkEntries[] = {  // in its source file
//       SinkEntry<IDC_DISPLAY, 1, &CMyDlg::OnDisplayMouseDown>(),
//   };
//   const EventSinkMap CMyDlg::eventSinkMap{&CDialog::eventSinkMap, eventSinkEntries};
//
// Each event carries 32-bit integers; a handler takes them as int parameters. An event whose
// parameter count differs from the handler's, or that no entry names, is ignored.
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

class CCmdTarget;

struct EventSinkEntry {
  int controlId = 0;
  int dispatchId = 0;
  void (*invoke)(CCmdTarget& target, std::span<const std::int32_t> params) = nullptr;
};

struct EventSinkMap {
  const EventSinkMap* base = nullptr;
  std::span<const EventSinkEntry> entries;
};

namespace event_sink_detail {

template <class Member>
struct Handler;
template <class C, class... Args>
struct Handler<void (C::*)(Args...)> {
  using type = C;
  static constexpr std::size_t arity = sizeof...(Args);
};

template <auto handler, std::size_t... index>
void Invoke(CCmdTarget& target, std::span<const std::int32_t> params, std::index_sequence<index...>) {
  using C = typename Handler<decltype(handler)>::type;
  (static_cast<C&>(target).*handler)(static_cast<int>(params[index])...);
}

}  // namespace event_sink_detail

template <int controlId, int dispatchId, auto handler>
constexpr EventSinkEntry SinkEntry() {
  return {controlId, dispatchId, [](CCmdTarget& target, std::span<const std::int32_t> params) {
            constexpr std::size_t arity = event_sink_detail::Handler<decltype(handler)>::arity;
            if (params.size() != arity) return;
            event_sink_detail::Invoke<handler>(target, params, std::make_index_sequence<arity>());
          }};
}
