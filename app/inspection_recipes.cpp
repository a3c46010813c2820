// The inspection window's recipes (app/recipe): the one given on the command line or the last one
// at start, the system menu's open and save, and the recipe's name after the window's title.
#include "app/inspection_dlg.h"
#include "components/runtime/call.h"
#include "res/resource_ids.h"
#include "res/resources.h"

void CInspectionDlg::ReadStartRecipe() { m_startRecipe = m_recipes.OpenAtStart(this, m_startupAnswers.RecipeFile()); }

void CInspectionDlg::ApplyStartRecipe(BOOL bNoCamera, const std::string& strSettingsFile, bool measure) {
  if (bNoCamera) {
    m_recipes.FilesOnlyChosen();
  } else if (m_bCameraActive) {
    m_recipes.CameraStarted(strSettingsFile);
  }
  if (!m_startRecipe) return;
  // The camera is the one the settings dialog opened, which offered the recipe's: it is not
  // opened a second time. After a failed camera start nothing is measured until the operator
  // acts; the recipe's circle and criteria are there for it.
  m_station.PutCircle(m_startRecipe->circle);
  m_dRefDensity = m_startRecipe->criteria.reference;
  m_dTolerance = m_startRecipe->criteria.tolerance;
  UpdateData(FALSE);
  // The line's registers start with them too.
  m_station.UseCriteria(m_startRecipe->criteria);
  m_station.UseRecipe(m_startRecipe->name, m_startRecipe->number);
  ShowRecipeInTitle();
  if (measure) Measure();
}

void CInspectionDlg::OnOpenRecipe() {
  if (const std::optional<RecipeToApply> recipe = m_recipes.OpenChosen(this)) ApplyRecipe(*recipe);
}

void CInspectionDlg::OnSaveRecipe() {
  // A criterion that is no number has been reported; what the boxes do not show is not saved.
  if (!UpdateData(TRUE)) return;
  const Circle circle = m_station.ReadCircle();
  if (m_recipes.SaveChosen(this, {circle, {m_dRefDensity, m_dTolerance}, m_recipes.CameraSettings()})) {
    m_station.RecipeSaved(m_recipes.Name(), m_recipes.Number());
    ShowRecipeInTitle();
  }
}

void CInspectionDlg::ApplyRecipe(const RecipeToApply& recipe) { ApplyRecipe(recipe, StationEvent::Who::kOperator); }

RequestStatus CInspectionDlg::OpenLineRecipe(const std::string& path, const RecipeFile& file) {
  // The menu's steps, with the camera's failure a notice; the measurement is the station's
  // setting, no inspection.
  return ApplyRecipe(m_recipes.Take(path, file), StationEvent::Who::kPlc) ? RequestStatus::kDone
                                                                          : RequestStatus::kFailed;
}

bool CInspectionDlg::ApplyRecipe(const RecipeToApply& recipe, StationEvent::Who who) {
  m_station.PutCircle(recipe.circle);
  m_dRefDensity = recipe.criteria.reference;
  m_dTolerance = recipe.criteria.tolerance;
  UpdateData(FALSE);
  m_station.UseRecipe(recipe.name, recipe.number, who);
  bool cameraOpened = true;
  if (const std::optional<std::string> camera = m_recipes.CameraToOpen(recipe))
    cameraOpened = ReopenCamera(*camera, who == StationEvent::Who::kPlc);
  ShowRecipeInTitle();
  Measure();
  return cameraOpened;
}

bool CInspectionDlg::ReopenCamera(const std::string& strSettingsFile, bool forTheLine) {
  CloseCameraForRecipe();
  // Bounded as every start is; a failure has been reported (a notice for the line) and the
  // window works from files.
  if (!(forTheLine ? StartCameraForTheLine(strSettingsFile) : StartCamera(FALSE, strSettingsFile))) return false;
  m_recipes.CameraStarted(strSettingsFile);
  Call(m_display, &IImageDisplay::SetImage, m_image);
  return true;
}

void CInspectionDlg::CloseCameraForRecipe() {
  // Live waits on the camera that is closed here; the operator starts it again.
  m_live.Stop();
  m_station.CloseCamera();
  m_bCameraActive = false;
  GetDlgItem(IDC_GRAB)->EnableWindow(FALSE);
}

void CInspectionDlg::ShowRecipeInTitle() {
  const DialogTemplate* dialog = FindDialogTemplate(IDD_INSPECTION);
  if (dialog) SetWindowText(m_recipes.TitleFor(std::string(dialog->caption)));
}
