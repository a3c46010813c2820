#include "inspection/recipe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

// Closes the descriptor when reading ends, however it ends.
struct FileDescriptor {
  int fd;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

std::string SystemReason(int error) { return std::strerror(error); }

// The file's whole text, or nothing with problem saying why.
std::optional<std::string> ReadBoundedText(const std::string& path, RecipeProblem& problem) {
  const std::string tooLarge = "the recipe is larger than " + std::to_string(kMaxRecipeBytes) + " bytes";
  // Without O_NONBLOCK a FIFO put in the file's place would hold the open until a writer came.
  const FileDescriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (file.fd < 0) {
    problem = {0, "the recipe cannot be opened: " + SystemReason(errno)};
    return std::nullopt;
  }
  struct stat status {};
  if (::fstat(file.fd, &status) != 0) {
    problem = {0, "the recipe cannot be read: " + SystemReason(errno)};
    return std::nullopt;
  }
  if (!S_ISREG(status.st_mode)) {
    problem = {0, "the recipe is not a regular file"};
    return std::nullopt;
  }
  if (static_cast<unsigned long long>(status.st_size) > kMaxRecipeBytes) {
    problem = {0, tooLarge};
    return std::nullopt;
  }
  // The file may grow between fstat and read: one byte more than the limit tells.
  std::string text(kMaxRecipeBytes + 1, '\0');
  std::size_t size = 0;
  while (size < text.size()) {
    const ssize_t read = ::read(file.fd, text.data() + size, text.size() - size);
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) {
      problem = {0, "the recipe cannot be read: " + SystemReason(errno)};
      return std::nullopt;
    }
    if (read == 0) break;
    size += static_cast<std::size_t>(read);
  }
  if (size > kMaxRecipeBytes) {
    problem = {0, tooLarge};
    return std::nullopt;
  }
  text.resize(size);
  return text;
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
      const std::string reason = errno == ENOENT ? "does not exist" : "cannot be looked up: " + SystemReason(errno);
      problem = {cameraLine, "the camera settings file \"" + camera + "\" " + reason};
      return std::nullopt;
    }
    if (!S_ISREG(status.st_mode)) {
      problem = {cameraLine, "the camera settings file \"" + camera + "\" is not a regular file"};
      return std::nullopt;
    }
    file.cameraSettingsPath = camera;
  }
  return file;
}
