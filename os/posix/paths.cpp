/*
 * Maps logical Windows-style paths to native POSIX paths and back, following Wine's drive layout.
 * SplitLogical checks the characters and picks a root: a drive's directory through the prefix's
 * dosdevices links, "/" for Z: or a leading backslash, or "/" plus the current directory's
 * components for a relative path. It then resolves "." and ".." by text, and JoinAll puts the
 * parts back together. ToNativePath walks those parts on disk, taking each name as spelled when it
 * exists and otherwise a case-insensitive match.
 */
#include "os/posix/paths.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "os/names.h"
#include "os/posix/fd.h"

namespace os::posix {
namespace {

bool RefusedCharacter(char c) {
  // The cast keeps bytes of 128 and above, such as those of UTF-8 names, from counting as control
  // characters.
  const unsigned char u = static_cast<unsigned char>(c);
  return u < 32 || c == '"' || c == '*' || c == '?' || c == '<' || c == '>' || c == '|';
}

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string CurrentDirectory() {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) return buffer.data();
    // ERANGE means the buffer was too small, so it is doubled and tried again; any other failure
    // falls back to the root.
    if (errno != ERANGE) return "/";
    buffer.resize(buffer.size() * 2);
  }
}

// The native directory of a drive letter, or ENOENT when the drive is not mapped.
Result<std::string> DriveRoot(char letter, const PathOrigin& origin) {
  // Setting bit 0x20 lowercases an ASCII letter: 'C' (0x43) gives 'c' (0x63), and 'c' stays. Z:
  // needs no prefix at all.
  const char lower = static_cast<char>(letter | 0x20);
  if (lower == 'z') return std::string("/");
  // An origin's prefix is used even when empty, which leaves no drive but Z:.
  const std::string prefix = origin.wine_prefix ? *origin.wine_prefix : WinePrefix();
  if (prefix.empty()) return Status::Failure(ENOENT);
  const std::string link = prefix + "/dosdevices/" + lower + ":";
  // realpath follows the dosdevices link; a missing link or a target that is not a directory
  // leaves the drive unmapped.
  std::unique_ptr<char, decltype(&free)> resolved(realpath(link.c_str(), nullptr), &free);
  if (!resolved) return Status::Failure(ENOENT);
  struct stat st {};
  if (stat(resolved.get(), &st) != 0 || !S_ISDIR(st.st_mode)) return Status::Failure(ENOENT);
  return std::string(resolved.get());
}

bool NameExists(const std::string& native) {
  struct stat st {};
  // lstat, so a symbolic link counts as existing even when its target does not.
  return lstat(native.c_str(), &st) == 0;
}

std::string Join(const std::string& directory, const std::string& name) {
  // Adds a slash only when needed: Join("/", "a") gives "/a" and Join("/home", "a") gives
  // "/home/a".
  if (directory.empty() || directory.back() != '/') return directory + "/" + name;
  return directory + name;
}

// The entry of `directory` whose name equals `name` without regard to case; when several do,
// the smallest by byte order, so that the choice does not depend on the directory's order.
std::string FindIgnoringCase(const std::string& directory, const std::string& name) {
  std::unique_ptr<DIR, DirCloser> dir(opendir(directory.c_str()));
  // A directory that cannot be opened gives an empty name, which callers take as no match.
  if (!dir) return {};
  const std::string wanted = FoldNameCase(name);
  std::string best;
  while (const dirent* entry = readdir(dir.get())) {
    const char* candidate = entry->d_name;
    if (std::strcmp(candidate, ".") == 0 || std::strcmp(candidate, "..") == 0) continue;
    if (FoldNameCase(candidate) != wanted) continue;
    // Of "README" and "readme", both matching "ReadMe", "README" wins since 'R' sorts before 'r'.
    if (best.empty() || best > candidate) best = candidate;
  }
  return best;
}

}  // namespace

std::string HomeDirectory() {
  const char* home = getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  struct passwd entry {};
  struct passwd* found = nullptr;
  // The buffer is fixed: an entry too large for it makes getpwuid_r fail, and the result is empty.
  std::vector<char> buffer(16384);
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return {};
}

std::string WinePrefix() {
  const char* prefix = getenv("WINEPREFIX");
  if (prefix != nullptr && *prefix != '\0') return prefix;
  const std::string home = HomeDirectory();
  if (home.empty()) return {};
  return Join(home, ".wine");
}

