/*
 * Lists a folder, keeps the names that end in the recipe extension and sorts their files into
 * numbered, unnumbered and refused ones. Names are first gathered into a bounded, ordered set;
 * each file is then read through ReadRecipeFile and its path filed under its number; last, the
 * numbers with a single path are offered. A bad file adds a line to problems and the run goes on,
 * while a folder that cannot be opened ends it at once.
 */
#include "inspection/recipe_folder.h"

#include <filesystem>
#include <iterator>
#include <optional>
#include <set>
#include <system_error>

#include "inspection/recipe_file.h"

namespace fs = std::filesystem;

namespace {

// The strict size test passes over a file named just ".recipe" and keeps the subtraction below
// from wrapping. The match is on exact bytes, so "a.RECIPE" is not taken.
bool IsRecipeName(const std::string& name) {
  const std::string extension = kRecipeFileExtension;
  return name.size() > extension.size() &&
         name.compare(name.size() - extension.size(), extension.size(), extension) == 0;
}

}  // namespace

RecipeFolder ReadRecipeFolder(const std::string& folder) {
  RecipeFolder read;
  const std::string where = "recipe folder " + folder + ": ";
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) {
    read.problems.push_back(where + (error == std::errc::no_such_file_or_directory ? "does not exist"
                                     : error == std::errc::not_a_directory         ? "is not a folder"
                                                                                   : error.message()));
    return read;
  }
  // The first names in byte order, so that the same folder always gives the same recipes; only
  // kMaxFolderRecipes names are ever held.
  std::set<std::string> names;
  // Counts dropped names too, so that a difference from names.size() afterwards shows the bound
  // was passed.
  std::size_t found = 0;
  // A failed increment makes entries equal to end, so the loop stops with error still set and the
  // names gathered so far are read.
  for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
    const std::string name = entries->path().filename().string();
    if (!IsRecipeName(name)) continue;
    ++found;
    names.insert(name);
    if (names.size() > kMaxFolderRecipes) names.erase(std::prev(names.end()));
  }
  if (error) read.problems.push_back(where + "cannot be listed to its end: " + error.message());
  if (found > names.size())
    read.problems.push_back(where + std::to_string(found) + " recipes; only the first " +
                            std::to_string(kMaxFolderRecipes) + " by name are read");

  // Each number's files; a number in two files selects neither, since which one the PLC means
  // cannot be told.
  std::map<std::uint16_t, std::vector<std::string>> files;
  for (const std::string& name : names) {
    const std::string path = (fs::path(folder) / name).string();
    RecipeProblem problem;
    const std::optional<RecipeFile> file = ReadRecipeFile(path, problem);
    if (!file) {
      read.problems.push_back(where + name + ": " + DescribeRecipeProblem(problem));
      continue;
    }
    if (!file->recipe.number) {
      ++read.unnumbered;
      continue;
    }
    files[*file->recipe.number].push_back(path);
  }
  for (const auto& [number, paths] : files) {
    if (paths.size() == 1) {
      read.numbered.emplace(number, paths.front());
      continue;
    }
    std::string list;
    for (const std::string& path : paths) list += (list.empty() ? "" : ", ") + fs::path(path).filename().string();
    read.problems.push_back(where + "number " + std::to_string(number) + " is given in " + list +
                            "; the line cannot select it until one file keeps it");
  }
  return read;
}
