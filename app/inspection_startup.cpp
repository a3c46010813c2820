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
  m_resultsLog.Open(m_startupAnswers.LogFile(), GetSafeHwnd());
  const CWnd* displayControl = GetDlgItem(IDC_DISPLAY);
  m_live.Attach(GetSafeHwnd(), displayControl ? displayControl->GetSafeHwnd() : nullptr,
                EditBoxOf(GetDlgItem(IDC_REF_DENSITY)), EditBoxOf(GetDlgItem(IDC_TOLERANCE)));

  // Has to come before InsertLiveMenuItems, which looks for this separator and About pair to place
  // its own group above it.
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

  CWnd* displayWindow = GetDlgItem(IDC_DISPLAY);
  // Opened ahead of the trend, because Recent supplies the rows that seed it.
  m_results.Open(m_startupAnswers.Results(), GetSafeHwnd(), displayWindow ? displayWindow->GetSafeHwnd() : nullptr);
  // With a database, closing the window lost nothing of the trend: it starts with the station's rows.
  m_trend.Seed(m_results.Recent());
  m_inspections.WatchDisplay(displayWindow ? displayWindow->GetSafeHwnd() : nullptr);
  // OnSize returns early while m_display is null, so a size message that arrives before this point
  // leaves the layout alone.
  QueryInterfaceInto(displayWindow ? displayWindow->GetControlUnknown() : nullptr, m_display);

  CreateComponent(m_imageFile, CLSID_ImageFile);
  CreateComponent(m_image, CLSID_ImageBuffer);
  CreateComponent(m_video, CLSID_VideoCapture);
  CreateComponent(m_stopwatch, CLSID_Stopwatch);
  CreateComponent(m_circle, CLSID_CircleShape);
  CreateComponent(m_anchor, CLSID_PointShape);

  // The button stays off while no camera is active. OnDestroy reads the same flag to decide
  // whether m_video has to be closed.
  GetDlgItem(IDC_GRAB)->EnableWindow(FALSE);
  m_bCameraActive = false;

  Call(m_display, &IImageDisplay::SetViewMode, 1, 0);
  Call(m_display, &IImageDisplay::SetImage, m_image);
  // The new shape takes its start values from a default Circle before Measure reads it.
  Call(m_circle, &ICircleShape::PutCenterX, Circle{}.centerX);
  Call(m_circle, &ICircleShape::PutCenterY, Circle{}.centerY);
  Call(m_circle, &ICircleShape::PutRadius, Circle{}.radius);
  Measure();

  CVideoSetupDlg settingsDlg;
  // When the command line supplies the answers the dialog is not run, and its two fields are read
  // below just as if the operator had filled them in.
  if (!m_startupAnswers.AnswerSettingsDialog(settingsDlg)) settingsDlg.DoModal();
  if (StartCamera(settingsDlg.m_bNoCamera, settingsDlg.m_strSettingsFile)) {
    // A start without a camera gets here as well, so the source is named only when one was chosen.
    if (!settingsDlg.m_bNoCamera) m_strImageSource = "camera";
    Call(m_display, &IImageDisplay::SetImage, m_image);
    Call(m_circle, &ICircleShape::PutCenterX, Circle{}.centerX);
    Call(m_circle, &ICircleShape::PutCenterY, Circle{}.centerY);
    Call(m_circle, &ICircleShape::PutRadius, Circle{}.radius);
    Measure();
  }
  // Follows the default circle and its measurement because ApplyRecipe overwrites circle and
  // criteria; in the other order the defaults would replace the recipe's circle.
  OpenStartRecipe(settingsDlg.m_bNoCamera, settingsDlg.m_strSettingsFile);

  // Like the camera's warnings, what the start-up has to say comes before the window shows.
  m_resultsLog.StartUpEnded();
  m_results.StartUpEnded();
  m_inspections.StartUpEnded();
  // Loaded after the recipe, so that the picture is measured with the recipe's circle and
  // criteria.
  if (!m_startupAnswers.ImageFile().empty()) LoadImageFile(m_startupAnswers.ImageFile());
  // Comes last, so that a trigger from the line meets a window whose components, recipe and
  // picture are already in place.
  m_line.Start(m_startupAnswers.Line());
  return TRUE;
}
