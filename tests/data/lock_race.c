// Preloaded into a program that takes a lock file (LD_PRELOAD): makes another process's move
// happen at the step where it hurts most, each at most once.
// VT_STOP_AT_FCHMOD=1: the program stops (SIGSTOP) at its first fchmod of a regular file, before
// the mode changes, so that its parent can look at the folder as another user would then.
// VT_REPLACE_AT_LOCK=<path>: at the program's first F_OFD_SETLK, before the lock is taken, a new
// file (holding "replaced\n") takes the place of the file at <path>, as a loader that deleted the
// lock file and made it again would.
// The variable LD_PRELOAD is removed at load, so that programs the one under test starts run
// without this library.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int stop_at_fchmod = 0;
static const char* replace_at_lock = NULL;

__attribute__((constructor)) static void Start(void) {
  const char* stop = getenv("VT_STOP_AT_FCHMOD");
  stop_at_fchmod = stop != NULL && strcmp(stop, "1") == 0;
  replace_at_lock = getenv("VT_REPLACE_AT_LOCK");
  unsetenv("LD_PRELOAD");
}

static int RegularFile(int fd) {
  struct stat st;
  return fd > 2 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

int fchmod(int fd, mode_t mode) {
  if (stop_at_fchmod && RegularFile(fd)) {
    stop_at_fchmod = 0;
    raise(SIGSTOP);
  }
  return NEXT(fchmod)(fd, mode);
}

// A failed replacement kills the program: the race it stands for must happen or the run show it.
static void Replace(const char* path) {
  char sibling[4096];
  if (snprintf(sibling, sizeof sibling, "%s.replacing", path) >= (int)sizeof sibling) abort();
  const int fd = open(sibling, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0 || write(fd, "replaced\n", 9) != 9 || close(fd) != 0 || rename(sibling, path) != 0) abort();
}

static void BeforeLock(int cmd) {
  if (cmd == F_OFD_SETLK && replace_at_lock != NULL) {
    const char* path = replace_at_lock;
    replace_at_lock = NULL;
    Replace(path);
  }
}

// Every command's third argument, where it has one, is passed in the place of a pointer.
int fcntl(int fd, int cmd, ...) {
  va_list args;
  va_start(args, cmd);
  void* arg = va_arg(args, void*);
  va_end(args);
  BeforeLock(cmd);
  return NEXT(fcntl)(fd, cmd, arg);
}

int fcntl64(int fd, int cmd, ...) {
  va_list args;
  va_start(args, cmd);
  void* arg = va_arg(args, void*);
  va_end(args);
  BeforeLock(cmd);
  return NEXT(fcntl64)(fd, cmd, arg);
}
