// A Windows program that the end-to-end tests place beside vtLoader.exe under other names (the
// updater vtExec.exe, the business system, a program holding a window class). Every start
// appends one record to "started.txt" in its own folder, in a single write so that records of
// programs started together do not mix:
//   program=<its file name>
//   commandline=<the command line as it received it>
//   directory=<its working directory>
//   arg=[<argument>]          one line per argument, as the C run-time splits them
//   end
// The first argument may ask it to stay:
//   /hold                     keeps running (as a business system still in use)
//   /window CLASS             registers the window class, makes a hidden top-level window of it
//                             (as a running loader or updater shows), then keeps running
// A staying program ends when a file "<its own path>.stop" appears, or after two minutes, and
// appends "ended=<its file name>" to "started.txt" as it goes.
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                       nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring OwnPath() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  // Wine names a program started from a share "UNC\server\share\..." (without its "\??\").
  if (path.rfind(L"UNC\\", 0) == 0) path = L"\\" + path.substr(3);
  return path;
}

std::wstring FolderOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L"\\/") + 1); }
std::wstring NameOf(const std::wstring& path) { return path.substr(path.find_last_of(L"\\/") + 1); }

bool Append(const std::wstring& file, const std::string& text) {
  HANDLE h = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                  written == text.size();
  CloseHandle(h);
  return ok;
}

bool Exists(const std::wstring& file) { return GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Waits for the stop file while handling the messages of its windows; bounded, so that a test
// that never stops it leaves no program behind for long.
void StayUntilStopped(const std::wstring& stop_file) {
  const ULONGLONG end = GetTickCount64() + 120000;
  while (!Exists(stop_file) && GetTickCount64() < end) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
}

bool HoldWindowClass(const wchar_t* class_name) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = class_name;
  if (RegisterClassW(&wc) == 0) return false;
  return CreateWindowExW(0, class_name, L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance, nullptr) !=
         nullptr;
}

}  // namespace

int main() {
  const std::wstring own = OwnPath();
  const std::wstring record_file = FolderOf(own) + L"started.txt";
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  // The window exists before the record says the program runs.
  if (mode == L"/window" && (argc < 3 || !HoldWindowClass(argv[2]))) return 2;

  std::wstring directory(32768, L'\0');
  directory.resize(GetCurrentDirectoryW(static_cast<DWORD>(directory.size()), directory.data()));
  std::string record = "program=" + Utf8(NameOf(own)) + "\ncommandline=" + Utf8(GetCommandLineW()) +
                       "\ndirectory=" + Utf8(directory) + "\n";
  for (int i = 1; i < argc; ++i) record += "arg=[" + Utf8(argv[i]) + "]\n";
  if (!Append(record_file, record + "end\n")) return 3;

  if (mode == L"/hold" || mode == L"/window") {
    StayUntilStopped(own + L".stop");
    Append(record_file, "ended=" + Utf8(NameOf(own)) + "\n");
  }
  LocalFree(argv);
  return 0;
}
