// Libraries on Windows: the system loader adds ".dll" to a name without an extension, as the
// contract asks. A bare name is looked for in the program's folder and then in the system folder
// only, never in the current folder or on PATH, where anyone may have put a library of that name.
#include "os/dynlib.h"

#include "os/windows/win.h"

namespace os::windows {
namespace {

class WinLibrary : public os::Library {
 public:
  explicit WinLibrary(HMODULE module) : module_(module) {}
  ~WinLibrary() override { ::FreeLibrary(module_); }
  WinLibrary(const WinLibrary&) = delete;
  WinLibrary& operator=(const WinLibrary&) = delete;

  void* Symbol(const std::string& name) override {
    return reinterpret_cast<void*>(::GetProcAddress(module_, name.c_str()));
  }

 private:
  HMODULE module_;
};

class WinLibraries : public os::Libraries {
 public:
  std::unique_ptr<os::Library> Load(const std::string& name) override {
    if (name.empty()) return nullptr;
    const HMODULE module = ::LoadLibraryExW(Wide(name).c_str(), nullptr,
                                            LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return nullptr;
    return std::make_unique<WinLibrary>(module);
  }
};

}  // namespace

os::Libraries* Libraries() {
  static WinLibraries libraries;
  return &libraries;
}

}  // namespace os::windows
