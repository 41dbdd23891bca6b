#pragma once
// The path rules of the Windows file layer: a logical path made absolute and resolved by text,
// the form handed to the system, and the plain form of a path the system reports. A path is
// rooted at a drive ("C:") or at a share ("\\server\share").
#include <cstddef>
#include <string>

#include "os/status.h"

namespace os::windows {

// The absolute form "X:\a\b" or "\\server\share\a\b" of a logical path (the root alone for a
// drive's or a share's root), "." and ".." resolved by text without climbing above the root,
// "/" taken as "\". The long forms "\\?\X:\..." and "\\?\UNC\server\share\..." give their plain
// form. A refused character fails with ERROR_INVALID_NAME; a share path without a server or a
// share name with ERROR_BAD_PATHNAME; any other "\\.\" or "\\?\" path (a device, a volume) with
// ERROR_FILE_NOT_FOUND.
Result<std::wstring> CanonicalPath(const std::string& logical);

// The length of the root ("C:" or "\\server\share") of a canonical path.
std::size_t RootLength(const std::wstring& canonical);

// The path handed to the system for a canonical path: a root gets its backslash; a long path
// the prefix that lifts the MAX_PATH limit ("\\?\C:\..." or "\\?\UNC\server\share\...").
std::wstring SystemPath(const std::wstring& canonical);

// A path the system reports (a module or process image) in its plain form: "\\?\C:\x" gives
// "C:\x" and "\\?\UNC\server\share\x" gives "\\server\share\x". Wine reports a program started
// from a share as "UNC\server\share\x" (the NT form without its "\??\"): that too gives
// "\\server\share\x".
std::wstring PlainPath(std::wstring reported);

}  // namespace os::windows
