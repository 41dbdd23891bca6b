// Terminal on Windows: standard input is a terminal when it is a console.
#include "os/terminal.h"

#include "os/windows/win.h"

namespace os {

bool StandardInputIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

std::optional<bool> SetStandardInputEcho(bool on) {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (!::GetConsoleMode(input, &mode)) return std::nullopt;
  const bool was_on = (mode & ENABLE_ECHO_INPUT) != 0;
  if (was_on == on) return was_on;
  // The echo works only with line input, which a console's input normally has; what was typed
  // ahead stays in the buffer.
  const DWORD changed = on ? (mode | ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT) : (mode & ~DWORD{ENABLE_ECHO_INPUT});
  if (!::SetConsoleMode(input, changed)) return std::nullopt;
  return was_on;
}

}  // namespace os
