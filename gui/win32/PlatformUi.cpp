/*
 * Opens the Win32 interface, or nothing when its window thread cannot start.
 */
#include "gui/PlatformUi.h"

#include "gui/win32/Win32Ui.h"

namespace gui {

std::unique_ptr<Ui> OpenPlatformUi() { return Win32Ui::Open(); }

}  // namespace gui
