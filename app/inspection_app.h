#pragma once
// The application object: runs the inspection window and ends the process when it closes.
#include "framework/win_app.h"
#include "options/command_line.h"

class CInspectionApp : public CWinApp {
 public:
  CInspectionApp();
  ~CInspectionApp() override;

  BOOL InitInstance() override;

  // What the command line asks of the window; main sets it before the framework starts.
  StartupOptions m_startupOptions;

  static const MessageMapEntry messageEntries[];
  static const MessageMap messageMap;
  const MessageMap* GetMessageMap() const override { return &messageMap; }
};
