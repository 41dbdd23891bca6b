#pragma once
// What every Windows facet shares: the Windows headers with their macros tamed, UTF-8 <-> UTF-16
// at the boundary, one owner type per kind of handle, and the last error as an os::Status.
// Included by the Windows units only (os/windows/, gui/win32/, loader/windows/).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

#include "os/os.h"
#include "os/status.h"

namespace os::windows {

// The one conversion between the core's UTF-8 and the platform's UTF-16.
std::wstring Wide(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// The calling thread's last error as a failure: GetLastError() and its system text.
Status LastError();
// A failure with the given Windows error code.
inline Status Failure(DWORD code) { return Status::Failure(static_cast<int>(code)); }

// Owns a kernel handle (file, process, snapshot, event); closed when destroyed.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.h_, nullptr));
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Reset(); }
  HANDLE Get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  HANDLE Release() { return std::exchange(h_, nullptr); }
  void Reset(HANDLE h = nullptr) {
    if (h_ != nullptr) ::CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

// Process-wide Windows implementations of the os facets (each in its own unit).
os::FileSystem* Files();
os::Processes* Processes();
os::Regional* Regional();
os::Host* Host();
os::Network* Network();
os::Libraries* Libraries();

}  // namespace os::windows
