#pragma once
// Winsock 2 for the facets that use sockets or the resolver (network, host). Included by
// os/windows/*.cpp only.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "os/windows/win.h"

namespace os::windows {

// Starts Winsock 2.2 once for the process (it stays started until the process ends); false when
// it cannot be started, with the reason as the thread's last Winsock error.
bool WinsockStarted();

}  // namespace os::windows
