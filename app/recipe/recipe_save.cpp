/*
 * Checks the recipe's values, turns them into text and replaces the file with it; the first step
 * that fails ends the save.
 */
#include "app/recipe/recipe_save.h"

#include <cstdint>
#include <span>

#include "posix/file_replace.h"

std::optional<RecipeSaveFailure> SaveRecipeFile(const std::string& path, const Recipe& recipe) {
  // Written only when it reads back as this recipe.
  if (std::optional<RecipeProblem> problem = RecipeValueProblem(recipe))
    return RecipeSaveFailure{problem, 0, "the recipe cannot be written: " + problem->reason};
  const std::string text = WriteRecipe(recipe);
  const posix::ReplaceFailure failure = posix::ReplaceFile(
      path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  if (!failure.Failed()) return std::nullopt;
  // An empty value marks a failed replacement; a refused value instead comes with errorNumber 0.
  return RecipeSaveFailure{std::nullopt, failure.Number(),
                           "error " + std::to_string(failure.Number()) + ": " + failure.message};
}
