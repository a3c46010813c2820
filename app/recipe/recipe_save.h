#pragma once
// Saving a recipe: its text (inspection/recipe.h) through the image files' safe save, so that the
// file stays the file it was (place, owner, group, mode) and a failed save leaves the old one.
#include <optional>
#include <string>

#include "inspection/recipe.h"

// Nothing when saved; otherwise why not, in English for stderr and the message box.
std::optional<std::string> SaveRecipeFile(const std::string& path, const Recipe& recipe);
