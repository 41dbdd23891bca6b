#pragma once
// The platform's window user interface, defined by the folder the build picks (gui/fltk/ on
// Linux, gui/win32/ on Windows). Used by CurrentUi() only.
#include <memory>

#include "gui/StatusView.h"

namespace gui {

// A user interface with real windows, or nothing when this process cannot show any (no display
// answers): the console serves then. Called once, before any window exists.
std::unique_ptr<Ui> OpenPlatformUi();

}  // namespace gui
