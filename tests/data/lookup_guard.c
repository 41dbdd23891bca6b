// Preloaded into a program under test (LD_PRELOAD): with VT_NO_LOOKUP_UNDER naming a folder (an
// absolute path without links), a lookup that reaches into that folder, by its path or through
// links, writes the call and the path to the standard error and aborts before it happens. The
// folder stands for a mount that does not answer, where any lookup would hang.
// A link is followed as the kernel follows it: those of the folders on the way always, the last
// one unless the call reads the link itself (readlink, lstat, O_NOFOLLOW). Reading a /proc link
// that names the folder is therefore allowed; looking up a path through it is not.
// Each entry point is interposed on its own: the C library calls its internal aliases (realpath
// does not go through lstat, nor fopen through open).
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

// --- which lookups reach into the folder -------------------------------------------------------

static int Below(const char* path, const char* folder, size_t length) {
  return strncmp(path, folder, length) == 0 && (path[length] == '\0' || path[length] == '/');
}

// Whether looking up `path` from the folder open as `dir` reaches into `folder` (of `length`
// characters); `reached` (PATH_MAX) holds the path it got to. The links on the way are read with
// the next readlink, which is never given a path inside the folder.
static int Reaches(int dir, const char* path, int follow, const char* folder, size_t length, char* reached) {
  char rest[PATH_MAX];
  const size_t size = strlen(path);
  if (size >= sizeof rest) return 0;
  memcpy(rest, path, size + 1);
  if (size > 0 && path[size - 1] == '/') follow = 1;  // "link/" names the link's target
  size_t at = 0;
  reached[0] = '\0';
  if (path[0] != '/') {
    if (dir == AT_FDCWD) {
      if (getcwd(reached, PATH_MAX) == NULL) return 0;
    } else {
      char link[64];
      snprintf(link, sizeof link, "/proc/self/fd/%d", dir);
      const ssize_t n = NEXT(readlink)(link, reached, PATH_MAX - 1);
      if (n <= 0) return 0;
      reached[n] = '\0';
    }
    if (reached[0] != '/') return 0;  // a pipe or a socket: no folder
    if (Below(reached, folder, length)) return 1;
    at = strlen(reached);
    if (at == 1) at = 0;  // the root: "/" + component
  }
  int links = 0;
  const char* next = rest;
  for (;;) {
    while (*next == '/') ++next;
    if (*next == '\0') return 0;
    const char* end = strchrnul(next, '/');
    const size_t n = (size_t)(end - next);
    const char* after = end;
    while (*after == '/') ++after;
    if (n == 1 && next[0] == '.') {
      next = end;
      continue;
    }
    if (n == 2 && next[0] == '.' && next[1] == '.') {
      while (at > 0 && reached[--at] != '/') {
      }
      reached[at] = '\0';
      next = end;
      continue;
    }
    if (at + 1 + n >= PATH_MAX) return 0;
    reached[at] = '/';
    memcpy(reached + at + 1, next, n);
    const size_t parent = at;
    at += 1 + n;
    reached[at] = '\0';
    if (Below(reached, folder, length)) return 1;
    if (*after == '\0' && !follow) return 0;
    char target[PATH_MAX];
    const ssize_t t = NEXT(readlink)(reached, target, sizeof target);
    if (t < 0) {
      next = end;
      continue;
    }
    // The link's text takes the place of the component, from the root or from its folder.
    if (++links > 40 || (size_t)t + strlen(end) >= sizeof target) return 0;
    memcpy(target + t, end, strlen(end) + 1);
    memcpy(rest, target, strlen(target) + 1);
    next = rest;
    at = target[0] == '/' ? 0 : parent;
    reached[at] = '\0';
  }
}

static void Say(const char* text) {
  for (size_t left = strlen(text); left > 0;) {
    const ssize_t n = write(2, text, left);
    if (n <= 0) return;
    text += n;
    left -= (size_t)n;
  }
}

static void Guard(const char* call, int dir, const char* path, int follow) {
  const char* folder = getenv("VT_NO_LOOKUP_UNDER");
  if (folder == NULL || folder[0] != '/' || path == NULL) return;
  size_t length = strlen(folder);
  while (length > 1 && folder[length - 1] == '/') --length;
  char reached[PATH_MAX];
  if (length < 2 || !Reaches(dir, path, follow, folder, length, reached)) return;
  Say(call);
  Say("(\"");
  Say(path);
  Say("\") looks up ");
  Say(reached[0] != '\0' ? reached : "/");
  Say("\n");
  abort();
}

// The mode of an open that creates a file.
#define MODE(flags, mode)                                           \
  do {                                                              \
    if ((flags) & (O_CREAT | __O_TMPFILE)) {                        \
      va_list args;                                                 \
      va_start(args, flags);                                        \
      mode = va_arg(args, mode_t);                                  \
      va_end(args);                                                 \
    }                                                               \
  } while (0)

