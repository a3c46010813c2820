#pragma once
// Saving a recipe: its text (inspection/recipe.h) through the image files' safe save, so that the
// file stays the file it was (place, owner, group, mode) and a failed save leaves the old one.
#include <optional>
#include <string>

#include "inspection/recipe.h"

// Why a save failed: a value the recipe cannot hold, or the safe save's failure with its number.
struct RecipeSaveFailure {
  std::optional<RecipeProblem> value;
  int errorNumber = 0;
  // In English, for stderr.
  std::string message;
};

// Nothing when saved.
std::optional<RecipeSaveFailure> SaveRecipeFile(const std::string& path, const Recipe& recipe);
