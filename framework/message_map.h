#pragma once
// Message maps: plain tables that route a window's messages and commands to its member functions.
//
//   class CMyDlg : public CDialog {                 // in the class:
//     static const MessageMapEntry messageEntries[];
//     static const MessageMap messageMap;
//     const MessageMap* GetMessageMap() const override { return &messageMap; }
//   };
//   const MessageMapEntry CMyDlg::messageEntries[] = {   // in its source file
//       MessageEntry<WM_SIZE, &CMyDlg::OnSize>(),
//       CommandEntry<BN_CLICKED, IDC_RECALC, &CMyDlg::OnRecalculate>(),
//   };
//   const MessageMap CMyDlg::messageMap{&CDialog::messageMap, messageEntries};
//
// A message that no entry of a class handles goes to its base class's map, then to the
// framework's default processing.
#include <span>

#include "framework/window_types.h"

class CCmdTarget;
class CMenu;

// Notification code of a plain command (accelerator, menu item); the same as BN_CLICKED.
inline constexpr UINT CN_COMMAND = 0;

struct MessageMapEntry {
  UINT message = 0;
  UINT code = 0;  // WM_COMMAND only: the notification code
  UINT id = 0;    // WM_COMMAND only: the command or control id
  LRESULT (*invoke)(CCmdTarget& target, WPARAM wParam, LPARAM lParam) = nullptr;
};

struct MessageMap {
  const MessageMap* base = nullptr;
  std::span<const MessageMapEntry> entries;
};

namespace message_map_detail {

template <class Member>
struct ClassOf;
template <class C, class R, class... Args>
struct ClassOf<R (C::*)(Args...)> {
  using type = C;
};

template <auto>
inline constexpr bool kUnsupported = false;

}  // namespace message_map_detail

// A window message. The handler's signature follows the message:
//   WM_PAINT, WM_DESTROY       void OnPaint()
//   WM_SIZE                    void OnSize(UINT nType, int cx, int cy)
//   WM_QUERYDRAGICON           HCURSOR OnQueryDragIcon()
//   WM_SYSCOMMAND              void OnSysCommand(UINT nID, LPARAM lParam)
//   WM_INITMENUPOPUP           void OnInitMenuPopup(CMenu* pPopupMenu, UINT nIndex, BOOL bSysMenu)
template <UINT message, auto handler>
constexpr MessageMapEntry MessageEntry() {
  using C = typename message_map_detail::ClassOf<decltype(handler)>::type;
  return {message, 0, 0, [](CCmdTarget& target, WPARAM wParam, LPARAM lParam) -> LRESULT {
            C& self = static_cast<C&>(target);
            if constexpr (message == WM_PAINT || message == WM_DESTROY) {
              (self.*handler)();
              return 0;
            } else if constexpr (message == WM_SIZE) {
              (self.*handler)(static_cast<UINT>(wParam), static_cast<int>(LOWORD(lParam)),
                              static_cast<int>(HIWORD(lParam)));
              return 0;
            } else if constexpr (message == WM_QUERYDRAGICON) {
              return reinterpret_cast<LRESULT>((self.*handler)());
            } else if constexpr (message == WM_SYSCOMMAND) {
              (self.*handler)(static_cast<UINT>(wParam), lParam);
              return 0;
            } else if constexpr (message == WM_INITMENUPOPUP) {
              (self.*handler)(reinterpret_cast<CMenu*>(wParam), LOWORD(static_cast<std::uintptr_t>(lParam)),
                              static_cast<BOOL>(HIWORD(static_cast<std::uintptr_t>(lParam))));
              return 0;
            } else {
              static_assert(message_map_detail::kUnsupported<handler>, "no entry form for this message");
            }
          }};
}

// A command (WM_COMMAND) with its notification code and id: void OnCommand().
template <UINT code, UINT id, auto handler>
constexpr MessageMapEntry CommandEntry() {
  using C = typename message_map_detail::ClassOf<decltype(handler)>::type;
  return {WM_COMMAND, code, id, [](CCmdTarget& target, WPARAM, LPARAM) -> LRESULT {
            (static_cast<C&>(target).*handler)();
            return 0;
          }};
}
