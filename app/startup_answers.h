#pragma once
// What the command line answers at the window's start-up: the video settings dialog, the results
// log, a recipe and a picture to load once the window is up.
#include <string>

#include "app/camera/video_setup_dlg.h"
#include "options/command_line.h"

class StartupAnswers {
 public:
  StartupAnswers() = default;
  explicit StartupAnswers(StartupOptions options) : options_(std::move(options)) {}

  // --settings and --no-camera fill the dialog as typing the path or ticking the box and pressing
  // OK would; false when the dialog must ask the operator.
  bool AnswerSettingsDialog(CVideoSetupDlg& dialog) const;
  // Empty: no log.
  const std::string& LogFile() const { return options_.logFile; }
  // An empty target: no results database.
  const ResultsLinkOptions& Results() const { return options_.results; }
  // Empty: none.
  const std::string& ImageFile() const { return options_.imageFile; }
  // The line links; off unless the command line asked for them.
  const LineOptions& Line() const { return options_.line; }
  // Nothing: the last recipe opened, if any.
  const std::optional<std::string>& RecipeFile() const { return options_.recipeFile; }
  // Nothing: no recipes by number.
  const std::optional<std::string>& RecipeFolder() const { return options_.recipeFolder; }

 private:
  StartupOptions options_;
};
