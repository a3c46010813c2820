// Every test and benchmark process runs with a home of its own: HOME and the XDG base folders
// point into a new temporary folder, removed at exit, so that nothing the program or a library
// keeps there (the remembered picture folder and recipe, the results spool, Qt's, fontconfig's and
// Mesa's caches, libpq's ~/.pgpass) is read from or written to the home of whoever runs them.
// Linked into every executable under tests/ and bench/; ctest runs its tests side by side, and
// each process makes its folder under a name no other has.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "tests/unique_temp_folder.h"

namespace {

// What a process started by a test inherits (a death test's child, the program under test) stays
// in the home that test gave it; only the process that made the folder removes it.
constexpr const char* kOwnHome = "TARNWELL_TEST_HOME";

std::string& Folder() {
  static std::string* folder = new std::string;
  return *folder;
}
pid_t owner = 0;

void RemoveOwnHome() {
  if (::getpid() != owner || Folder().empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(Folder(), ignored);
}

__attribute__((constructor(101))) void MakeOwnHome() {
  if (const char* inherited = std::getenv(kOwnHome); inherited && *inherited) return;
  try {
    const std::filesystem::path folder = UniqueTempFolder("tarnwell-test-home");
    Folder() = folder.string();
    owner = ::getpid();
    std::atexit(RemoveOwnHome);
    for (const auto& [variable, name] : {std::pair{"HOME", "home"}, std::pair{"XDG_CONFIG_HOME", "config"},
                                         std::pair{"XDG_STATE_HOME", "state"}, std::pair{"XDG_CACHE_HOME", "cache"},
                                         std::pair{"XDG_DATA_HOME", "data"}, std::pair{"XDG_RUNTIME_DIR", "runtime"}}) {
      const std::filesystem::path path = folder / name;
      // The runtime folder must be the user's alone, as the base directory rules ask.
      if (::mkdir(path.c_str(), 0700) != 0) throw std::system_error(errno, std::generic_category(), path.string());
      ::setenv(variable, path.c_str(), 1);
    }
    ::setenv(kOwnHome, folder.c_str(), 1);
  } catch (const std::exception& error) {
    // Better no test at all than one that writes into the user's home.
    std::fprintf(stderr, "no home of the test's own: %s\n", error.what());
    std::_Exit(1);
  }
}

}  // namespace
