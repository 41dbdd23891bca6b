/*
 * Finds which processes under a /proc-style root run a given program, reading only their links,
 * command lines and environments as text. DescribeProgram first looks up, on this process's own
 * file system, the program's paths, its interpreters (from its "#!" line and the shells file) and
 * the directories of its Wine drives. FindRunning then walks the numeric entries. For each,
 * RunsProgram matches by the executable, by the program a Wine loader was given, or by an
 * interpreter that holds the script open or names it. NormalPathText does all path arithmetic
 * without touching the disk.
 */
#include "os/posix/proc.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <string_view>

#include "os/posix/fd.h"
#include "os/posix/paths.h"
#include "os/process.h"

namespace os::posix {
namespace {

// --- the program, looked up once on its own installation ---------------------------------------

std::string Canonical(const std::string& native) {
  // An empty result on failure, such as for a missing file, makes AddOnce skip it.
  std::unique_ptr<char, decltype(&free)> resolved(::realpath(native.c_str(), nullptr), &free);
  return resolved ? std::string(resolved.get()) : std::string();
}

bool IsDirectory(const std::string& native) {
  struct stat st {};
  return ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void AddOnce(std::vector<std::string>& list, const std::string& item) {
  // Empty items are skipped so that failed lookups add nothing; the order of first appearance is
  // kept.
  if (!item.empty() && std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

std::vector<std::string> Words(const std::string& text) {
  // Splits on spaces and tabs: " a\tb " gives "a" and "b".
  std::vector<std::string> words;
  size_t start = text.find_first_not_of(" \t");
  while (start != std::string::npos) {
    const size_t end = text.find_first_of(" \t", start);
    words.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    start = end == std::string::npos ? end : text.find_first_not_of(" \t", end);
  }
  return words;
}

// The program env runs for `name`: itself when it names a path, else the first executable of
// that name on PATH.
std::string FoundOnPath(const std::string& name) {
  // A name with a slash is taken as a path and is not searched for.
  if (name.find('/') != std::string::npos) return Canonical(name);
  const char* path = ::getenv("PATH");
  const std::string directories = path != nullptr ? path : "";
  size_t start = 0;
  while (start <= directories.size()) {
    size_t end = directories.find(':', start);
    if (end == std::string::npos) end = directories.size();
    // An empty element means the current directory: with PATH unset, or "/bin::/usr/bin", "./name"
    // is tried.
    const std::string candidate = (end > start ? directories.substr(start, end - start) : ".") + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return Canonical(candidate);
    }
    start = end + 1;
  }
  return {};
}

// The interpreter that the "#!" line of the file names (the kernel reads at most 256 bytes).
std::string ShebangInterpreter(const std::string& native) {
  std::ifstream file(native, std::ios::binary);
  char head[256] = {};
  file.read(head, sizeof head);
  // gcount gives the bytes really read, so a file shorter than 256 bytes gives a shorter line.
  const std::string line(head, static_cast<size_t>(file.gcount()));
  if (line.rfind("#!", 0) != 0) return {};
  // Without a newline in the head, find gives npos and the whole rest is taken.
  const std::vector<std::string> words = Words(line.substr(2, line.find('\n') - 2));
  if (words.empty()) return {};
  // "#!/bin/sh -e" gives the canonical /bin/sh. With env, options and NAME=value assignments are
  // skipped, so "#!/usr/bin/env -S python3" looks up python3 on PATH.
  if (words[0].substr(words[0].find_last_of('/') + 1) != "env") return Canonical(words[0]);
  for (size_t i = 1; i < words.size(); ++i) {
    if (words[i][0] != '-' && words[i].find('=') == std::string::npos) return FoundOnPath(words[i]);
  }
  return {};
}

std::vector<std::string> Shells(const std::string& shells) {
  std::vector<std::string> found;
  std::ifstream file(shells);
  for (std::string line; std::getline(file, line);) {
    const std::vector<std::string> words = Words(line);
    // Comment lines fail the '/' test; canonical forms make a shell listed through a linked
    // directory compare equal to its resolved image.
    if (!words.empty() && words[0][0] == '/') AddOnce(found, Canonical(words[0]));
  }
  return found;
}

// --- the processes, by text --------------------------------------------------------------------

bool IsProgram(const std::string& native, const ProgramToFind& program) {
  return std::any_of(program.paths.begin(), program.paths.end(),
                     [&](const std::string& path) { return SameImagePath(native, path); });
}

// The names Wine's own loader goes by (with and without its preloader, 32 and 64 bits).
bool IsWineLoader(std::string_view path) {
  // With no slash, find_last_of gives npos and adding 1 wraps to 0, so the whole text is the name.
  const std::string_view name = path.substr(path.find_last_of('/') + 1);
  return name == "wine" || name == "wine64" || name == "wine-preloader" || name == "wine64-preloader";
}

std::string Variable(const std::vector<std::string>& environment, std::string_view name) {
  for (const std::string& entry : environment) {
    // The '=' must follow the name exactly, so "WINEPREFIX2=..." does not match WINEPREFIX; the
    // size test keeps that index in range.
    if (entry.size() > name.size() && entry[name.size()] == '=' && entry.compare(0, name.size(), name) == 0) {
      return entry.substr(name.size() + 1);
    }
  }
  return {};
}

// The prefix Wine uses for the process: its WINEPREFIX, else .wine in its home; empty when its
// environment tells neither.
std::string WinePrefixOf(const std::string& proc_dir) {
  const std::vector<std::string> environment = NulFields(ReadProcFile(proc_dir + "/environ"));
  std::string prefix = Variable(environment, "WINEPREFIX");
  if (prefix.empty()) {
    const std::string home = Variable(environment, "HOME");
    if (!home.empty()) prefix = home + "/.wine";
  }
  // A relative prefix cannot be placed, so it counts as none, leaving only Z:.
  return prefix.empty() || prefix[0] != '/' ? std::string() : NormalPathText(prefix);
}

// The native directory of a drive of the process's Wine. Another prefix's links would be looked
// up on a file system of that process: of its drives only C: is known, by Wine's own layout.
std::string DriveRoot(const std::string& proc_dir, char letter, const ProgramToFind& program) {
  const char lower = static_cast<char>(letter | 0x20);
  if (lower == 'z') return "/";
  const std::string prefix = WinePrefixOf(proc_dir);
  if (prefix.empty()) return {};
  // The letter is a to y here, since z returned above, so lower - 'a' indexes the 25 drives. The
  // same prefix reuses the directories DescribeProgram found.
  if (prefix == program.wine_prefix) return program.drives[static_cast<size_t>(lower - 'a')];
  return lower == 'c' ? prefix + "/drive_c" : std::string();
}

// The native path of the program Wine was given, as Wine maps it for the process.
std::string WineProgram(const std::string& proc_dir, const ProgramToFind& program) {
  const std::vector<std::string> args = NulFields(ReadProcFile(proc_dir + "/cmdline"));
  // Loader names are skipped: "wine64-preloader wine64 C:\app.exe" gives "C:\app.exe" as the
  // program.
  size_t first = 0;
  while (first < args.size() && IsWineLoader(args[first])) ++first;
  if (first == args.size() || args[first].empty()) return {};
  std::string given = args[first];
  // Tested before backslashes are turned into slashes, so a backslash inside a Unix file name is
  // kept.
  if (given[0] == '/') return NormalPathText(given);  // a Unix path
  std::replace(given.begin(), given.end(), '\\', '/');
  const bool letter = (given[0] | 0x20) >= 'a' && (given[0] | 0x20) <= 'z';
  if (given.size() >= 2 && letter && given[1] == ':') {
    // With root "/p/drive_c", "C:\x\..\app.exe" gives "/p/drive_c/app.exe".
    const std::string root = DriveRoot(proc_dir, given[0], program);
    if (root.empty()) return {};
    // "C:x" is taken from the drive's root, and ".." stops there.
    return NormalPathText(root + NormalPathText(given.substr(2)));
  }
  if (given[0] == '/') return NormalPathText(given);  // the root of the current drive, Z:
  const std::string cwd = ReadLink(proc_dir + "/cwd");
  // A relative name is taken from the process's cwd link; an unreadable or relative link gives
  // nothing.
  return cwd.empty() || cwd[0] != '/' ? std::string() : NormalPathText(given, cwd);
}

// The interpreter holds the program open (a shell reads its script as it goes).
bool HoldsOpen(const std::string& proc_dir, const ProgramToFind& program) {
  const std::string fd_dir = proc_dir + "/fd";
  std::unique_ptr<DIR, DirCloser> fds(::opendir(fd_dir.c_str()));
  if (!fds) return false;
  while (const dirent* entry = ::readdir(fds.get())) {
    // Only numeric entries are descriptors; "." and ".." are skipped.
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const std::string target = ReadLink(fd_dir + "/" + entry->d_name);
    if (!target.empty() && target[0] == '/' && IsProgram(target, program)) return true;
  }
  return false;
}

// The interpreter's script is its first argument that is not an option; with -c it runs a
// command text instead (a program that the text names runs in a process of its own).
bool NamesAsScript(const std::string& proc_dir, const ProgramToFind& program) {
  const std::vector<std::string> args = NulFields(ReadProcFile(proc_dir + "/cmdline"));
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An option cluster holding 'c', such as "-c" or "-ec", means a command text; "--" long
    // options are not clusters.
    if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-' && arg.find('c') != std::string::npos) return false;
    // Other options, starting with '-' or '+' as in "+x", are passed over.
    if (!arg.empty() && (arg[0] == '-' || arg[0] == '+')) continue;
    if (arg.empty()) return false;
    // The first argument that is not an option decides alone, taken as absolute or from the
    // process's working folder.
    if (arg[0] == '/') return IsProgram(NormalPathText(arg), program);
    const std::string cwd = ReadLink(proc_dir + "/cwd");
    return !cwd.empty() && cwd[0] == '/' && IsProgram(NormalPathText(arg, cwd), program);
  }
  return false;
}

bool RunsProgram(const std::string& proc_dir, const ProgramToFind& program) {
  const std::string link = ReadLink(proc_dir + "/exe");
  if (link.empty() || link[0] != '/') return false;
  const std::string image = ImageOfLink(link);
  // A direct match is tried first. A Wine loader is judged only by its command line, and any other
  // image must be one of the interpreters, compared as exact text.
  if (IsProgram(image, program)) return true;
  if (IsWineLoader(image)) {
    const std::string run = WineProgram(proc_dir, program);
    return !run.empty() && IsProgram(run, program);
  }
  const auto& interpreters = program.interpreters;
  if (std::find(interpreters.begin(), interpreters.end(), image) == interpreters.end()) return false;
  return HoldsOpen(proc_dir, program) || NamesAsScript(proc_dir, program);
}

}  // namespace

std::string ReadLink(const std::string& link) {
  // The process list reads one per process: the usual length needs no buffer from the heap.
  char first[4096];
  const ssize_t n = ::readlink(link.c_str(), first, sizeof first);
  if (n < 0) return {};
  // readlink neither ends the text with NUL nor reports truncation: a result filling the buffer
  // may be cut, so larger buffers are tried, doubling each time.
  if (static_cast<size_t>(n) < sizeof first) return std::string(first, static_cast<size_t>(n));
  std::vector<char> buffer(2 * sizeof first);
  for (;;) {
    const ssize_t m = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (m < 0) return {};
    if (static_cast<size_t>(m) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(m));
    buffer.resize(buffer.size() * 2);
  }
}

std::string ReadProcFile(const std::string& path) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::string bytes;
  if (fd.Get() < 0) return bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    // An interrupted read is retried; an error or end of file stops with what was read so far.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

std::vector<std::string> NulFields(const std::string& bytes) {
  std::vector<std::string> fields;
  size_t start = 0;
  // A final NUL adds no empty field: "a\0\0b\0" gives "a", "", "b".
  while (start < bytes.size()) {
    size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    fields.emplace_back(bytes, start, end - start);
    start = end + 1;
  }
  return fields;
}

std::string ImageOfLink(std::string link) {
  static constexpr std::string_view kMark = " (deleted)";
  // The size test keeps a path of exactly " (deleted)" as it is.
  if (link.size() > kMark.size() && link.compare(link.size() - kMark.size(), kMark.size(), kMark) == 0) {
    link.resize(link.size() - kMark.size());
  }
  return link;
}

std::string NormalPathText(const std::string& path, const std::string& base) {
  // The views point into path and base, which outlive them.
  std::vector<std::string_view> parts;
  const auto add = [&parts](std::string_view text) {
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find('/', start);
      if (end == std::string_view::npos) end = text.size();
      const std::string_view part = text.substr(start, end - start);
      if (part == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      start = end + 1;
    }
  };
  // An absolute path ignores base. With base "/x", "a/../b" gives "/x/b" and "/a" gives "/a";
  // nothing left gives "/".
  if (path.empty() || path[0] != '/') add(base);
  add(path);
  std::string normal;
  for (const std::string_view part : parts) normal.append("/").append(part);
  return normal.empty() ? "/" : normal;
}

ProgramToFind DescribeProgram(const std::string& native, const std::string& shells) {
  ProgramToFind program;
  // Both the named and the resolved forms are kept, so either spelling a process shows can match.
  AddOnce(program.paths, NormalPathText(native));
  AddOnce(program.paths, Canonical(native));
  AddOnce(program.interpreters, ShebangInterpreter(native));
  for (const std::string& shell : Shells(shells)) AddOnce(program.interpreters, shell);
  const std::string prefix = WinePrefix();
  if (!prefix.empty() && prefix[0] == '/') {
    program.wine_prefix = NormalPathText(prefix);
    // The condition letter < 'z' fills a to y, the 25 drives; Z: is always "/" and is not looked
    // up.
    for (char letter = 'a'; letter < 'z'; ++letter) {
      const std::string root = Canonical(prefix + "/dosdevices/" + letter + ":");
      if (!root.empty() && IsDirectory(root)) program.drives[static_cast<size_t>(letter - 'a')] = root;
    }
  }
  return program;
}

std::vector<int> FindRunning(const std::string& proc_root, const ProgramToFind& program) {
  std::vector<int> running;
  std::unique_ptr<DIR, DirCloser> proc(::opendir(proc_root.c_str()));
  if (!proc) return running;
  while (const dirent* entry = ::readdir(proc.get())) {
    const char* name = entry->d_name;
    // The first-character test skips names such as "self"; the strspn test rejects any name with a
    // later non-digit.
    if (*name < '1' || *name > '9') continue;
    if (std::strspn(name, "0123456789") != std::strlen(name)) continue;
    if (RunsProgram(proc_root + "/" + name, program)) running.push_back(std::atoi(name));
  }
  return running;
}

}  // namespace os::posix
