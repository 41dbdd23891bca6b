#pragma once
// Whether a file's access list lets anyone but its owner in (for files that hold a secret).
// Included by os/windows/*.cpp and the Windows tests only.
#include <optional>
#include <string>

#include "os/windows/win.h"

namespace os::windows {

// Frees what the security functions allocate with LocalAlloc.
struct LocalFreer {
  void operator()(void* p) const { ::LocalFree(p); }
};

// Why others than the owner may access an object with this security descriptor (its owner and
// DACL are read), or nothing when only the owner may: the one kept by "no one but its owner".
std::optional<std::string> OthersMayAccess(PSECURITY_DESCRIPTOR descriptor);

}  // namespace os::windows
