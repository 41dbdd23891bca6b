#include "os/posix/proc.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string_view>

#include "os/posix/fd.h"
#include "os/posix/paths.h"

namespace os::posix {
namespace {

bool RegularFile(const std::string& native) {
  struct stat st {};
  return ::stat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Canonical(const std::string& native) {
  std::unique_ptr<char, decltype(&free)> resolved(::realpath(native.c_str(), nullptr), &free);
  return resolved ? std::string(resolved.get()) : std::string();
}

// The names Wine's own loader goes by (with and without its preloader, 32 and 64 bits).
bool IsWineLoader(std::string_view path) {
  const std::string_view name = path.substr(path.find_last_of('/') + 1);
  return name == "wine" || name == "wine64" || name == "wine-preloader" || name == "wine64-preloader";
}

std::string Variable(const std::vector<std::string>& environment, std::string_view name) {
  for (const std::string& entry : environment) {
    if (entry.size() > name.size() && entry[name.size()] == '=' && entry.compare(0, name.size(), name) == 0) {
      return entry.substr(name.size() + 1);
    }
  }
  return {};
}

// The prefix Wine uses for the process: its WINEPREFIX, else .wine in its home; empty (no drive
// but Z:) when its environment tells neither.
std::string WinePrefixOf(const std::string& proc_dir) {
  const std::vector<std::string> environment = NulFields(ReadProcFile(proc_dir + "/environ"));
  const std::string prefix = Variable(environment, "WINEPREFIX");
  if (!prefix.empty()) return prefix;
  const std::string home = Variable(environment, "HOME");
  return home.empty() ? std::string() : home + "/.wine";
}

std::string WineProgram(const std::string& proc_dir, const std::vector<std::string>& args) {
  size_t first = 0;
  while (first < args.size() && IsWineLoader(args[first])) ++first;
  if (first == args.size() || args[first].empty()) return {};
  PathOrigin origin;
  origin.current_directory = ReadLink(proc_dir + "/cwd");
  if (origin.current_directory->empty()) return {};
  const std::string& program = args[first];
  const bool other_drive = program.size() >= 2 && program[1] == ':' && (program[0] | 0x20) != 'z';
  origin.wine_prefix = other_drive ? WinePrefixOf(proc_dir) : std::string();
  Result<std::string> native = ToNativePath(program, origin);
  if (!native || !RegularFile(native.Value())) return {};
  return Canonical(native.Value());
}

std::string Script(const std::string& proc_dir, const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i].empty()) continue;
    const std::string native = args[i][0] == '/' ? args[i] : proc_dir + "/cwd/" + args[i];
    if (RegularFile(native)) return Canonical(native);
  }
  return {};
}

}  // namespace

std::string ReadLink(const std::string& link) {
  // The process list reads one per process: the usual length needs no buffer from the heap.
  char first[4096];
  const ssize_t n = ::readlink(link.c_str(), first, sizeof first);
  if (n < 0) return {};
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
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

std::vector<std::string> NulFields(const std::string& bytes) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    fields.emplace_back(bytes, start, end - start);
    start = end + 1;
  }
  return fields;
}

std::string InterpretedProgram(const std::string& proc_dir, const std::string& image) {
  const std::vector<std::string> args = NulFields(ReadProcFile(proc_dir + "/cmdline"));
  return IsWineLoader(image) ? WineProgram(proc_dir, args) : Script(proc_dir, args);
}

}  // namespace os::posix
