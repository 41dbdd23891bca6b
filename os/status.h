#pragma once
// Outcome of an os call. Facet calls never throw for a failure of the system: they return a
// Status (or a Result<T>) that carries the system's error code and its text.
//
// Codes are the platform's own: errno values on POSIX, GetLastError() values on Windows. The
// core and the fake name the few they compare or raise by the portable constants below, each
// defined by the platform's error.cpp; no translation table is kept.
#include <string>
#include <utility>

namespace os {

// The platform's code for each failure the core or the fake tells apart (POSIX / Windows).
extern const int kErrorNotFound;         // ENOENT / ERROR_FILE_NOT_FOUND: the file is missing
extern const int kErrorPathNotFound;     // ENOENT / ERROR_PATH_NOT_FOUND: a directory on the way is
extern const int kErrorNotADirectory;    // ENOTDIR / ERROR_DIRECTORY: a directory on the way is a file
extern const int kErrorAccessDenied;     // EACCES / ERROR_ACCESS_DENIED (also: read-only)
extern const int kErrorExists;           // EEXIST / ERROR_ALREADY_EXISTS
extern const int kErrorInvalidName;      // EINVAL / ERROR_INVALID_NAME: a refused character
extern const int kErrorInvalidArgument;  // EINVAL / ERROR_INVALID_PARAMETER (also: not a regular file)
extern const int kErrorIsDirectory;      // EISDIR / ERROR_DIRECTORY_NOT_SUPPORTED
extern const int kErrorTooLarge;         // EFBIG / ERROR_FILE_TOO_LARGE
extern const int kErrorBadHandle;        // EBADF / ERROR_INVALID_HANDLE: a closed file
extern const int kErrorInUse;            // EBUSY / ERROR_SHARING_VIOLATION
extern const int kErrorNoLocks;          // ENOLCK / ERROR_NOT_SUPPORTED: the file system takes no locks
extern const int kErrorNotEmpty;         // ENOTEMPTY / ERROR_DIR_NOT_EMPTY
extern const int kErrorNotPermitted;     // EPERM / ERROR_ACCESS_DENIED
extern const int kErrorIo;               // EIO / ERROR_IO_DEVICE
extern const int kErrorDiskFull;         // ENOSPC / ERROR_DISK_FULL
extern const int kErrorAddressInUse;     // EADDRINUSE / WSAEADDRINUSE
extern const int kErrorClassHeld;        // EADDRINUSE / ERROR_CLASS_ALREADY_EXISTS: a window class held
extern const int kErrorTimedOut;         // ETIMEDOUT / WSAETIMEDOUT
extern const int kErrorConnectionReset;  // ECONNRESET / WSAECONNRESET
extern const int kErrorConnectionRefused;  // ECONNREFUSED / WSAECONNREFUSED
extern const int kErrorBrokenPipe;       // EPIPE / WSAECONNABORTED: sending on a closed connection

// True for the codes that mean "no such file": the file, or a directory on its way, is missing.
inline bool IsNotFound(int code) {
  return code == kErrorNotFound || code == kErrorPathNotFound || code == kErrorNotADirectory;
}

// The system's text for an error code, the way the core prints it: the message with trailing
// blanks, control characters (line breaks) and full stops removed, then " (", the code in
// decimal, ")". Example on glibc: SystemErrorMessage(2) == "No such file or directory (2)".
std::string SystemErrorMessage(int code);
// The message alone, trimmed the same way: "No such file or directory".
std::string SystemErrorText(int code);

class Status {
 public:
  // Success.
  Status() = default;
  // A failure with a non-zero system error code; the message is SystemErrorMessage(code).
  static Status Failure(int code) { return Status(code, SystemErrorMessage(code)); }
  // A failure whose text is given (the code still must be non-zero).
  static Status Failure(int code, std::string message) { return Status(code, std::move(message)); }

  bool Ok() const noexcept { return code_ == 0; }
  explicit operator bool() const noexcept { return Ok(); }
  // 0 on success.
  int Code() const noexcept { return code_; }
  // Empty on success, else the SystemErrorMessage-style text.
  const std::string& Message() const noexcept { return message_; }

 private:
  Status(int code, std::string message) : code_(code), message_(std::move(message)) {}
  int code_ = 0;
  std::string message_;
};

// A value or the Status of the failure that prevented it.
template <typename T>
class Result {
 public:
  Result(T value) : value_(std::move(value)), has_value_(true) {}  // NOLINT: implicit on purpose
  Result(Status failure) : status_(std::move(failure)) {}           // NOLINT: implicit on purpose

  bool Ok() const noexcept { return has_value_; }
  explicit operator bool() const noexcept { return has_value_; }
  // Precondition: Ok(). (Reading the value of a failure yields a default-constructed T.)
  T& Value() noexcept { return value_; }
  const T& Value() const noexcept { return value_; }
  const Status& Error() const noexcept { return status_; }
  int Code() const noexcept { return status_.Code(); }
  const std::string& Message() const noexcept { return status_.Message(); }

 private:
  T value_{};
  Status status_;
  bool has_value_ = false;
};

}  // namespace os
