// The station's recipes by number: the folder the line selects from, and the select itself.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "inspection/recipe_folder.h"
#include "station/failure_report.h"
#include "station/station.h"

void Station::UseRecipeFolder(const std::string& folder) {
  RecipeFolder read = ReadRecipeFolder(folder);
  // Each problem on stderr, the operator one notice: a folder of bad files must not bury the
  // display in them.
  for (const std::string& problem : read.problems) std::fprintf(stderr, "tarnwell: %s\n", problem.c_str());
  if (!read.problems.empty()) {
    const std::size_t more = read.problems.size() - 1;
    client_.Notice({"レシピフォルダーに使えないレシピがあります（" + std::to_string(read.problems.size()) +
                        " 件）。ほかのレシピは番号で選べます。",
                    read.problems.front() + (more ? " (" + std::to_string(more) + " more on stderr)" : "")});
  }
  std::vector<std::uint16_t> numbers;
  for (const auto& [number, path] : read.numbered) numbers.push_back(number);
  std::fprintf(stderr, "tarnwell: recipe folder %s: %zu recipes the line selects by number, %zu without a number\n",
               folder.c_str(), numbers.size(), read.unnumbered);
  recipeFiles_ = std::move(read.numbered);
  if (lineSink_) lineSink_->UseRecipeNumbers(std::move(numbers));
}

RequestStatus Station::OpenRecipe(std::uint16_t number) {
  // A recipe measures with the criteria it sets: while the operator types one, not now.
  if (client_.Busy() || !client_.CriteriaReadable()) return RequestStatus::kBusy;
  const auto known = recipeFiles_.find(number);
  if (known == recipeFiles_.end()) return RequestStatus::kInvalid;
  const std::string path = known->second;
  const std::string numberText = std::to_string(number);
  const std::string failed = "レシピ " + numberText + " を開けませんでした。設定は変わりません。";
  const std::string said = "recipe " + numberText + " (" + path + "): ";
  // Read again: the file may have been edited since the start.
  RecipeProblem problem;
  const std::optional<RecipeFile> file = ReadRecipeFile(path, problem);
  if (!file) {
    Warn({failed, said + DescribeRecipeProblem(problem)});
    return RequestStatus::kFailed;
  }
  if (file->recipe.number != number) {
    Warn({failed, said + (file->recipe.number ? "the file now has the number " + std::to_string(*file->recipe.number)
                                              : std::string("the file now has no number"))});
    return RequestStatus::kFailed;
  }
  // Shown and measured, but choosing a product is not inspecting a part: nothing is recorded.
  Editing(Edit::kSetting);
  RequestStatus status = RequestStatus::kFailed;
  try {
    status = client_.OpenRecipe(path, *file);
  } catch (const ComponentError& error) {
    Warn({"レシピ " + numberText + " の適用中にエラーが発生しました。", said + FailureDetail("Recipe", "Open", error)});
  }
  Editing(Edit::kNone);
  if (lineSink_ && open_) lineSink_->Show(StateForTheLine());
  return status;
}
