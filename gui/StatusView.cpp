#include "gui/StatusView.h"

#include "gui/ConsoleUi.h"
#include "gui/PlatformUi.h"

namespace gui {
namespace {

Ui* installed = nullptr;

Ui& DefaultUi() {
  // Chosen once: a display that answers now is used for the whole run.
  static std::unique_ptr<Ui> ui = []() -> std::unique_ptr<Ui> {
    if (std::unique_ptr<Ui> windows = OpenPlatformUi()) return windows;
    return std::make_unique<ConsoleUi>();
  }();
  return *ui;
}

}  // namespace

std::optional<Credentials> Ui::AskCredentials(const CredentialsQuestion&) { return std::nullopt; }

void Ui::ReportOutcome(const std::string&) {}

Ui& CurrentUi() { return installed != nullptr ? *installed : DefaultUi(); }

ScopedUi::ScopedUi(Ui& ui) : previous_(installed) { installed = &ui; }
ScopedUi::~ScopedUi() { installed = previous_; }

void MessageBoxError(const std::string& caption, const std::string& text) {
  CurrentUi().ShowError(caption, text);
}

void ProcessMessages() { CurrentUi().ProcessMessages(); }

void ReportOutcome(const std::string& text) { CurrentUi().ReportOutcome(text); }

std::string WithLfLineBreaks(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace gui
