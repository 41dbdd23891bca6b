// The Windows terminal facet: a console's input echo, and input from a file that is no console.
#include <gtest/gtest.h>

#include "os/process.h"
#include "os/terminal.h"
#include "os/windows/win.h"
#include "tests/windows/WinTestSupport.h"

namespace {

TEST(WindowsTerminal, InputFromAFileIsNoTerminalAndKeepsItsSettings) {
  wintest::TempDir dir;
  const std::wstring path = os::windows::Wide(dir.Path("input.txt"));
  const os::windows::Handle file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                               FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(file);
  const HANDLE previous = ::GetStdHandle(STD_INPUT_HANDLE);
  ASSERT_TRUE(::SetStdHandle(STD_INPUT_HANDLE, file.Get()));
  EXPECT_FALSE(os::StandardInputIsTerminal());
  EXPECT_EQ(os::SetStandardInputEcho(false), std::nullopt);
  ::SetStdHandle(STD_INPUT_HANDLE, previous);
}

// The echo of a console's input goes off and on again, each time reporting how it was. Run by a
// started program on a console of its own: this test program's console must stay as it is.
TEST(WindowsTerminal, EchoOfAConsoleSwitchedAndReported) {
  wintest::TempDir dir;
  const std::string out = dir.Path("echo.txt");
  const os::Status started = os::windows::Processes()->Start(wintest::ProbePath(), "echo \"" + out + "\"");
  ASSERT_TRUE(started.Ok()) << started.Message();
  EXPECT_EQ(wintest::WaitForFile(out), "terminal 1\noff 1 echo 0\noff 0\non 0 echo 1\n");
}

}  // namespace
