#pragma once
// A recipe: one product's inspection circle, criteria and camera settings, as a small UTF-8 INI
// file the operator keeps beside the camera settings it names:
//   [recipe]
//   name = part-A17            ; shown in the window and written into every row
//   center_x = 256
//   center_y = 240
//   radius = 80
//   reference = 140
//   tolerance = 12.5
//   camera_settings = camera-A17.ini   ; optional, relative to the recipe's folder
// Every key but camera_settings is required, once; no other key or section is taken. Section and
// key names ignore case. A line starting with ; or # is a comment, and so is the rest of a line
// from a ; after a blank (a # there belongs to the value: part names use it). A value may be put
// in double quotes, where \" and \\ stand for " and \. The values are checked as the window
// checks them: the centre on the 512 x 480 picture in whole pixels, the radius a whole number of
// pixels, at least 3, and the criteria decimal numbers as the window's boxes read them.
// No codec, capture or Qt: the window and the batch tool read the same recipes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "inspection/measurement.h"

struct Recipe {
  std::string name;
  Circle circle;
  Criteria criteria;
  // The camera settings file as written: a relative path is taken from the recipe's folder.
  // Nothing: the recipe leaves the camera as it is.
  std::optional<std::string> cameraSettings;
};

// Why a recipe was refused: the line it concerns (1 for the first, 0 for the text as a whole)
// and the reason.
struct RecipeProblem {
  int line = 0;
  std::string reason;
};

// A recipe is a few lines; anything larger is refused unread.
inline constexpr std::size_t kMaxRecipeBytes = 64 * 1024;
// The name goes into the title, every results row and the database: one line of sane length.
inline constexpr std::size_t kMaxRecipeNameBytes = 255;

// The recipe the text describes, or nothing with problem saying why. A byte order mark at the
// start and CR LF line ends are accepted. cameraSettingsLine, when given, gets the line of
// camera_settings (0 without one), for the reader that looks the file up.
std::optional<Recipe> ParseRecipe(std::string_view text, RecipeProblem& problem, int* cameraSettingsLine = nullptr);

// Why the recipe could not be written so that ParseRecipe reads it back, or nothing when it can.
std::optional<std::string> RecipeValueProblem(const Recipe& recipe);

// The text a save writes: ParseRecipe reads back exactly this recipe (numbers in their shortest
// exact form). The recipe must have no RecipeValueProblem.
std::string WriteRecipe(const Recipe& recipe);

// "line 3: radius ..." or, for line 0, the reason alone.
std::string DescribeRecipeProblem(const RecipeProblem& problem);
