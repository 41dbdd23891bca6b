/*
 * Turns a UTF-8 path written with either kind of slash into one canonical wide form. That form has
 * an upper-case "C:" or "\\server\share" root, followed by backslash-separated parts with "." and
 * ".." already resolved, and relative input is joined to the current directory. SystemPath turns
 * the canonical form into what Windows calls take, adding a long-path prefix where needed.
 * PlainPath strips such prefixes from names the system reports back, and RootLength tells callers
 * where the root ends.
 */
#include "os/windows/paths.h"

#include <string_view>
#include <vector>

#include "os/windows/win.h"

namespace os::windows {
namespace {

constexpr std::wstring_view kLongPrefix = L"\\\\?\\";
constexpr std::wstring_view kLongSharePrefix = L"\\\\?\\UNC\\";

bool RefusedCharacter(wchar_t c) {
  return c < 32 || c == L'"' || c == L'*' || c == L'?' || c == L'<' || c == L'>' || c == L'|';
}

bool IsLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// Ordinal comparison of just the first prefix.size() units of text; ignore_case lets "UNC" match
// in any letter case.
bool StartsWith(std::wstring_view text, std::wstring_view prefix, bool ignore_case = false) {
  if (text.size() < prefix.size()) return false;
  return ::CompareStringOrdinal(text.data(), static_cast<int>(prefix.size()), prefix.data(),
                                static_cast<int>(prefix.size()), ignore_case ? TRUE : FALSE) == CSTR_EQUAL;
}

bool IsDrivePath(std::wstring_view path) { return path.size() >= 2 && IsLetter(path[0]) && path[1] == L':'; }

std::wstring CurrentDirectory() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    // When the buffer is too small, the call returns the size needed including the terminator, so
    // the loop grows to that size and retries; if the call fails, the root of C: stands in.
    const DWORD n = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (n == 0) return L"C:\\";
    if (n < buffer.size()) return buffer.substr(0, n);
    buffer.resize(n);
  }
}

// The root of a path that begins with one ("C:", "\\server\share", both as given) and the rest
// after it; for a share path, false when the server or the share name is missing.
bool SplitRoot(const std::wstring& path, std::wstring& root, std::wstring& rest) {
  if (IsDrivePath(path)) {
    root = path.substr(0, 2);
    // Clearing bit 0x20 upper-cases an ASCII letter, so "c:" and "C:" yield the same root.
    root[0] = static_cast<wchar_t>(root[0] & ~0x20);
    rest = path.substr(2);  // "C:x" is taken from the drive's root, like "C:\x"
    return true;
  }
  const std::size_t server_end = path.find(L'\\', 2);
  // An empty server name ("\\\x") or a server with no share separator ("\\srv") is rejected.
  if (server_end == 2 || server_end == std::wstring::npos) return false;
  std::size_t share_end = path.find(L'\\', server_end + 1);
  if (share_end == std::wstring::npos) share_end = path.size();
  if (share_end == server_end + 1) return false;
  root = path.substr(0, share_end);
  rest = path.substr(share_end);
  return true;
}

}  // namespace

Result<std::wstring> CanonicalPath(const std::string& logical) {
  if (logical.empty()) return Failure(ERROR_INVALID_NAME);
  std::wstring path = Wide(logical);
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  if (StartsWith(path, kLongSharePrefix, true)) {
    path = L"\\\\" + path.substr(kLongSharePrefix.size());
  } else if (StartsWith(path, kLongPrefix)) {
    path.erase(0, kLongPrefix.size());
    if (!IsDrivePath(path)) return Failure(ERROR_FILE_NOT_FOUND);  // a volume or a device
  }
  for (const wchar_t c : path) {
    if (RefusedCharacter(c)) return Failure(ERROR_INVALID_NAME);
  }
  const bool share = StartsWith(path, L"\\\\");
  if (share && path.size() > 2 && path[2] == L'.') {
    if (path.size() == 3 || path[3] == L'\\') return Failure(ERROR_FILE_NOT_FOUND);  // "\\.\" devices
  }
  std::wstring root;
  std::wstring rest;
  if (share || IsDrivePath(path)) {
    if (!SplitRoot(path, root, rest)) return Failure(ERROR_BAD_PATHNAME);
  } else {
    const std::wstring cwd = CurrentDirectory();
    if (!SplitRoot(cwd, root, rest)) return Failure(ERROR_FILE_NOT_FOUND);
    // With current directory "C:\work", "a\..\b" gives rest "\work\a\..\b"; a path that starts
    // with "\" keeps only the current drive or share root.
    if (path[0] != L'\\') rest += L"\\" + path;
    else rest = path;
  }
  std::vector<std::wstring> parts;
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = rest.find(L'\\', start);
    if (end == std::wstring::npos) end = rest.size();
    const std::wstring part = rest.substr(start, end - start);
    // ".." at the root is dropped, so "C:\..\x" becomes "C:\x"; in the example above, "a" is
    // popped and the result is "C:\work\b".
    if (part == L"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != L".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::wstring canonical = root;
  for (const auto& part : parts) canonical += L"\\" + part;
  return canonical;
}

std::size_t RootLength(const std::wstring& canonical) {
  if (!StartsWith(canonical, L"\\\\")) return 2;
  // For "\\srv\share\a", the server ends at 5 and the share ends at 11; a bare "\\srv\share"
  // yields its whole length.
  const std::size_t share_end = canonical.find(L'\\', canonical.find(L'\\', 2) + 1);
  return share_end == std::wstring::npos ? canonical.size() : share_end;
}

std::wstring SystemPath(const std::wstring& canonical) {
  // A bare root gets its trailing backslash, because "C:" alone names the drive's current
  // directory rather than its root.
  if (canonical.size() == RootLength(canonical)) return canonical + L"\\";
  if (canonical.size() < MAX_PATH - 12) return canonical;
  if (StartsWith(canonical, L"\\\\")) return std::wstring(kLongSharePrefix) + canonical.substr(2);
  return std::wstring(kLongPrefix) + canonical;
}

std::wstring PlainPath(std::wstring reported) {
  if (StartsWith(reported, kLongSharePrefix, true)) return L"\\\\" + reported.substr(kLongSharePrefix.size());
  if (StartsWith(reported, kLongPrefix) && IsDrivePath(std::wstring_view(reported).substr(kLongPrefix.size())))
    return reported.substr(kLongPrefix.size());
  // "UNC\srv\sh" becomes "\\srv\sh" by keeping its backslash and adding one more in front.
  if (StartsWith(reported, L"UNC\\", true)) return L"\\" + reported.substr(3);
  return reported;
}

}  // namespace os::windows
