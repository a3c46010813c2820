// The inspection window's recipes (app/recipe): the one given on the command line or the last one
// at start, the system menu's open and save, and the recipe's name after the window's title.
#include "app/inspection_dlg.h"
#include "components/runtime/call.h"
#include "res/resource_ids.h"
#include "res/resources.h"

void CInspectionDlg::OpenStartRecipe(BOOL bNoCamera, const std::string& strSettingsFile) {
  if (bNoCamera) {
    m_recipes.FilesOnlyChosen();
  } else if (m_bCameraActive) {
    m_recipes.CameraStarted(strSettingsFile);
  }
  if (const std::optional<RecipeToApply> recipe = m_recipes.OpenAtStart(this, m_startupAnswers.RecipeFile())) {
    ApplyRecipe(*recipe);
  }
}

void CInspectionDlg::OnOpenRecipe() {
  if (const std::optional<RecipeToApply> recipe = m_recipes.OpenChosen(this)) ApplyRecipe(*recipe);
}

void CInspectionDlg::OnSaveRecipe() {
  // A criterion that is no number has been reported; what the boxes do not show is not saved.
  if (!UpdateData(TRUE)) return;
  Circle circle;
  Call(m_circle, &ICircleShape::GetCenterX, &circle.centerX);
  Call(m_circle, &ICircleShape::GetCenterY, &circle.centerY);
  Call(m_circle, &ICircleShape::GetRadius, &circle.radius);
  if (m_recipes.SaveChosen(this, {circle, {m_dRefDensity, m_dTolerance}, m_recipes.CameraSettings()})) {
    ShowRecipeInTitle();
  }
}

void CInspectionDlg::ApplyRecipe(const RecipeToApply& recipe) {
  Call(m_circle, &ICircleShape::PutCenterX, recipe.circle.centerX);
  Call(m_circle, &ICircleShape::PutCenterY, recipe.circle.centerY);
  Call(m_circle, &ICircleShape::PutRadius, recipe.circle.radius);
  m_dRefDensity = recipe.criteria.reference;
  m_dTolerance = recipe.criteria.tolerance;
  UpdateData(FALSE);
  if (const std::optional<std::string> camera = m_recipes.CameraToOpen(recipe)) ReopenCamera(*camera);
  ShowRecipeInTitle();
  Measure();
}

void CInspectionDlg::ReopenCamera(const std::string& strSettingsFile) {
  // Live waits on the camera that is closed here; the operator starts it again.
  m_live.Stop();
  Call(m_video, &IVideoCapture::Close);
  m_bCameraActive = false;
  GetDlgItem(IDC_GRAB)->EnableWindow(FALSE);
  // Bounded as every start is; a failure has been reported and the window works from files.
  if (!StartCamera(FALSE, strSettingsFile)) return;
  m_recipes.CameraStarted(strSettingsFile);
  m_strImageSource = "camera";
  Call(m_display, &IImageDisplay::SetImage, m_image);
}

void CInspectionDlg::ShowRecipeInTitle() {
  const DialogTemplate* dialog = FindDialogTemplate(IDD_INSPECTION);
  if (dialog) SetWindowText(m_recipes.TitleFor(std::string(dialog->caption)));
}
