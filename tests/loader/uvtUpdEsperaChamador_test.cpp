/*
 * Checks how TvtUpdEsperaChamador waits for a running executable to end, against an in-memory OS
 * whose processes end at set clock times. The wait lists the processes and compares each path with
 * its own path. On each match it reports through OnLog, asks the UI to process messages and pauses
 * 300 ms. It stops at the first listing with no match, and it raises once 400 pauses have passed.
 * ChamadorEncerrado uses the same poll budget, but it probes whether the executable file can be
 * written instead of listing processes.
 */
#include "loader/uvtUpdEsperaChamador.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/StatusView.h"
#include "os/fake/FakeOs.h"
#include "os/os.h"
#include "rtl/Exception.h"

namespace vt {
namespace {

constexpr const char* kSistema = "C:\\App\\XAPP.exe";

// Counts the window-message processing the wait asks for; draws nothing.
class CountingUi : public gui::Ui {
 public:
  std::unique_ptr<gui::StatusView> OpenStatusView(gui::StatusEvents&) override { return nullptr; }
  void ProcessMessages() override { ++process_messages; }
  void ShowError(const std::string&, const std::string&) override {}
  // Counts one call per pause, so tests can tie message processing to the number of polls that
  // found the process.
  int process_messages = 0;
};

class WaitTest : public ::testing::Test {
 protected:
  // Runs the wait with a report recorder; returns the reports.
  std::vector<std::string> Wait(TvtUpdEsperaChamador& espera) {
    std::vector<std::string> reports;
    // The lambda holds a reference to reports, which is safe to use only because the wait runs and
    // ends inside this method.
    espera.SetOnLog([&reports](const std::string& texto) { reports.push_back(texto); });
    espera.AguardarAteEncerramentoAplicacao();
    return reports;
  }

