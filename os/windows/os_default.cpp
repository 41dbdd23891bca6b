#include "os/os.h"

// Each facet's Windows implementation provides a process-wide instance through its own accessor
// (declared in os/windows/win.h); this file only gathers them.
#include "os/windows/win.h"

namespace os {

Os& Os::Default() {
  static Os services = [] {
    Os s;
    s.files = windows::Files();
    s.processes = windows::Processes();
    s.regional = windows::Regional();
    s.host = windows::Host();
    s.network = windows::Network();
    s.libraries = windows::Libraries();
    return s;
  }();
  return services;
}

}  // namespace os
