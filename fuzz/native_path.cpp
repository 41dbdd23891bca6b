// The mapping of logical paths to native ones and back, on a small tree: drive C: is a folder of
// a private Wine prefix, with mixed-case names for the lookup without regard to case. Nothing
// may crash; a mapped path is absolute, ".." never leaves drive C:'s folder, and a native path's
// logical form is on drive Z:.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/TempFolder.h"
#include "os/posix/paths.h"

namespace {

namespace fs = std::filesystem;

void Check(bool ok) {
  if (!ok) std::abort();
}

std::string DriveC() {
  static const std::string root = [] {
    const fs::path& base = vt::fuzz::TempFolder("paths");
    fs::create_directories(base / "prefix" / "dosdevices");
    fs::create_directories(base / "c" / "Program Files" / "App");
    fs::create_directories(base / "c" / "users" / "Public");
    std::error_code ignored;
    fs::create_directory_symlink(base / "c", base / "prefix" / "dosdevices" / "c:", ignored);
    ::setenv("WINEPREFIX", (base / "prefix").c_str(), 1);
    return fs::canonical(base / "c").string();
  }();
  return root;
}

bool StartsWith(const std::string& text, const std::string& head) { return text.compare(0, head.size(), head) == 0; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  DriveC();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const os::Result<std::string> native = os::posix::ToNativePath(input);
  if (native) {
    Check(!native.Value().empty() && native.Value().front() == '/');
    if (input.size() >= 2 && (input[0] | 0x20) == 'c' && input[1] == ':') Check(StartsWith(native.Value(), DriveC()));
  }
  const std::string logical = os::posix::ToLogicalPath(input);
  Check(StartsWith(logical, "Z:"));
  return 0;
}
