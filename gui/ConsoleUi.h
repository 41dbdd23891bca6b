#pragma once
// The user interface used when no display can be opened: the status window becomes lines on a
// terminal. A new task or version text is printed once on the output stream; the modal display
// after a failure prints the details text on the error stream and, only when someone can answer
// (input is a terminal), waits for a line before it returns. Nothing here ever waits on input
// that is not interactive.
//
// Credentials are asked on the error stream and read from the input, only when it is
// interactive; the password is read with the terminal's echo off.
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "gui/StatusView.h"

namespace gui {

class ConsoleUi : public Ui {
 public:
  // Turns the echo of the input's terminal on or off; returns whether it echoed before, nothing
  // when it changed nothing (as os::SetStandardInputEcho).
  using EchoSwitch = std::function<std::optional<bool>(bool on)>;

  // The process's standard streams; interactive when standard input is a terminal.
  ConsoleUi();
  // Given streams (tests). `input` is read only when `interactive` is set; `echo` hides the
  // password as it is typed (none: the input echoes nothing anyway).
  ConsoleUi(std::ostream& out, std::ostream& err, std::istream& in, bool interactive, EchoSwitch echo = nullptr);

  std::unique_ptr<StatusView> OpenStatusView(StatusEvents& events) override;
  void ProcessMessages() override;
  void ShowError(const std::string& caption, const std::string& text) override;
  // An empty user name or the end of the input cancels.
  std::optional<Credentials> AskCredentials(const CredentialsQuestion& question) override;
  // One line on the output stream (line breaks become blanks), after everything printed before
  // on either stream.
  void ReportOutcome(const std::string& text) override;

 private:
  std::ostream& out_;
  std::ostream& err_;
  std::istream& in_;
  bool interactive_;
  EchoSwitch echo_;
};

}  // namespace gui
