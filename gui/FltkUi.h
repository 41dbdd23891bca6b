#pragma once
// The FLTK user interface: real windows on an X display. Only this folder includes FLTK.
#include <memory>
#include <optional>
#include <string>

#include "gui/StatusView.h"

namespace gui {

class FltkUi : public Ui {
 public:
  // Opens the display named by DISPLAY; nothing when there is none or it does not answer
  // (FLTK itself would end the process in that case).
  static std::unique_ptr<FltkUi> Open();

  std::unique_ptr<StatusView> OpenStatusView(StatusEvents& events) override;
  void ProcessMessages() override;
  void ShowError(const std::string& caption, const std::string& text) override;
  // A modal dialog centred on the screen: who asks and for which address, the user name, the
  // password (masked), OK and Cancel. Closing the dialog cancels.
  std::optional<Credentials> AskCredentials(const CredentialsQuestion& question) override;

 private:
  FltkUi() = default;
};

}  // namespace gui
