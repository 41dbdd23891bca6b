// Preloaded into a program under test (LD_PRELOAD): the K-th save operation of the program,
// K from VT_KILL_AT, kills it with SIGKILL before the operation happens. Save operations are
// writes and fsyncs of regular files other than the standard streams, renames, links and deletions.
// The variable LD_PRELOAD is removed at load, so that programs the one under test starts run
// without this library.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

static long kill_at = 0;
static long saves = 0;

__attribute__((constructor)) static void Start(void) {
  const char* at = getenv("VT_KILL_AT");
  kill_at = at != NULL ? atol(at) : 0;
  unsetenv("LD_PRELOAD");
}

static void Save(void) {
  if (kill_at > 0 && ++saves == kill_at) raise(SIGKILL);
}

static int RegularFile(int fd) {
  struct stat st;
  return fd > 2 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

ssize_t write(int fd, const void* data, size_t size) {
  if (RegularFile(fd)) Save();
  return NEXT(write)(fd, data, size);
}

int fsync(int fd) {
  if (RegularFile(fd)) Save();
  return NEXT(fsync)(fd);
}

int rename(const char* from, const char* to) {
  Save();
  return NEXT(rename)(from, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
  Save();
  return NEXT(renameat2)(from_dir, from, to_dir, to, flags);
}

int link(const char* from, const char* to) {
  Save();
  return NEXT(link)(from, to);
}

int unlink(const char* path) {
  Save();
  return NEXT(unlink)(path);
}
