#pragma once
// Menus, as far as windows use them: the system menu that the framework pops up for a window.
#include <string>
#include <vector>

#include "framework/window_types.h"

inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_BYCOMMAND = 0x0000;
inline constexpr UINT MF_ENABLED = 0x0000;
inline constexpr UINT MF_UNCHECKED = 0x0000;
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_CHECKED = 0x0008;
inline constexpr UINT MF_BYPOSITION = 0x0400;
inline constexpr UINT MF_SEPARATOR = 0x0800;

class CMenu {
 public:
  struct Item {
    UINT flags = MF_STRING;
    UINT_PTR id = 0;
    std::string text;  // UTF-8; "&" marks the access key, a tab the shortcut text
  };

  BOOL AppendMenu(UINT flags, UINT_PTR id = 0, const std::string& text = {});
  // Before the item at position (MF_BYPOSITION) or with that command id; at the end when there
  // is none.
  BOOL InsertMenu(UINT position, UINT flags, UINT_PTR id = 0, const std::string& text = {});
  // The item with this command id: MF_CHECKED or MF_UNCHECKED, MF_GRAYED or MF_ENABLED. They
  // return the previous state, or -1 when no item has the id.
  int CheckMenuItem(UINT_PTR id, UINT check);
  int EnableMenuItem(UINT_PTR id, UINT enable);
  int GetMenuItemCount() const { return static_cast<int>(items_.size()); }
  const std::vector<Item>& items() const { return items_; }

 private:
  int SetFlag(UINT_PTR id, UINT flag, bool on);

  std::vector<Item> items_;
};
