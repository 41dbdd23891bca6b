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
// Names of the os facets' methods (FileSystem::CopyFile, ...); the W calls are named in full.
#undef CopyFile
#undef DeleteFile
#undef RemoveDirectory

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

// The one move-only owner of a system handle: Traits names the handle's type (Value), the value
// that holds nothing (Empty), and how an owned handle is closed (Close). A handle that Traits
// does not call valid is kept as Empty.
template <typename Traits>
class UniqueHandle {
 public:
  using Value = typename Traits::Value;

  UniqueHandle() = default;
  explicit UniqueHandle(Value h) : h_(Traits::Valid(h) ? h : Traits::Empty()) {}
  UniqueHandle(UniqueHandle&& other) noexcept : h_(other.Release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { Reset(); }
  Value Get() const { return h_; }
  explicit operator bool() const { return Traits::Valid(h_); }
  Value Release() { return std::exchange(h_, Traits::Empty()); }
  void Reset(Value h = Traits::Empty()) {
    if (Traits::Valid(h_)) Traits::Close(h_);
    h_ = h;
  }

 private:
  Value h_ = Traits::Empty();
};

// A kernel handle (file, process, snapshot, event): both null and INVALID_HANDLE_VALUE hold nothing.
struct KernelHandleTraits {
  using Value = HANDLE;
  static Value Empty() { return nullptr; }
  static bool Valid(Value h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Close(Value h) { ::CloseHandle(h); }
};
using Handle = UniqueHandle<KernelHandleTraits>;

// Process-wide Windows implementations of the os facets (each in its own unit).
os::FileSystem* Files();
os::Processes* Processes();
os::Regional* Regional();
os::Host* Host();
os::Network* Network();
os::Libraries* Libraries();

// The window that owns the dialogs the facets show (WinInet's credentials dialog): the status
// window, which registers itself while it exists. A dialog without a visible owner belongs to
// the desktop.
void SetDialogOwner(HWND window);
// Clears the owner if it is still `window`.
void ForgetDialogOwner(HWND window);
HWND DialogOwner();

}  // namespace os::windows
