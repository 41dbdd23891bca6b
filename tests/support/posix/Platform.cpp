// What the test fixtures do the POSIX way.
#include <cstdlib>

#include "os/posix/paths.h"
#include "tests/support/LogicalPath.h"
#include "tests/support/ScopedEnv.h"

namespace vt::test {

void SetEnvironmentVariable(const char* name, const char* value) {
  if (value == nullptr) {
    ::unsetenv(name);
  } else {
    ::setenv(name, value, 1);
  }
}

std::string LogicalPath(const std::filesystem::path& native) { return os::posix::ToLogicalPath(native.string()); }

}  // namespace vt::test
