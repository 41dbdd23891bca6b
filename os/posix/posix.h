#pragma once
// Process-wide POSIX implementations of the os facets.
#include "os/os.h"

namespace os::posix {

os::FileSystem* Files();
os::Processes* Processes();
os::Regional* Regional();
os::Host* Host();
os::Network* Network();
os::Libraries* Libraries();

}  // namespace os::posix
