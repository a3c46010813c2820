// The string table.
#include <array>
#include <utility>

#include "res/resource_ids.h"
#include "res/resources.h"

namespace {

const std::array<std::pair<int, std::string_view>, 1> kStrings = {{
    // A space after the name, which the About box's caption does not have.
    {IDS_ABOUTBOX, "Tarnwell のﾊﾞｰｼﾞｮﾝ情報(&A)..."},
}};

}  // namespace

std::string_view FindStringResource(int id) {
  for (const auto& [stringId, text] : kStrings) {
    if (stringId == id) return text;
  }
  return {};
}
