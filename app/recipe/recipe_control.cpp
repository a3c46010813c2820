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
#include "inspection/recipe_folder.h"
#include "res/resource_ids.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kLastRecipeKey = "recipe/last";
// Recipes have a name of their own, apart from the camera settings files (*.ini) that often lie
// beside them; one written before, *.ini, is opened under all files.
// The file dialog takes the default extension without its dot.
constexpr const char* kRecipeExtension = kRecipeFileExtension + 1;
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
  static constexpr std::pair<std::string_view, const char*> kNames[] = {
      {"name", "レシピ名"},        {"center_x", "中心X"},
      {"center_y", "中心Y"},       {"radius", "半径"},
      {"reference", "基準濃度値"}, {"tolerance", "許容差"},
      {"number", "レシピ番号"},    {"camera_settings", "カメラ設定ファイル"}};
  for (const auto& [file, window] : kNames) {
    if (key == file) return std::string(window) + "（" + std::string(key) + "）";
  }
  return std::string(key);
}

// Why a recipe was refused, for the operator in the window's language, with its line; stderr
// keeps the English reason whole.
std::string ReasonInJapanese(const RecipeProblem& problem) {
  // The key the problem is about, as the subject of the sentence.
  const std::string key = problem.key.empty() ? "" : KeyInJapanese(problem.key);
  const auto about = [&key](const char* particle, const char* fallback = "") {
    return key.empty() ? std::string(fallback) : key + particle;
  };
  std::string text;
  switch (problem.fault) {
    case RecipeFault::kForm: text = "「キー = 値」、[セクション]、コメントのどれでもない行です"; break;
    case RecipeFault::kTooLarge:
      text = "ファイルが大きすぎます（" + std::to_string(kMaxRecipeBytes / 1024) + " KiB まで）";
      break;
    case RecipeFault::kMissing: text = "ファイルがありません"; break;
    case RecipeFault::kNotRegularFile: text = "通常のファイルではありません"; break;
    case RecipeFault::kBusy: text = "ほかのプログラムが使用中です"; break;
    case RecipeFault::kNotPermitted: text = "ファイルを読む権限がありません"; break;
    case RecipeFault::kUnreadable: text = "ファイルを読めません"; break;
    case RecipeFault::kNotUtf8: text = about("が") + "UTF-8 のテキストではありません"; break;
    case RecipeFault::kControlCharacter: text = about("に") + "制御文字があります"; break;
    case RecipeFault::kFormatCharacter: text = about("に") + "見えない書式文字（双方向の制御など）があります"; break;
    case RecipeFault::kNoSection: text = "[recipe] セクションがありません"; break;
    case RecipeFault::kOtherSection: text = "[recipe] 以外のセクションがあります"; break;
    case RecipeFault::kSectionTwice: text = "[recipe] セクションが 2 回あります"; break;
    case RecipeFault::kKeyBeforeSection: text = "キーが [recipe] より前にあります"; break;
    case RecipeFault::kNoKey: text = "= の前にキーがありません"; break;
    case RecipeFault::kUnknownKey:
      text =
          "レシピのキーではありません（キーは name, center_x, center_y, radius, reference, tolerance, "
          "number, camera_settings）";
      break;
    case RecipeFault::kKeyTwice: text = about("が", "キーが") + " 2 回指定されています"; break;
    case RecipeFault::kKeysMissing: text = "必要なキーがありません: " + problem.key; break;
    case RecipeFault::kQuoting: text = about("の") + "二重引用符（\"）の書き方が正しくありません"; break;
    case RecipeFault::kEmpty: text = about("が") + "空です"; break;
    case RecipeFault::kTooLong:
      text = about("が") + "長すぎます（" + std::to_string(kMaxRecipeNameBytes) + " バイトまで）";
      break;
    case RecipeFault::kNotWholePixels: text = about("が") + "画素単位の整数ではありません"; break;
    case RecipeFault::kOffPicture: text = about("が") + "画像（512 × 480）の外です"; break;
    case RecipeFault::kRadiusTooSmall: text = about("が") + "最小の 3 より小さい値です"; break;
    case RecipeFault::kNumberTooLarge: text = about("が") + "大きすぎます"; break;
    case RecipeFault::kNotDecimal: text = about("が") + "数値ではありません"; break;
    case RecipeFault::kNotFinite: text = about("が") + "有限の数値ではありません"; break;
    case RecipeFault::kCameraFileMissing: text = KeyInJapanese("camera_settings") + "がありません"; break;
    case RecipeFault::kCameraFileNotRegular:
      text = KeyInJapanese("camera_settings") + "が通常のファイルではありません";
      break;
    case RecipeFault::kCameraFileUnchecked: text = KeyInJapanese("camera_settings") + "を確かめられません"; break;
    case RecipeFault::kNotRecipeNumber: text = KeyInJapanese("number") + "が 1 から 65535 の整数ではありません"; break;
  }
  return problem.line > 0 ? std::to_string(problem.line) + " 行目: " + text : text;
}