  os::fake::FakeOs fake_;
  // Members are built in declaration order, so fake_ exists before its services are installed and
  // outlives them. scoped_ui_ follows the same pattern for ui_.
  os::ScopedOs scoped_{fake_.Services()};
  CountingUi ui_;
  gui::ScopedUi scoped_ui_{ui_};
};

TEST_F(WaitTest, CreationDefaults) {
  TvtUpdEsperaChamador espera(kSistema);
  EXPECT_EQ(espera.LocalExecutavel(), kSistema);
  // The default pause and poll count bound a wait to 400 × 300 = 120000 ms of pauses.
  EXPECT_EQ(espera.TempoEspera(), 300);
  EXPECT_EQ(espera.CiclosEspera(), 400);
  EXPECT_FALSE(espera.ColocarReticenciasEmMensagensLog());
  EXPECT_FALSE(static_cast<bool>(espera.OnLog()));
}

TEST_F(WaitTest, NotRunningReturnsAtOnce) {
  fake_.processes.AddProcess({10, "C:\\App\\outro.exe"});
  TvtUpdEsperaChamador espera(kSistema);
  EXPECT_TRUE(Wait(espera).empty());
  // Without a match there is one listing and no pause, report or message processing.
  EXPECT_TRUE(fake_.processes.Sleeps().empty());
  EXPECT_EQ(fake_.processes.ListCalls(), 1);
  EXPECT_EQ(ui_.process_messages, 0);
}

TEST_F(WaitTest, EndsAfterAboutOneSecond) {
  fake_.processes.AddProcess({10, kSistema}, 1000);
  TvtUpdEsperaChamador espera(kSistema);
  const std::vector<std::string> reports = Wait(espera);
  // Polls at 0, 300, 600 and 900 ms find it; the one at 1200 ms does not.
  EXPECT_EQ(reports, std::vector<std::string>(4, "Aguardando o encerramento da aplicação"));
  // Each poll that finds the process is followed by one 300 ms pause and one message-processing
  // call. Four finding polls plus the final listing give five listings.
  EXPECT_EQ(fake_.processes.Sleeps(), std::vector<std::uint32_t>(4, 300));
  EXPECT_EQ(fake_.processes.ListCalls(), 5);
  EXPECT_EQ(ui_.process_messages, 4);
}

TEST_F(WaitTest, EllipsisFlagEndsTheReportInDots) {
  // The process lives 1 ms, so only the poll at 0 finds it, and the report gets the dots.
  fake_.processes.AddProcess({10, kSistema}, 1);
  TvtUpdEsperaChamador espera(kSistema);
  espera.SetColocarReticenciasEmMensagensLog(true);
  EXPECT_EQ(Wait(espera), std::vector<std::string>{"Aguardando o encerramento da aplicação..."});
}

TEST_F(WaitTest, WithoutOnLogStillWaits) {
  fake_.processes.AddProcess({10, kSistema}, 600);
  TvtUpdEsperaChamador espera(kSistema);
  espera.AguardarAteEncerramentoAplicacao();
  // The process lives 600 ms: the polls at 0 and 300 find it and the one at 600 does not, so there
  // are two pauses even with no report callback set.
  EXPECT_EQ(fake_.processes.Sleeps().size(), 2u);
}

TEST_F(WaitTest, TwoProcessesHoldTheWaitUntilBothEnd) {
  fake_.processes.AddProcess({10, kSistema}, 600);
  // This path differs only in ASCII case, so it also holds the wait, until its own end at 1500 ms.
  fake_.processes.AddProcess({11, "c:\\app\\xapp.EXE"}, 1500);
  TvtUpdEsperaChamador espera(kSistema);
  EXPECT_EQ(Wait(espera).size(), 5u);  // 0, 300, 600, 900, 1200
  // 1500 ms on the clock is five pauses of 300 ms.
  EXPECT_EQ(fake_.clock.Tick(), 1500u);
}

TEST_F(WaitTest, StillRunningAfterTheLastPollRaises) {
  fake_.processes.AddProcess({10, "C:\\Sistemas\\Pasta\\XAPP.exe"});
  TvtUpdEsperaChamador espera("C:\\Sistemas\\Pasta\\XAPP.exe");
  std::vector<std::string> reports;
  espera.SetOnLog([&reports](const std::string& texto) { reports.push_back(texto); });
  try {
    espera.AguardarAteEncerramentoAplicacao();
    FAIL() << "no exception";
  } catch (const rtl::Exception& e) {
    EXPECT_EQ(e.ClassName(), "Exception");
    // The message names only the file part of the watched path.
    EXPECT_EQ(e.Message(),
              "A aplicação 'XAPP.exe' está em uso ou bloqueada por outra aplicação e não é possível "
              "realizar a atualização.");
  }
  EXPECT_EQ(reports.size(), 400u);
  EXPECT_EQ(fake_.processes.Sleeps(), std::vector<std::uint32_t>(400, 300));
  // No further examination after the 400th pause.
  EXPECT_EQ(fake_.processes.ListCalls(), 400);
  // 400 pauses × 300 ms = 120000 ms.
  EXPECT_EQ(fake_.clock.Tick(), 120000u);
}

TEST_F(WaitTest, ProcessEndingJustBeforeTheLastPollIsNotAFailure) {
  // The 400th examination comes after 399 pauses, at 119700 ms, when this process has just ended.
  fake_.processes.AddProcess({10, kSistema}, 399 * 300);  // gone at the 400th examination
  TvtUpdEsperaChamador espera(kSistema);
  EXPECT_NO_THROW(espera.AguardarAteEncerramentoAplicacao());
  EXPECT_EQ(fake_.processes.Sleeps().size(), 399u);
}

struct PathCase {
  const char* name;
  const char* running;
  bool waits;
};

// GoogleTest calls this to print a parameter in failure output, so a failing case shows its name.
void PrintTo(const PathCase& c, std::ostream* out) { *out << c.name; }

class WaitPathTest : public WaitTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(WaitPathTest, ComparesWholePathsWithoutRegardToAsciiCase) {
  const PathCase& c = GetParam();
  // The process lives 300 ms, so a path that matches is found only by the poll at 0 (one report),
  // and one that does not match gives no report.
  fake_.processes.AddProcess({10, c.running}, 300);
  TvtUpdEsperaChamador espera("C:\\Programas\\Sistema\\XAPP.exe");
  EXPECT_EQ(Wait(espera).size(), c.waits ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, WaitPathTest,
    ::testing::Values(PathCase{"Same", "C:\\Programas\\Sistema\\XAPP.exe", true},
                      PathCase{"OtherCase", "c:\\PROGRAMAS\\sistema\\xapp.exe", true},
                      PathCase{"ShortName", "C:\\PROGRA~1\\Sistema\\XAPP.exe", false},
                      PathCase{"MappedDriveVersusNetwork", "\\\\servidor\\c\\Programas\\Sistema\\XAPP.exe", false},
                      PathCase{"SameNameOtherFolder", "C:\\Outra\\XAPP.exe", false},
                      PathCase{"NameOnly", "XAPP.exe", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WaitTest, ChamadorEncerradoTestsTheFile) {
  TvtUpdEsperaChamador missing(kSistema);
  // A missing file counts as ended at once, with no pause.
  EXPECT_TRUE(missing.ChamadorEncerrado());
  EXPECT_TRUE(fake_.processes.Sleeps().empty());

  fake_.files.AddFile(kSistema, "MZ");
  TvtUpdEsperaChamador writable(kSistema);
  EXPECT_TRUE(writable.ChamadorEncerrado());
  // A writable file is reported ended after one 300 ms pause.
  EXPECT_EQ(fake_.processes.Sleeps(), std::vector<std::uint32_t>{300});

  // ETXTBSY is the POSIX error for writing an executable that is in use, so every write probe on
  // the file now fails.
  fake_.files.FailOn(os::fake::FileOp::kWrite, kSistema, ETXTBSY);
  TvtUpdEsperaChamador locked(kSistema);
  for (int i = 0; i < 400; ++i) ASSERT_FALSE(locked.ChamadorEncerrado()) << i;
  // The polls are used up: True without a further pause.
  const std::size_t sleeps = fake_.processes.Sleeps().size();
  EXPECT_TRUE(locked.ChamadorEncerrado());
  EXPECT_EQ(fake_.processes.Sleeps().size(), sleeps);
  // The probes leave the file's bytes as they were.
  EXPECT_EQ(fake_.files.Content(kSistema), std::string("MZ"));
}

}  // namespace
}  // namespace vt
