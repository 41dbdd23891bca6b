#pragma once
// The resource section of the running program (Windows only: a Linux program carries its
// resources in a table compiled into the loader, loader/Resources.h).
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace os::windows {

// The bytes of the program's resource of the given type and name (compared without regard to
// case), which live as long as the process. None when the program has no such resource.
std::optional<std::span<const std::uint8_t>> FindProgramResource(std::string_view type, std::string_view name);

}  // namespace os::windows
