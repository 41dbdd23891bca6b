#pragma once
// The credentials prompt of the web transport on the current user interface: when a server
// (401) or a proxy (407) asks for credentials, the user types a user name and a password (a
// dialog on a display, prompts on a terminal). OK sends the exchange again with them; Cancel,
// or nobody to ask, abandons it ("Operation aborted"). The password is never logged or shown.
#include "connection/transport/TWebConnection.h"

namespace gui {

class WebCredentialsPrompt final : public vt::IWebCredentialsPrompt {
 public:
  // Asks CurrentUi() at each request, so a user interface installed later is the one asked.
  Result Ask(Request& request) override;
};

}  // namespace gui
