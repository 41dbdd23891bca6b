#pragma once
// Resources of the executable: named byte blocks of a type, from resources/. On Windows they are
// the module's resource section; on Linux a table compiled in (cmake/EmbedResources.cmake).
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

// The resource built into the program (the build picks the platform's lookup). Null when there
// is none.
const EmbeddedResource* FindProgramResource(std::string_view type, std::string_view name);

// Resource types and names compare without regard to ASCII case, as the platform does.
bool SameResourceName(std::string_view a, std::string_view b);
const EmbeddedResource* SearchResources(std::span<const EmbeddedResource> table, std::string_view type,
                                        std::string_view name);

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
