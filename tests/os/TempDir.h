#pragma once
// A fresh directory under the system's temporary directory, removed with everything in it at
// the end of the test. Tests of the os facets address it by its logical path.
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "tests/support/LogicalPath.h"

namespace os::testing {

class TempDir {
 public:
  TempDir() {
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path();
    for (;;) {
      path_ = base / ("vt-os-" + std::to_string(random()) + std::to_string(random()));
      std::error_code error;
      if (std::filesystem::create_directory(path_, error)) break;
    }
    path_ = std::filesystem::canonical(path_);
  }
  ~TempDir() {
    std::error_code error;
    // Read-only directories left by a test would stop the removal of their entries.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, error);
    }
    std::filesystem::remove_all(path_, error);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Native() const { return path_; }
  std::string Native(const std::string& relative) const { return (path_ / relative).string(); }
  // Logical path of the directory, without a trailing backslash.
  std::string Logical() const { return vt::test::LogicalPath(path_); }
  // Logical path of an entry below it ("a\\b.txt").
  std::string Logical(const std::string& relative) const { return Logical() + "\\" + relative; }

 private:
  std::filesystem::path path_;
};

}  // namespace os::testing
