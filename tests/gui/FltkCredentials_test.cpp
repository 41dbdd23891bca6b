// The FLTK credentials dialog on a virtual X server: a user types a user name and a password and
// presses Return (OK), or clicks Cancel. Skipped where no virtual X server or xdotool is
// installed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "gui/FltkUi.h"
#include "tests/support/TestProcess.h"

namespace gui {
namespace {

bool Installed(const char* program) {
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
    if (std::filesystem::exists(std::string(dir) + program)) return true;
  }
  return false;
}

// One X server and one display connection for the whole suite: FLTK keeps process-wide state
// (cursors, fonts) of the display it opened first.
class FltkCredentials : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!Installed("xvfb-run") || !Installed("Xvfb") || !Installed("xdotool")) return;
    dir_ = std::make_unique<testsupport::TempDir>();
    const std::string output = *dir_ / "xvfb.txt";
    server_ = std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, output);
    std::string display;
    testsupport::WaitUntil(
        [&] {
          std::istringstream lines(testsupport::ReadFile(output));
          for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) display = ":" + line;
          }
          return !display.empty();
        },
        std::chrono::seconds(10));
    if (display.empty()) return;
    ::setenv("DISPLAY", display.c_str(), 1);
    ui_ = FltkUi::Open();
  }

  static void TearDownTestSuite() {
    ui_.reset();
    server_.reset();
    ::unsetenv("DISPLAY");
    dir_.reset();
  }

  void SetUp() override {
    if (dir_ == nullptr) GTEST_SKIP() << "no virtual X server (xvfb) or xdotool installed";
    ASSERT_NE(ui_, nullptr) << "the virtual X server did not start or cannot be opened";
  }

  std::string XDoTool(const std::vector<std::string>& args) {
    const std::string output = *dir_ / ("xdotool" + std::to_string(++calls_) + ".txt");
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::RunProgram(argv, output);
    return testsupport::ReadFile(output);
  }

  // Runs the dialog while `user` acts on it from beside; a dialog that does not end within ten
  // seconds is ended by stopping the X server.
  std::optional<Credentials> Ask(const CredentialsQuestion& question, const std::function<void()>& user) {
    std::atomic<bool> returned{false};
    std::thread person([&] {
      user();
      for (int i = 0; i < 100 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (!returned) server_->Stop();
    });
    std::optional<Credentials> answer = ui_->AskCredentials(question);
    returned = true;
    person.join();
    return answer;
  }

  // Clicks at a point of the dialog (offsets from its top left corner; the dialog is 400 x 170
  // and centred on the 1024 x 768 screen).
  void ClickAt(int x, int y) {
    XDoTool({"mousemove", std::to_string((1024 - 400) / 2 + x), std::to_string((768 - 170) / 2 + y), "click", "1"});
  }

  static std::unique_ptr<testsupport::TempDir> dir_;
  static std::unique_ptr<testsupport::ChildProcess> server_;
  static std::unique_ptr<FltkUi> ui_;
  int calls_ = 0;
};

std::unique_ptr<testsupport::TempDir> FltkCredentials::dir_;
std::unique_ptr<testsupport::ChildProcess> FltkCredentials::server_;
std::unique_ptr<FltkUi> FltkCredentials::ui_;

TEST_F(FltkCredentials, TypedCredentialsAndOk) {
  std::string window;
  std::string name;
  const std::optional<Credentials> answer = Ask({false, "http://127.0.0.1:8080/vt"}, [&] {
    window = XDoTool({"search", "--sync", "--name", "Server authentication"});
    window = window.substr(0, window.find('\n'));
    name = XDoTool({"getwindowname", window});
    ClickAt(200, 75);  // user name
    XDoTool({"type", "--delay", "20", "usuario"});
    ClickAt(200, 107);  // password
    XDoTool({"type", "--delay", "20", "s3nha"});
    XDoTool({"key", "Return"});
  });
  EXPECT_FALSE(window.empty());
  EXPECT_EQ(name, "Server authentication\n");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->user_name, "usuario");
  EXPECT_EQ(answer->password, "s3nha");
}

TEST_F(FltkCredentials, CancelAndClosingGiveNothing) {
  std::string window;
  const std::optional<Credentials> cancelled = Ask({true, "http://127.0.0.1:8080/vt"}, [&] {
    window = XDoTool({"search", "--sync", "--name", "Proxy authentication"});
    ClickAt(200, 75);
    XDoTool({"type", "--delay", "20", "usuario"});
    ClickAt(400 - 95 + 40, 170 - 38 + 14);  // Cancel
  });
  EXPECT_FALSE(window.empty());
  EXPECT_FALSE(cancelled);

  const std::optional<Credentials> closed = Ask({false, "http://127.0.0.1:8080/vt"}, [&] {
    XDoTool({"search", "--sync", "--name", "Server authentication"});
    ClickAt(200, 75);
    XDoTool({"key", "Escape"});
  });
  EXPECT_FALSE(closed);
}

}  // namespace
}  // namespace gui
