// Test helper started by the Windows process tests through the shell. Its first argument names
// what it reports, the second the file to write the report to; the file appears complete or not
// at all. A window program, so that no console is made for it.
//   win_probe args FILE ARG...    writes each ARG in UTF-8, each followed by a NUL byte
//   win_probe window FILE CLASS   writes "1" when a top-level window of CLASS exists, else "0"
//   win_probe echo FILE           on a console of its own, switches the echo of standard input
//                                 off, off again and on, and writes what it saw, one line a step
//   win_probe self FILE           writes its own path as the os layer reports it, then stays
//                                 until FILE.stop exists (at most a minute)
//   win_probe mark FILE CLASS GO  writes FILE.ready, waits for the named event GO to be set, marks
//                                 CLASS through the os layer, writes "1" when it got the mark,
//                                 else "0", and keeps the mark until FILE.stop exists (at most a
//                                 minute)
#include "os/windows/win.h"

#include <shellapi.h>

#include <memory>
#include <optional>
#include <string>

#include "os/process.h"
#include "os/terminal.h"

namespace {

bool WriteAtomically(const std::wstring& target, const std::string& content) {
  const std::wstring temporary = target + L".part";
  {
    const os::windows::Handle file(
        ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD written = 0;
    if (!file || !::WriteFile(file.Get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr) ||
        written != content.size()) {
      return false;
    }
  }
  return ::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING);
}

std::string Reported(std::optional<bool> value) { return value.has_value() ? (*value ? "1" : "0") : "none"; }

bool EchoIsOn(HANDLE input) {
  DWORD mode = 0;
  return ::GetConsoleMode(input, &mode) && (mode & ENABLE_ECHO_INPUT) != 0;
}

// The steps of the echo switch on the console's input; a window program has no console until
// it makes one.
std::string EchoReport() {
  if (!::AllocConsole()) return "no console";
  const os::windows::Handle console_input(::CreateFileW(
      L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!console_input) return "no console input";
  const HANDLE input = console_input.Get();
  ::SetStdHandle(STD_INPUT_HANDLE, input);
  std::string report = std::string("terminal ") + (os::StandardInputIsTerminal() ? "1" : "0") + "\n";
  report += "off " + Reported(os::SetStandardInputEcho(false));
  report += std::string(" echo ") + (EchoIsOn(input) ? "1" : "0") + "\n";
  report += "off " + Reported(os::SetStandardInputEcho(false)) + "\n";
  report += "on " + Reported(os::SetStandardInputEcho(true));
  report += std::string(" echo ") + (EchoIsOn(input) ? "1" : "0") + "\n";
  return report;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 3) return 2;
  const std::wstring mode = argv[1];
  std::string report;
  std::unique_ptr<os::WindowClassRegistration> mark;  // held until the stop file
  if (mode == L"args") {
    for (int i = 3; i < argc; ++i) report += os::windows::Narrow(argv[i]) + '\0';
  } else if (mode == L"echo" && argc == 3) {
    report = EchoReport();
  } else if (mode == L"self" && argc == 3) {
    report = os::windows::Processes()->ExecutablePath();
  } else if (mode == L"mark" && argc == 5) {
    const os::windows::Handle go(::OpenEventW(SYNCHRONIZE, FALSE, argv[4]));
    if (!go || !WriteAtomically(std::wstring(argv[2]) + L".ready", "")) return 1;
    ::WaitForSingleObject(go.Get(), 60000);
    auto registration = os::windows::Processes()->RegisterWindowClass(os::windows::Narrow(argv[3]));
    if (registration) mark = std::move(registration.Value());
    report = mark ? "1" : "0";
  } else if (mode == L"window" && argc == 4) {
    report = ::FindWindowW(argv[3], nullptr) != nullptr ? "1" : "0";
  } else {
    return 2;
  }
  const bool ok = WriteAtomically(argv[2], report);
  if (mode == L"self" || mode == L"mark") {
    const std::wstring stop = std::wstring(argv[2]) + L".stop";
    for (int i = 0; i < 3000 && ::GetFileAttributesW(stop.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) ::Sleep(20);
  }
  ::LocalFree(argv);
  return ok ? 0 : 1;
}
