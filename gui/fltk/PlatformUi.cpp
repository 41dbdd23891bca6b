/*
 * Opens the FLTK interface, or nothing when no X display answers.
 */
#include "gui/PlatformUi.h"

#include "gui/fltk/FltkUi.h"

namespace gui {

std::unique_ptr<Ui> OpenPlatformUi() { return FltkUi::Open(); }

}  // namespace gui
