/*
 * Checks that ReadRecipeFile reads a recipe from disk, finds its camera settings file from the
 * recipe's own folder, and refuses a path or content it cannot use with a line and a reason. Each
 * test works in a fresh temporary folder, which Write fills and TearDown removes. RecipeText
 * supplies the contents, and the order of its lines matters, since refusals are compared by line
 * number.
 */
#include "inspection/recipe_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

class RecipeFileTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string name = (fs::temp_directory_path() / "tarnwell-recipe-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so it needs a writable buffer, and the folder's name
    // is known only afterwards.
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    folder = name;
  }
  void TearDown() override { fs::remove_all(folder); }

  std::string Write(const std::string& name, const std::string& text) {
    const fs::path path = folder / name;
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  fs::path folder;
};

std::string RecipeText(const std::string& camera) {
  return "[recipe]\nname = part-A17\ncenter_x = 256\ncenter_y = 240\nradius = 80\nreference = 140\n"
         "tolerance = 12.5\n" +
         (camera.empty() ? std::string() : "camera_settings = " + camera + "\n");
}

TEST_F(RecipeFileTest, TakesTheCameraSettingsFromTheRecipesFolder) {
  const std::string camera = Write("recipes/cameras/a17.ini", "[capture]\nsource = videotestsrc\n");
  const std::string path = Write("recipes/a17.ini", RecipeText("cameras/a17.ini"));
  RecipeProblem problem;
  const std::optional<RecipeFile> file = ReadRecipeFile(path, problem);
  ASSERT_TRUE(file) << DescribeRecipeProblem(problem);
  EXPECT_EQ(file->recipe.name, "part-A17");
  EXPECT_EQ(file->recipe.circle.radius, 80.0);
  // The recipe keeps the value as written; the resolved path stands apart in cameraSettingsPath.
  EXPECT_EQ(file->recipe.cameraSettings, "cameras/a17.ini");
  EXPECT_EQ(file->cameraSettingsPath, camera);

  // A relative recipe path from another folder names the same camera file, as an absolute path.
  const fs::path previous = fs::current_path();
  fs::current_path(folder);
  const std::optional<RecipeFile> relative = ReadRecipeFile("recipes/a17.ini", problem);
  // The working folder belongs to the whole process: restored before the assertion, whose early
  // return would leave the process in a folder that TearDown removes.
  fs::current_path(previous);
  ASSERT_TRUE(relative) << DescribeRecipeProblem(problem);
  EXPECT_EQ(relative->cameraSettingsPath, (folder / "recipes/cameras/a17.ini").string());

  const std::optional<RecipeFile> without = ReadRecipeFile(Write("plain.ini", RecipeText("")), problem);
  ASSERT_TRUE(without);
  EXPECT_FALSE(without->cameraSettingsPath);
}

TEST_F(RecipeFileTest, RefusesWhatIsNoRecipeFile) {
  Write("cameras/a17.ini", "[capture]\nsource = videotestsrc\n");
  fs::create_directories(folder / "folder.ini");
  ASSERT_EQ(::mkfifo((folder / "fifo.ini").c_str(), 0600), 0);
  // Newlines pad the text to exactly kMaxRecipeBytes, which is still taken; the one more in
  // large.ini is refused.
  const std::string atTheBound = RecipeText("") + std::string(kMaxRecipeBytes - RecipeText("").size(), '\n');
  ASSERT_EQ(atTheBound.size(), kMaxRecipeBytes);
  RecipeProblem atTheBoundProblem;
  EXPECT_TRUE(ReadRecipeFile(Write("bound.ini", atTheBound), atTheBoundProblem)) << atTheBoundProblem.reason;

  const struct {
    const char* what;
    std::string path;
    int line;
    const char* reason;
  } cases[] = {
      {"missing recipe", (folder / "none.ini").string(), 0, "cannot be opened: No such file or directory"},
      {"a folder", (folder / "folder.ini").string(), 0, "not a regular file"},
      {"a FIFO, at once", (folder / "fifo.ini").string(), 0, "not a regular file"},
      {"too large", Write("large.ini", atTheBound + "\n"), 0, "larger than 65536 bytes"},
      {"missing camera file", Write("missing.ini", RecipeText("cameras/a18.ini")), 8, "a18.ini\" does not exist"},
      {"camera folder", Write("camera_folder.ini", RecipeText("cameras")), 8, "is not a regular file"},
      {"not UTF-8", Write("latin1.ini", "[recipe]\nname = K\xF6rper\n"), 2, "0xF6 at column 9 is not UTF-8"},
      {"bad value", Write("bad.ini", RecipeText("cameras/a17.ini") + "radius = 2\n"), 9, "second time"},
  };
  for (const auto& c : cases) {
    RecipeProblem problem;
    // A FIFO opened to be read would wait for a writer: the suite's timeout would tell.
    EXPECT_FALSE(ReadRecipeFile(c.path, problem)) << c.what;
    EXPECT_EQ(problem.line, c.line) << c.what << ": " << problem.reason;
    EXPECT_NE(problem.reason.find(c.reason), std::string::npos) << c.what << ": " << problem.reason;
  }
}

}  // namespace
