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
#include <cstdint>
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
  // What the line selects the recipe by, 1 to 65535; nothing: the line cannot select it.
  std::optional<std::uint16_t> number = std::nullopt;
};

// What is wrong with a recipe, so that the window can say it in the operator's language.
enum class RecipeFault {
  kForm,                  // a line that is no key = value pair, [section] or comment
  kTooLarge,              // larger than kMaxRecipeBytes
  kMissing,               // the file is not there
  kNotRegularFile,        // a folder, device, FIFO or socket
  kBusy,                  // another program holds a lease on it
  kNotPermitted,          // the reader may not read it
  kUnreadable,            // the kernel refuses to open or read it otherwise
  kNotUtf8,               // the line's bytes are not UTF-8 (the value's, with a key)
  kControlCharacter,      // a control character
  kFormatCharacter,       // a format character: a bidirectional override, a zero-width character
  kNoSection,             // there is no [recipe]
  kOtherSection,          // a section other than [recipe]
  kSectionTwice,          // [recipe] a second time
  kKeyBeforeSection,      // a key before [recipe]
  kNoKey,                 // nothing before =
  kUnknownKey,            // not one of the recipe's keys
  kKeyTwice,              // a key a second time
  kKeysMissing,           // key: the keys missing, comma-separated
  kQuoting,               // the value's double quotes are not written right
  kEmpty,                 // the value is empty
  kTooLong,               // the name is longer than kMaxRecipeNameBytes
  kNotWholePixels,        // a centre or radius that is no whole number
  kOffPicture,            // the centre off the picture
  kRadiusTooSmall,        // below the smallest radius
  kNumberTooLarge,        // beyond what the measurement takes
  kNotDecimal,            // a criterion that is no decimal number
  kNotFinite,             // a criterion that is no finite number
  kCameraFileMissing,     // camera_settings names no file
  kCameraFileNotRegular,  // camera_settings names no regular file
  kCameraFileUnchecked,   // camera_settings could not be looked up
  kNotRecipeNumber,       // number is no whole number from 1 to 65535
};

// Why a recipe was refused: the line it concerns (1 for the first, 0 for the text as a whole),
// the reason in English (stderr, the batch tool), what is wrong and the key it is about (empty
// when it is about no one key).
struct RecipeProblem {
  int line = 0;
  std::string reason;
  RecipeFault fault = RecipeFault::kForm;
  std::string key;
};

// A recipe is a few lines; anything larger is refused unread.
inline constexpr std::size_t kMaxRecipeBytes = 64 * 1024;
// The name goes into the title, every results row and the database: one line of sane length.
inline constexpr std::size_t kMaxRecipeNameBytes = 255;

// The recipe the text describes, or nothing with problem saying why. A byte order mark at the
// start and CR LF line ends are accepted. cameraSettingsLine, when given, gets the line of
// camera_settings (0 without one), for the reader that looks the file up.
std::optional<Recipe> ParseRecipe(std::string_view text, RecipeProblem& problem, int* cameraSettingsLine = nullptr);

// Why the recipe could not be written so that ParseRecipe reads it back (line 0), or nothing when
// it can.
std::optional<RecipeProblem> RecipeValueProblem(const Recipe& recipe);

// The text a save writes: ParseRecipe reads back exactly this recipe (numbers in their shortest
// exact form). The recipe must have no RecipeValueProblem.
std::string WriteRecipe(const Recipe& recipe);

// "line 3: radius ..." or, for line 0, the reason alone.
std::string DescribeRecipeProblem(const RecipeProblem& problem);