// Why a save failed, in the window's language; the English detail goes to stderr.
std::string SaveFailureInJapanese(const RecipeSaveFailure& failure) {
  if (failure.value) return "レシピに書けない値です: " + ReasonInJapanese(*failure.value);
  // The safe save's numbers (README, Error numbers) that a recipe's save meets.
  static constexpr std::pair<int, const char*> kSaveFailures[] = {
      {19, "ファイルを作れません（フォルダがないか、書き込めません）"},
      {20, "書き込みに失敗しました（ディスクが一杯など）"},
      {21, "新しいファイルで置き換えられません"},
      {22, "通常のファイルではありません"},
      {23, "書き込みが許されていません（読み取り専用）"},
      {26, "ファイル名に使えない文字があります"},
      {27, "ほかのプログラムが使用中です（しばらくしてからもう一度保存してください）"}};
  std::string text = "ファイルを書き込めませんでした";
  for (const auto& [known, reason] : kSaveFailures) {
    if (failure.errorNumber == known) text = reason;
  }
  return text + "（エラー番号 " + std::to_string(failure.errorNumber) + "）";
}

// The file need not exist, as when a new recipe is being saved. On an error the path comes back as
// it was given.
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
  // For a recipe /r/a.ini, the camera file /r/cams/b.ini becomes cams/b.ini, while /c/b.ini gives
  // ../c/b.ini and is therefore kept absolute. The empty test comes first because an empty path
  // has no first part to look at.
  if (relative.empty() || *relative.begin() == "..") return camera.string();
  return relative.string();
}

// The number of the recipe a save replaces: the PLC selects the product by it, and a save of the
// circle or the criteria must not take the product off the line.
std::optional<std::uint16_t> NumberToKeep(const std::string& path) {
  RecipeProblem problem;
  const std::optional<RecipeFile> file = ReadRecipeFile(path, problem);
  return file ? file->recipe.number : std::nullopt;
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
    Report(owner, "レシピを開けませんでした。\n" + path + "\n" + ReasonInJapanese(problem),
           "recipe " + path + ": " + DescribeRecipeProblem(problem));
    return std::nullopt;
  }
  return Take(path, *file);
}

RecipeToApply RecipeControl::Take(const std::string& path, const RecipeFile& file) {
  name_ = file.recipe.name;
  number_ = file.recipe.number.value_or(0);
  path_ = Absolute(path);
  if (file.cameraSettingsPath) cameraSettings_ = file.cameraSettingsPath;
  RememberRecipe(path_);
  return RecipeToApply{file.recipe.name, file.recipe.circle, file.recipe.criteria, file.cameraSettingsPath, number_};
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
  recipe.number = NumberToKeep(*path);
  if (!recipe.number && Absolute(*path) == path_ && number_ != 0) recipe.number = number_;
  if (const std::optional<RecipeSaveFailure> failure = SaveRecipeFile(*path, recipe)) {
    Report(owner, "レシピを保存できませんでした。\n" + *path + "\n" + SaveFailureInJapanese(*failure),
           "recipe " + *path + ": " + failure->message);
    return false;
  }
  name_ = recipe.name;
  number_ = recipe.number.value_or(0);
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
