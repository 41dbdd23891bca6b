// Test helper: uses up the given number of process ids (children that end at once), then, in one
// more child, starts a replacement of the file named by its first argument (a logical path),
// writes to it, prints the child's process id and keeps the replacement open until its input
// ends. Its own id may be 1 (the first process of a namespace); the child's follows those used up.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "os/files.h"
#include "os/os.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  for (long i = std::atol(argv[2]); i > 0; --i) {
    const pid_t child = ::fork();
    if (child < 0) return 1;
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
  }
  const pid_t writer = ::fork();
  if (writer < 0) return 1;
  if (writer > 0) {
    int status = 0;
    ::waitpid(writer, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  }
  auto made = os::Os::Default().files->CreateReplacement(argv[1], "");
  if (!made || !made.Value()->Write("partial", 7)) return 1;
  std::printf("%ld\n", static_cast<long>(::getpid()));
  std::fflush(stdout);
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  return 0;
}
