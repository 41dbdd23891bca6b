/*
 * Renders the status window as text for a terminal and asks the user through it. ConsoleUi holds
 * the three streams and the interactive flag, and OpenStatusView hands them to a ConsoleView. The
 * view keeps the latest WindowState from Update and, while shown, prints each visible label whose
 * text has changed. ShowModal prints the non-blank memos on the error stream. Only when input is
 * interactive does it loop, listing the visible buttons by number and passing the chosen one to
 * the events, until EndModal clears the modal flag or input ends. AskCredentials reads a user
 * name, then a password with echo switched off through the echo switch.
 */
#include "gui/ConsoleUi.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <vector>

#include "os/terminal.h"
#include "rtl/Language.h"

namespace gui {
namespace {

// One line of the input without its line end (LF or CR LF); false at the end of the input.
bool ReadLine(std::istream& in, std::string& line) {
  // Removing a final CR makes CR LF input read the same as LF input; a stray CR left in a user
  // name or password would otherwise become part of it.
  if (!std::getline(in, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

// Empty text counts as blank, as does text made only of bytes up to the space (controls and
// blanks); any byte of a UTF-8 sequence is above 0x20 and so counts as not blank.
bool Blank(const std::string& text) {
  for (unsigned char c : text) {
    if (c > ' ') return false;
  }
  return true;
}

class ConsoleView : public StatusView {
 public:
  ConsoleView(StatusEvents& events, std::ostream& out, std::ostream& err, std::istream& in,
              bool interactive)
      : events_(events), out_(out), err_(err), in_(in), interactive_(interactive) {}

  void Update(const WindowState& state) override {
    state_ = state;
    // A hidden view only keeps the state; Show prints whatever changed since the last print.
    if (visible_) PrintChangedLabels();
  }

  void Show() override {
    visible_ = true;
    PrintChangedLabels();
  }
  void Hide() override { visible_ = false; }

  void ShowModal() override {
    PrintChangedLabels();
    for (const Widget* w : state_.widgets) {
      if (w->kind == WidgetKind::kMemo && !Blank(w->text)) {
        std::string text = WithLfLineBreaks(w->text);
        // The memo is not blank, so text is not empty and back() is valid; a final LF keeps the
        // next output on its own line.
        if (text.back() != '\n') text.push_back('\n');
        err_ << text;
      }
    }
    err_.flush();
    // Without a user there is no loop: the details are printed and the call returns at once.
    if (!interactive_) return;
    modal_ = true;
    // The buttons are gathered again each round because a click handler may call Update, replacing
    // state_ and showing or hiding buttons.
    while (modal_) {
      std::vector<const Widget*> buttons;
      for (const Widget* w : state_.widgets) {
        if (w->kind == WidgetKind::kButton && w->visible) buttons.push_back(w);
      }
      for (std::size_t i = 0; i < buttons.size(); ++i) {
        // With two buttons "OK" and "Sair" the prompt reads "[1] OK  [2] Sair" followed by LF.
        err_ << "[" << (i + 1) << "] " << buttons[i]->text << (i + 1 < buttons.size() ? "  " : "\n");
      }
      err_.flush();
      std::string line;
      if (!std::getline(in_, line)) {
        // Nobody left to answer: the window closes as if the user had closed it.
        events_.OnAction(Action::kCloseWindow, nullptr);
        break;
      }
      std::size_t choice = 0;
      try {
        // stoul skips leading blanks and ignores trailing text, so "2x" picks button 2; input it
        // cannot parse leaves choice 0, which matches no button and repeats the prompt.
        choice = std::stoul(line);
      } catch (const std::exception&) {
        choice = 0;
      }
      if (choice >= 1 && choice <= buttons.size()) {
        events_.OnAction(Action::kClick, buttons[choice - 1]);
      }
    }
    modal_ = false;
  }

  void EndModal() override { modal_ = false; }

  std::optional<std::string> AskSaveFileName(const std::string& folder, const std::string& proposed_name,
                                             const std::string& /*filter*/,
                                             const std::string& default_extension) override {
    if (!interactive_) return std::nullopt;
    const std::string proposed = folder + proposed_name;
    err_ << proposed << " > ";
    err_.flush();
    std::string line;
    if (!std::getline(in_, line)) return std::nullopt;
    // A blank answer accepts the proposed folder and name unchanged.
    if (Blank(line)) return proposed;
    // A name typed without an extension gets the dialog's default one.
    const std::size_t slash = line.find_last_of("\\/");
    const std::size_t dot = line.find_last_of('.');
    // With default "*.txt", the answer "a/b" has no dot and becomes "a/b.txt". In "x.d/f" the last
    // dot comes before the last slash, so it also gets ".txt", while "f.log" is kept as typed.
    if (!default_extension.empty() && (dot == std::string::npos || (slash != std::string::npos && dot < slash))) {
      std::string ext = default_extension;
      if (ext.rfind("*.", 0) == 0) ext.erase(0, 1);
      if (ext.front() != '.') ext.insert(0, ".");
      line += ext;
    }
    return line;
  }

 private:
  // Each label shows once per new text: the task line and the version line of the window.
  void PrintChangedLabels() {
    for (const Widget* w : state_.widgets) {
      if (w->kind != WidgetKind::kLabel || !w->visible) continue;
      // printed_ holds the last text seen per label name and starts empty. A label that is empty
      // is therefore never printed, a blank one is recorded but not printed, and any other text
      // prints once until it changes.
      std::string& last = printed_[w->name];
      if (w->text == last) continue;
      last = w->text;
      if (!Blank(w->text)) out_ << WithLfLineBreaks(w->text) << '\n';
    }
    out_.flush();
  }

  StatusEvents& events_;
  std::ostream& out_;
  std::ostream& err_;
  std::istream& in_;
  bool interactive_;
  WindowState state_;
  std::map<std::string, std::string> printed_;
  bool modal_ = false;
  bool visible_ = false;
};

}  // namespace

ConsoleUi::ConsoleUi()
    : ConsoleUi(std::cout, std::cerr, std::cin, os::StandardInputIsTerminal(), &os::SetStandardInputEcho) {}

ConsoleUi::ConsoleUi(std::ostream& out, std::ostream& err, std::istream& in, bool interactive, EchoSwitch echo)
    : out_(out), err_(err), in_(in), interactive_(interactive), echo_(std::move(echo)) {}

std::unique_ptr<StatusView> ConsoleUi::OpenStatusView(StatusEvents& events) {
  return std::make_unique<ConsoleView>(events, out_, err_, in_, interactive_);
}

void ConsoleUi::ProcessMessages() {
  out_.flush();
}

void ConsoleUi::ShowError(const std::string& caption, const std::string& text) {
  if (!caption.empty()) err_ << caption << ": ";
  err_ << WithLfLineBreaks(text) << '\n';
  err_.flush();
}

void ConsoleUi::ReportOutcome(const std::string& text) {
  // One line, even when a failure's message has several.
  std::string line = WithLfLineBreaks(text);
  std::replace(line.begin(), line.end(), '\n', ' ');
  // Flushing the error stream first puts the outcome after earlier diagnostics when both streams
  // reach the same terminal.
  err_.flush();
  out_ << line << '\n';
  out_.flush();
}

std::optional<Credentials> ConsoleUi::AskCredentials(const CredentialsQuestion& question) {
  // Nobody to answer: cancelled at once, so that a run without a terminal never waits or loops.
  if (!interactive_) return std::nullopt;
  out_.flush();
  const CredentialsTexts texts = TextsOf(question);
  err_ << texts.question << "\n";
  // The user name label loses its last character (the colon) before the cancel hint is appended.
  err_ << texts.user_name.substr(0, texts.user_name.size() - 1)
       << rtl::InLanguage(" (vazio para cancelar): ", " (vacío para cancelar): ");
  err_.flush();
  Credentials answer;
  // An empty line cancels just as the end of input does; the LF printed ends the prompt line.
  if (!ReadLine(in_, answer.user_name) || answer.user_name.empty()) {
    err_ << "\n";
    err_.flush();
    return std::nullopt;
  }
  std::optional<bool> echoed;
  if (echo_) {
    // echo_(false) returns the previous echo state. Nothing back means the echo could not be
    // switched off, so the question is dropped rather than show the password.
    echoed = echo_(false);
    if (!echoed) {
      // A password typed now would show on the screen.
      err_ << rtl::InLanguage("A senha não pode ser ocultada neste terminal.\n",
                              "La contraseña no se puede ocultar en este terminal.\n");
      err_.flush();
      return std::nullopt;
    }
  }
  err_ << texts.password << " ";
  err_.flush();
  const bool read = ReadLine(in_, answer.password);
  // The echo is restored before the read result is checked, so a failed read still gives the
  // terminal its echo back.
  if (echoed) echo_(*echoed);
  // The line end typed after the password was not echoed either.
  err_ << "\n";
  err_.flush();
  if (!read) return std::nullopt;
  return answer;
}

}  // namespace gui
