#pragma once
// Menus, as far as windows use them: the system menu that the framework pops up for a window.
#include <string>
#include <vector>

#include "framework/window_types.h"

inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_SEPARATOR = 0x0800;

class CMenu {
 public:
  struct Item {
    UINT flags = MF_STRING;
    UINT_PTR id = 0;
    std::string text;  // UTF-8; "&" marks the access key, a tab the shortcut text
  };

  BOOL AppendMenu(UINT flags, UINT_PTR id = 0, const std::string& text = {});
  int GetMenuItemCount() const { return static_cast<int>(items_.size()); }
  const std::vector<Item>& items() const { return items_; }

 private:
  std::vector<Item> items_;
};
