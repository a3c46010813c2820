// The station's sequence: kept across runs in a counter file or the results store, taken in
// blocks, never given twice, and a counter file that holds no number is reported, not overwritten.
#include "station/sequence.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/unique_temp_folder.h"

namespace {

namespace fs = std::filesystem;

class SequenceTest : public ::testing::Test {
 protected:
  void TearDown() override { fs::remove_all(folder); }
  StationWarn Warnings() {
    return [this](StationNotice notice) { warnings.push_back(notice.detail); };
  }

  fs::path folder = UniqueTempFolder("tarnwell-sequence");
  std::vector<std::string> warnings;
};

TEST_F(SequenceTest, ACounterFileGoesOnAcrossRunsAndNeverRepeats) {
  const std::string path = (folder / "state" / "tarnwell" / "sequence-press-1").string();
  std::set<std::uint64_t> given;
  std::uint64_t last = 0;
  for (int run = 0; run < 3; ++run) {
    CounterFileSequence sequence(path, Warnings());
    // Two processes of one station take their blocks from the same file.
    CounterFileSequence beside(path, Warnings());
    for (int i = 0; i < 150; ++i) {
      const std::optional<std::uint64_t> number = sequence.Next();
      ASSERT_TRUE(number);
      EXPECT_GT(*number, last);
      last = *number;
      EXPECT_TRUE(given.insert(*number).second) << *number;
      ASSERT_TRUE(given.insert(*beside.Next()).second);
    }
  }
  EXPECT_EQ(*given.begin(), 1u);
  EXPECT_TRUE(warnings.empty());
}

TEST_F(SequenceTest, ACounterFileThatHoldsNoNumberIsReportedAndKept) {
  const fs::path path = folder / "sequence";
  std::ofstream(path) << "not a number\n";
  CounterFileSequence sequence(path.string(), Warnings());
  EXPECT_FALSE(sequence.Next());
  EXPECT_FALSE(sequence.Next());
  ASSERT_EQ(warnings.size(), 1u) << "said once";
  EXPECT_NE(warnings[0].find("holds no number"), std::string::npos) << warnings[0];
  std::ifstream in(path);
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "not a number");
}

TEST_F(SequenceTest, TheStoresCounterIsTheOneTheRowsAreNumberedBy) {
  const std::string database = (folder / "station.sqlite").string();
  StoreSequence first(database, "press-2", Warnings());
  EXPECT_EQ(first.Next(), 1u);
  EXPECT_EQ(first.Next(), 2u);
  // Another process of the station takes the next block.
  StoreSequence second(database, "press-2", Warnings());
  EXPECT_EQ(second.Next(), 1u + StoreSequence::kBlock);
  StoreSequence other(database, "press-3", Warnings());
  EXPECT_EQ(other.Next(), 1u);
  EXPECT_TRUE(warnings.empty());
}

}  // namespace
