// Test helper started by the lock tests: takes the lock of the file named by its argument (a
// logical path), prints "held" or the failure's code and message as one line, and keeps what it
// took until its input ends.
#include <unistd.h>

#include <cstdio>

#include "os/files.h"
#include "os/posix/posix.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto lock = os::posix::Files()->TryLockFile(argv[1]);
  if (lock) {
    std::printf("held\n");
  } else {
    std::printf("%d %s\n", lock.Code(), lock.Message().c_str());
  }
  std::fflush(stdout);
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  return 0;
}
