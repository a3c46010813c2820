#pragma once
// A folder of recipes the line selects by number (--recipes): its *.recipe files, each read as a
// recipe file is (recipe_file.h), and those with a number offered by it. What is wrong with the
// folder or one of its files is said, and the rest still serve. Standard library and POSIX only.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// More files than this are not read: the names after the first ones in byte order are left out.
inline constexpr std::size_t kMaxFolderRecipes = 1000;
inline constexpr const char* kRecipeFileExtension = ".recipe";

struct RecipeFolder {
  // The file of each number, in the folder given.
  std::map<std::uint16_t, std::string> numbered;
  // Recipes read that have no number: the menu opens them, the line cannot select them.
  std::size_t unnumbered = 0;
  // One English line for each thing wrong: the folder, a refused file, a number in two files
  // (neither serves it), files past the bound.
  std::vector<std::string> problems;
};

RecipeFolder ReadRecipeFolder(const std::string& folder);
