/*
 * Serves fake libraries from export tables added by name. Each Load is recorded, even for an
 * unknown name, which yields null.
 */
#include "os/fake/dynlib.h"

namespace os::fake {
namespace {

class FakeLibrary : public os::Library {
 public:
  explicit FakeLibrary(Libraries::Exports exports) : exports_(std::move(exports)) {}
  void* Symbol(const std::string& name) override {
    auto it = exports_.find(name);
    return it == exports_.end() ? nullptr : it->second;
  }

 private:
  Libraries::Exports exports_;
};

}  // namespace

void Libraries::Add(const std::string& name, Exports exports) { libraries_[name] = std::move(exports); }

std::unique_ptr<os::Library> Libraries::Load(const std::string& name) {
  requests_.push_back(name);
  auto it = libraries_.find(name);
  if (it == libraries_.end()) return nullptr;
  // The library gets its own copy of the exports, so a later Add under this name leaves it
  // unchanged.
  return std::make_unique<FakeLibrary>(it->second);
}

}  // namespace os::fake
