#pragma once
// Mapping between logical Windows paths and native POSIX paths, as Wine maps them:
//   - "Z:\" is the POSIX root "/";
//   - any other drive letter X is the target of the link $WINEPREFIX/dosdevices/x: (default
//     prefix ~/.wine) when it exists; otherwise the drive does not exist (ENOENT);
//   - "\" and "/" separate components; "." and ".." are resolved by text (".." stops at the
//     drive's root);
//   - when the exact native path does not exist, each component is looked up in its directory
//     without regard to case; components from the first one not found keep the case given;
//   - a path without a drive is relative to the current directory; one starting with a single
//     backslash is relative to the root of the current drive (Z:).
// See os/files.h for the characters refused in logical paths.
#include <optional>
#include <string>

#include "os/status.h"

namespace os::posix {

// The native path that a logical path names (need not exist). Fails with ENOENT for an
// unmapped drive or a UNC path, EINVAL for a refused character or an empty path.
Result<std::string> ToNativePath(const std::string& logical);

// Where another process takes a logical path from; what is unset is this process's.
struct PathOrigin {
  std::optional<std::string> wine_prefix;        // empty: no drive but Z:
  std::optional<std::string> current_directory;  // native, absolute
};
// ToNativePath as a process with that prefix and current directory maps the path.
Result<std::string> ToNativePath(const std::string& logical, const PathOrigin& origin);

// The native path of a logical path spelled as given, without looking at the disk: what
// ToNativePath gives whenever an entry of that name exists. Fails as ToNativePath does.
Result<std::string> ExactNativePath(const std::string& logical);

// The logical path of a native path: "Z:" + the absolute path with "\" for "/". A relative
// native path is taken from the current directory. "/opt/app/" gives "Z:\opt\app\".
std::string ToLogicalPath(const std::string& native);

// The user's home folder (native): $HOME when set and not empty, else the password database's;
// empty when neither gives one.
std::string HomeDirectory();

// The Wine prefix: $WINEPREFIX when set and not empty, else ~/.wine.
std::string WinePrefix();

}  // namespace os::posix
