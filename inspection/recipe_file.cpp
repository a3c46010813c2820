#include "inspection/recipe_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "posix/regular_file.h"
#include "posix/system_error_text.h"

namespace {

// The file's whole text, or nothing with problem saying why. The path is looked at before it is
// opened, so a device or FIFO in the recipe's place is refused before its driver runs.
std::optional<std::string> ReadBoundedText(const std::string& path, RecipeProblem& problem) {
  posix::TextFile file = posix::ReadTextFile(path, kMaxRecipeBytes);
  switch (file.error) {
    case posix::ReadError::kNone: return std::move(file.text);
    case posix::ReadError::kNotRegularFile:
      problem = {0, "the recipe is not a regular file", RecipeFault::kNotRegularFile, ""};
      break;
    case posix::ReadError::kTooLarge:
      problem = {0, "the recipe is larger than " + std::to_string(kMaxRecipeBytes) + " bytes", RecipeFault::kTooLarge,
                 ""};
      break;
    case posix::ReadError::kMissing:
      problem = {0, "the recipe cannot be opened: " + file.reason, RecipeFault::kMissing, ""};
      break;
    case posix::ReadError::kBusy:
      problem = {0, "the recipe cannot be opened: " + file.reason, RecipeFault::kBusy, ""};
      break;
    case posix::ReadError::kNotPermitted:
      problem = {0, "the recipe cannot be opened: " + file.reason, RecipeFault::kNotPermitted, ""};
      break;
    default: problem = {0, "the recipe cannot be opened: " + file.reason, RecipeFault::kUnreadable, ""};
  }
  return std::nullopt;
}

// The camera settings file from the current folder: relative to the recipe's folder, made
// absolute so that it names the same file whatever the program's folder later is.
std::string CameraSettingsPath(const std::string& recipePath, const std::string& cameraSettings) {
  const std::filesystem::path named(cameraSettings);
  const std::filesystem::path path =
      named.is_absolute() ? named : std::filesystem::path(recipePath).parent_path() / named;
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return (error ? path : absolute).string();
}

}  // namespace

std::optional<RecipeFile> ReadRecipeFile(const std::string& path, RecipeProblem& problem) {
  const std::optional<std::string> text = ReadBoundedText(path, problem);
  if (!text) return std::nullopt;
  int cameraLine = 0;
  std::optional<Recipe> recipe = ParseRecipe(*text, problem, &cameraLine);
  if (!recipe) return std::nullopt;

  RecipeFile file{*std::move(recipe), std::nullopt};
  if (file.recipe.cameraSettings) {
    const std::string camera = CameraSettingsPath(path, *file.recipe.cameraSettings);
    // The camera reads the file later and checks it itself; here only its presence is asked,
    // so that a recipe naming no file is refused before anything changes.
    struct stat status {};
    if (::stat(camera.c_str(), &status) != 0) {
      const bool missing = errno == ENOENT;
      const std::string reason = missing ? "does not exist" : "cannot be looked up: " + SystemErrorText(errno);
      problem = {cameraLine, "the camera settings file \"" + camera + "\" " + reason,
                 missing ? RecipeFault::kCameraFileMissing : RecipeFault::kCameraFileUnchecked, "camera_settings"};
      return std::nullopt;
    }
    if (!S_ISREG(status.st_mode)) {
      problem = {cameraLine, "the camera settings file \"" + camera + "\" is not a regular file",
                 RecipeFault::kCameraFileNotRegular, "camera_settings"};
      return std::nullopt;
    }
    file.cameraSettingsPath = camera;
  }
  return file;
}
