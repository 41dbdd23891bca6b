// Facets whose POSIX implementation has not been written yet. Each owner deletes its line here
// when it adds os/posix/<facet>.cpp.
#include "os/posix/posix.h"

namespace os::posix {}  // namespace os::posix