// --- the entry points --------------------------------------------------------------------------

// Only programs built before glibc 2.33 call these; they are not declared any more.
int __xstat(int version, const char* path, struct stat* st);
int __lxstat(int version, const char* path, struct stat* st);
int __fxstatat(int version, int dir, const char* path, struct stat* st, int flags);
int __xstat64(int version, const char* path, struct stat64* st);
int __lxstat64(int version, const char* path, struct stat64* st);
int __fxstatat64(int version, int dir, const char* path, struct stat64* st, int flags);
// What open and openat become where the headers check their arguments (_FORTIFY_SOURCE).
int __open_2(const char* path, int flags);
int __open64_2(const char* path, int flags);
int __openat_2(int dir, const char* path, int flags);
int __openat64_2(int dir, const char* path, int flags);
char* __realpath_chk(const char* path, char* resolved, size_t size);
ssize_t __readlink_chk(const char* path, char* buffer, size_t size, size_t room);
ssize_t __readlinkat_chk(int dir, const char* path, char* buffer, size_t size, size_t room);

int stat(const char* path, struct stat* st) {
  Guard("stat", AT_FDCWD, path, 1);
  return NEXT(stat)(path, st);
}

int lstat(const char* path, struct stat* st) {
  Guard("lstat", AT_FDCWD, path, 0);
  return NEXT(lstat)(path, st);
}

int fstatat(int dir, const char* path, struct stat* st, int flags) {
  Guard("fstatat", dir, path, !(flags & AT_SYMLINK_NOFOLLOW));
  return NEXT(fstatat)(dir, path, st, flags);
}

int stat64(const char* path, struct stat64* st) {
  Guard("stat64", AT_FDCWD, path, 1);
  return NEXT(stat64)(path, st);
}

int lstat64(const char* path, struct stat64* st) {
  Guard("lstat64", AT_FDCWD, path, 0);
  return NEXT(lstat64)(path, st);
}

int fstatat64(int dir, const char* path, struct stat64* st, int flags) {
  Guard("fstatat64", dir, path, !(flags & AT_SYMLINK_NOFOLLOW));
  return NEXT(fstatat64)(dir, path, st, flags);
}

int statx(int dir, const char* path, int flags, unsigned int mask, struct statx* st) {
  Guard("statx", dir, path, !(flags & AT_SYMLINK_NOFOLLOW));
  return NEXT(statx)(dir, path, flags, mask, st);
}

int __xstat(int version, const char* path, struct stat* st) {
  Guard("__xstat", AT_FDCWD, path, 1);
  return NEXT(__xstat)(version, path, st);
}

int __lxstat(int version, const char* path, struct stat* st) {
  Guard("__lxstat", AT_FDCWD, path, 0);
  return NEXT(__lxstat)(version, path, st);
}

int __fxstatat(int version, int dir, const char* path, struct stat* st, int flags) {
  Guard("__fxstatat", dir, path, !(flags & AT_SYMLINK_NOFOLLOW));
  return NEXT(__fxstatat)(version, dir, path, st, flags);
}

int __xstat64(int version, const char* path, struct stat64* st) {
  Guard("__xstat64", AT_FDCWD, path, 1);
  return NEXT(__xstat64)(version, path, st);
}

int __lxstat64(int version, const char* path, struct stat64* st) {
  Guard("__lxstat64", AT_FDCWD, path, 0);
  return NEXT(__lxstat64)(version, path, st);
}

int __fxstatat64(int version, int dir, const char* path, struct stat64* st, int flags) {
  Guard("__fxstatat64", dir, path, !(flags & AT_SYMLINK_NOFOLLOW));
  return NEXT(__fxstatat64)(version, dir, path, st, flags);
}

int statfs(const char* path, struct statfs* st) {
  Guard("statfs", AT_FDCWD, path, 1);
  return NEXT(statfs)(path, st);
}

int statfs64(const char* path, struct statfs64* st) {
  Guard("statfs64", AT_FDCWD, path, 1);
  return NEXT(statfs64)(path, st);
}

int statvfs(const char* path, struct statvfs* st) {
  Guard("statvfs", AT_FDCWD, path, 1);
  return NEXT(statvfs)(path, st);
}

