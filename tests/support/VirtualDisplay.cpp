/*
 * Runs one Xvfb per test process. Shared starts it on first use and afterwards returns either that
 * display or the first failure reason. Start launches the server, reads back the display number it
 * chose, exports DISPLAY and opens the Xlib connection that Grab and CoverAndUncover use. XDoTool
 * runs xdotool, which finds the same display through DISPLAY. Grab turns the server's 24-bit
 * pixels into Rgb values, and ContrastRatio compares colours by relative luminance.
 */
#include "tests/support/VirtualDisplay.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace testsupport {
namespace {

Display* Dpy(void* display) { return static_cast<Display*>(display); }

// Turns an sRGB channel into linear light: 255 gives 1.0, and 10 gives 10/255 = 0.0392, under the
// threshold, so 0.0392/12.92 ≈ 0.00304.
double Linear(std::uint8_t channel) {
  const double c = channel / 255.0;
  return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The weights add up to 1, so white has luminance 1.0 and black 0.
double Luminance(const Rgb& c) { return 0.2126 * Linear(c.r) + 0.7152 * Linear(c.g) + 0.0722 * Linear(c.b); }

}  // namespace

Screenshot Screenshot::Part(int x, int y, int part_width, int part_height) const {
  Screenshot part;
  // Clipped to what lies right of x: width 100, x 90 and part_width 20 give min(20, 10) = 10; an x
  // past the edge gives 0.
  part.width = std::max(0, std::min(part_width, width - x));
  part.height = std::max(0, std::min(part_height, height - y));
  for (int row = 0; row < part.height; ++row) {
    for (int col = 0; col < part.width; ++col) part.pixels.push_back(At(x + col, y + row));
  }
  return part;
}

void Screenshot::SavePpm(const std::string& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // Rgb channels are unsigned char, so << writes raw bytes after the text header, not decimal
  // numbers.
  out << "P6\n" << width << " " << height << "\n255\n";
  for (const Rgb& p : pixels) out << p.r << p.g << p.b;
}

double ContrastRatio(const Rgb& a, const Rgb& b) {
  const double la = Luminance(a);
  const double lb = Luminance(b);
  // Black on white: (1.0 + 0.05) / (0 + 0.05) = 21; equal colours give 1.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

VirtualDisplay* VirtualDisplay::Shared(std::string& why) {
  static std::unique_ptr<VirtualDisplay> shared;
  static std::string failure;
  // A failure is remembered, so later calls return null with the same reason and never retry; a
  // started display lives until static destruction.
  if (!shared && failure.empty()) {
    // Plain new because the constructor is private, which make_unique cannot reach.
    std::unique_ptr<VirtualDisplay> display(new VirtualDisplay());
    if (display->Start(failure)) shared = std::move(display);
  }
  why = failure;
  return shared.get();
}

bool VirtualDisplay::Start(std::string& why) {
  const std::string output = dir_ / "xvfb.txt";
  try {
    // -displayfd: the server picks a free display and writes its number on standard output.
    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0",
                                 std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24", "-nolisten", "tcp"},
        output);
  } catch (const std::exception& e) {
    // The ChildProcess constructor throws when the program cannot be spawned.
    why = std::string(e.what()) + " (the package xvfb installs it)";
    return false;
  }
  WaitUntil(
      [&] {
        std::istringstream lines(ReadFile(output));
        for (std::string line; std::getline(lines, line);) {
          // Any line made only of digits counts as the display number, the last one read winning.
          if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) name_ = ":" + line;
        }
        // The wait also ends when the server has exited, so a failed start does not cost the full
        // 10 s.
        return !name_.empty() || !server_->Running();
      },
      std::chrono::seconds(10));
  if (name_.empty()) {
    why = "Xvfb did not report a display: " + ReadFile(output);
    return false;
  }
  ::setenv("DISPLAY", name_.c_str(), 1);
  display_ = XOpenDisplay(name_.c_str());
  if (display_ == nullptr) {
    why = "cannot open the display " + name_;
    return false;
  }
  // Checking xdotool here reports its absence once through `why`, instead of through every later
  // XDoTool call.
  if (RunProgram({"xdotool", "version"}) != 0) {
    why = "xdotool does not run (the package xdotool installs it)";
    return false;
  }
  return true;
}

VirtualDisplay::~VirtualDisplay() {
  if (display_ != nullptr) XCloseDisplay(Dpy(display_));
  Stop();
  ::unsetenv("DISPLAY");
}

void VirtualDisplay::Stop() {
  if (server_) server_->Stop();
}

std::string VirtualDisplay::XDoTool(const std::vector<std::string>& args) {
  // Each call writes to its own numbered file, so the outputs of successive calls never mix.
  const std::string output = dir_ / ("xdotool" + std::to_string(++calls_) + ".txt");
  // Bounded: a search that never finds its window must not hold the test.
  std::vector<std::string> argv{"timeout", "10", "xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  // The exit status is ignored; callers see only the output, which is empty when xdotool failed or
  // was timed out.
  RunProgram(argv, output);
  return ReadFile(output);
}

std::string VirtualDisplay::FindWindow(const std::string& name) {
  const std::string found = XDoTool({"search", "--sync", "--name", name});
  // Only the first line; when the output is empty, find gives npos and the result is empty.
  return found.substr(0, found.find('\n'));
}

Screenshot VirtualDisplay::Grab(int x, int y, int width, int height) {
  Display* d = Dpy(display_);
  // XSync sends all pending requests first, so covers made on this connection are reflected in the
  // image.
  XSync(d, False);
  Screenshot shot;
  XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  // When the image cannot be read, the result is an empty 0 by 0 screenshot.
  if (image == nullptr) return shot;
  shot.width = width;
  shot.height = height;
  shot.pixels.reserve(static_cast<std::size_t>(width) * height);
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      const unsigned long p = XGetPixel(image, col, row);
      // The server's 24-bit true colour: red in the high byte.
      shot.pixels.push_back(Rgb{static_cast<std::uint8_t>((p >> 16) & 0xFF), static_cast<std::uint8_t>((p >> 8) & 0xFF),
                                static_cast<std::uint8_t>(p & 0xFF)});
    }
  }
  XDestroyImage(image);
  return shot;
}

void VirtualDisplay::CoverAndUncover(int x, int y, int width, int height) {
  Display* d = Dpy(display_);
  XSetWindowAttributes attributes{};
  // override_redirect keeps a window manager from moving or decorating the cover.
  attributes.override_redirect = True;
  attributes.background_pixel = BlackPixel(d, DefaultScreen(d));
  const Window cover = XCreateWindow(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(width),
                                     static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                     CWOverrideRedirect | CWBackPixel, &attributes);
  XMapRaised(d, cover);
  XSync(d, False);
  // The cover stays mapped for 200 ms; destroying it then exposes the area, and the windows below
  // must repaint it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  XDestroyWindow(d, cover);
  XSync(d, False);
}

std::string ScreenshotDirectory() {
  const char* dir = std::getenv("VT_SCREENSHOT_DIR");
  // An unset variable gives an empty string.
  return dir == nullptr ? std::string() : std::string(dir);
}

}  // namespace testsupport
