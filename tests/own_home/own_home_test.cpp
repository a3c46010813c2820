// The home every test process runs with (own_home.cpp): HOME and the XDG base folders in a new
// folder of its own, which is where the program's files then go, and which a forked child that
// ends does not take away from its parent.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "results/results_target.h"

namespace fs = std::filesystem;

namespace {

std::string OwnHome() {
  const char* own = std::getenv("TARNWELL_TEST_HOME");
  return own ? own : "";
}

TEST(OwnHome, HomeAndBaseFoldersAreTheProcesssOwn) {
  const std::string own = OwnHome();
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(fs::path(own).parent_path(), fs::temp_directory_path());
  for (const auto& [variable, name] : {std::pair{"HOME", "home"}, std::pair{"XDG_CONFIG_HOME", "config"},
                                       std::pair{"XDG_STATE_HOME", "state"}, std::pair{"XDG_CACHE_HOME", "cache"},
                                       std::pair{"XDG_DATA_HOME", "data"}, std::pair{"XDG_RUNTIME_DIR", "runtime"}}) {
    const char* value = std::getenv(variable);
    ASSERT_NE(value, nullptr) << variable;
    EXPECT_EQ(std::string(value), own + "/" + name) << variable;
    struct stat folder {};
    ASSERT_EQ(::stat(value, &folder), 0) << variable;
    EXPECT_TRUE(S_ISDIR(folder.st_mode)) << variable;
    EXPECT_EQ(folder.st_mode & 07777, 0700u) << variable;
  }
  EXPECT_EQ(DefaultSpoolPath("press-7"), own + "/state/tarnwell/spool-press-7.sqlite");
}

TEST(OwnHome, AForkedChildThatEndsLeavesItToItsParent) {
  const std::string own = OwnHome();
  ASSERT_FALSE(own.empty());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) std::exit(0);  // runs the exit handlers, as a child that ends normally does
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(fs::is_directory(own + "/home"));
}

}  // namespace
