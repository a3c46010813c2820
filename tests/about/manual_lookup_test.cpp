// Where the help handler finds the manual: beside the executable in a build tree, under
// share/doc in an installation.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "framework/help_file.h"

namespace {

namespace fs = std::filesystem;

// Builds a throwaway directory tree for each test and checks which path FindManual returns for an
// executable path inside it. SetUp clears and recreates the tree, Put adds small files to it and
// TearDown removes it. The executable itself is not created, so the lookup has only its path to go
// by.
class ManualLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's tree.
    root = fs::path(::testing::TempDir()) / ("manual_lookup_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "bin");
  }
  void TearDown() override { fs::remove_all(root); }

  fs::path Put(const fs::path& relative) {
    const fs::path path = root / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "<html></html>";
    return path;
  }

  fs::path root;
};

TEST_F(ManualLookupTest, BesideTheExecutableFirstThenWhereAnInstallationPutsIt) {
  const fs::path executable = root / "bin" / "tarnwell";
  EXPECT_EQ(FindManual(executable), fs::path());

  const fs::path installed = Put("share/doc/tarnwell/tarnwell.html");
  EXPECT_EQ(FindManual(executable), installed);

  // The installed manual is still in place here, so this result shows which of the two wins.
  const fs::path beside = Put("bin/tarnwell.html");
  EXPECT_EQ(FindManual(executable), beside);
}

TEST_F(ManualLookupTest, OnlyAFileNamedAfterTheExecutableCounts) {
  const fs::path executable = root / "bin" / "tarnwell";
  Put("bin/tarnwell.htm");
  Put("bin/other.html");
  Put("share/doc/other/tarnwell.html");
  fs::create_directories(root / "share/doc/tarnwell/tarnwell.html");  // a folder, not a manual
  EXPECT_EQ(FindManual(executable), fs::path());
}

}  // namespace
