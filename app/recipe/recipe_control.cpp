#include "app/recipe/recipe_control.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QString>
#include <cstdio>
#include <filesystem>
#include <string_view>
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
// Recipes have a name of their own, apart from the camera settings files (*.ini) that often lie
// beside them; one written before, *.ini, is opened under all files.
constexpr const char* kRecipeExtension = "recipe";
constexpr const char* kRecipeFilter = "レシピファイル(*.recipe)|*.recipe|すべてのファイル(*.*)|*.*||";
constexpr const char* kErrorCaption = "エラー";
constexpr UINT kWarningBox = MB_OK | MB_ICONWARNING;

// The operator reads the message; the journal gets the same as one line on stderr.
void Report(CWnd* owner, const std::string& message, const std::string& line) {
  std::fprintf(stderr, "tarnwell: %s\n", line.c_str());
  ShowMessageBox(owner ? owner->GetSafeHwnd() : nullptr, message, kErrorCaption, kWarningBox);
}

// The keys by what the window calls them, with the key the operator finds in the file.
std::string KeyInJapanese(std::string_view key) {
  static constexpr std::pair<std::string_view, const char*> kNames[] = {{"name", "レシピ名"},
                                                                        {"center_x", "中心X"},
                                                                        {"center_y", "中心Y"},
                                                                        {"radius", "半径"},
                                                                        {"reference", "基準濃度値"},
                                                                        {"tolerance", "許容差"},
                                                                        {"camera_settings", "カメラ設定ファイル"}};
  for (const auto& [file, window] : kNames) {
    if (key == file) return std::string(window) + "（" + std::string(key) + "）";
  }
  return std::string(key);
}

// Why a recipe was refused, for the operator in the window's language: the English reason (which
// stderr keeps whole) read by what it says, with its line. What this does not know reads as a
// fault of the recipe's form.
std::string ReasonInJapanese(const RecipeProblem& problem) {
  const std::string& reason = problem.reason;
  const auto says = [&reason](std::string_view words) { return reason.find(words) != std::string::npos; };
  // The key the reason is about, when it starts with one of the recipe's keys.
  std::string key;
  for (std::string_view known :
       {"camera_settings", "center_x", "center_y", "radius", "reference", "tolerance", "name"}) {
    if (reason.rfind(known, 0) == 0 && reason.size() > known.size() &&
        (reason[known.size()] == ' ' || reason[known.size()] == ':')) {
      key = KeyInJapanese(known);
      break;
    }
  }
  std::string text;
  if (says("camera settings file")) {
    text = KeyInJapanese("camera_settings") + (says("does not exist")       ? "がありません"
                                               : says("not a regular file") ? "が通常のファイルではありません"
                                                                            : "を確かめられません");
  } else if (says("the recipe cannot be opened")) {
    text = says("No such file")        ? "ファイルがありません"
           : says("Permission denied") ? "ファイルを読む権限がありません"
                                       : "ファイルを開けません";
  } else if (says("the recipe cannot be read")) {
    text = "ファイルを読めません";
  } else if (says("the recipe is not a regular file")) {
    text = "通常のファイルではありません";
  } else if (says("the recipe is larger than")) {
    text = "ファイルが大きすぎます（" + std::to_string(kMaxRecipeBytes / 1024) + " KiB まで）";
  } else if (says("no [recipe] section")) {
    text = "[recipe] セクションがありません";
  } else if (says("[recipe] lacks ")) {
    text = "必要なキーがありません: " + reason.substr(reason.find("lacks ") + 6);
  } else if (says("a section other than [recipe]")) {
    text = "[recipe] 以外のセクションがあります";
  } else if (says("[recipe] is given a second time")) {
    text = "[recipe] セクションが 2 回あります";
  } else if (says("an unknown key")) {
    text =
        "レシピのキーではありません（キーは name, center_x, center_y, radius, reference, tolerance, camera_settings）";
  } else if (says("not UTF-8")) {
    text = (key.empty() ? "" : key + "が") + std::string("UTF-8 のテキストではありません");
  } else if (says("control character")) {
    text = (key.empty() ? "" : key + "に") + std::string("制御文字があります");
  } else if (says("format character")) {
    text = (key.empty() ? "" : key + "に") + std::string("見えない書式文字（双方向の制御など）があります");
  } else if (says("given a second time")) {
    text = (key.empty() ? std::string("キー") : key) + "が 2 回指定されています";
  } else if (!key.empty()) {
    if (says("is empty"))
      text = key + "が空です";
    else if (says("below the smallest radius"))
      text = key + "が最小の 3 より小さい値です";
    else if (says("is off the"))
      text = key + "が画像（512 × 480）の外です";
    else if (says("not a whole number"))
      text = key + "が画素単位の整数ではありません";
    else if (says("longer than"))
      text = key + "が長すぎます（" + std::to_string(kMaxRecipeNameBytes) + " バイトまで）";
    else if (says("larger than"))
      text = key + "が大きすぎます";
    else if (says("not a decimal number"))
      text = key + "が数値ではありません";
    else if (says("not a finite number"))
      text = key + "が有限の数値ではありません";
    else if (says("quote") || says("backslash"))
      text = key + "の二重引用符（\"）の書き方が正しくありません";
    else
      text = key + "の値が正しくありません";
  } else if (says("is not a key = value pair")) {
    text = "「キー = 値」、[セクション]、コメントのどれでもない行です";
  } else if (says("stands before [recipe]")) {
    text = "キーが [recipe] より前にあります";
  } else if (says("the key before = is missing")) {
    text = "= の前にキーがありません";
  } else {
    text = "レシピの書式が正しくありません";
  }
  return problem.line > 0 ? std::to_string(problem.line) + " 行目: " + text : text;
}

