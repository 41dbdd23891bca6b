#pragma once
// A virtual X server for the tests of real windows: Xvfb on a display number it picks itself, one
// per test process (a toolkit keeps process-wide state of the first display it opens), with the
// screen read back as pixels and xdotool to act as the user.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/TestProcess.h"

namespace testsupport {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// Pixels of a part of the screen, row by row from the top.
struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<Rgb> pixels;
  const Rgb& At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
  // The part from (x, y), width by height (clipped to the picture).
  Screenshot Part(int x, int y, int part_width, int part_height) const;
  // Writes the picture as a binary PPM file.
  void SavePpm(const std::string& path) const;
};

// The ratio of the relative luminances of two colours, (lighter + 0.05) / (darker + 0.05), as
// the web accessibility guidelines define it: 1 for equal colours, 21 for black on white.
double ContrastRatio(const Rgb& a, const Rgb& b);

class VirtualDisplay {
 public:
  static constexpr int kWidth = 1024;
  static constexpr int kHeight = 768;

  // The process's server, started at the first call, with DISPLAY naming it. Null when it cannot
  // be started, with the reason in `why`.
  static VirtualDisplay* Shared(std::string& why);

  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  const std::string& Name() const { return name_; }
  // Ends the server: a window that waits for a user who never comes returns that way.
  void Stop();
  // Runs xdotool with the arguments; its output.
  std::string XDoTool(const std::vector<std::string>& args);
  // The first window whose name matches, waiting for it to appear; empty when none came.
  std::string FindWindow(const std::string& name);
  // The screen's pixels in the rectangle.
  Screenshot Grab(int x, int y, int width, int height);
  // A black window of another client is laid over the rectangle and taken away again, as when
  // another program's window passes over: the windows below it are exposed.
  void CoverAndUncover(int x, int y, int width, int height);

 private:
  VirtualDisplay() = default;
  bool Start(std::string& why);

  TempDir dir_;
  std::unique_ptr<ChildProcess> server_;
  std::string name_;
  void* display_ = nullptr;  // the X connection for screenshots and covers (Display*)
  int calls_ = 0;
};

// Where the tests leave screenshots for a person to look at: $VT_SCREENSHOT_DIR, empty when unset.
std::string ScreenshotDirectory();

}  // namespace testsupport
