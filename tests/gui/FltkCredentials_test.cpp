// The FLTK credentials dialog on a virtual X server: a user types a user name and a password and
// presses Return (OK), or clicks Cancel.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "gui/fltk/FltkUi.h"
#include "tests/gui/FltkDisplay.h"

namespace gui {
namespace {

class FltkCredentials : public testsupport::WithFltkDisplay<::testing::Test> {
 protected:

  std::string XDoTool(const std::vector<std::string>& args) { return display_->XDoTool(args); }

  // Runs the dialog while `user` acts on it from beside; a dialog that does not end within ten
  // seconds is ended by stopping the X server.
  std::optional<Credentials> Ask(const CredentialsQuestion& question, const std::function<void()>& user) {
    std::atomic<bool> returned{false};
    std::thread person([&] {
      user();
      for (int i = 0; i < 100 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (!returned) display_->Stop();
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
};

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