// Why a save failed, in the window's language; the English detail goes to stderr.
std::string SaveFailureInJapanese(const std::string& failure) {
  constexpr std::string_view kValues = "the recipe cannot be written: ";
  if (failure.rfind(kValues, 0) == 0) {
    return "レシピに書けない値です: " + ReasonInJapanese({0, failure.substr(kValues.size())});
  }
  // The safe save's numbers (README, Error numbers) that a recipe's save meets.
  static constexpr std::pair<int, const char*> kSaveFailures[] = {
      {19, "ファイルを作れません（フォルダがないか、書き込めません）"},
      {20, "書き込みに失敗しました（ディスクが一杯など）"},
      {21, "新しいファイルで置き換えられません"},
      {22, "通常のファイルではありません"},
      {23, "書き込みが許されていません（読み取り専用）"},
      {26, "ファイル名に使えない文字があります"},
      {27, "ほかのプログラムが使用中です（しばらくしてからもう一度保存してください）"}};
  int number = 0;
  if (std::sscanf(failure.c_str(), "error %d:", &number) != 1) return "ファイルを書き込めませんでした";
  std::string text = "ファイルを書き込めませんでした";
  for (const auto& [known, reason] : kSaveFailures) {
    if (number == known) text = reason;
  }
  return text + "（エラー番号 " + std::to_string(number) + "）";
}

std::string Absolute(const std::string& path) {
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  return error ? path : absolute.string();
}

// What the dialogs' type column shows for a recipe: its product's name, so that the operator picks
// the product rather than a file name; a file that is no recipe keeps Qt's type.
std::optional<std::string> RecipeTypeText(const std::string& path) {
  const std::string extension = fs::path(path).extension().string();
  if (extension != std::string(".") + kRecipeExtension && extension != ".ini") return std::nullopt;
  RecipeProblem problem;
  if (const std::optional<RecipeFile> file = ReadRecipeFile(path, problem))
    return "レシピ「" + file->recipe.name + "」";
  if (extension == ".ini") return std::nullopt;
  return std::string("レシピ（開けません）");
}

std::optional<std::string> ChooseRecipeFile(BOOL openDialog, CWnd* owner, const std::string& folder) {
  const DWORD flags =
      openDialog ? OFN_FILEMUSTEXIST | OFN_HIDEREADONLY : OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
  CFileDialog dlg(openDialog, kRecipeExtension, nullptr, flags, kRecipeFilter, owner);
  dlg.m_ofn.lpstrInitialDir = folder.c_str();
  dlg.m_typeText = RecipeTypeText;
  if (dlg.DoModal() != IDOK) return std::nullopt;
  return dlg.GetPathName();
}

// The camera settings file as the saved recipe names it: from the recipe's folder when it lies
// inside it, so that the folder can move with its cameras; otherwise absolute (a ".." would be
// taken from wherever a link to the folder leads).
std::string CameraSettingsFor(const std::string& recipePath, const std::string& cameraPath) {
  const fs::path camera(Absolute(cameraPath));
  const fs::path relative = camera.lexically_relative(fs::path(Absolute(recipePath)).parent_path());
  if (relative.empty() || *relative.begin() == "..") return camera.string();
  return relative.string();
}

}  // namespace

