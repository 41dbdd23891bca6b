/*
 * Gives the portable error constants their Windows values and turns codes into system text. It
 * also converts between UTF-8 and UTF-16 for the wide Win32 calls. LastError wraps GetLastError in
 * a Status that is never a success.
 */
#include <string>

#include "os/platform_error.h"
#include "os/status.h"
#include "os/windows/win.h"

#include <winsock2.h>

namespace os {

const int kErrorNotFound = ERROR_FILE_NOT_FOUND;
const int kErrorPathNotFound = ERROR_PATH_NOT_FOUND;
const int kErrorNotADirectory = ERROR_DIRECTORY;
const int kErrorAccessDenied = ERROR_ACCESS_DENIED;
const int kErrorExists = ERROR_ALREADY_EXISTS;
const int kErrorInvalidName = ERROR_INVALID_NAME;
const int kErrorInvalidArgument = ERROR_INVALID_PARAMETER;
const int kErrorIsDirectory = 336;  // ERROR_DIRECTORY_NOT_SUPPORTED, missing from mingw-w64
const int kErrorTooLarge = ERROR_FILE_TOO_LARGE;
const int kErrorBadHandle = ERROR_INVALID_HANDLE;
const int kErrorInUse = ERROR_SHARING_VIOLATION;
const int kErrorNoLocks = ERROR_NOT_SUPPORTED;
const int kErrorNotEmpty = ERROR_DIR_NOT_EMPTY;
const int kErrorNotPermitted = ERROR_ACCESS_DENIED;
const int kErrorIo = ERROR_IO_DEVICE;
const int kErrorDiskFull = ERROR_DISK_FULL;
const int kErrorAddressInUse = WSAEADDRINUSE;
const int kErrorClassHeld = ERROR_CLASS_ALREADY_EXISTS;
const int kErrorTimedOut = WSAETIMEDOUT;
const int kErrorConnectionReset = WSAECONNRESET;
const int kErrorConnectionRefused = WSAECONNREFUSED;
const int kErrorBrokenPipe = WSAECONNABORTED;

std::string PlatformErrorText(int code) {
  wchar_t* buffer = nullptr;
  // The system allocates the buffer, and it is freed with LocalFree below. Inserts are ignored
  // because no arguments are passed.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // Like the C library, a code the system has no text for still reads as an error.
  if (length == 0) return "Unknown error";
  // length counts UTF-16 units without the terminator. SystemErrorText trims the line break the
  // message may end with.
  std::string text = windows::Narrow(std::wstring_view(buffer, length));
  ::LocalFree(buffer);
  return text;
}

namespace windows {

std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  // The first call only measures the length, and the second fills a buffer of that size.
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  // The same measure-then-fill sequence as Wide.
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                                      nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr,
                        nullptr);
  return out;
}

Status LastError() {
  const DWORD code = ::GetLastError();
  // A last error of zero still gives a failure: ERROR_GEN_FAILURE takes its place, so the result
  // never reads as Ok.
  return Failure(code != 0 ? code : ERROR_GEN_FAILURE);
}

}  // namespace windows
}  // namespace os
