/*
 * Keeps a menu as a plain list of items in display order, without any widget of its own.
 * Separators are stored with id 0 and no text whatever the caller passed, and the state changes
 * skip them.
 */
#include "framework/menu.h"

#include <algorithm>

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR id, const std::string& text) {
  items_.push_back({flags, (flags & MF_SEPARATOR) ? 0 : id, (flags & MF_SEPARATOR) ? std::string() : text});
  return TRUE;
}

BOOL CMenu::InsertMenu(UINT position, UINT flags, UINT_PTR id, const std::string& text) {
  auto at = items_.end();
  if (flags & MF_BYPOSITION) {
    if (position < items_.size()) at = items_.begin() + position;
  } else {
    at = std::find_if(items_.begin(), items_.end(), [position](const Item& item) { return item.id == position; });
  }
  // MF_BYPOSITION only says how to read position and is no state of the item, so it is not stored.
  const UINT itemFlags = flags & ~MF_BYPOSITION;
  items_.insert(at,
                {itemFlags, (itemFlags & MF_SEPARATOR) ? 0 : id, (itemFlags & MF_SEPARATOR) ? std::string() : text});
  return TRUE;
}

// The first match wins. The result is the old bit itself, so for MF_CHECKED it is 8 or 0, not 1 or
// 0.
int CMenu::SetFlag(UINT_PTR id, UINT flag, bool on) {
  for (Item& item : items_) {
    if ((item.flags & MF_SEPARATOR) || item.id != id) continue;
    const int previous = static_cast<int>(item.flags & flag);
    item.flags = on ? (item.flags | flag) : (item.flags & ~flag);
    return previous;
  }
  return -1;
}

int CMenu::CheckMenuItem(UINT_PTR id, UINT check) { return SetFlag(id, MF_CHECKED, (check & MF_CHECKED) != 0); }

int CMenu::EnableMenuItem(UINT_PTR id, UINT enable) { return SetFlag(id, MF_GRAYED, (enable & MF_GRAYED) != 0); }
