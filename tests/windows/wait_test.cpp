// The wait for the business system on Windows: image paths compare as the file system compares
// names, without regard to the case of any letter.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "gui/StatusView.h"
#include "loader/uvtUpdEsperaChamador.h"
#include "os/fake/FakeOs.h"
#include "os/files.h"
#include "os/os.h"
#include "os/process.h"
#include "os/windows/win.h"
#include "tests/windows/WinTestSupport.h"

namespace vt {
namespace {

struct QuietUi : gui::Ui {
  std::unique_ptr<gui::StatusView> OpenStatusView(gui::StatusEvents&) override { return nullptr; }
  void ProcessMessages() override {}
  void ShowError(const std::string&, const std::string&) override {}
};

// The business system runs from a folder that the loader's own path spells in another case,
// accented capitals included: it is the same program, and the loader waits for it.
TEST(WindowsWait, AccentedLettersInAnotherCaseNameTheSameProgram) {
  QuietUi ui;
  gui::ScopedUi scoped_ui(ui);
  os::fake::FakeOs fake;
  os::ScopedOs scoped(fake.Services());
  fake.processes.AddProcess({10, "C:\\Sistemas\\INSTALAÇÃO\\APP\\XAPP.exe"}, 300);
  int reports = 0;
  const auto count = [&reports](const std::string&) { ++reports; };
  // Another program in the same folder is not waited for.
  TvtUpdEsperaChamador outro("C:\\Sistemas\\Instalação\\App\\XAPQ.exe");
  outro.SetOnLog(count);
  outro.AguardarAteEncerramentoAplicacao();
  EXPECT_EQ(reports, 0);

  TvtUpdEsperaChamador espera("C:\\Sistemas\\Instalação\\App\\XAPP.exe");
  espera.SetOnLog(count);
  espera.AguardarAteEncerramentoAplicacao();
  EXPECT_EQ(reports, 1) << "the running program was not waited for";
  EXPECT_EQ(fake.processes.Sleeps().size(), 1u);
}

// The same with a real program: started by a path whose folders are spelled in capitals, it is
// listed by that spelling, and the loader's spelling of the folders finds it.
TEST(WindowsWait, RealProgramStartedByAnotherSpellingOfItsFolderIsWaitedFor) {
  QuietUi ui;
  gui::ScopedUi scoped_ui(ui);
  wintest::TempDir dir;
  const std::string folder = dir.Path("x");  // an ASCII path: the accented names are added as UTF-8
  const std::string base = folder.substr(0, folder.size() - 1);
  ASSERT_TRUE(os::windows::Files()->CreateDirectories(base + "Instalação\\App"));
  const std::string program = base + "Instalação\\App\\probe.exe";
  const std::string spelled = base + "INSTALAÇÃO\\APP\\probe.exe";
  ASSERT_TRUE(os::windows::Files()->CopyFile(wintest::ProbePath(), program, false));
  const std::string report = dir.Path("self.txt");
  ASSERT_TRUE(os::windows::Processes()->Start(spelled, "self \"" + report + "\"").Ok());
  ASSERT_FALSE(wintest::WaitForFile(report).empty());
  bool listed_in_capitals = false;
  for (const os::ProcessEntry& entry : os::windows::Processes()->List()) {
    listed_in_capitals = listed_in_capitals || entry.image_path.find("INSTALAÇÃO") != std::string::npos;
  }
  ASSERT_TRUE(listed_in_capitals) << "the program is not listed by the spelling it was started with";

  int reports = 0;
  TvtUpdEsperaChamador espera(program);
  espera.SetOnLog([&](const std::string&) {
    if (++reports == 1) std::ofstream(report + ".stop").put('x');  // the program ends now
  });
  espera.AguardarAteEncerramentoAplicacao();
  EXPECT_GE(reports, 1) << "the running program was not waited for";
}

}  // namespace
}  // namespace vt
