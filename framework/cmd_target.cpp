/*
 * Finds handlers by walking the message maps from the object's own class towards the base, so the
 * first match wins and a derived class's entry hides a base entry for the same message.
 */
#include "framework/cmd_target.h"

const MessageMap CCmdTarget::messageMap{nullptr, {}};

BOOL CCmdTarget::OnCmdMsg(UINT id, UINT code) {
  for (const MessageMap* map = GetMessageMap(); map; map = map->base) {
    for (const MessageMapEntry& entry : map->entries) {
      if (entry.message == WM_COMMAND && entry.id == id && entry.code == code) {
        entry.invoke(*this, MAKEWPARAM(id, code), 0);
        return TRUE;
      }
    }
  }
  return FALSE;
}

const MessageMapEntry* CCmdTarget::FindMessageEntry(UINT message) const {
  for (const MessageMap* map = GetMessageMap(); map; map = map->base) {
    for (const MessageMapEntry& entry : map->entries) {
      if (entry.message == message) return &entry;
    }
  }
  return nullptr;
}