int statvfs64(const char* path, struct statvfs64* st) {
  Guard("statvfs64", AT_FDCWD, path, 1);
  return NEXT(statvfs64)(path, st);
}

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  MODE(flags, mode);
  Guard("open", AT_FDCWD, path, !(flags & O_NOFOLLOW));
  return NEXT(open)(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  MODE(flags, mode);
  Guard("open64", AT_FDCWD, path, !(flags & O_NOFOLLOW));
  return NEXT(open64)(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  mode_t mode = 0;
  MODE(flags, mode);
  Guard("openat", dir, path, !(flags & O_NOFOLLOW));
  return NEXT(openat)(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  mode_t mode = 0;
  MODE(flags, mode);
  Guard("openat64", dir, path, !(flags & O_NOFOLLOW));
  return NEXT(openat64)(dir, path, flags, mode);
}

int __open_2(const char* path, int flags) {
  Guard("__open_2", AT_FDCWD, path, !(flags & O_NOFOLLOW));
  return NEXT(__open_2)(path, flags);
}

int __open64_2(const char* path, int flags) {
  Guard("__open64_2", AT_FDCWD, path, !(flags & O_NOFOLLOW));
  return NEXT(__open64_2)(path, flags);
}

int __openat_2(int dir, const char* path, int flags) {
  Guard("__openat_2", dir, path, !(flags & O_NOFOLLOW));
  return NEXT(__openat_2)(dir, path, flags);
}

int __openat64_2(int dir, const char* path, int flags) {
  Guard("__openat64_2", dir, path, !(flags & O_NOFOLLOW));
  return NEXT(__openat64_2)(dir, path, flags);
}

FILE* fopen(const char* path, const char* mode) {
  Guard("fopen", AT_FDCWD, path, 1);
  return NEXT(fopen)(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
  Guard("fopen64", AT_FDCWD, path, 1);
  return NEXT(fopen64)(path, mode);
}

int access(const char* path, int mode) {
  Guard("access", AT_FDCWD, path, 1);
  return NEXT(access)(path, mode);
}

int faccessat(int dir, const char* path, int mode, int flags) {
  Guard("faccessat", dir, path, !(flags & AT_SYMLINK_NOFOLLOW));
  return NEXT(faccessat)(dir, path, mode, flags);
}

int euidaccess(const char* path, int mode) {
  Guard("euidaccess", AT_FDCWD, path, 1);
  return NEXT(euidaccess)(path, mode);
}

int eaccess(const char* path, int mode) {
  Guard("eaccess", AT_FDCWD, path, 1);
  return NEXT(eaccess)(path, mode);
}

char* realpath(const char* path, char* resolved) {
  Guard("realpath", AT_FDCWD, path, 1);
  return NEXT(realpath)(path, resolved);
}

char* __realpath_chk(const char* path, char* resolved, size_t size) {
  Guard("__realpath_chk", AT_FDCWD, path, 1);
  return NEXT(__realpath_chk)(path, resolved, size);
}

char* canonicalize_file_name(const char* path) {
  Guard("canonicalize_file_name", AT_FDCWD, path, 1);
  return NEXT(canonicalize_file_name)(path);
}

DIR* opendir(const char* path) {
  Guard("opendir", AT_FDCWD, path, 1);
  return NEXT(opendir)(path);
}

int scandir(const char* path, struct dirent*** entries, int (*keep)(const struct dirent*),
            int (*order)(const struct dirent**, const struct dirent**)) {
  Guard("scandir", AT_FDCWD, path, 1);
  return NEXT(scandir)(path, entries, keep, order);
}

ssize_t readlink(const char* path, char* buffer, size_t size) {
  Guard("readlink", AT_FDCWD, path, 0);
  return NEXT(readlink)(path, buffer, size);
}

ssize_t readlinkat(int dir, const char* path, char* buffer, size_t size) {
  Guard("readlinkat", dir, path, 0);
  return NEXT(readlinkat)(dir, path, buffer, size);
}

ssize_t __readlink_chk(const char* path, char* buffer, size_t size, size_t room) {
  Guard("__readlink_chk", AT_FDCWD, path, 0);
  return NEXT(__readlink_chk)(path, buffer, size, room);
}

ssize_t __readlinkat_chk(int dir, const char* path, char* buffer, size_t size, size_t room) {
  Guard("__readlinkat_chk", dir, path, 0);
  return NEXT(__readlinkat_chk)(dir, path, buffer, size, room);
}

int truncate(const char* path, off_t size) {
  Guard("truncate", AT_FDCWD, path, 1);
  return NEXT(truncate)(path, size);
}

int truncate64(const char* path, off64_t size) {
  Guard("truncate64", AT_FDCWD, path, 1);
  return NEXT(truncate64)(path, size);
}

int chdir(const char* path) {
  Guard("chdir", AT_FDCWD, path, 1);
  return NEXT(chdir)(path);
}

int name_to_handle_at(int dir, const char* path, struct file_handle* handle, int* mount, int flags) {
  Guard("name_to_handle_at", dir, path, (flags & AT_SYMLINK_FOLLOW) != 0);
  return NEXT(name_to_handle_at)(dir, path, handle, mount, flags);
}
