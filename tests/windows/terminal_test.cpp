// The Windows terminal facet: standard input from a file is no console.
#include <gtest/gtest.h>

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

// The echo of a console's input goes off and on again, each time reporting how it was.
TEST(WindowsTerminal, EchoOfAConsoleSwitchedAndReported) {
  // A console of its own for the test: the one the test program runs in, if any, may be none
  // that can be opened (a console without a window under Wine).
  ::FreeConsole();
  ASSERT_TRUE(::AllocConsole()) << ::GetLastError();
  const os::windows::Handle input(::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(input) << ::GetLastError();
  const HANDLE previous = ::GetStdHandle(STD_INPUT_HANDLE);
  ASSERT_TRUE(::SetStdHandle(STD_INPUT_HANDLE, input.Get()));
  DWORD original = 0;
  ASSERT_TRUE(::GetConsoleMode(input.Get(), &original));
  ASSERT_TRUE(::SetConsoleMode(input.Get(), original | ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT));

  EXPECT_TRUE(os::StandardInputIsTerminal());
  EXPECT_EQ(os::SetStandardInputEcho(false), std::optional<bool>(true));
  DWORD mode = 0;
  ASSERT_TRUE(::GetConsoleMode(input.Get(), &mode));
  EXPECT_EQ(mode & ENABLE_ECHO_INPUT, 0u);
  EXPECT_NE(mode & ENABLE_LINE_INPUT, 0u) << "only the echo changes";
  EXPECT_EQ(os::SetStandardInputEcho(false), std::optional<bool>(false));
  EXPECT_EQ(os::SetStandardInputEcho(true), std::optional<bool>(false));
  ASSERT_TRUE(::GetConsoleMode(input.Get(), &mode));
  EXPECT_NE(mode & ENABLE_ECHO_INPUT, 0u);

  ::SetConsoleMode(input.Get(), original);
  ::SetStdHandle(STD_INPUT_HANDLE, previous);
  ::FreeConsole();
}

}  // namespace
