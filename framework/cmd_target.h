#pragma once
// The base of everything that receives commands through a message map: windows and the
// application object.
#include "framework/message_map.h"

class CCmdTarget {
 public:
  CCmdTarget() = default;
  CCmdTarget(const CCmdTarget&) = delete;
  CCmdTarget& operator=(const CCmdTarget&) = delete;
  virtual ~CCmdTarget() = default;

  static const MessageMap messageMap;
  virtual const MessageMap* GetMessageMap() const { return &messageMap; }

  // Runs the handler of command id with notification code; FALSE when no map has one.
  virtual BOOL OnCmdMsg(UINT id, UINT code);

 protected:
  // The entry for a message (not a command), searched from this class's map to the base maps.
  const MessageMapEntry* FindMessageEntry(UINT message) const;
};
