#pragma once
// A new folder under the system's temporary folder with a name no other process has, so that
// suites run side by side (two checkouts on one machine, ctest -j) never share or remove each
// other's files.
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

inline std::filesystem::path UniqueTempFolder(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  return pattern;
}

// Such a folder for as long as this object lives, then removed with all it holds.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(const std::string& prefix) : path_(UniqueTempFolder(prefix)) {}
  ~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};
