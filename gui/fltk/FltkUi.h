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
  // A modal box centred on the screen, sized to its text (wrapped beyond a readable width).
  void ShowError(const std::string& caption, const std::string& text) override;
  // A modal dialog centred on the screen: who asks and for which address, the user name, the
  // password (masked), OK and Cancel. Closing the dialog cancels.
  std::optional<Credentials> AskCredentials(const CredentialsQuestion& question) override;

 private:
  FltkUi() = default;
};

// The save dialog's filter in FLTK's form: "description|pattern|..." pairs become
// "description<TAB>pattern" lines. FLTK shows each pattern in brackets after its description
// itself, so a description that already ends in its bracketed pattern loses it.
std::string FltkFileFilter(const std::string& filter);

}  // namespace gui
