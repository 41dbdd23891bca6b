#pragma once
// Whether the process talks to a person: the console user interface waits for an answer only
// when its input is a terminal.

namespace os {

// True when standard input is a terminal.
bool StandardInputIsTerminal();

}  // namespace os
