// The FLTK view on a virtual X server: the window appears where and as large as the model says,
// a click on the details button reaches the model, and the close button ends the modal display.
// Skipped where no virtual X server is installed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "gui/FltkUi.h"
#include "loader/ufvtUpdLoaderStatus.h"
#include "tests/loader/LoaderFixture.h"
#include "tests/support/TestProcess.h"

// Fontconfig (through FLTK's Xft fonts) keeps process-wide caches that it never frees; they are
// not leaks of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace vt {
namespace {

bool Installed(const char* program) {
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
    if (std::filesystem::exists(std::string(dir) + program)) return true;
  }
  return false;
}

// Runs xdotool with the given arguments; returns its output.
std::string XDoTool(const testsupport::TempDir& dir, const std::vector<std::string>& args) {
  static int calls = 0;
  const std::string output = dir / ("xdotool" + std::to_string(++calls) + ".txt");
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  testsupport::RunProgram(argv, output);
  return testsupport::ReadFile(output);
}

struct Geometry {
  int x = -1, y = -1, width = -1, height = -1;
};

// Reads "Position: X,Y" and "Geometry: WxH" out of xdotool's report.
Geometry WindowGeometry(const testsupport::TempDir& dir, const std::string& window) {
  const std::string text = XDoTool(dir, {"getwindowgeometry", window});
  Geometry g;
  const std::size_t position = text.find("Position: ");
  if (position != std::string::npos) {
    std::sscanf(text.c_str() + position, "Position: %d,%d", &g.x, &g.y);
  }
  const std::size_t geometry = text.find("Geometry: ");
  if (geometry != std::string::npos) {
    std::sscanf(text.c_str() + geometry, "Geometry: %dx%d", &g.width, &g.height);
  }
  return g;
}

bool AllDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

class FltkViewTest : public testing::LoaderFixture {};

TEST_F(FltkViewTest, WindowOnAVirtualDisplay) {
  if (!Installed("xvfb-run") || !Installed("Xvfb") || !Installed("xdotool")) {
    GTEST_SKIP() << "no virtual X server (xvfb) or xdotool installed";
  }
  Start();
  testsupport::TempDir dir;
  const std::string server_output = dir / "xvfb.txt";
  // -displayfd: the server picks a free display and writes its number on standard output.
  testsupport::ChildProcess server({"Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
                                   server_output);
  std::string display;
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        std::istringstream lines(testsupport::ReadFile(server_output));
        for (std::string line; std::getline(lines, line);) {
          if (AllDigits(line)) display = ":" + line;
        }
        return !display.empty();
      },
      std::chrono::seconds(10)))
      << testsupport::ReadFile(server_output);
  ::setenv("DISPLAY", display.c_str(), 1);

  std::unique_ptr<gui::FltkUi> ui = gui::FltkUi::Open();
  ASSERT_NE(ui, nullptr) << "cannot open " << display;
  {
    TfvtUpdLoaderStatus form(*ui);
    form.AtualizeTarefa("Carregando o sistema");
    form.AtualizeVersao("Versão do loader: 5.1.0.0");
    form.Show();
    form.ProcessMessages();

    std::string window = XDoTool(dir, {"search", "--sync", "--name", "Carregando o Sistema"});
    window = window.substr(0, window.find('\n'));
    ASSERT_FALSE(window.empty());
    const Geometry shown = WindowGeometry(dir, window);
    EXPECT_EQ(shown.width, 448);
    EXPECT_EQ(shown.height, 265);
    EXPECT_EQ(shown.x, (1024 - 448) / 2);
    EXPECT_EQ(shown.y, (768 - 265) / 2);

    form.AtualizeLogErro("Erro: teste\r\n");
    form.Hide();

    // The user's part runs beside the modal display: expand the details, look, close.
    std::atomic<bool> modal_returned{false};
    Geometry expanded;
    std::thread user([&] {
      const int left = shown.x;
      const int top = shown.y;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      XDoTool(dir, {"mousemove", std::to_string(left + 146 + 20), std::to_string(top + 209 + 10), "click", "1"});
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      // Shown again, the window is a new X window.
      std::string modal_window = XDoTool(dir, {"search", "--sync", "--name", "Carregando o Sistema"});
      expanded = WindowGeometry(dir, modal_window.substr(0, modal_window.find('\n')));
      XDoTool(dir, {"mousemove", std::to_string(left + 226 + 20), std::to_string(top + 209 + 10), "click", "1"});
      // A view that missed the click would keep the modal display open: ending the X server
      // ends it (and the test) rather than leaving it waiting.
      for (int i = 0; i < 100 && !modal_returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (!modal_returned) server.Stop();
    });
    form.ShowModal();
    modal_returned = true;
    user.join();

    EXPECT_EQ(form.pbDetalhes.tag, 1);
    EXPECT_EQ(form.ClientHeight(), 395);
    EXPECT_EQ(expanded.height, 395);
    EXPECT_EQ(expanded.width, 448);
    EXPECT_FALSE(form.Visible());
  }

  // The message box waits for its single button; Return presses it.
  std::atomic<bool> box_returned{false};
  std::string box_window;
  std::thread user([&] {
    box_window = XDoTool(dir, {"search", "--sync", "--name", "vtLoader teste"});
    XDoTool(dir, {"key", "--window", box_window.substr(0, box_window.find('\n')), "Return"});
    for (int i = 0; i < 100 && !box_returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!box_returned) server.Stop();
  });
  ui->ShowError("vtLoader teste", "Houve um erro durante o carregamento do sistema. X");
  box_returned = true;
  user.join();
  EXPECT_FALSE(box_window.empty());
  ::unsetenv("DISPLAY");
}

}  // namespace
}  // namespace vt
