#include "inspection/recipe_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "inspection/recipe.h"
#include "tests/unique_temp_folder.h"

namespace fs = std::filesystem;

namespace {

std::string RecipeNumbered(const std::string& name, const std::string& number) {
  return "[recipe]\nname = " + name + "\ncenter_x = 256\ncenter_y = 240\nradius = 80\nreference = 140\n" +
         "tolerance = 12.5\n" + (number.empty() ? std::string() : "number = " + number + "\n");
}

class RecipeFolderTest : public testing::Test {
 protected:
  void TearDown() override { fs::remove_all(folder); }

  std::string Write(const std::string& name, const std::string& text) const {
    std::ofstream(folder / name, std::ios::binary) << text;
    return (folder / name).string();
  }
  // The problems, one string, for the messages of failed expectations.
  static std::string Said(const RecipeFolder& read) {
    std::string said;
    for (const std::string& problem : read.problems) said += problem + "\n";
    return said;
  }
  static bool Says(const RecipeFolder& read, const std::string& part) {
    return Said(read).find(part) != std::string::npos;
  }

  fs::path folder = UniqueTempFolder("tarnwell-recipe-folder");
};

// The numbered recipes serve; what is wrong is said, file by file, and costs the others nothing: a
// bad file, a number in two files (neither serves it), a file that is no recipe file.
TEST_F(RecipeFolderTest, OffersTheNumberedRecipesAndSaysWhatIsWrongWithTheOthers) {
  const std::string a = Write("a17.recipe", RecipeNumbered("part-A17", "17"));
  const std::string b = Write("b18.recipe", RecipeNumbered("part-B18", "18"));
  Write("plain.recipe", RecipeNumbered("part-C", ""));
  Write("bad.recipe", RecipeNumbered("part-D", "0"));
  Write("twice-1.recipe", RecipeNumbered("part-E", "5"));
  Write("twice-2.recipe", RecipeNumbered("part-F", "5"));
  // Not recipes by their names: not read, not said.
  Write("camera.ini", "[capture]\nsource = videotestsrc\n");
  Write("notes.recipe.txt", "number = 9\n");
  fs::create_directory(folder / "folder.recipe");
  ASSERT_EQ(::mkfifo((folder / "fifo.recipe").c_str(), 0600), 0);

  const RecipeFolder read = ReadRecipeFolder(folder.string());
  EXPECT_EQ(read.numbered, (std::map<std::uint16_t, std::string>{{17, a}, {18, b}}));
  EXPECT_EQ(read.unnumbered, 1u);
  ASSERT_EQ(read.problems.size(), 4u) << Said(read);
  const std::string where = "recipe folder " + folder.string() + ": ";
  EXPECT_TRUE(Says(read, where + "bad.recipe: line 8: number is not a whole number from 1 to 65535")) << Said(read);
  EXPECT_TRUE(Says(read, where + "number 5 is given in twice-1.recipe, twice-2.recipe; the line cannot select it"))
      << Said(read);
  EXPECT_TRUE(Says(read, where + "folder.recipe: the recipe is not a regular file")) << Said(read);
  EXPECT_TRUE(Says(read, where + "fifo.recipe: the recipe is not a regular file")) << Said(read);
}

TEST_F(RecipeFolderTest, AFolderThatIsNotThereOrNoFolderIsSaid) {
  RecipeFolder read = ReadRecipeFolder((folder / "absent").string());
  EXPECT_TRUE(read.numbered.empty());
  EXPECT_EQ(Said(read), "recipe folder " + (folder / "absent").string() + ": does not exist\n");
  const std::string file = Write("a.recipe", RecipeNumbered("a", "1"));
  read = ReadRecipeFolder(file);
  EXPECT_TRUE(read.numbered.empty());
  EXPECT_EQ(Said(read), "recipe folder " + file + ": is not a folder\n");
  // An empty folder is no problem: nothing to offer.
  fs::create_directory(folder / "empty");
  read = ReadRecipeFolder((folder / "empty").string());
  EXPECT_TRUE(read.numbered.empty());
  EXPECT_TRUE(read.problems.empty());
}

// Past the bound, the first files by name are read and the rest said; a file larger than a recipe
// may be is refused unread.
TEST_F(RecipeFolderTest, ReadsAtMostTheBoundOfFilesEachAtMostARecipesSize) {
  for (std::size_t i = 1; i <= kMaxFolderRecipes + 2; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "r%05zu.recipe", i);
    Write(name, RecipeNumbered("r", std::to_string(i)));
  }
  Write("a-large.recipe", RecipeNumbered("large", "60000") + std::string(kMaxRecipeBytes, ';'));
  const RecipeFolder read = ReadRecipeFolder(folder.string());
  ASSERT_EQ(read.numbered.size(), kMaxFolderRecipes - 1);
  EXPECT_EQ(read.numbered.begin()->first, 1);
  EXPECT_EQ(read.numbered.rbegin()->first, kMaxFolderRecipes - 1);
  EXPECT_TRUE(Says(read, std::to_string(kMaxFolderRecipes + 3) + " recipes; only the first 1000 by name are read"))
      << Said(read);
  EXPECT_TRUE(Says(read, "a-large.recipe: the recipe is larger than 65536 bytes")) << Said(read);
}

}  // namespace
