// The wait for the business system on Windows: image paths compare as the file system compares
// names, without regard to the case of any letter.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gui/StatusView.h"
#include "loader/uvtUpdEsperaChamador.h"
#include "os/fake/FakeOs.h"
#include "os/os.h"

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

}  // namespace
}  // namespace vt
