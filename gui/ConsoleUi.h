#pragma once
// The user interface used when no display can be opened: the status window becomes lines on a
// terminal. A new task or version text is printed once on the output stream; the modal display
// after a failure prints the details text on the error stream and, only when someone can answer
// (input is a terminal), waits for a line before it returns. Nothing here ever waits on input
// that is not interactive.
#include <iosfwd>
#include <memory>
#include <string>

#include "gui/StatusView.h"

namespace gui {

class ConsoleUi : public Ui {
 public:
  // The process's standard streams; interactive when standard input is a terminal.
  ConsoleUi();
  // Given streams (tests). `input` is read only when `interactive` is set.
  ConsoleUi(std::ostream& out, std::ostream& err, std::istream& in, bool interactive);

  std::unique_ptr<StatusView> OpenStatusView(StatusEvents& events) override;
  void ProcessMessages() override;
  void ShowError(const std::string& caption, const std::string& text) override;

 private:
  std::ostream& out_;
  std::ostream& err_;
  std::istream& in_;
  bool interactive_;
};

}  // namespace gui
