// Processes on Windows: the module and command line of this process, the shell's "open" verb for
// starts, the Toolhelp snapshot for the process list, hidden top-level windows as window-class
// marks.
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <cerrno>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "os/names.h"
#include "os/process.h"
#include "os/windows/paths.h"
#include "os/windows/win.h"

namespace os::windows {
namespace {

// Longest path the wide calls take.
constexpr DWORD kMaxPath = 32768;

// A wide text filled by a call that is given a buffer and its size and answers with the length
// it wrote (or the size it needs); empty on failure.
template <typename Call>
std::wstring Filled(Call call) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = call(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    if (buffer.size() >= kMaxPath) return {};
    buffer.resize(n > buffer.size() * 2 ? n : buffer.size() * 2);
  }
}

std::string WithBackslash(std::string path) {
  if (!path.empty() && path.back() != '\\') path += '\\';
  return path;
}

Status ClassInUse() { return Status::Failure(kErrorClassHeld); }

// Tells the window's thread to end.
constexpr UINT kEndMark = WM_APP + 1;

struct MarkStarted {
  Status status;
  DWORD thread_id = 0;
};

// The window of the class lives on a thread of its own that serves its messages until it is
// told to end, so that a message sent to it (a broadcast) never waits on a thread that does not
// read its queue. The thread registers the class, creates the window, reports, serves, then
// destroys the window and unregisters the class.
void ServeMark(const std::wstring& class_name, std::promise<MarkStarted>& started) {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = ::DefWindowProcW;
  window_class.hInstance = instance;
  window_class.lpszClassName = class_name.c_str();
  if (::RegisterClassW(&window_class) == 0) {
    const DWORD code = ::GetLastError();
    started.set_value({code == ERROR_CLASS_ALREADY_EXISTS ? ClassInUse() : Failure(code), 0});
    return;
  }
  const HWND window = ::CreateWindowExW(WS_EX_TOOLWINDOW, class_name.c_str(), L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                        nullptr, instance, nullptr);
  if (window == nullptr) {
    started.set_value({LastError(), 0});
    ::UnregisterClassW(class_name.c_str(), instance);
    return;
  }
  started.set_value({Status(), ::GetCurrentThreadId()});
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.hwnd == nullptr && message.message == kEndMark) break;
    ::DispatchMessageW(&message);
  }
  ::DestroyWindow(window);
  ::UnregisterClassW(class_name.c_str(), instance);
}

// The claim of a class by this process: a named object of the session that exists while the
// mark does. Creating it is one step, so of two processes that mark the class at the same
// instant exactly one makes it (a window and its class are two steps, and a class is
// registered per process). Null, with the last error set, when it cannot be made.
Handle ClaimClass(const std::string& class_name) {
  const std::wstring name = L"Local\\vtLoader.mark." + Wide(FoldNameCase(class_name));
  return Handle(::CreateMutexW(nullptr, FALSE, name.c_str()));
}

class WindowMark : public WindowClassRegistration {
 public:
  WindowMark(Handle claim, std::thread thread, DWORD thread_id)
      : claim_(std::move(claim)), thread_(std::move(thread)), thread_id_(thread_id) {}
  ~WindowMark() override {
    ::PostThreadMessageW(thread_id_, kEndMark, 0, 0);
    thread_.join();
  }
  WindowMark(const WindowMark&) = delete;
  WindowMark& operator=(const WindowMark&) = delete;

 private:
  Handle claim_;  // released after the window has gone
  std::thread thread_;
  DWORD thread_id_;
};

// COM on the calling thread for the shell, as ShellExecuteExW asks; left as it was found.
class ComApartment {
 public:
  ComApartment()
      : initialized_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
  ~ComApartment() {
    if (initialized_) ::CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  bool initialized_;
};

// The full image path of a process in its plain form, read through a buffer of kMaxPath
// characters; empty when it cannot be read.
std::string ImagePath(DWORD pid, std::wstring& buffer) {
  const Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return {};
  DWORD size = kMaxPath;
  if (!::QueryFullProcessImageNameW(process.Get(), 0, buffer.data(), &size)) return {};
  return Narrow(PlainPath(std::wstring(buffer.data(), size)));
}

class WinProcesses : public Processes {
 public:
  std::string ExecutablePath() override {
    return Narrow(
        PlainPath(Filled([](wchar_t* buffer, DWORD size) { return ::GetModuleFileNameW(nullptr, buffer, size); })));
  }

