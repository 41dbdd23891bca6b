/*
 * Looks up a resource in the running program's own module by type and name and returns its bytes
 * as a span over the loaded image.
 */
#include "os/windows/resources.h"

#include "os/windows/win.h"

namespace os::windows {

std::optional<std::span<const std::uint8_t>> FindProgramResource(std::string_view type, std::string_view name) {
  const HMODULE program = ::GetModuleHandleW(nullptr);
  const HRSRC found = ::FindResourceW(program, Wide(name).c_str(), Wide(type).c_str());
  if (found == nullptr) return std::nullopt;
  const DWORD size = ::SizeofResource(program, found);
  // A resource of zero bytes is found but empty: it yields an empty span, not none, and is never
  // loaded.
  if (size == 0) return std::span<const std::uint8_t>();
  const HGLOBAL loaded = ::LoadResource(program, found);
  const void* bytes = loaded == nullptr ? nullptr : ::LockResource(loaded);
  if (bytes == nullptr) return std::nullopt;
  return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(bytes), size);
}

}  // namespace os::windows
