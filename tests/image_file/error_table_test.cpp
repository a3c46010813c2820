// The image file error numbers are listed three times: in the code, in ERRORS.md beside it and in
// the README. The three must give the same names to the same numbers.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using Numbers = std::map<int, std::string>;

std::vector<std::string> Lines(const fs::path& path) {
  std::ifstream in(fs::path(TARNWELL_SOURCE_DIR) / path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool IsNumber(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

bool IsName(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!std::isalpha(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// "  Name = 12,  // meaning" inside the enum.
Numbers FromCode() {
  Numbers numbers;
  bool inside = false;
  for (const std::string& line : Lines("components/image_file/bmp_codec.h")) {
    if (line.find("enum class BmpError") != std::string::npos) inside = true;
    if (!inside) continue;
    if (line.find("};") != std::string::npos) break;
    std::istringstream words(line);
    std::string name, equals, number;
    words >> name >> equals >> number;
    if (equals == "=" && !number.empty() && number.back() == ',') number.pop_back();
    if (equals == "=" && IsName(name) && IsNumber(number)) numbers[std::stoi(number)] = name;
  }
  return numbers;
}

// "| 12 | Name | meaning |"; the camera's table has a status in the second column, not a name.
Numbers FromTable(const fs::path& document) {
  Numbers numbers;
  for (const std::string& line : Lines(document)) {
    std::vector<std::string> cells;
    std::istringstream row(line);
    for (std::string cell; std::getline(row, cell, '|');) {
      const std::size_t first = cell.find_first_not_of(' ');
      const std::size_t last = cell.find_last_not_of(' ');
      cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
    }
    if (cells.size() >= 3 && cells[0].empty() && IsNumber(cells[1]) && IsName(cells[2])) {
      numbers[std::stoi(cells[1])] = cells[2];
    }
  }
  return numbers;
}

TEST(ImageFileErrors, TheCodeErrorsMdAndTheReadmeNameTheSameNumbers) {
  const Numbers code = FromCode();
  ASSERT_GT(code.size(), 20u);
  EXPECT_EQ(FromTable("components/image_file/ERRORS.md"), code);
  EXPECT_EQ(FromTable("README.md"), code);
}

}  // namespace
