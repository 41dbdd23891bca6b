#include "os/os.h"

// Each facet's POSIX implementation provides a process-wide instance through its own accessor
// (declared in os/posix/posix.h); this file only gathers them.
#include "os/posix/posix.h"

namespace os {

Os& Os::Default() {
  static Os services = [] {
    Os s;
    s.files = posix::Files();
    s.processes = posix::Processes();
    s.regional = posix::Regional();
    s.host = posix::Host();
    s.network = posix::Network();
    s.libraries = posix::Libraries();
    return s;
  }();
  return services;
}

}  // namespace os
