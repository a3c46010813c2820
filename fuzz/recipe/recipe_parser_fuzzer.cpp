// Feeds arbitrary bytes to the recipe parser. Beyond the sanitizers it checks that a refusal
// names a line of the text and a reason, that an accepted recipe is one a save may write, and
// that what a save writes reads back as the same recipe, bit for bit, and writes the same text.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "inspection/recipe.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool SameRecipe(const Recipe& a, const Recipe& b) {
  return a.name == b.name && SameBits(a.circle.centerX, b.circle.centerX) &&
         SameBits(a.circle.centerY, b.circle.centerY) && SameBits(a.circle.radius, b.circle.radius) &&
         SameBits(a.criteria.reference, b.criteria.reference) && SameBits(a.criteria.tolerance, b.criteria.tolerance) &&
         a.cameraSettings == b.cameraSettings && a.number == b.number;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  RecipeProblem problem;
  int cameraLine = -1;
  const std::optional<Recipe> recipe = ParseRecipe(text, problem, &cameraLine);
  if (!recipe) {
    const auto lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
    require(problem.line >= 0 && problem.line <= lines);
    require(!problem.reason.empty());
    return 0;
  }
  require(!RecipeValueProblem(*recipe));
  require(recipe->cameraSettings ? cameraLine > 0 : cameraLine == 0);

  const std::string written = WriteRecipe(*recipe);
  RecipeProblem again;
  const std::optional<Recipe> back = ParseRecipe(written, again);
  require(back && SameRecipe(*back, *recipe));
  require(WriteRecipe(*back) == written);
  return 0;
}
