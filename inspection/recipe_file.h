#pragma once
// Reading a recipe file (recipe.h) as the window and the batch tool open one: the path is looked
// at first (posix/regular_file.h), and the file opened and read only when it is a regular file of
// at most kMaxRecipeBytes; the camera settings file it names must exist. Standard library and
// POSIX only.
#include <optional>
#include <string>

#include "inspection/recipe.h"

struct RecipeFile {
  Recipe recipe;
  // The camera settings file the recipe names, from the current folder (an absolute path):
  // a relative camera_settings is taken from the recipe's folder. Nothing without one.
  std::optional<std::string> cameraSettingsPath;
};

// The recipe in the file at path, or nothing with problem saying why (its line 0 for the file as
// a whole). Nothing is kept from a refused file.
std::optional<RecipeFile> ReadRecipeFile(const std::string& path, RecipeProblem& problem);