RecipeControl::RecipeControl(std::string configFile) : configFile_(std::move(configFile)) {}

void RecipeControl::InsertMenuItems(CMenu& systemMenu) {
  const auto& items = systemMenu.items();
  UINT position = static_cast<UINT>(items.size());
  for (std::size_t i = 1; i < items.size(); ++i) {
    if (items[i].id == IDM_ABOUTBOX && (items[i - 1].flags & MF_SEPARATOR)) position = static_cast<UINT>(i - 1);
  }
  systemMenu.InsertMenu(position, MF_BYPOSITION | MF_SEPARATOR);
  systemMenu.InsertMenu(position + 1, MF_BYPOSITION | MF_STRING, IDM_RECIPE_OPEN, kOpenItem);
  systemMenu.InsertMenu(position + 2, MF_BYPOSITION | MF_STRING, IDM_RECIPE_SAVE, kSaveItem);
}

std::optional<RecipeToApply> RecipeControl::OpenAtStart(CWnd* owner,
                                                        const std::optional<std::string>& commandLineRecipe) {
  if (commandLineRecipe) return Open(owner, *commandLineRecipe);
  const std::optional<std::string> last = LastRecipe();
  if (!last) return std::nullopt;
  // Reported at this start only: the next one starts with the defaults without a word.
  std::error_code error;
  if (!fs::exists(*last, error)) {
    ForgetRecipe();
    Report(owner, "前回開いたレシピがありません。既定値で始めます。\n" + *last,
           "the last recipe " + *last + " has gone; starting with the defaults");
    return std::nullopt;
  }
  std::optional<RecipeToApply> opened = Open(owner, *last);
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
    Report(owner, "レシピを開けませんでした。\n" + path + "\n" + ReasonInJapanese(problem),
           "recipe " + path + ": " + DescribeRecipeProblem(problem));
    return std::nullopt;
  }
  name_ = file->recipe.name;
  path_ = Absolute(path);
  if (file->cameraSettingsPath) cameraSettings_ = file->cameraSettingsPath;
  RememberRecipe(path_);
  return RecipeToApply{file->recipe.name, file->recipe.circle, file->recipe.criteria, file->cameraSettingsPath};
}

bool RecipeControl::SaveChosen(CWnd* owner, const WindowRecipeState& state) {
  const std::optional<std::string> path = ChooseRecipeFile(FALSE, owner, DialogFolder());
  if (!path) return false;
  // Saved over the recipe in use it keeps its name; a new file names a new recipe.
  Recipe recipe;
  recipe.name = Absolute(*path) == path_ ? name_ : fs::path(*path).stem().string();
  recipe.circle = state.circle;
  recipe.criteria = state.criteria;
  if (state.cameraSettingsPath) recipe.cameraSettings = CameraSettingsFor(*path, *state.cameraSettingsPath);
  if (const std::optional<std::string> failure = SaveRecipeFile(*path, recipe)) {
    Report(owner, "レシピを保存できませんでした。\n" + *path + "\n" + SaveFailureInJapanese(*failure),
           "recipe " + *path + ": " + *failure);
    return false;
  }
  name_ = recipe.name;
  path_ = Absolute(*path);
  RememberRecipe(path_);
  return true;
}

void RecipeControl::CameraStarted(const std::string& settingsPath) { cameraSettings_ = Absolute(settingsPath); }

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
  if (settings.status() != QSettings::NoError || last.isEmpty()) return std::nullopt;
  return last.toStdString();
}

void RecipeControl::RememberRecipe(const std::string& path) const {
  QSettings settings(QString::fromStdString(configFile_), QSettings::IniFormat);
  // A file that does not parse is left alone rather than written over with this one key.
  if (settings.status() != QSettings::NoError) return;
  settings.setValue(kLastRecipeKey, QString::fromStdString(path));
  settings.sync();
}

void RecipeControl::ForgetRecipe() const {
  QSettings settings(QString::fromStdString(configFile_), QSettings::IniFormat);
  if (settings.status() != QSettings::NoError) return;
  settings.remove(kLastRecipeKey);
  settings.sync();
}

std::string RecipeControl::DialogFolder() const {
  const std::optional<std::string> recipe = path_.empty() ? LastRecipe() : std::optional<std::string>(path_);
  if (recipe) {
    const QString folder = QFileInfo(QString::fromStdString(*recipe)).absolutePath();
    if (QFileInfo(folder).isDir()) return folder.toStdString();
  }
  return QDir::currentPath().toStdString();
}
