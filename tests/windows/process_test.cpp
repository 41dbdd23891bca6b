// The Windows processes facet: this process, the shell's start, the Toolhelp snapshot, window
// marks found by FindWindowW.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "os/process.h"
#include "os/windows/win.h"
#include "tests/windows/WinTestSupport.h"

namespace {

// Dereferences the facet pointer unchecked, so every test below calls through one reference.
os::Processes& Processes() { return *os::windows::Processes(); }

bool IsFolder(const std::string& path) {
  // INVALID_FILE_ATTRIBUTES has every bit set, including the directory bit, so the failure case
  // must be ruled out first.
  const DWORD attributes = ::GetFileAttributesW(os::windows::Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

TEST(WindowsProcesses, ThisProcessAndTheSystemFolders) {
  const std::string exe = Processes().ExecutablePath();
  // Seven is the floor for a drive path with a name and ".exe"; for example "C:\a.exe" has eight
  // characters.
  ASSERT_GT(exe.size(), 7u);
  EXPECT_EQ(exe[1], ':') << exe;
  EXPECT_EQ(::lstrcmpiW(os::windows::Wide(exe.substr(exe.size() - 4)).c_str(), L".exe"), 0) << exe;
  // A failed lookup returns all bits, so this also fails when the file does not exist.
  EXPECT_EQ(::GetFileAttributesW(os::windows::Wide(exe).c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u) << exe;

  // The C run-time's own parse of the same command line.
  EXPECT_EQ(Processes().Arguments(), std::vector<std::string>(__argv + 1, __argv + __argc));

  // Both folders must end in a backslash so that callers can append a name directly, as the
  // system32 check below does.
  for (const std::string& folder : {Processes().WindowsDirectory(), Processes().UserStateDirectory()}) {
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '\\') << folder;
    EXPECT_TRUE(IsFolder(folder)) << folder;
  }
  EXPECT_TRUE(IsFolder(Processes().WindowsDirectory() + "system32")) << Processes().WindowsDirectory();
  EXPECT_EQ(Processes().PlatformId(), os::kPlatformNt);
  EXPECT_EQ(os::CurrentThreadId(), ::GetCurrentThreadId());
}

TEST(WindowsProcesses, SnapshotListsThisProcessWithItsFullImagePath) {
  const std::vector<os::ProcessEntry> list = Processes().List();
  const std::string exe = Processes().ExecutablePath();
  int found = 0;
  for (const os::ProcessEntry& entry : list) {
    EXPECT_GT(entry.pid, 0);
    // Every listed image must be in drive form, with ":\" after the first letter, not in a device
    // or long form.
    EXPECT_EQ(entry.image_path.substr(1, 2), ":\\") << entry.image_path;
    if (entry.pid == static_cast<int>(::GetCurrentProcessId())) {
      ++found;
      EXPECT_EQ(entry.image_path, exe);
    }
  }
  // This process must appear exactly once, by its pid, and with the same full path that
  // ExecutablePath reports.
  EXPECT_EQ(found, 1);
}

// Parameters are passed as one text; the program splits them by the Windows rules.
TEST(WindowsProcesses, StartedProgramReceivesItsParametersByTheWindowsRules) {
  wintest::TempDir dir;
  const std::string out = dir.Path("args out");
  const std::string parameters =
      "args \"" + out + "\"" + R"( "a b"  plain c\"d "" "e\\f" 'x y' a\\b "ção" "unclosed  tail)";
  const os::Status started = Processes().Start(wintest::ProbePath(), parameters);
  ASSERT_TRUE(started.Ok()) << started.Message();
  const std::vector<std::string> expected{"a b", "plain", "c\"d", "", "e\\\\f", "'x", "y'", "a\\\\b", "ção", "unclosed  tail"};
  EXPECT_EQ(testsupport::SplitAtNul(wintest::WaitForFile(out)), expected);
  // The portable splitter follows the same rules.
  std::vector<std::string> split = os::SplitCommandLine(parameters);
  // Drops "args" and the output path, which the probe consumes itself, so that only the split
  // parameters are compared.
  split.erase(split.begin(), split.begin() + 2);
  EXPECT_EQ(split, expected);
}

TEST(WindowsProcesses, StartingAMissingProgramFailsWithFileNotFound) {
  wintest::TempDir dir;
  const os::Status missing = Processes().Start(dir.Path("missing.exe"), "x");
  // The code is the raw Windows error, and the message is the system text for that same code.
  EXPECT_EQ(missing.Code(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(missing.Message(), os::SystemErrorMessage(ERROR_FILE_NOT_FOUND));
}

// Whether a program started now finds a top-level window of the class.
bool FoundFromAnotherProcess(const std::string& class_name) {
  wintest::TempDir dir;
  const std::string out = dir.Path("window.txt");
  // The probe is told to look for a top-level window of the class and to write "0" or "1" into the
  // report file.
  const os::Status started = Processes().Start(wintest::ProbePath(), "window \"" + out + "\" " + class_name);
  EXPECT_TRUE(started.Ok()) << started.Message();
  const std::string report = wintest::WaitForFile(out);
  // Any other report means the probe failed, so the test fails instead of reading it as "not
  // found".
  EXPECT_TRUE(report == "0" || report == "1") << report;
  return report == "1";
}

TEST(WindowsProcesses, WindowMarkIsAWindowOfTheRealClass) {
  const wintest::RealWindowClassesLock lock;
  // Every test that uses the real class names asserts this lock before touching them.
  ASSERT_TRUE(lock.Held());
  const std::string name = "TfvtUpdExecStatus";
  const std::wstring wide = os::windows::Wide(name);
  // This is a precondition. An existing window of the class would make both the found and the
  // not-found checks below meaningless.
  ASSERT_EQ(::FindWindowW(wide.c_str(), nullptr), nullptr) << "a window of the class exists already";
  {
    auto held = Processes().RegisterWindowClass(name);
    ASSERT_TRUE(held.Ok()) << held.Message();
    EXPECT_NE(::FindWindowW(wide.c_str(), nullptr), nullptr);
    EXPECT_TRUE(Processes().WindowClassExists(name));
    EXPECT_TRUE(Processes().WindowClassExists("TFVTUPDEXECSTATUS"));  // any letter case
    EXPECT_FALSE(Processes().WindowClassExists("TfvtUpdLoaderStatus"));
    EXPECT_TRUE(FoundFromAnotherProcess(name));
    // While the first mark is held, a second registration in another letter case must fail with
    // the system's class-exists error.
    const auto second = Processes().RegisterWindowClass("tfvtupdexecstatus");
    EXPECT_EQ(second.Code(), ERROR_CLASS_ALREADY_EXISTS);
    EXPECT_EQ(second.Message(),
              os::SystemErrorMessage(ERROR_CLASS_ALREADY_EXISTS));
  }
  // Closing the scope must destroy the window and unregister the class, as all three checks show.
  EXPECT_EQ(::FindWindowW(wide.c_str(), nullptr), nullptr);
  EXPECT_FALSE(Processes().WindowClassExists(name));
  EXPECT_FALSE(FoundFromAnotherProcess(name));
  // Registering again must succeed, which is only possible if the class was unregistered. The
  // result is discarded at once.
  EXPECT_TRUE(Processes().RegisterWindowClass(name).Ok()) << "the class was unregistered";
}

// A window of the class that this facet did not make (another program's) refuses the mark.
TEST(WindowsProcesses, AnotherProgramsWindowOfTheClassRefusesTheMark) {
  const wintest::RealWindowClassesLock lock;
  ASSERT_TRUE(lock.Held());
  const wchar_t* name = L"TfvtUpdLoaderStatus";
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = ::DefWindowProcW;
  window_class.hInstance = instance;
  window_class.lpszClassName = L"OtherProgramsClass";
  // An unrelated class is registered first, so the clashing class is not the only one that this
  // instance owns.
  ASSERT_NE(::RegisterClassW(&window_class), 0);
  // A class of the same name, registered by the "other program" as a local class of its own.
  window_class.lpszClassName = name;
  ASSERT_NE(::RegisterClassW(&window_class), 0);
  const HWND window =
      ::CreateWindowExW(0, name, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
  ASSERT_NE(window, nullptr) << ::GetLastError();
  EXPECT_TRUE(Processes().WindowClassExists("TfvtUpdLoaderStatus"));
  // The facet refuses to mark a class that someone else's window already uses, reporting the same
  // error as a duplicate of its own.
  EXPECT_EQ(Processes().RegisterWindowClass("TfvtUpdLoaderStatus").Code(), ERROR_CLASS_ALREADY_EXISTS);
  ::DestroyWindow(window);
  ::UnregisterClassW(name, instance);
  ::UnregisterClassW(L"OtherProgramsClass", instance);
  // The window is destroyed before its class is unregistered, because a class cannot be
  // unregistered while a window of it exists. After that, the class is no longer reported.
  EXPECT_FALSE(Processes().WindowClassExists("TfvtUpdLoaderStatus"));
}

// Two programs that mark a class at the same instant: exactly one gets the mark, try after try.
TEST(WindowsProcesses, OfTwoProgramsMarkingAClassAtOnceExactlyOneGetsIt) {
  wintest::TempDir dir;
  // The pid and the tick count make every class and event name unique to this run, so leftovers
  // from another run cannot collide with them.
  const std::string run = std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(::GetTickCount64());
  for (int attempt = 0; attempt < 5; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    const std::string class_name = "VtRaceMark" + run + "-" + std::to_string(attempt);
    const std::wstring go_name = os::windows::Wide("Local\\vt-race-go-" + run + "-" + std::to_string(attempt));
    // A manual-reset event created unset: once set, it stays set, so both probes waiting on it are
    // released together.
    const os::windows::Handle go(::CreateEventW(nullptr, TRUE, FALSE, go_name.c_str()));
    ASSERT_TRUE(go);
    std::vector<std::string> reports;
    for (int i = 0; i < 2; ++i) {
      reports.push_back(dir.Path("mark-" + std::to_string(attempt) + "-" + std::to_string(i)));
      const os::Status started = Processes().Start(
          wintest::ProbePath(), "mark \"" + reports.back() + "\" " + class_name + " " + os::windows::Narrow(go_name));
      ASSERT_TRUE(started.Ok()) << started.Message();
    }
    // The event is set only after both probes report that they are ready, so both attempts start
    // together.
    for (const std::string& report : reports) wintest::WaitForFile(report + ".ready");
    ASSERT_TRUE(::SetEvent(go.Get()));
    std::string results;
    for (const std::string& report : reports) results += wintest::WaitForFile(report);
    // Reports are concatenated in start order; exactly one "1" means exactly one probe got the
    // mark.
    EXPECT_TRUE(results == "10" || results == "01") << results;
    // The stop files end both probes, which releases the mark before the next attempt uses a fresh
    // class name.
    for (const std::string& report : reports) std::ofstream(report + ".stop").put('x');
  }
}

// The scope that the POSIX tests give their loaders' marks renames nothing here: with it set, the
// mark is a window of the real class, and another program's updater window is still found.
TEST(WindowsProcesses, MarkScopeOfTheTestsRenamesNoWindowClass) {
  const wintest::RealWindowClassesLock lock;
  ASSERT_TRUE(lock.Held());
  // The variable is cleared at the end with a null value, so later tests run without it.
  ASSERT_TRUE(::SetEnvironmentVariableW(L"VT_WINDOW_MARK_SCOPE", L"winproc-test"));
  {
    auto held = Processes().RegisterWindowClass("TfvtUpdLoaderStatus");
    ASSERT_TRUE(held.Ok()) << held.Message();
    EXPECT_NE(::FindWindowW(L"TfvtUpdLoaderStatus", nullptr), nullptr);
    EXPECT_TRUE(FoundFromAnotherProcess("TfvtUpdLoaderStatus"));
  }
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = ::DefWindowProcW;
  window_class.hInstance = instance;
  window_class.lpszClassName = L"TfvtUpdExecStatus";
  ASSERT_NE(::RegisterClassW(&window_class), 0);
  const HWND updater =
      ::CreateWindowExW(0, L"TfvtUpdExecStatus", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
  ASSERT_NE(updater, nullptr) << ::GetLastError();
  // A window of the updater class that the facet did not make is still found while the scope is
  // set.
  EXPECT_TRUE(Processes().WindowClassExists("TfvtUpdExecStatus"));
  ::DestroyWindow(updater);
  ::UnregisterClassW(L"TfvtUpdExecStatus", instance);
  ::SetEnvironmentVariableW(L"VT_WINDOW_MARK_SCOPE", nullptr);
}

// Image paths compare as the file system compares names: ordinal, without regard to the case of
// any letter, never by a language's rules (no expansion, no accent folding).
struct ImagePathCase {
  const char* name;
  const char* a;
  const char* b;
  bool same;
};

class WindowsImagePaths : public ::testing::TestWithParam<ImagePathCase> {};

TEST_P(WindowsImagePaths, CompareAsTheFileSystemDoes) {
  const ImagePathCase& c = GetParam();
  EXPECT_EQ(os::SameImagePath(c.a, c.b), c.same) << c.a << " / " << c.b;
  // Both argument orders are checked, so the comparison must be symmetric.
  EXPECT_EQ(os::SameImagePath(c.b, c.a), c.same) << c.b << " / " << c.a;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsImagePaths,
    ::testing::Values(
        ImagePathCase{"AsciiLetters", "C:\\App\\XAPP.EXE", "c:\\app\\xapp.exe", true},
        ImagePathCase{"AccentedCapitals", "C:\\INSTALAÇÃO\\APP\\X.exe", "C:\\Instalação\\App\\x.exe", true},
        ImagePathCase{"GreekCapitalWithoutItsAccent", "C:\\ΣΥΣΤΗΜΑ\\ПРОГРАММА.exe", "C:\\σύστημα\\программа.exe", false},
        ImagePathCase{"GreekAndCyrillic", "C:\\ΣΎΣΤΗΜΑ\\ПРОГРАММА.exe", "C:\\σύστημα\\программа.exe", true},
        ImagePathCase{"AccentIsNotFolded", "C:\\Acao\\x.exe", "C:\\Ação\\x.exe", false},
        ImagePathCase{"SharpSIsNotExpanded", "C:\\Straße\\x.exe", "C:\\STRASSE\\x.exe", false},
        ImagePathCase{"ShareAndDrive", "\\\\srv\\app\\x.exe", "C:\\app\\x.exe", false},
        ImagePathCase{"ShareInAnotherCase", "\\\\SRV\\Instalação\\x.exe", "\\\\srv\\INSTALAÇÃO\\X.EXE", true},
        ImagePathCase{"LongerPath", "C:\\App\\x.exe", "C:\\App\\x.exe2", false}),
    [](const ::testing::TestParamInfo<ImagePathCase>& info) { return std::string(info.param.name); });

TEST(WindowsProcesses, SleepAndTickCount) {
  const std::uint64_t before = Processes().TickCount();
  Processes().Sleep(200);
  const std::uint64_t after = Processes().TickCount();
  // With ticks moving in steps of up to 16 ms at each end, the lower bound is 200 - 32 = 168 ms.
  // The 5000 ms ceiling only catches a runaway sleep.
  EXPECT_GE(after - before, 200u - 2 * 16u);  // the tick moves in steps of up to 16 ms
  EXPECT_LT(after - before, 5000u);
}

}  // namespace
