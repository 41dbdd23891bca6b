#pragma once
// Resources of the executable (what the platform keeps in the module's resource section): named
// byte blocks of a type, compiled in from resources/ (cmake/EmbedResources.cmake).
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vt {

struct EmbeddedResource {
  std::string_view type;
  std::string_view name;
  std::span<const std::uint8_t> data;
};

// The resources compiled into the executable (generated source).
std::span<const EmbeddedResource> EmbeddedResources();

// Looks for the resource of the given type and name (compared without regard to ASCII case, as
// the platform does). Null when there is none.
const EmbeddedResource* FindEmbeddedResource(std::string_view type, std::string_view name);

// Adds resources for its lifetime, found before the compiled-in ones (tests). The resources'
// bytes must outlive the object.
class ScopedResources {
 public:
  explicit ScopedResources(std::vector<EmbeddedResource> resources);
  ~ScopedResources();
  ScopedResources(const ScopedResources&) = delete;
  ScopedResources& operator=(const ScopedResources&) = delete;

 private:
  std::vector<EmbeddedResource> resources_;
  ScopedResources* previous_;
  friend const EmbeddedResource* FindEmbeddedResource(std::string_view, std::string_view);
};

}  // namespace vt
