#pragma once
// The fake os of the file-reader targets: the loader's folder C:\App holding one file.
#include <string>
#include <string_view>

#include "os/fake/FakeOs.h"

namespace vt::fuzz {

inline constexpr const char* kAppFolder = "C:\\App\\";

struct FakeFolder {
  FakeFolder(const std::string& name, std::string_view content) : scoped(fake.Services()) {
    fake.processes.SetExecutablePath(std::string(kAppFolder) + "vtLoader.exe");
    fake.files.AddFile(kAppFolder + name, std::string(content));
  }
  os::fake::FakeOs fake;
  os::ScopedOs scoped;
};

}  // namespace vt::fuzz
