#include "app/inspection_app.h"

#include "app/display_check.h"
#include "app/inspection_dlg.h"
#include "app/register_image_display.h"
#include "app/termination_signal.h"
#include "components/register_imaging_components.h"
#include "framework/control_host.h"
#include "framework/program_resources.h"
#include "res/resources.h"

const MessageMapEntry CInspectionApp::messageEntries[] = {
    CommandEntry<CN_COMMAND, ID_HELP, &CWinApp::OnHelp>(),
};
const MessageMap CInspectionApp::messageMap{&CWinApp::messageMap, messageEntries};

CInspectionApp::CInspectionApp() {
  // Before the framework's application object: it takes the desktop entry's name from them.
  SetProgramResources(TarnwellResources());
  // The imaging components and the display control are installed with the program.
  RegisterImagingComponents();
  RegisterImageDisplayControl();
}

CInspectionApp::~CInspectionApp() = default;

BOOL CInspectionApp::InitInstance() {
  // The Qt application stands: its platform has started.
  EndDisplayWatch();
  AfxEnableControlContainer();
  Enable3dControlsStatic();
  // SIGTERM closes the window as its close command does.
  const TerminationSignal termination;
  CInspectionDlg dlg;
  dlg.AnswerStartUpWith(m_startupOptions);
  m_pMainWnd = &dlg;
  dlg.DoModal();
  // Leaving destroys the window object and releases its components; FALSE ends the process.
  return FALSE;
}
