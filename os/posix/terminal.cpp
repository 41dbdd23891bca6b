#include "os/terminal.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace os {

bool StandardInputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

std::optional<bool> SetStandardInputEcho(bool on) {
  termios settings{};
  if (::tcgetattr(STDIN_FILENO, &settings) != 0) return std::nullopt;
  const bool was_on = (settings.c_lflag & ECHO) != 0;
  if (was_on == on) return was_on;
  if (on) {
    settings.c_lflag |= ECHO;
  } else {
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  }
  // At once, and without discarding what was typed ahead: that is the answer to come.
  int rc;
  do {
    rc = ::tcsetattr(STDIN_FILENO, TCSANOW, &settings);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::nullopt;
  return was_on;
}

}  // namespace os
