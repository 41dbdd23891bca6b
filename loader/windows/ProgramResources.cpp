// The program's resources on Windows: its resource section (windres, loader/CMakeLists.txt).
#include <list>
#include <mutex>
#include <string>

#include "loader/Resources.h"
#include "os/windows/resources.h"

namespace vt {
namespace {

// A resource found once, kept so that the pointer handed out stays valid.
struct Found {
  std::string type;
  std::string name;
  EmbeddedResource resource;
};

}  // namespace

const EmbeddedResource* FindProgramResource(std::string_view type, std::string_view name) {
  static std::mutex lock;
  static std::list<Found> found;
  const std::lock_guard<std::mutex> hold(lock);
  for (const Found& f : found) {
    if (SameResourceName(f.type, type) && SameResourceName(f.name, name)) return &f.resource;
  }
  const auto bytes = os::windows::FindProgramResource(type, name);
  if (!bytes.has_value()) return nullptr;
  Found& f = found.emplace_back(Found{std::string(type), std::string(name), {}});
  f.resource = EmbeddedResource{f.type, f.name, *bytes};
  return &f.resource;
}

}  // namespace vt
