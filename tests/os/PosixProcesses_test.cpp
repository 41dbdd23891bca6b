/*
 * Tests the POSIX process facet, which reports its executable as a Windows-style path on drive Z:
 * and maps it back to the native file. Start is checked end to end: a helper program writes each
 * argument it received, NUL-separated, to a file named by its first argument, and WaitForArguments
 * reads that file back. Other tests cover error codes from Start, the process list, window-class
 * marks that live while their holder exists and only inside their mark scope, and Sleep against
 * TickCount. The Start failure test sets WINEPREFIX and removes it again before it returns.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "os/names.h"
#include "os/posix/paths.h"
#include "os/posix/posix.h"
#include "os/process.h"
#include "tests/os/TempDir.h"
#include "tests/support/NulTexts.h"
#include "tests/support/ScopedEnv.h"

namespace fs = std::filesystem;

namespace {

os::Processes& Processes() { return *os::posix::Processes(); }

// Waits (bounded) for the helper's output file and returns the arguments it recorded.
std::vector<std::string> WaitForArguments(const fs::path& file) {
  // The wait is bounded, so a helper that never writes its file makes the test fail instead of
  // hanging.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(file) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in(file, std::ios::binary);
  // The file is read in binary because arguments are separated by NUL bytes, which SplitAtNul
  // turns back into one string per argument.
  return testsupport::SplitAtNul(std::string(std::istreambuf_iterator<char>(in), {}));
}

TEST(PosixProcesses, ExecutableAndWindowsDirectory) {
  const std::string exe = Processes().ExecutablePath();
  ASSERT_EQ(exe.rfind("Z:\\", 0), 0u) << exe;
  EXPECT_EQ(exe.substr(exe.size() - std::string("\\unit_tests").size()), "\\unit_tests");
  const std::string dir = Processes().ExecutableDirectory();
  EXPECT_EQ(dir, exe.substr(0, exe.size() - std::string("unit_tests").size()));
  EXPECT_EQ(dir.back(), '\\');
  // Canonical forms are compared so that links in either path cannot make the same file look
  // different.
  EXPECT_EQ(fs::canonical(os::posix::ToNativePath(exe).Value()), fs::canonical("/proc/self/exe"));

  EXPECT_EQ(Processes().WindowsDirectory(), "C:\\windows\\");
  EXPECT_EQ(Processes().PlatformId(), os::kPlatformNt);
}

TEST(PosixProcesses, StartedProgramReceivesItsArgumentsIntact) {
  os::testing::TempDir dir;
  const fs::path out = dir.Native() / "args out";
  // The program is named in other letter case than on disk: the lookup still finds it.
  const std::string program = os::FoldNameCase(os::posix::ToLogicalPath(VT_ARGV_WRITER));
  // The helper writes to the native path given first (it contains a blank).
  const std::string parameters =
      "\"" + out.string() + "\"" + R"( "a b"  plain c\"d "" "e\\f" 'x y' "unclosed  tail)";
  // The expected split shows the rules: runs of blanks separate without empty arguments, c\"d
  // gives c"d, "" gives an empty argument, backslashes before other letters stay doubled, single
  // quotes do not group, and an unclosed quote runs to the end keeping its two blanks.
  const os::Status started = Processes().Start(program, parameters);
  ASSERT_TRUE(started.Ok()) << started.Message();
  EXPECT_EQ(WaitForArguments(out),
            (std::vector<std::string>{"a b", "plain", "c\"d", "", "e\\\\f", "'x", "y'", "unclosed  tail"}));
}

TEST(PosixProcesses, StartFailuresGiveTheSystemError) {
  os::testing::TempDir dir;
  const os::Status missing = Processes().Start(dir.Logical("missing.exe"), "");
  EXPECT_EQ(missing.Code(), ENOENT);
  EXPECT_EQ(missing.Message(), os::SystemErrorMessage(ENOENT));

  // A file that exists but may not be executed gives EACCES, and so does the directory itself,
  // named by Logical("") with a trailing backslash.
  std::ofstream(dir.Native() / "text.exe") << "not a program";
  fs::permissions(dir.Native() / "text.exe", fs::perms::owner_exec, fs::perm_options::remove);
  EXPECT_EQ(Processes().Start(dir.Logical("text.exe"), "x").Code(), EACCES);
  EXPECT_EQ(Processes().Start(dir.Logical(""), "").Code(), EACCES);  // a directory

  // With WINEPREFIX naming a directory that does not exist, a program on drive C: is not found.
  setenv("WINEPREFIX", dir.Native("no-prefix").c_str(), 1);
  EXPECT_EQ(Processes().Start("C:\\App\\XYZAPP.exe", "\"vtUpdate\"").Code(), ENOENT);
  unsetenv("WINEPREFIX");
}

TEST(PosixProcesses, ListShowsThisProcess) {
  const std::vector<os::ProcessEntry> list = Processes().List();
  const std::string exe = Processes().ExecutablePath();
  bool found = false;
  for (const auto& entry : list) {
    EXPECT_EQ(entry.image_path.rfind("Z:\\", 0), 0u) << entry.image_path;
    EXPECT_GT(entry.pid, 0);
    found = found || entry.image_path == exe;
  }
  EXPECT_TRUE(found);
}

// A random suffix keeps the name apart from marks left by other runs.
TEST(PosixProcesses, WindowClassMarks) {
  std::random_device random;
  const std::string name = "TfvtTestWindow" + std::to_string(random());
  EXPECT_FALSE(Processes().WindowClassExists(name));
  {
    auto held = Processes().RegisterWindowClass(name);
    ASSERT_TRUE(held.Ok()) << held.Message();
    EXPECT_TRUE(Processes().WindowClassExists(name));
    EXPECT_TRUE(Processes().WindowClassExists(os::FoldNameCase(name)));  // any letter case
    EXPECT_FALSE(Processes().WindowClassExists(name + "x"));
    // Registering a name that is still held fails with EADDRINUSE instead of sharing the mark.
    EXPECT_EQ(Processes().RegisterWindowClass(name).Code(), EADDRINUSE);
  }
  EXPECT_FALSE(Processes().WindowClassExists(name));
  // Once the holder is destroyed the mark is gone, so the same name can be registered again.
  EXPECT_TRUE(Processes().RegisterWindowClass(name).Ok());
}

// A mark held in one scope is not seen from another, nor from the unscoped name.
TEST(PosixProcesses, WindowClassMarksHaveTheirScope) {
  std::random_device random;
  const std::string name = "TfvtTestWindow" + std::to_string(random());
  // Held in an optional so the scope can be ended at reset while the mark's holder is still alive.
  std::optional<vt::test::WindowMarkScope> scope(std::in_place);
  auto held = Processes().RegisterWindowClass(name);
  ASSERT_TRUE(held.Ok()) << held.Message();
  EXPECT_TRUE(Processes().WindowClassExists(name));
  {
    vt::test::WindowMarkScope other;
    EXPECT_FALSE(Processes().WindowClassExists(name));
  }
  scope.reset();
  // The holder still lives here, yet the mark is not seen once its scope has ended.
  EXPECT_FALSE(Processes().WindowClassExists(name));
}

TEST(PosixProcesses, SleepAndTickCount) {
  const std::uint64_t before = Processes().TickCount();
  Processes().Sleep(30);
  const std::uint64_t after = Processes().TickCount();
  EXPECT_GE(after - before, 30u);
  // The upper bound only catches a wildly wrong tick unit; it leaves room for a slow machine.
  EXPECT_LT(after - before, 10000u);
}

}  // namespace
