#include "framework/menu.h"

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR id, const std::string& text) {
  items_.push_back({flags, (flags & MF_SEPARATOR) ? 0 : id, (flags & MF_SEPARATOR) ? std::string() : text});
  return TRUE;
}
