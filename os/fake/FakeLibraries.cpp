/*
 * Gives tests libraries that exist only in memory: Load records every requested name, and for a
 * name registered with Add returns a new library holding a copy of that name's export map, whose
 * Symbol yields null for names not in it.
 */
#include "os/fake/FakeLibraries.h"

namespace os::fake {
namespace {

class FakeLibrary : public os::Library {
 public:
  explicit FakeLibrary(FakeLibraries::Exports exports) : exports_(std::move(exports)) {}
  void* Symbol(const std::string& name) override {
    auto it = exports_.find(name);
    return it == exports_.end() ? nullptr : it->second;
  }

 private:
  FakeLibraries::Exports exports_;
};

}  // namespace

void FakeLibraries::Add(const std::string& name, Exports exports) { libraries_[name] = std::move(exports); }

std::unique_ptr<os::Library> FakeLibraries::Load(const std::string& name) {
  requests_.push_back(name);
  auto it = libraries_.find(name);
  if (it == libraries_.end()) return nullptr;
  return std::make_unique<FakeLibrary>(it->second);
}

}  // namespace os::fake
