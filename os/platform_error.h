#pragma once
// The platform's side of SystemErrorText (os/status.h): the system's own text for an error
// code, as the system gives it (os/status.cpp trims it). Defined by the platform's error unit.
#include <string>

namespace os {

std::string PlatformErrorText(int code);

}  // namespace os
