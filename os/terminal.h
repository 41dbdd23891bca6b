#pragma once
// Whether the process talks to a person: the console user interface waits for an answer only
// when its input is a terminal.
#include <optional>

namespace os {

// True when standard input is a terminal.
bool StandardInputIsTerminal();

// Turns the echo of what is typed on standard input's terminal on or off (off while a password
// is typed). Returns whether it echoed before, so that the caller can put it back; nothing when
// standard input is no terminal or its settings cannot be changed (nothing was changed then).
std::optional<bool> SetStandardInputEcho(bool on);

}  // namespace os
