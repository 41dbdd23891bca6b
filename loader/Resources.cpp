/*
 * Finds resources by type and name, ignoring ASCII case. It searches the stack of live
 * ScopedResources objects newest first, then the program's own table. Each ScopedResources pushes
 * itself at construction and pops at destruction, so lifetimes must nest.
 */
#include "loader/Resources.h"

namespace vt {
namespace {

// Top of that stack; null when no ScopedResources is alive.
ScopedResources* g_added = nullptr;

}  // namespace

bool SameResourceName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Only A to Z are folded; every other byte must match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

const EmbeddedResource* SearchResources(std::span<const EmbeddedResource> table, std::string_view type,
                                        std::string_view name) {
  for (const EmbeddedResource& r : table) {
    if (SameResourceName(r.type, type) && SameResourceName(r.name, name)) return &r;
  }
  return nullptr;
}

const EmbeddedResource* FindEmbeddedResource(std::string_view type, std::string_view name) {
  for (ScopedResources* s = g_added; s != nullptr; s = s->previous_) {
    if (const EmbeddedResource* r = SearchResources(s->resources_, type, name)) return r;
  }
  return FindProgramResource(type, name);
}

ScopedResources::ScopedResources(std::vector<EmbeddedResource> resources)
    : resources_(std::move(resources)), previous_(g_added) {
  g_added = this;
}

ScopedResources::~ScopedResources() { g_added = previous_; }

}  // namespace vt
