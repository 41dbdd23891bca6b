/*
 * Fills the web transport's request with a user name and password asked of the current user
 * interface and returns kRetry, or returns kCancelled when nothing was answered.
 */
#include "gui/WebCredentialsPrompt.h"

#include <optional>

#include "gui/StatusView.h"

namespace gui {

vt::IWebCredentialsPrompt::Result WebCredentialsPrompt::Ask(Request& request) {
  CredentialsQuestion question;
  question.proxy = request.proxy;
  question.address = request.url;
  std::optional<Credentials> answer = CurrentUi().AskCredentials(question);
  if (!answer) return Result::kCancelled;
  request.user_name = std::move(answer->user_name);
  request.password = std::move(answer->password);
  return Result::kRetry;
}

}  // namespace gui