  std::vector<std::string> Arguments() override {
    std::vector<std::string> args;
    int count = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (argv == nullptr) return args;
    for (int i = 1; i < count; ++i) args.push_back(Narrow(argv[i]));  // after the program name
    ::LocalFree(argv);
    return args;
  }

  std::string WindowsDirectory() override {
    return WithBackslash(
        Narrow(Filled([](wchar_t* buffer, DWORD size) { return ::GetWindowsDirectoryW(buffer, size); })));
  }

  std::string UserStateDirectory() override {
    wchar_t* path = nullptr;
    const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &path);
    std::string folder = SUCCEEDED(hr) && path != nullptr ? WithBackslash(Narrow(path)) : std::string();
    ::CoTaskMemFree(path);
    return folder;
  }

  int PlatformId() override {
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    return ::GetVersionExW(&info) ? static_cast<int>(info.dwPlatformId) : kPlatformNt;
  }

  Status Start(const std::string& program, const std::string& parameters) override {
    const ComApartment com;
    const std::wstring file = Wide(program);
    const std::wstring arguments = Wide(parameters);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // The loader may end right after the start: the shell finishes starting before it returns.
    // Failures come back to the caller, who reports them, instead of the shell's own dialogs.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.lpParameters = arguments.empty() ? nullptr : arguments.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&info)) return LastError();
    return {};
  }

  std::vector<ProcessEntry> List() override {
    std::vector<ProcessEntry> processes;
    const Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return processes;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    std::wstring buffer(kMaxPath, L'\0');
    for (BOOL more = ::Process32FirstW(snapshot.Get(), &entry); more;
         more = ::Process32NextW(snapshot.Get(), &entry)) {
      std::string image = ImagePath(entry.th32ProcessID, buffer);
      if (!image.empty()) processes.push_back(ProcessEntry{static_cast<int>(entry.th32ProcessID), std::move(image)});
    }
    return processes;
  }

  // Class names compare without regard to case on Windows.
  bool WindowClassExists(const std::string& class_name) override {
    return ::FindWindowW(Wide(class_name).c_str(), nullptr) != nullptr;
  }

  Result<std::unique_ptr<WindowClassRegistration>> RegisterWindowClass(const std::string& class_name) override {
    const std::wstring name = Wide(class_name);
    Handle claim = ClaimClass(class_name);
    if (!claim) return LastError();
    if (::GetLastError() == ERROR_ALREADY_EXISTS) return ClassInUse();         // another mark of ours
    if (::FindWindowW(name.c_str(), nullptr) != nullptr) return ClassInUse();  // another program's window
    std::promise<MarkStarted> promise;
    std::future<MarkStarted> future = promise.get_future();
    std::thread thread;
    try {
      thread = std::thread([name, promise = std::move(promise)]() mutable { ServeMark(name, promise); });
    } catch (const std::system_error&) {
      return Failure(ERROR_NOT_ENOUGH_MEMORY);  // no thread could be made
    }
    MarkStarted started = future.get();
    if (!started.status) {
      thread.join();
      return started.status;
    }
    return std::unique_ptr<WindowClassRegistration>(
        std::make_unique<WindowMark>(std::move(claim), std::move(thread), started.thread_id));
  }

  // INFINITE would block for ever; the longest finite wait instead, as on the other platforms.
  void Sleep(std::uint32_t milliseconds) override { ::Sleep(milliseconds == INFINITE ? INFINITE - 1 : milliseconds); }

  std::uint64_t TickCount() override { return ::GetTickCount64(); }
};

}  // namespace

os::Processes* Processes() {
  static WinProcesses processes;
  return &processes;
}

}  // namespace os::windows

namespace os {

std::uint32_t CurrentThreadId() { return ::GetCurrentThreadId(); }

bool SameImagePath(std::string_view a, std::string_view b) {
  const std::wstring first = windows::Wide(a);
  const std::wstring second = windows::Wide(b);
  return ::CompareStringOrdinal(first.data(), static_cast<int>(first.size()), second.data(),
                                static_cast<int>(second.size()), TRUE) == CSTR_EQUAL;
}

// Windows has neither signal: a write beyond a limit or to a closed pipe only fails with an error.
void IgnoreWriteFailureSignals() {}

}  // namespace os
