// The version block as the built program carries it, read off the executable with readelf.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Standard output of a command; empty when it could not run.
std::string Output(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string text;
  if (!pipe) return text;
  std::array<char, 4096> buffer{};
  while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) text.append(buffer.data(), n);
  return text;
}

std::string Readelf(const std::string& options) {
  return Output(std::string("'") + TARNWELL_READELF + "' " + options + " '" + TARNWELL_EXECUTABLE + "' 2>&1");
}

// The section's bytes from readelf's hex dump: "  0x00389600 46494c45 56455253 ... FILEVERSION".
std::string SectionBytes() {
  std::istringstream dump(Readelf("-W -x .tarnwell_version"));
  std::string bytes;
  for (std::string line; std::getline(dump, line);) {
    std::istringstream words(line);
    std::string address;
    if (!(words >> address) || address.rfind("0x", 0) != 0) continue;
    for (std::string word;
         words >> word && word.size() % 2 == 0 && word.find_first_not_of("0123456789abcdef") == std::string::npos;) {
      for (std::size_t i = 0; i < word.size(); i += 2)
        bytes += static_cast<char>(std::stoi(word.substr(i, 2), nullptr, 16));
    }
  }
  return bytes;
}

const std::vector<std::string> kBlock = {
    "FILEVERSION=1.0.0.1",
    "PRODUCTVERSION=1.0.0.1",
    "FILEFLAGSMASK=0x3F",
    "FILEFLAGS=0x0",
    "FILEOS=0x4",
    "FILETYPE=0x1",
    "FILESUBTYPE=0x0",
    "StringFileInfo=041104B0",
    "CompanyName=",
    "FileDescription=Tarnwell MFC ｱﾌﾟﾘｹｰｼｮﾝ",
    "FileVersion=1, 0, 0, 1",
    "InternalName=Tarnwell",
    "LegalTrademarks=",
    "OriginalFilename=Tarnwell.EXE",
    "ProductName=Tarnwell ｱﾌﾟﾘｹｰｼｮﾝ",
    "ProductVersion=1, 0, 0, 1",
    "Translation=0x0411, 0x04B0",
};

class VersionSectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(TARNWELL_READELF).empty()) GTEST_SKIP() << "readelf is not installed";
  }
};

TEST_F(VersionSectionTest, ExecutableCarriesTheVersionBlockInAReadOnlySection) {
  // The exact bytes: every line ended by a zero byte, the Japanese values in UTF-8.
  std::string expected;
  for (const std::string& line : kBlock) expected += line + '\0';
  const std::string bytes = SectionBytes();
  EXPECT_EQ(bytes.substr(0, expected.size()), expected);
  EXPECT_EQ(bytes.find_first_not_of('\0', expected.size()), std::string::npos) << "more after the block";

  // readelf -p lists the lines; it cannot show the Japanese ones, the others read as they are.
  const std::string listing = Readelf("-p .tarnwell_version");
  for (const std::string& line : kBlock) {
    if (std::any_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) continue;
    EXPECT_NE(listing.find("]  " + line + "\n"), std::string::npos) << line << "\n" << listing;
  }

  // Allocated, neither writable nor executable.
  std::istringstream sections(Readelf("-W -S"));
  bool found = false;
  for (std::string line; std::getline(sections, line);) {
    if (line.find(" .tarnwell_version ") == std::string::npos) continue;
    found = true;
    std::istringstream fields(line.substr(line.find(']') + 1));
    std::vector<std::string> field{std::istream_iterator<std::string>(fields), {}};
    ASSERT_GE(field.size(), 7u) << line;
    EXPECT_EQ(field[6], "A") << line;  // name, type, address, offset, size, entry size, flags
  }
  EXPECT_TRUE(found);
}

}  // namespace
