#pragma once
// A folder of the fuzz target's own below the temporary directory, removed when it exits.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace vt::fuzz {

// Made once per process; `name` tells the targets' folders apart.
inline const std::filesystem::path& TempFolder(const std::string& name) {
  static const std::filesystem::path folder = [&name] {
    const auto dir = std::filesystem::temp_directory_path() / ("vt_fuzz_" + name + "_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    });
    return dir;
  }();
  return folder;
}

}  // namespace vt::fuzz
