// Test helper started by the process scan tests, under a guard that aborts at any lookup in a
// folder (tests/data/lookup_guard.c).
//   proc_scan scan PROC_ROOT [--path=P]... [--interpreter=I]... [--wine-prefix=W] [--drive=d:DIR]...
//     prints the ids of the processes under PROC_ROOT that run the program described, one a line,
//     in increasing order (os::posix::FindRunning).
//   proc_scan probe CALL PATH [FOLDER]
//     looks PATH up with the C library's CALL, from FOLDER (the working folder, and the folder of
//     the *at calls) when given, and ends normally whatever the lookup found.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "os/posix/proc.h"

namespace {

// The folder of the *at calls.
int from = AT_FDCWD;

// Pairs a call name given on the command line with a runner that makes that call on a path and
// reduces its outcome to one number for Probe to print.
struct Lookup {
  const char* call;
  long (*run)(const char* path);
};

// Passes a failed open's negative result through unchanged; otherwise it closes the descriptor and
// yields close's result, so a successful open prints 0.
long Closed(int fd) { return fd < 0 ? fd : ::close(fd); }
// Frees the returned name (freeing null does nothing) and yields 1 when the lookup produced one, 0
// when it returned null.
long Freed(char* text) {
  ::free(text);
  return text != nullptr;
}

// Each runner makes one lookup and releases whatever it opened, so the helper holds nothing
// afterwards. The *at calls resolve relative names against from, the others against the working
// folder, which Probe sets to the same folder.
const Lookup kLookups[] = {
    {"stat", [](const char* p) -> long { struct stat st; return ::stat(p, &st); }},
    {"lstat", [](const char* p) -> long { struct stat st; return ::lstat(p, &st); }},
    {"fstatat", [](const char* p) -> long { struct stat st; return ::fstatat(from, p, &st, 0); }},
    {"stat64", [](const char* p) -> long { struct stat64 st; return ::stat64(p, &st); }},
    {"lstat64", [](const char* p) -> long { struct stat64 st; return ::lstat64(p, &st); }},
    {"fstatat64", [](const char* p) -> long { struct stat64 st; return ::fstatat64(from, p, &st, 0); }},
    {"statx", [](const char* p) -> long { struct statx st; return ::statx(from, p, 0, STATX_BASIC_STATS, &st); }},
    {"statfs", [](const char* p) -> long { struct statfs st; return ::statfs(p, &st); }},
    {"statfs64", [](const char* p) -> long { struct statfs64 st; return ::statfs64(p, &st); }},
    {"statvfs", [](const char* p) -> long { struct statvfs st; return ::statvfs(p, &st); }},
    {"statvfs64", [](const char* p) -> long { struct statvfs64 st; return ::statvfs64(p, &st); }},
    {"open", [](const char* p) { return Closed(::open(p, O_RDONLY | O_CLOEXEC)); }},
    {"open64", [](const char* p) { return Closed(::open64(p, O_RDONLY | O_CLOEXEC)); }},
    {"openat", [](const char* p) { return Closed(::openat(from, p, O_RDONLY | O_CLOEXEC)); }},
    {"openat64", [](const char* p) { return Closed(::openat64(from, p, O_RDONLY | O_CLOEXEC)); }},
    {"fopen", [](const char* p) -> long { FILE* f = std::fopen(p, "rb"); return f != nullptr ? std::fclose(f) : -1; }},
    {"fopen64", [](const char* p) -> long { FILE* f = ::fopen64(p, "rb"); return f != nullptr ? std::fclose(f) : -1; }},
    {"access", [](const char* p) -> long { return ::access(p, R_OK); }},
    {"faccessat", [](const char* p) -> long { return ::faccessat(from, p, R_OK, 0); }},
    {"euidaccess", [](const char* p) -> long { return ::euidaccess(p, R_OK); }},
    {"eaccess", [](const char* p) -> long { return ::eaccess(p, R_OK); }},
    {"realpath", [](const char* p) { return Freed(::realpath(p, nullptr)); }},
    {"canonicalize_file_name", [](const char* p) { return Freed(::canonicalize_file_name(p)); }},
    {"opendir", [](const char* p) -> long { DIR* d = ::opendir(p); return d != nullptr ? ::closedir(d) : -1; }},
    {"scandir",
     [](const char* p) -> long {
       dirent** entries = nullptr;
       // n is the entry count, or -1 on failure; in that case the loop frees nothing and -1 is
       // printed.
       const int n = ::scandir(p, &entries, nullptr, nullptr);
       for (int i = 0; i < n; ++i) ::free(entries[i]);
       ::free(entries);
       return n;
     }},
    {"readlink", [](const char* p) -> long { char target[256]; return ::readlink(p, target, sizeof target); }},
    {"readlinkat",
     [](const char* p) -> long { char target[256]; return ::readlinkat(from, p, target, sizeof target); }},
    {"truncate", [](const char* p) -> long { return ::truncate(p, 0); }},
    {"truncate64", [](const char* p) -> long { return ::truncate64(p, 0); }},
    {"chdir", [](const char* p) -> long { return ::chdir(p); }},
    {"name_to_handle_at",
     [](const char* p) -> long {
       // The kernel writes the handle after the header, so the bytes array gives it room for the
       // largest handle, and handle_bytes tells it how much room there is.
       struct {
         file_handle head;
         unsigned char bytes[MAX_HANDLE_SZ];
       } handle{};
       handle.head.handle_bytes = MAX_HANDLE_SZ;
       int mount = 0;
       return ::name_to_handle_at(from, p, &handle.head, &mount, AT_SYMLINK_FOLLOW);
     }},
};

// Opens FOLDER for the *at calls and also makes it the working folder, returning 2 if either step
// fails. An unknown CALL also returns 2 and prints nothing, while a known one prints "CALL:
// result" and returns 0 whatever the lookup found.
int Probe(const std::string& call, const char* path, const char* folder) {
  if (folder != nullptr) {
    from = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (from < 0 || ::chdir(folder) != 0) return 2;
  }
  for (const Lookup& lookup : kLookups) {
    if (call == lookup.call) {
      std::printf("%s: %ld\n", lookup.call, lookup.run(path));
      return 0;
    }
  }
  return 2;
}

int Scan(int argc, char** argv) {
  // Each accepted option adds to this description; an unrecognized argument ends the run with 2
  // before any scan.
  os::posix::ProgramToFind program;
  for (int i = 3; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Yields the text after option when arg starts with it, else an empty string; an option with
    // nothing after its = therefore reads as absent and falls through to the refusal below.
    const auto value = [&](std::string_view option) {
      return arg.substr(0, option.size()) == option ? std::string(arg.substr(option.size())) : std::string();
    };
    if (!value("--path=").empty()) {
      program.paths.push_back(value("--path="));
    } else if (!value("--interpreter=").empty()) {
      program.interpreters.push_back(value("--interpreter="));
    } else if (!value("--wine-prefix=").empty()) {
      program.wine_prefix = value("--wine-prefix=");
    } else if (const std::string drive = value("--drive="); drive.size() > 2 && drive[0] >= 'a' && drive[0] < 'z' &&
                                                            drive[1] == ':') {
      // The drive letter indexes drives from 'a': "--drive=c:/mnt/c" stores "/mnt/c" in drives[2].
      program.drives[static_cast<size_t>(drive[0] - 'a')] = drive.substr(2);
    } else {
      return 2;
    }
  }
  std::vector<int> running = os::posix::FindRunning(argv[2], program);
  // Sorted so the printed order does not depend on the order FindRunning returns.
  std::sort(running.begin(), running.end());
  for (const int pid : running) std::printf("%d\n", pid);
  return 0;
}

}  // namespace

// scan needs at least PROC_ROOT; probe takes CALL and PATH with an optional FOLDER; any other form
// ends with 2.
int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "scan") == 0) return Scan(argc, argv);
  if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "probe") == 0) {
    return Probe(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
  }
  return 2;
}
