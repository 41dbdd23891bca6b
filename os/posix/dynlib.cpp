/*
 * Loads shared libraries with dlopen and gives out their symbols with dlsym. Each loaded library
 * object owns its handle and closes it when destroyed, so any symbol it gave stops being usable
 * after that. Libraries() returns one loader shared by the whole process.
 */
#include "os/dynlib.h"

#include <dlfcn.h>

#include "os/posix/posix.h"

namespace os::posix {
namespace {

class PosixLibrary : public os::Library {
 public:
  explicit PosixLibrary(void* handle) : handle_(handle) {}
  ~PosixLibrary() override { dlclose(handle_); }
  PosixLibrary(const PosixLibrary&) = delete;
  PosixLibrary& operator=(const PosixLibrary&) = delete;

  void* Symbol(const std::string& name) override { return dlsym(handle_, name.c_str()); }

 private:
  void* handle_;
};

class PosixLibraries : public os::Libraries {
 public:
  std::unique_ptr<os::Library> Load(const std::string& name) override {
    if (name.empty()) return nullptr;
    std::string file = name;
    const size_t slash = file.rfind('/');
    const size_t dot = file.rfind('.');
    // A name with no extension in its last component gets ".so". For example, "lib/a.b/plugin"
    // becomes "lib/a.b/plugin.so", while "x.so.1" stays as it is.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) file += ".so";
    // RTLD_NOW makes unresolved symbols fail here instead of at first use.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return nullptr;
    return std::make_unique<PosixLibrary>(handle);
  }
};

}  // namespace

os::Libraries* Libraries() {
  static PosixLibraries libraries;
  return &libraries;
}

}  // namespace os::posix
