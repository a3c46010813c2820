// The inspection window's initialisation: icons, components, the first image and measurement;
// then what the command line asks for.
#include "app/camera/video_setup_dlg.h"
#include "app/edit_box.h"
#include "app/inspection_dlg.h"
#include "components/runtime/call.h"
#include "components/runtime/class_registry.h"
#include "framework/string_resource.h"
#include "inspection/measurement.h"
#include "res/resource_ids.h"

BOOL CInspectionDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  CWnd* displayWindow = GetDlgItem(IDC_DISPLAY);
  QWidget* displayWidget = displayWindow ? displayWindow->GetSafeHwnd() : nullptr;
  m_signs.Attach(displayWidget, [this] { return m_station.Waiting(); });
  m_live.Attach(
      GetSafeHwnd(), [this](bool running) { m_signs.ShowLive(running); }, EditBoxOf(GetDlgItem(IDC_REF_DENSITY)),
      EditBoxOf(GetDlgItem(IDC_TOLERANCE)));
  m_dragEnd.Watch(displayWidget, [this] { m_station.DragEnded(); });

  if (CMenu* pSysMenu = GetSystemMenu(FALSE)) {
    const std::string strAboutMenu = LoadStringResource(IDS_ABOUTBOX);
    if (!strAboutMenu.empty()) {
      pSysMenu->AppendMenu(MF_SEPARATOR);
      pSysMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, strAboutMenu);
    }
  }
  InsertLiveMenuItems();
  if (CMenu* pSysMenu = GetSystemMenu(FALSE)) RecipeControl::InsertMenuItems(*pSysMenu);

  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);

  // The component runtime needs no initialisation per thread.

  QueryInterfaceInto(displayWindow ? displayWindow->GetControlUnknown() : nullptr, m_display);

  CreateComponent(m_imageFile, CLSID_ImageFile);
  CreateComponent(m_image, CLSID_ImageBuffer);
  CreateComponent(m_video, CLSID_VideoCapture);
  CreateComponent(m_stopwatch, CLSID_Stopwatch);
  CreateComponent(m_circle, CLSID_CircleShape);
  CreateComponent(m_anchor, CLSID_PointShape);
  // The station inspects with the window's own components.
  m_station.UseComponents({m_imageFile, m_image, m_video, m_stopwatch, m_circle});

  GetDlgItem(IDC_GRAB)->EnableWindow(FALSE);
  m_bCameraActive = false;

  Call(m_display, &IImageDisplay::SetViewMode, 1, 0);
  Call(m_display, &IImageDisplay::SetImage, m_image);
  m_station.PutCircle(Circle{});
  Measure();

  // The recipe that opens at start is read first: its camera is what the settings dialog offers,
  // so that the camera opens once, with the operator's choice.
  ReadStartRecipe();
  CVideoSetupDlg settingsDlg;
  if (m_startRecipe && m_startRecipe->cameraSettingsPath)
    settingsDlg.m_strSettingsFile = *m_startRecipe->cameraSettingsPath;
  if (!m_startupAnswers.AnswerSettingsDialog(settingsDlg)) settingsDlg.DoModal();
  const bool started = StartCamera(settingsDlg.m_bNoCamera, settingsDlg.m_strSettingsFile);
  if (started) {
    Call(m_display, &IImageDisplay::SetImage, m_image);
    m_station.PutCircle(Circle{});
    Measure();
  }
  ApplyStartRecipe(settingsDlg.m_bNoCamera, settingsDlg.m_strSettingsFile, started);
  // Before the line starts, which offers their numbers; its problems are a notice, never a box.
  if (m_startupAnswers.RecipeFolder()) m_station.UseRecipeFolder(*m_startupAnswers.RecipeFolder());

  // The sinks open; from now on what is measured is an inspection. Their warnings come as
  // notices once the window shows.
  m_station.StartUpEnded();
  if (!m_startupAnswers.ImageFile().empty()) LoadImageFile(m_startupAnswers.ImageFile());
  return TRUE;
}
