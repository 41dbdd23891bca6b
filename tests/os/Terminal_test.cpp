// The echo switch of standard input, on a real pseudo-terminal (util-linux's `script` gives the
// helper one) and on input that is no terminal.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/TestProcess.h"

namespace {

TEST(TerminalEcho, SwitchedAndReportedOnAPseudoTerminal) {
  if (!std::filesystem::exists("/usr/bin/script")) GTEST_SKIP() << "no script(1) to make a pseudo-terminal";
  testsupport::TempDir dir;
  const std::string output = dir / "script.txt";
  // -e: the helper's status; -c: the command; the typescript itself is not kept.
  ASSERT_EQ(testsupport::RunProgram({"script", "-q", "-e", "-c", VT_ECHO_SWITCH, "/dev/null"}, output), 0);
  std::string text = testsupport::ReadFile(output);
  std::erase(text, '\r');
  EXPECT_EQ(text, "on\noff\non\n");
}

TEST(TerminalEcho, NothingChangesWithoutATerminal) {
  testsupport::TempDir dir;
  const std::string output = dir / "plain.txt";
  // RunProgram gives the helper no terminal on standard input.
  ASSERT_EQ(testsupport::RunProgram({VT_ECHO_SWITCH}, output), 0);
  EXPECT_EQ(testsupport::ReadFile(output), "none\nnone\nnone\n");
}

}  // namespace
