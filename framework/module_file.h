#pragma once
// The full path of the program's own executable file.
#include <filesystem>
#include <string>
#include <system_error>

// Empty when the system does not tell.
inline std::string GetModuleFileName() {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/exe", error).string();
}
