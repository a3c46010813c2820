/*
 * Opens and saves recipe files for the window and keeps the path of the last one in the
 * configuration file for the next start. Open and SaveChosen change name_ and path_ only once the
 * file has been read or written, so a failure leaves the recipe in use as it was. Opened values go
 * back to the caller as a RecipeToApply, and the caller applies them. The stored path_ is
 * absolute, which the comparison in SaveChosen relies on.
 */
#include "app/recipe/recipe_control.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QString>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "app/recipe/recipe_save.h"
#include "framework/file_dialog.h"
#include "framework/menu.h"
#include "framework/message_box.h"
#include "framework/wnd.h"
#include "inspection/recipe_file.h"
#include "res/resource_ids.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kLastRecipeKey = "recipe/last";
constexpr const char* kRecipeFilter = "レシピファイル(*.ini)|*.ini||";
constexpr const char* kErrorCaption = "エラー";
constexpr UINT kWarningBox = MB_OK | MB_ICONWARNING;

// The operator reads the message; the journal gets the same as one line on stderr.
void Report(CWnd* owner, const std::string& message, const std::string& line) {
  std::fprintf(stderr, "tarnwell: %s\n", line.c_str());
  ShowMessageBox(owner ? owner->GetSafeHwnd() : nullptr, message, kErrorCaption, kWarningBox);
}

// The file need not exist, as when a new recipe is being saved. On an error the path comes back as
// it was given.
std::string Absolute(const std::string& path) {
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  return error ? path : absolute.string();
}

std::optional<std::string> ChooseRecipeFile(BOOL openDialog, CWnd* owner, const std::string& folder) {
  const DWORD flags =
      openDialog ? OFN_FILEMUSTEXIST | OFN_HIDEREADONLY : OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
  CFileDialog dlg(openDialog, "ini", nullptr, flags, kRecipeFilter, owner);
  // The dialog is given only a pointer to the text, so the folder string must live until DoModal
  // returns.
  dlg.m_ofn.lpstrInitialDir = folder.c_str();
  if (dlg.DoModal() != IDOK) return std::nullopt;
  return dlg.GetPathName();
}

// The camera settings file as the saved recipe names it: from the recipe's folder when it lies
// inside it, so that the folder can move with its cameras; otherwise absolute (a ".." would be
// taken from wherever a link to the folder leads).
std::string CameraSettingsFor(const std::string& recipePath, const std::string& cameraPath) {
  const fs::path camera(Absolute(cameraPath));
  const fs::path relative = camera.lexically_relative(fs::path(Absolute(recipePath)).parent_path());
  // For a recipe /r/a.ini, the camera file /r/cams/b.ini becomes cams/b.ini, while /c/b.ini gives
  // ../c/b.ini and is therefore kept absolute. The empty test comes first because an empty path
  // has no first part to look at.
  if (relative.empty() || *relative.begin() == "..") return camera.string();
  return relative.string();
}

}  // namespace

RecipeControl::RecipeControl(std::string configFile) : configFile_(std::move(configFile)) {}

void RecipeControl::InsertMenuItems(CMenu& systemMenu) {
  const auto& items = systemMenu.items();
  UINT position = static_cast<UINT>(items.size());
  // Looks for the About item with a separator right before it and inserts ahead of that separator;
  // without such a pair the new items go at the end. With Close, separator, About the position is
  // 1, so the new separator and two items take places 1 to 3 and the old separator moves to 4. The
  // loop starts at 1 because it looks one item back.
  for (std::size_t i = 1; i < items.size(); ++i) {
    if (items[i].id == IDM_ABOUTBOX && (items[i - 1].flags & MF_SEPARATOR)) position = static_cast<UINT>(i - 1);
  }
  systemMenu.InsertMenu(position, MF_BYPOSITION | MF_SEPARATOR);
  systemMenu.InsertMenu(position + 1, MF_BYPOSITION | MF_STRING, IDM_RECIPE_OPEN, kOpenItem);
  systemMenu.InsertMenu(position + 2, MF_BYPOSITION | MF_STRING, IDM_RECIPE_SAVE, kSaveItem);
}

std::optional<RecipeToApply> RecipeControl::OpenAtStart(CWnd* owner,
                                                        const std::optional<std::string>& commandLineRecipe) {
  // A recipe from the command line takes the place of the remembered one, which is not forgotten
  // if this one fails to open.
  if (commandLineRecipe) return Open(owner, *commandLineRecipe);
  const std::optional<std::string> last = LastRecipe();
  if (!last) return std::nullopt;
  // Reported at this start only: the next one starts with the defaults without a word.
  std::error_code error;
  // The error code keeps exists from throwing; a path that cannot be checked counts as gone.
  if (!fs::exists(*last, error)) {
    ForgetRecipe();
    Report(owner, "前回開いたレシピがありません。既定値で始めます。\n" + *last,
           "the last recipe " + *last + " has gone; starting with the defaults");
    return std::nullopt;
  }
  std::optional<RecipeToApply> opened = Open(owner, *last);
  // A recipe that exists but cannot be read is forgotten too, so that Open's message does not come
  // back at every start.
  if (!opened) ForgetRecipe();
  return opened;
}

