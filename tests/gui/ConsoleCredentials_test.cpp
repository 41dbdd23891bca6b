// The console's credentials prompt and the web transport's prompt on top of it: questions on the
// error stream, the password read with the echo off, and no reading at all without a terminal.
#include <gtest/gtest.h>

#include <istream>
#include <sstream>

#include "gui/ConsoleUi.h"
#include "gui/WebCredentialsPrompt.h"
#include "rtl/Language.h"
#include "tests/support/ScriptedTerminal.h"

namespace gui {
namespace {

using test::ScriptedTerminal;

struct Console {
  explicit Console(std::string typed, bool interactive = true)
      : terminal(std::move(typed)),
        in(&terminal),
        ui(out, err, in, interactive, [this](bool on) { return terminal.SetEcho(on); }) {}
  ScriptedTerminal terminal;
  std::istream in;
  std::ostringstream out;
  std::ostringstream err;
  ConsoleUi ui;
};

// The language of the program's own texts for one test.
struct TextsIn {
  explicit TextsIn(bool spanish) { rtl::SetSpanishTexts(spanish); }
  ~TextsIn() { rtl::SetSpanishTexts(false); }
};

// The prompts speak the language of the numbered messages.
TEST(ConsoleCredentials, PasswordIsReadWithTheEchoOff) {
  struct Case {
    bool proxy;
    bool spanish;
    const char* typed;
    const char* shown;
  };
  const Case cases[] = {
      {false, false, "usuario\ns3nha\n",
       "O servidor pede um usuário e uma senha para http://127.0.0.1:8080/vt\n"
       "Usuário (vazio para cancelar): Senha: \n"},
      {true, false, "usuario\r\ns3nha\r\n",
       "O proxy pede um usuário e uma senha para acessar http://127.0.0.1:8080/vt\n"
       "Usuário (vazio para cancelar): Senha: \n"},
      {false, true, "usuario\ns3nha\n",
       "El servidor pide un usuario y una contraseña para http://127.0.0.1:8080/vt\n"
       "Usuario (vacío para cancelar): Contraseña: \n"},
      {true, true, "usuario\ns3nha\n",
       "El proxy pide un usuario y una contraseña para acceder a http://127.0.0.1:8080/vt\n"
       "Usuario (vacío para cancelar): Contraseña: \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    const TextsIn language(c.spanish);
    Console console(c.typed);
    const std::optional<Credentials> answer = console.ui.AskCredentials({c.proxy, "http://127.0.0.1:8080/vt"});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->user_name, "usuario");
    EXPECT_EQ(answer->password, "s3nha");
    // The user name showed as typed; the password and its line end did not.
    EXPECT_EQ(console.terminal.shown().substr(0, 7), "usuario");
    EXPECT_EQ(console.terminal.hidden().substr(0, 5), "s3nha");
    EXPECT_TRUE(console.terminal.echo()) << "echo not restored";
    EXPECT_EQ(console.err.str(), c.shown);
    EXPECT_EQ(console.out.str(), "");
  }
}

TEST(ConsoleCredentials, AnEmptyUserNameOrTheEndOfInputCancels) {
  struct Case {
    const char* typed;
    std::size_t consumed;  // what the prompt read before it answered
    const char* password;  // null: cancelled
  };
  const Case cases[] = {
      {"\nsegredo\n", 1, nullptr},       // empty user name: the password is not read
      {"", 0, nullptr},                  // nothing at all
      {"usuario\n", 8, nullptr},         // the input ends before the password
      {"usuario\ns3nha", 13, "s3nha"},   // the last line needs no line end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Console console(c.typed);
    const std::optional<Credentials> answer = console.ui.AskCredentials({false, "http://h/"});
    EXPECT_EQ(console.terminal.consumed(), c.consumed);
    EXPECT_TRUE(console.terminal.echo()) << "echo not restored";
    ASSERT_EQ(answer.has_value(), c.password != nullptr);
    if (answer) {
      EXPECT_EQ(answer->password, c.password);
    }
  }
}

TEST(ConsoleCredentials, WithoutATerminalNothingIsAskedOrRead) {
  Console console("usuario\ns3nha\n", /*interactive=*/false);
  EXPECT_FALSE(console.ui.AskCredentials({false, "http://h/"}));
  EXPECT_EQ(console.terminal.consumed(), 0u);
  EXPECT_TRUE(console.terminal.switches.empty());
  EXPECT_EQ(console.err.str(), "");
}

TEST(ConsoleCredentials, NoPasswordIsReadWhenTheEchoCannotBeTurnedOff) {
  Console console("usuario\ns3nha\n");
  console.terminal.broken_switch = true;
  EXPECT_FALSE(console.ui.AskCredentials({false, "http://h/"}));
  EXPECT_EQ(console.terminal.consumed(), 8u);  // the user name only
  EXPECT_NE(console.err.str().find("A senha não pode ser ocultada neste terminal."), std::string::npos);
}

TEST(WebCredentialsPrompt, AsksTheCurrentUserInterface) {
  Console console("usuario\ns3nha\n\n");
  ScopedUi installed(console.ui);
  WebCredentialsPrompt prompt;
  vt::IWebCredentialsPrompt::Request request;
  request.proxy = true;
  request.url = "http://127.0.0.1:1/vt";
  EXPECT_EQ(prompt.Ask(request), vt::IWebCredentialsPrompt::Result::kRetry);
  EXPECT_EQ(request.user_name, "usuario");
  EXPECT_EQ(request.password, "s3nha");
  EXPECT_NE(console.err.str().find("O proxy pede um usuário e uma senha para acessar http://127.0.0.1:1/vt"),
            std::string::npos);
  // The next question gets an empty user name: cancelled.
  vt::IWebCredentialsPrompt::Request again;
  EXPECT_EQ(prompt.Ask(again), vt::IWebCredentialsPrompt::Result::kCancelled);
  EXPECT_EQ(console.err.str().find("s3nha"), std::string::npos) << "the password was shown";
}

TEST(WebCredentialsPrompt, AUserInterfaceWithNobodyToAskCancels) {
  Console console("usuario\ns3nha\n", /*interactive=*/false);
  ScopedUi installed(console.ui);
  vt::IWebCredentialsPrompt::Request request;
  EXPECT_EQ(WebCredentialsPrompt().Ask(request), vt::IWebCredentialsPrompt::Result::kCancelled);
  EXPECT_EQ(console.terminal.consumed(), 0u);
}

}  // namespace
}  // namespace gui
