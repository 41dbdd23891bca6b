// Test helper started by the terminal tests: switches the echo of its standard input off, on and
// off again with os::SetStandardInputEcho and prints what each call reported ("on", "off", or
// "none" when nothing was changed), one per line; the echo is left as it was found.
#include <cstdio>
#include <optional>

#include "os/terminal.h"

namespace {

const char* Word(std::optional<bool> was) { return !was ? "none" : *was ? "on" : "off"; }

}  // namespace

int main() {
  const std::optional<bool> first = os::SetStandardInputEcho(false);
  const std::optional<bool> second = os::SetStandardInputEcho(true);
  const std::optional<bool> third = os::SetStandardInputEcho(false);
  if (first) os::SetStandardInputEcho(*first);
  std::printf("%s\n%s\n%s\n", Word(first), Word(second), Word(third));
  return 0;
}
