#pragma once
// The FLTK user interface on the test process's virtual X server, opened once: FLTK keeps
// process-wide state (fonts, cursors) of the display it opened first. A test that needs it fails
// when the server cannot be had; it never skips.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "gui/fltk/FltkUi.h"
#include "tests/support/VirtualDisplay.h"

namespace testsupport {

struct FltkDisplay {
  VirtualDisplay* display = nullptr;
  gui::FltkUi* ui = nullptr;
};

// Null members and the reason in `why` when the server or the FLTK interface cannot be opened.
inline FltkDisplay SharedFltkDisplay(std::string& why) {
  static std::unique_ptr<gui::FltkUi> ui;
  FltkDisplay shared;
  shared.display = VirtualDisplay::Shared(why);
  if (shared.display == nullptr) return shared;
  if (!ui) ui = gui::FltkUi::Open();
  if (!ui) why = "FLTK cannot open the virtual display " + shared.display->Name();
  shared.ui = ui.get();
  return shared;
}

// A fixture on top of `Base` with the shared display and its FLTK interface; it fails when they
// cannot be had.
template <typename Base>
class WithFltkDisplay : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    std::string why;
    const FltkDisplay shared = SharedFltkDisplay(why);
    ASSERT_NE(shared.ui, nullptr) << why;
    display_ = shared.display;
    ui_ = shared.ui;
  }

  VirtualDisplay* display_ = nullptr;
  gui::FltkUi* ui_ = nullptr;
};

// Where a window is and how large, as xdotool reports it.
struct WindowPlace {
  int x = -1, y = -1, width = -1, height = -1;
};

inline WindowPlace PlaceOf(VirtualDisplay& display, const std::string& window) {
  const std::string text = display.XDoTool({"getwindowgeometry", window});
  WindowPlace place;
  const std::size_t position = text.find("Position: ");
  if (position != std::string::npos) std::sscanf(text.c_str() + position, "Position: %d,%d", &place.x, &place.y);
  const std::size_t geometry = text.find("Geometry: ");
  if (geometry != std::string::npos) {
    std::sscanf(text.c_str() + geometry, "Geometry: %dx%d", &place.width, &place.height);
  }
  return place;
}

}  // namespace testsupport
