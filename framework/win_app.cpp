/*
 * Runs the program around one application object, which registers itself in theApp when
 * constructed so that the free functions can reach it. AfxWinMain makes the Qt application first,
 * then has that object initialise, run the event loop and exit. The help handler offers the manual
 * to the browser and falls back on the program's own window when the callback reports false.
 */
#include "framework/win_app.h"

#include <QCoreApplication>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <cstdio>
#include <filesystem>

#include "framework/application.h"
#include "framework/help_file.h"
#include "framework/manual_window.h"
#include "framework/message_box.h"
#include "framework/module_file.h"
#include "framework/wnd.h"

namespace {

CWinApp* theApp = nullptr;

std::filesystem::path ExecutablePath() { return GetModuleFileName(); }

}  // namespace

const MessageMap CWinApp::messageMap{&CCmdTarget::messageMap, {}};

CWinApp::CWinApp(const char* appName) {
  theApp = this;
  if (appName) m_pszAppName = appName;
}

CWinApp::~CWinApp() {
  // Another application object constructed later may have taken over theApp; its registration must
  // outlive this one.
  if (theApp == this) theApp = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::ExitInstance() { return 0; }

int CWinApp::Run() {
  const int status = QCoreApplication::exec();
  const int exitStatus = ExitInstance();
  // A nonzero status from the event loop wins: 2 with an exit status of 3 gives 2, 0 with 3 gives
  // 3.
  return status != 0 ? status : exitStatus;
}

BOOL CWinApp::Enable3dControlsStatic() { return TRUE; }

HICON CWinApp::LoadIcon(UINT id) const {
  AfxApplication* application = AfxApplication::Instance();
  return application ? application->LoadIcon(static_cast<int>(id)) : nullptr;
}

void CWinApp::OnHelp() {
  const std::filesystem::path executable = ExecutablePath();
  const std::filesystem::path manual = FindManual(executable);
  CWnd* mainWindow = AfxGetMainWnd();
  // The browser answers later; the window may be gone by then.
  const QPointer<QWidget> owner = mainWindow ? mainWindow->GetSafeHwnd() : nullptr;
  if (manual.empty()) {
    ShowMessageBox(owner, "ヘルプ ファイル " + executable.stem().string() + ".html が見つかりません。", AfxGetAppName(),
                   MB_OK | MB_ICONWARNING);
    return;
  }
  // Without a browser the manual is shown in a window of the program's own, and the reason goes
  // to stderr, where the program's other failures go.
  OpenUrl(QUrl::fromLocalFile(QString::fromStdString(manual.string())),
          [owner, withOwner = owner != nullptr, manual](bool opened) {
            // The QPointer is null both when there was no owner and when it has since been
            // destroyed; withOwner tells these apart, and only the second drops the request.
            if (opened || (withOwner && !owner)) return;
            std::fprintf(stderr, "%s: F1: no browser opened %s; the manual is shown in the program's own window\n",
                         AfxGetAppName().c_str(), manual.c_str());
            ShowManualWindow(owner, manual);
          });
}

CWinApp* AfxGetApp() { return theApp; }

CWnd* AfxGetMainWnd() { return theApp ? theApp->m_pMainWnd : nullptr; }

std::string AfxGetAppName() {
  if (theApp && !theApp->m_pszAppName.empty()) return theApp->m_pszAppName;
  return ExecutablePath().stem().string();
}

int AfxWinMain(int argc, char** argv) {
  AfxApplication application(argc, argv);
  CWinApp* app = AfxGetApp();
  if (!app) return 1;
  // The event loop is skipped, and ExitInstance supplies the process's status, 0 unless
  // overridden.
  if (!app->InitInstance()) return app->ExitInstance();
  return app->Run();
}
