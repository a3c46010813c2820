#pragma once
// The window's recipes: opening one (from the system menu, the command line, or the last one at
// start), saving the window's circle, criteria and camera settings as one, and the name of the
// recipe in use. It tells the window what to apply and leaves applying it to the window: the
// window owns one RecipeControl and calls it from its system menu, its start-up and its title.
//
// The last recipe opened or saved is kept in the program's config file beside the remembered
// picture folder (key recipe/last); one that has gone missing, or is refused, is reported once at
// the next start, forgotten, and the window starts with its defaults. A recipe is written only by
// SaveChosen, that is when the operator asks.
#include <cstdint>
#include <optional>
#include <string>

#include "inspection/measurement.h"
#include "inspection/recipe_file.h"

class CMenu;
class CWnd;

// What the window sets when a recipe opens: the circle and the criteria (then it measures), the
// camera reopened with the settings file when there is one, and the name in its title and rows.
struct RecipeToApply {
  std::string name;
  Circle circle;
  Criteria criteria;
  // Absolute; nothing: the camera stays as it is.
  std::optional<std::string> cameraSettingsPath;
  // What the line selects it by; 0: none.
  std::uint16_t number = 0;
};

// What the window works with now, for a save.
struct WindowRecipeState {
  Circle circle;
  Criteria criteria;
  // The camera settings file in use; nothing without a camera.
  std::optional<std::string> cameraSettingsPath;
};

class RecipeControl {
 public:
  // The system menu's items, for the commands IDM_RECIPE_OPEN and IDM_RECIPE_SAVE.
  static constexpr const char* kOpenItem = "レシピを開く(&O)...";
  static constexpr const char* kSaveItem = "レシピを保存(&V)...";

  // configFile: the program's config, where the picture folder is remembered.
  explicit RecipeControl(std::string configFile);

  // The two items, a group of their own just before the separator that precedes the About item,
  // so that the menu still ends with the separator and About.
  static void InsertMenuItems(CMenu& systemMenu);

  // At the end of the start-up: the recipe of --recipe when given, otherwise the last recipe.
  // Nothing: the window keeps its defaults (a failure has been reported).
  std::optional<RecipeToApply> OpenAtStart(CWnd* owner, const std::optional<std::string>& commandLineRecipe);
  // The open item: the operator picks a file in the open dialog. Nothing when cancelled or refused
  // (reported); then nothing changes.
  std::optional<RecipeToApply> OpenChosen(CWnd* owner);
  // Opens the file at path; a refusal is reported with its line and reason.
  std::optional<RecipeToApply> Open(CWnd* owner, const std::string& path);
  // The recipe of the file at path, already read (by the line's select, which asks no one): the
  // one in use from now on, remembered as the last, as Open takes one.
  RecipeToApply Take(const std::string& path, const RecipeFile& file);
  // The save item: the operator picks a file in the save dialog and the window's state is written
  // to it safely. True when saved; the saved recipe is then the one in use. Saved over a recipe
  // with a number, it keeps that number (the line selects the product by it); a new file gets
  // none, so that no two files have one number.
  bool SaveChosen(CWnd* owner, const WindowRecipeState& state);

  // The window's camera as the settings dialog left it: the operator chose files only, or the
  // camera opened with this settings file (a recipe's camera too, once it opened).
  void FilesOnlyChosen() { filesOnly_ = true; }
  void CameraStarted(const std::string& settingsPath);
  // The settings file the window opens its camera with for this recipe: the recipe's, unless the
  // operator chose to work from image files only. Nothing: the camera stays as it is.
  std::optional<std::string> CameraToOpen(const RecipeToApply& recipe) const;
  // The camera settings a save writes: the last the window started its camera with or a recipe
  // named, so that a recipe whose camera did not open keeps its camera when saved again.
  const std::optional<std::string>& CameraSettings() const { return cameraSettings_; }

  // The recipe in use, for every measurement's recipe column: empty when none is.
  const std::string& Name() const { return name_; }
  // Its number; 0: none, or a recipe without one.
  std::uint16_t Number() const { return number_; }
  // The window's title with the recipe's name after it in brackets ("... [part-A17]"; the title
  // itself has a " - "); the title alone without a recipe.
  std::string TitleFor(const std::string& windowTitle) const;

 private:
  std::optional<std::string> LastRecipe() const;
  void RememberRecipe(const std::string& path) const;
  void ForgetRecipe() const;
  // The folder the recipe dialogs open in: the last recipe's, else the current folder.
  std::string DialogFolder() const;

  std::string configFile_;
  std::string name_;
  std::uint16_t number_ = 0;
  std::string path_;  // the file of the recipe in use, absolute; empty without one
  bool filesOnly_ = false;
  std::optional<std::string> cameraSettings_;  // absolute
};