namespace {

// A logical path taken apart: the native directory of its drive and its components, with "."
// and ".." resolved by text.
struct NativeParts {
  std::string root;
  std::vector<std::string> components;
};

Result<NativeParts> SplitLogical(const std::string& logical, const PathOrigin& origin) {
  // The text checks come first, so a refused character fails with EINVAL before any drive is
  // looked up.
  if (logical.empty()) return Status::Failure(EINVAL);
  for (const char c : logical) {
    if (RefusedCharacter(c)) return Status::Failure(EINVAL);
  }
  std::string path = logical;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  // Two leading separators, as in "\\server\share" or "//server", make a UNC path, which has no
  // native directory.
  if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') return Status::Failure(ENOENT);

  std::string root;
  std::vector<std::string> components;
  std::string rest;
  if (path.size() >= 2 && IsLetter(path[0]) && path[1] == ':') {
    Result<std::string> drive = DriveRoot(path[0], origin);
    if (!drive) return drive.Error();
    root = drive.Value();
    rest = path.substr(2);  // "C:x" is taken from the drive's root, like "C:\x"
  } else if (path[0] == '\\') {
    root = "/";
    rest = path;
  } else {
    root = "/";
    // The current directory's components go first so that ".." can climb out of it: with
    // "/home/u", "..\x" gives "/home/x".
    const std::string cwd = origin.current_directory ? *origin.current_directory : CurrentDirectory();
    size_t start = 0;
    while (start < cwd.size()) {
      size_t end = cwd.find('/', start);
      if (end == std::string::npos) end = cwd.size();
      if (end > start) components.push_back(cwd.substr(start, end - start));
      start = end + 1;
    }
    rest = path;
  }
  size_t start = 0;
  // Using <= lets the text after the last separator be handled. An empty part from doubled or
  // trailing separators is skipped, and ".." with nothing left is dropped, so "C:\..\x" stays on
  // C:.
  while (start <= rest.size()) {
    size_t end = rest.find('\\', start);
    if (end == std::string::npos) end = rest.size();
    const std::string part = rest.substr(start, end - start);
    if (part == "..") {
      if (!components.empty()) components.pop_back();
    } else if (!part.empty() && part != ".") {
      components.push_back(part);
    }
    start = end + 1;
  }

  return NativeParts{std::move(root), std::move(components)};
}

std::string JoinAll(const NativeParts& parts) {
  std::string joined = parts.root;
  for (const auto& part : parts.components) {
    if (joined.empty() || joined.back() != '/') joined += '/';
    joined += part;
  }
  return joined;
}

}  // namespace

Result<std::string> ExactNativePath(const std::string& logical) {
  Result<NativeParts> parts = SplitLogical(logical, PathOrigin{});
  if (!parts) return parts.Error();
  return JoinAll(parts.Value());
}

Result<std::string> ToNativePath(const std::string& logical) { return ToNativePath(logical, PathOrigin{}); }

Result<std::string> ToNativePath(const std::string& logical, const PathOrigin& origin) {
  Result<NativeParts> parts = SplitLogical(logical, origin);
  if (!parts) return parts.Error();
  const std::string& root = parts.Value().root;
  const std::vector<std::string>& components = parts.Value().components;
  std::string exact = JoinAll(parts.Value());
  // When the path as spelled exists, or is only a root, no directory is scanned.
  if (components.empty() || NameExists(exact)) return exact;

  std::string resolved = root;
  size_t i = 0;
  for (; i < components.size(); ++i) {
    const std::string next = Join(resolved, components[i]);
    if (NameExists(next)) {
      resolved = next;
      continue;
    }
    const std::string found = FindIgnoringCase(resolved, components[i]);
    if (found.empty()) break;
    resolved = Join(resolved, found);
  }
  for (; i < components.size(); ++i) resolved = Join(resolved, components[i]);
  return resolved;
}

std::string ToLogicalPath(const std::string& native) {
  std::string absolute = native;
  if (absolute.empty() || absolute[0] != '/') absolute = Join(CurrentDirectory(), absolute);
  std::string out = "Z:";
  for (const char c : absolute) {
    const char mapped = c == '/' ? '\\' : c;
    // Runs of slashes collapse into one backslash: "/opt//app" gives "Z:\opt\app".
    if (mapped == '\\' && !out.empty() && out.back() == '\\') continue;
    out.push_back(mapped);
  }
  return out;
}

}  // namespace os::posix
