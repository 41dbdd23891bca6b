// Facets whose POSIX implementation has not been written yet. Each owner deletes its line here
// when it adds os/posix/<facet>.cpp.
#include "os/posix/posix.h"

namespace os::posix {

os::FileSystem* Files() { return nullptr; }
os::Processes* Processes() { return nullptr; }
os::Regional* Regional() { return nullptr; }
os::Host* Host() { return nullptr; }
os::Libraries* Libraries() { return nullptr; }

}  // namespace os::posix
