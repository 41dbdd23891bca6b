// The wait for the business system with a real program on the POSIX process list.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "loader/uvtUpdEsperaChamador.h"
#include "gui/StatusView.h"
#include "os/fake/FakeOs.h"
#include "os/os.h"
#include "os/posix/posix.h"
#include "os/process.h"
#include "tests/os/TempDir.h"
#include "tests/support/TestProcess.h"

namespace vt {
namespace {

// A real program that ends by itself: the wait sees it in the process list, then sees it gone.
TEST(WaitPosix, WaitsForARealChildToEnd) {
  os::testing::TempDir dir;
  const std::string program = dir.Native("XAPP.exe");
  std::filesystem::copy_file("/bin/sleep", program);
  std::filesystem::permissions(program, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);

  testsupport::ChildProcess child({program, "1.5"}, "/dev/null");
  TvtUpdEsperaChamador espera(dir.Logical("xapp.EXE"));  // letter case of the name differs
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        for (const os::ProcessEntry& p : os::posix::Processes()->List()) {
          if (p.pid == child.pid()) return true;
        }
        return false;
      },
      std::chrono::seconds(5)))
      << "the child did not show up in the process list";

  int reports = 0;
  espera.SetOnLog([&reports](const std::string&) { ++reports; });
  const auto start = std::chrono::steady_clock::now();
  espera.AguardarAteEncerramentoAplicacao();
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(reports, 1);
  EXPECT_FALSE(child.Running());
  EXPECT_LT(waited, std::chrono::seconds(10));
}

// POSIX keeps the upper-casing of a to z only: an accented letter in another case makes another
// name (Windows ignores the case of every letter: tests/windows/wait_test.cpp).
TEST(WaitPosix, AsciiRuleLeavesAccentedLettersAlone) {
  struct QuietUi : gui::Ui {
    std::unique_ptr<gui::StatusView> OpenStatusView(gui::StatusEvents&) override { return nullptr; }
    void ProcessMessages() override {}
    void ShowError(const std::string&, const std::string&) override {}
  } ui;
  gui::ScopedUi scoped_ui(ui);
  os::fake::FakeOs fake;
  os::ScopedOs scoped(fake.Services());
  fake.processes.AddProcess({10, "C:\\Ação\\XAPP.exe"}, 300);
  int reports = 0;
  const auto count = [&reports](const std::string&) { ++reports; };
  TvtUpdEsperaChamador differs("C:\\AÇÃO\\XAPP.exe");
  differs.SetOnLog(count);
  differs.AguardarAteEncerramentoAplicacao();
  EXPECT_EQ(reports, 0);
  TvtUpdEsperaChamador same("c:\\ação\\xapp.exe");
  same.SetOnLog(count);
  same.AguardarAteEncerramentoAplicacao();
  EXPECT_EQ(reports, 1);
}

}  // namespace
}  // namespace vt
