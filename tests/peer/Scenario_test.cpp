// The peer's scenario file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "peer/Scenario.h"

namespace vt::peer {
namespace {

// Writes a helper file into a temporary directory so that "@req.txt" resolves against the
// directory passed to Parse; the file's bytes come back verbatim, CR LF included.
TEST(Scenario, KeysValuesEscapesAndFiles) {
  const std::string dir = (std::filesystem::temp_directory_path() / "vt-scenario-test").string();
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/req.txt") << "a;b\r\n1;2\r\n";
  const Scenario sc = Scenario::Parse(
      "# comment\n; another\n[Server]\n  Login.Code = 12 \nlog = one\\ntwo\\\\x\nrequisitos.5 = @req.txt\n"
      "[balancer]\nreply = r1\nreply = r2\n[faults]\nvtDB = delay:25\nLogin = error:no\n",
      dir);
  // Sections and keys match without regard to case, and blanks around keys and values are trimmed,
  // so "  Login.Code = 12 " reads as 12.
  EXPECT_EQ(sc.Int("server", "login.code", 0), 12);
  EXPECT_EQ(sc.Get("SERVER", "LOG"), "one\ntwo\\x");
  EXPECT_EQ(sc.Get("server", "requisitos.5"), "a;b\r\n1;2\r\n");
  EXPECT_FALSE(sc.Has("server", "requisitos.4"));
  // A repeated key keeps every value in file order.
  EXPECT_EQ(sc.All("balancer", "reply"), (std::vector<std::string>{"r1", "r2"}));
  EXPECT_EQ(sc.FaultFor("vtdb").kind, Fault::Kind::kDelay);
  EXPECT_EQ(sc.FaultFor("vtDB").delay_ms, 25);
  EXPECT_EQ(sc.FaultFor("Login").text, "no");
  // A name with no fault line gets kind kNone rather than an error.
  EXPECT_EQ(sc.FaultFor("Other").kind, Fault::Kind::kNone);
  std::filesystem::remove_all(dir);
}

TEST(Scenario, MistakesAreReported) {
  // Each malformed input throws std::runtime_error; the last two throw only when the value is
  // used, not at Parse.
  EXPECT_THROW(Scenario::Parse("key = outside a section\n", "."), std::runtime_error);
  EXPECT_THROW(Scenario::Parse("[server]\nno equals sign\n", "."), std::runtime_error);
  EXPECT_THROW(Scenario::Parse("[server]\nx = @missing-file\n", "/nonexistent"), std::runtime_error);
  EXPECT_THROW(Scenario::Parse("[faults]\nA = explode\n", ".").FaultFor("A"), std::runtime_error);
  EXPECT_THROW(Scenario::Parse("[server]\nlogin.code = x\n", ".").Int("server", "login.code", 0), std::runtime_error);
}

}  // namespace
}  // namespace vt::peer
