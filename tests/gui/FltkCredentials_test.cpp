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
#include "rtl/Language.h"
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

// The dialog speaks the language of the numbered messages.
TEST_F(FltkCredentials, TypedCredentialsAndOk) {
  for (const bool spanish : {false, true}) {
    rtl::SetSpanishTexts(spanish);
    const std::string title = spanish ? "Autenticación en el servidor" : "Autenticação no servidor";
    // xdotool's patterns match bytes: the accented letters are left to ".*".
    const std::string pattern = spanish ? "^Autentica.*n en el servidor$" : "^Autentica.*o no servidor$";
    std::string window;
    std::string name;
    const std::optional<Credentials> answer = Ask({false, "http://127.0.0.1:8080/vt"}, [&] {
      window = XDoTool({"search", "--sync", "--name", pattern});
      window = window.substr(0, window.find('\n'));
      name = XDoTool({"getwindowname", window});
      ClickAt(200, 75);  // user name
      XDoTool({"type", "--delay", "20", "usuario"});
      ClickAt(200, 107);  // password
      XDoTool({"type", "--delay", "20", "s3nha"});
      XDoTool({"key", "Return"});
    });
    rtl::SetSpanishTexts(false);
    EXPECT_FALSE(window.empty()) << title;
    EXPECT_EQ(name, title + "\n");
    ASSERT_TRUE(answer) << title;
    EXPECT_EQ(answer->user_name, "usuario");
    EXPECT_EQ(answer->password, "s3nha");
  }
}

TEST_F(FltkCredentials, CancelAndClosingGiveNothing) {
  std::string window;
  const std::optional<Credentials> cancelled = Ask({true, "http://127.0.0.1:8080/vt"}, [&] {
    window = XDoTool({"search", "--sync", "--name", "^Autentica.*o no proxy$"});
    ClickAt(200, 75);
    XDoTool({"type", "--delay", "20", "usuario"});
    ClickAt(400 - 95 + 40, 170 - 38 + 14);  // Cancel
  });
  EXPECT_FALSE(window.empty());
  EXPECT_FALSE(cancelled);

  const std::optional<Credentials> closed = Ask({false, "http://127.0.0.1:8080/vt"}, [&] {
    XDoTool({"search", "--sync", "--name", "^Autentica.*o no servidor$"});
    ClickAt(200, 75);
    XDoTool({"key", "Escape"});
  });
  EXPECT_FALSE(closed);
}

}  // namespace
}  // namespace gui
