#pragma once
// The application object: one static global the program defines; the framework's main creates
// the Qt application and calls its InitInstance.
#include <string>

#include "framework/cmd_target.h"

class CWnd;

class CWinApp : public CCmdTarget {
 public:
  // Without a name the application is named after its executable file, without the extension.
  explicit CWinApp(const char* appName = nullptr);
  ~CWinApp() override;

  // FALSE ends the process (after ExitInstance) instead of running a message loop.
  virtual BOOL InitInstance();
  virtual int ExitInstance();
  virtual int Run();

  // The three-dimensional look of the standard controls; Qt's style gives it already.
  BOOL Enable3dControlsStatic();
  // A program icon, shared and never freed; null when the resources hold none of that id.
  HICON LoadIcon(UINT id) const;

  // The help handler: shows the manual named after the executable with the extension ".html"
  // (see FindManual) in the desktop's browser, or says that it is missing.
  void OnHelp();

  static const MessageMap messageMap;
  const MessageMap* GetMessageMap() const override { return &messageMap; }

  CWnd* m_pMainWnd = nullptr;
  std::string m_pszAppName;
};

// Null until the program's application object is constructed.
CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
// The caption of the framework's own messages.
std::string AfxGetAppName();

// Creates the Qt application, runs InitInstance, and returns the process's exit status.
int AfxWinMain(int argc, char** argv);
