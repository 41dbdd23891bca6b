// What the test fixtures do the Windows way.
#include <cstdlib>

#include "tests/support/LogicalPath.h"
#include "tests/support/ScopedEnv.h"

namespace vt::test {

// The C run-time's copy, which getenv reads, and the process's own; an empty value removes it.
void SetEnvironmentVariable(const char* name, const char* value) {
  ::_putenv_s(name, value == nullptr ? "" : value);
}

// A native path is the logical path, with the platform's separator.
std::string LogicalPath(const std::filesystem::path& native) {
  return std::filesystem::path(native).make_preferred().string();
}

}  // namespace vt::test
