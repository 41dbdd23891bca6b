/*
 * Turns an error code into text with strerror_r and gives empty text when no message comes back.
 * Overloads of ErrorText pick whichever strerror_r return type the C library declares, so only one
 * of them is ever called. The file then maps the platform-neutral error names onto errno values.
 */
#include <errno.h>
#include <string.h>

#include <string>

#include "os/platform_error.h"
#include "os/status.h"

namespace os {
namespace {

// strerror_r comes in two shapes (GNU returns the text, XSI fills the buffer).
[[maybe_unused]] const char* ErrorText(int result, const char* buffer) { return result == 0 ? buffer : ""; }
[[maybe_unused]] const char* ErrorText(const char* result, const char*) { return result != nullptr ? result : ""; }

}  // namespace

std::string PlatformErrorText(int code) {
  // The zeroed buffer keeps the text terminated if strerror_r writes nothing.
  char buffer[256] = {};
  return ErrorText(strerror_r(code, buffer, sizeof buffer), buffer);
}

}  // namespace os

namespace os {

const int kErrorNotFound = ENOENT;
// Both names share ENOENT, so a caller comparing codes cannot tell a missing file from a missing
// path. The same holds for the pairs that share EINVAL and EADDRINUSE.
const int kErrorPathNotFound = ENOENT;
const int kErrorNotADirectory = ENOTDIR;
const int kErrorAccessDenied = EACCES;
const int kErrorExists = EEXIST;
const int kErrorInvalidName = EINVAL;
const int kErrorInvalidArgument = EINVAL;
const int kErrorIsDirectory = EISDIR;
const int kErrorTooLarge = EFBIG;
const int kErrorBadHandle = EBADF;
const int kErrorInUse = EBUSY;
const int kErrorNoLocks = ENOLCK;
const int kErrorNotEmpty = ENOTEMPTY;
const int kErrorNotPermitted = EPERM;
const int kErrorIo = EIO;
const int kErrorDiskFull = ENOSPC;
const int kErrorAddressInUse = EADDRINUSE;
const int kErrorClassHeld = EADDRINUSE;
const int kErrorTimedOut = ETIMEDOUT;
const int kErrorConnectionReset = ECONNRESET;
const int kErrorConnectionRefused = ECONNREFUSED;
const int kErrorBrokenPipe = EPIPE;

}  // namespace os
