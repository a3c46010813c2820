#pragma once
// The application object: runs the inspection window and ends the process when it closes.
#include "framework/win_app.h"

class CInspectionApp : public CWinApp {
 public:
  CInspectionApp();
  ~CInspectionApp() override;

  BOOL InitInstance() override;

  static const MessageMapEntry messageEntries[];
  static const MessageMap messageMap;
  const MessageMap* GetMessageMap() const override { return &messageMap; }
};