std::optional<RecipeToApply> RecipeControl::OpenChosen(CWnd* owner) {
  const std::optional<std::string> path = ChooseRecipeFile(TRUE, owner, DialogFolder());
  if (!path) return std::nullopt;
  return Open(owner, *path);
}

std::optional<RecipeToApply> RecipeControl::Open(CWnd* owner, const std::string& path) {
  RecipeProblem problem;
  const std::optional<RecipeFile> file = ReadRecipeFile(path, problem);
  if (!file) {
    const std::string reason = DescribeRecipeProblem(problem);
    Report(owner, "レシピを開けませんでした。\n" + path + "\n" + reason, "recipe " + path + ": " + reason);
    return std::nullopt;
  }
  name_ = file->recipe.name;
  path_ = Absolute(path);
  // A recipe that names no camera leaves the settings path already held in place.
  if (file->cameraSettingsPath) cameraSettings_ = file->cameraSettingsPath;
  RememberRecipe(path_);
  return RecipeToApply{file->recipe.name, file->recipe.circle, file->recipe.criteria, file->cameraSettingsPath};
}

bool RecipeControl::SaveChosen(CWnd* owner, const WindowRecipeState& state) {
  const std::optional<std::string> path = ChooseRecipeFile(FALSE, owner, DialogFolder());
  if (!path) return false;
  // Saved over the recipe in use it keeps its name; a new file names a new recipe.
  Recipe recipe;
  // Both sides are absolute paths compared as text. A new file takes its name without the last
  // extension, so part7.ini gives part7.
  recipe.name = Absolute(*path) == path_ ? name_ : fs::path(*path).stem().string();
  recipe.circle = state.circle;
  recipe.criteria = state.criteria;
  if (state.cameraSettingsPath) recipe.cameraSettings = CameraSettingsFor(*path, *state.cameraSettingsPath);
  if (const std::optional<std::string> failure = SaveRecipeFile(*path, recipe)) {
    Report(owner, "レシピを保存できませんでした。\n" + *path + "\n" + *failure, "recipe " + *path + ": " + *failure);
    return false;
  }
  name_ = recipe.name;
  path_ = Absolute(*path);
  RememberRecipe(path_);
  return true;
}

// Made absolute at once, so that a later change of the current directory cannot alter which file
// is meant.
void RecipeControl::CameraStarted(const std::string& settingsPath) { cameraSettings_ = Absolute(settingsPath); }

// Gives nothing when filesOnly_ is set, even if the recipe names a camera, and nothing when the
// recipe names none.
std::optional<std::string> RecipeControl::CameraToOpen(const RecipeToApply& recipe) const {
  if (filesOnly_) return std::nullopt;
  return recipe.cameraSettingsPath;
}

std::string RecipeControl::TitleFor(const std::string& windowTitle) const {
  return name_.empty() ? windowTitle : windowTitle + " [" + name_ + "]";
}

std::optional<std::string> RecipeControl::LastRecipe() const {
  const QSettings settings(QString::fromStdString(configFile_), QSettings::IniFormat);
  const QString last = settings.value(kLastRecipeKey).toString();
  // A file that does not parse, a missing key and an empty value all count as no last recipe.
  if (settings.status() != QSettings::NoError || last.isEmpty()) return std::nullopt;
  return last.toStdString();
}

void RecipeControl::RememberRecipe(const std::string& path) const {
  QSettings settings(QString::fromStdString(configFile_), QSettings::IniFormat);
  // A file that does not parse is left alone rather than written over with this one key.
  if (settings.status() != QSettings::NoError) return;
  settings.setValue(kLastRecipeKey, QString::fromStdString(path));
  // Writes the file now instead of leaving it to the event loop or the destructor, and lets the
  // path survive an abrupt end of the program.
  settings.sync();
}

void RecipeControl::ForgetRecipe() const {
  QSettings settings(QString::fromStdString(configFile_), QSettings::IniFormat);
  if (settings.status() != QSettings::NoError) return;
  settings.remove(kLastRecipeKey);
  settings.sync();
}

// Prefers the folder of the recipe in use, then that of the remembered one. If that folder no
// longer exists, or there is no recipe, the dialog starts in the current directory.
std::string RecipeControl::DialogFolder() const {
  const std::optional<std::string> recipe = path_.empty() ? LastRecipe() : std::optional<std::string>(path_);
  if (recipe) {
    const QString folder = QFileInfo(QString::fromStdString(*recipe)).absolutePath();
    if (QFileInfo(folder).isDir()) return folder.toStdString();
  }
  return QDir::currentPath().toStdString();
}
