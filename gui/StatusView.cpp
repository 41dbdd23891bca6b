#include "gui/StatusView.h"

#include "gui/ConsoleUi.h"
#include "gui/PlatformUi.h"
#include "rtl/Language.h"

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

CredentialsTexts TextsOf(const CredentialsQuestion& question) {
  CredentialsTexts texts;
  if (question.proxy) {
    texts.caption = rtl::InLanguage("Autenticação no proxy", "Autenticación en el proxy");
    texts.question = rtl::InLanguage("O proxy pede um usuário e uma senha para acessar ",
                                     "El proxy pide un usuario y una contraseña para acceder a ");
  } else {
    texts.caption = rtl::InLanguage("Autenticação no servidor", "Autenticación en el servidor");
    texts.question = rtl::InLanguage("O servidor pede um usuário e uma senha para ",
                                     "El servidor pide un usuario y una contraseña para ");
  }
  texts.question += question.address;
  texts.user_name = rtl::InLanguage("Usuário:", "Usuario:");
  texts.password = rtl::InLanguage("Senha:", "Contraseña:");
  texts.cancel = "Cancelar";
  return texts;
}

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
