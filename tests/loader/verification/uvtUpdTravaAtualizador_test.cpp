// Two loaders in one installation folder, modelled on the in-memory file system: the other one
// holds the updater's lock (HoldLock) and may bring the updater, or not, before it lets go.
#include "loader/verification/uvtUpdTravaAtualizador.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gui/StatusView.h"
#include "loader/ufvtUpdLoaderStatusVersao.h"
#include "loader/uvtUpdIni.h"
#include "loader/uvtUpdLog.h"
#include "loader/uvtUpdTranslator.h"
#include "loader/verification/aCRC32.h"
#include "loader/verification/uvtUpdFileUtil.h"
#include "loader/verification/uvtUpdVerificacao.h"
#include "os/fake/FakeOs.h"
#include "os/fake/host.h"
#include "os/status.h"
#include "rtl/SysUtils.h"
#include "tests/loader/LoaderFixture.h"
#include "tests/loader/verification/Requisito.h"

namespace vt::testing {
namespace {

const std::string kUpdater = "C:\\App\\vtExec.exe";
const std::string kBackup = "C:\\App\\_vtExec.exe";
const std::string kLock = "C:\\App\\.vtExec.exe.lock";
const std::string kHistory = "C:\\App\\log\\vtExec.hst";
const std::string kNew = "atualizador novo";
// What fetches of the updater and of its backup, killed midway, left beside them.
const std::vector<std::string> kTemporaries = {"C:\\App\\.vtExec.exe.tmp-4242-0-1", "C:\\App\\._vtExec.exe.tmp-7-3-9"};

std::string Crc(const std::string& bytes) {
  return std::to_string(static_cast<int32_t>(CRC32Final(CRC32Update(bytes.data(), CRC32Init(), bytes.size()))));
}

// Counts the window-message processing asked for; draws nothing.
class ContaMensagens : public gui::Ui {
 public:
  std::unique_ptr<gui::StatusView> OpenStatusView(gui::StatusEvents&) override { return nullptr; }
  void ProcessMessages() override { ++vezes; }
  void ShowError(const std::string&, const std::string&) override {}
  int vezes = 0;
};

constexpr const char* kAvisoPortugues = "Aguardando outro carregador que está atualizando o atualizador";
constexpr const char* kAvisoEspanhol = "Esperando a otro cargador que está actualizando el actualizador";

class DoisCarregadores : public LoaderFixture {
 protected:
  void Prepare(const std::string& cfg = "[VTUPDATE]\r\n") {
    host_.computer_name = "estacao01";
    host_.lookup = os::HostLookup{"estacao01.local", {{127, 0, 0, 1}}};
    host_.versions["C:\\App\\loader.exe"] = os::ExeVersion{5, 0, 6, 0};
    fake_.Services().host = &host_;
    fake_.files.AddFile("C:\\App\\vtCFG.ini", cfg);
    fake_.files.AddDirectory("C:\\App\\log");
    fake_.files.AddFile(kUpdater, "atualizador velho");
    for (const std::string& t : kTemporaries) fake_.files.AddFile(t, "parcial", std::nullopt, os::kAttrHidden);
    DefinaArquivoVersao("C:\\App\\loader.exe");
    Start();
  }
  void TearDown() override {
    TempoLimiteTotalTransferenciaMs = 600000;
    LoaderFixture::TearDown();
    DefinaArquivoVersao("");
  }
  Requisito Atualizador() {
    Requisito r;
    r.nmObjeto = "vtExec.exe";
    r.deLocalUpdate = "C:\\Repo\\";
    r.nuCRC = Crc(kNew);
    return r;
  }
  void Verifique() {
    TvtUpdVerificacao v(&log_, &resultado_, 7, &UpdIniGlobal());
    v.SetOnLog([this](const std::string& texto) { mostrados_.push_back(texto); });
    v.EhNecessarioAtualizarSistema(Texto({Atualizador()}, 16), false, false);
  }
  // The log's lines that say the loader waits for another one.
  std::vector<std::string> LinhasDeEspera(const std::string& aviso) const {
    std::vector<std::string> linhas;
    for (int i = 0; i < log_.Count(); ++i)
      if (log_.Value(i).find(aviso) != std::string::npos) linhas.push_back(log_.Value(i));
    return linhas;
  }
  bool Buscou() const { return log_.Text().find("Atualizando vtExec...") != std::string::npos; }
  // A refresh ended as a lone successful one ends: the new updater in place and in the history,
  // no backup, no temporaries, the lock let go.
  void EspereAtualizadorNovo() {
    EXPECT_EQ(fake_.files.Content(kUpdater), kNew);
    const std::string historico = fake_.files.Content(kHistory).value_or("");
    EXPECT_EQ(historico.rfind("7;ESTACAO01.LOCAL;VTEXEC.EXE;10;1;" + kUpdater + ";" + std::to_string(kNew.size()) + ";", 0),
              0u)
        << historico;
    EXPECT_FALSE(fake_.files.Content(kBackup).has_value());
    EXPECT_EQ(Temporarios(), std::vector<std::string>{});
    EXPECT_FALSE(fake_.files.LockedHere(kLock));
  }
  std::vector<std::string> Temporarios() {
    std::vector<std::string> found;
    for (const std::string& t : kTemporaries)
      if (fake_.files.Content(t)) found.push_back(t);
    return found;
  }

  os::fake::FakeHost host_;
  TvtUpdLog log_;
  TvtUpdLog resultado_;
  std::vector<std::string> mostrados_;  // what the status window was given
  ContaMensagens ui_;
  gui::ScopedUi ui_instalada_{ui_};
};

// The other loader's refresh outlasts the longest transfer: message 32 with its reason, in the
// language of the numbered messages; nothing was fetched or removed.
struct CasoIdioma {
  const char* nome;
  const char* cfg;
  bool espanhol;
  const char* motivo;
  const char* aviso;  // the line that says the loader waits
};

void PrintTo(const CasoIdioma& c, std::ostream* out) { *out << c.nome; }

class EsperaEsgotada : public DoisCarregadores, public ::testing::WithParamInterface<CasoIdioma> {};

TEST_P(EsperaEsgotada, GivesMessage32AndTouchesNothing) {
  Prepare(GetParam().cfg);
  fake_.files.AddFile("C:\\Repo\\vtExec.exe", kNew);
  fake_.files.HoldLock(kLock);
  TempoLimiteTotalTransferenciaMs = 5000;
  const std::uint64_t inicio = fake_.clock.Tick();
  try {
    Verifique();
    FAIL() << "no exception\n" << log_.Text();
  } catch (const TvtUpdException& e) {
    EXPECT_EQ(e.Message(), rtl::Format(GetTextoMensagem(32, GetParam().espanhol), {"vtExec.exe", GetParam().motivo}));
  }
  EXPECT_GE(fake_.clock.Tick() - inicio, 5000u);
  // The wait said so once, in the log and in the status window, which was served all along.
  EXPECT_EQ(mostrados_, std::vector<std::string>{GetParam().aviso});
  const std::vector<std::string> linhas = LinhasDeEspera(GetParam().aviso);
  ASSERT_EQ(linhas.size(), 1u) << log_.Text();
  EXPECT_NE(linhas[0].find(" - " + std::string(GetParam().aviso) + "..."), std::string::npos) << linhas[0];
  EXPECT_EQ(static_cast<size_t>(ui_.vezes), fake_.processes.Sleeps().size());
  EXPECT_GE(ui_.vezes, 50);
  EXPECT_FALSE(Buscou()) << log_.Text();
  EXPECT_EQ(fake_.files.Content(kUpdater), "atualizador velho");
  EXPECT_EQ(Temporarios(), kTemporaries) << "removed while another loader may be writing them";
  EXPECT_FALSE(fake_.files.LockedHere(kLock));
}

INSTANTIATE_TEST_SUITE_P(
    Idiomas, EsperaEsgotada,
    ::testing::Values(CasoIdioma{"Portuguese", "[VTUPDATE]\r\n", false,
                                 "Outro carregador está atualizando o atualizador nesta pasta.", kAvisoPortugues},
                      CasoIdioma{"Spanish", "[Geral]\r\nLingua=10\r\n[VTUPDATE]\r\n", true,
                                 "Otro cargador está actualizando el actualizador en esta carpeta.", kAvisoEspanhol}),
    [](const ::testing::TestParamInfo<CasoIdioma>& info) { return std::string(info.param.nome); });

// After the wait, the updater is looked at again: the one the other loader brought is recorded
// as a fetch would record it, without a fetch (the location is down here); one it could not
// bring is fetched. Either way the temporary files go, under the lock, and the lock is let go.
struct CasoOutro {
  const char* nome;
  bool trouxe;  // the other loader brought the required updater
};

void PrintTo(const CasoOutro& c, std::ostream* out) { *out << c.nome; }

class OutroCarregador : public DoisCarregadores, public ::testing::WithParamInterface<CasoOutro> {};

TEST_P(OutroCarregador, TheUpdaterIsLookedAtAgainUnderTheLock) {
  Prepare();
  const bool trouxe = GetParam().trouxe;
  if (!trouxe) fake_.files.AddFile("C:\\Repo\\vtExec.exe", kNew);
  int tentativas = 0;
  fake_.files.HoldLock(kLock, [&] {
    if (++tentativas < 3) return;
    if (trouxe) fake_.files.AddFile(kUpdater, kNew);
    fake_.files.ReleaseLock(kLock);
  });
  Verifique();
  EXPECT_EQ(tentativas, 3);
  // Two pauses, the windows served after each; the wait said so once.
  EXPECT_EQ(fake_.processes.Sleeps().size(), 2u);
  EXPECT_EQ(ui_.vezes, 2);
  EXPECT_EQ(mostrados_, std::vector<std::string>{kAvisoPortugues});
  EXPECT_EQ(LinhasDeEspera(kAvisoPortugues).size(), 1u) << log_.Text();
  EXPECT_EQ(Buscou(), !trouxe) << log_.Text();
  EspereAtualizadorNovo();
}

INSTANTIATE_TEST_SUITE_P(Casos, OutroCarregador,
                         ::testing::Values(CasoOutro{"BroughtTheUpdater", true}, CasoOutro{"LeftTheEarlierOne", false}),
                         [](const ::testing::TestParamInfo<CasoOutro>& info) { return std::string(info.param.nome); });

// A current updater's leftover backup may be another loader's, in the middle of its refresh: it
// stays while that one holds the lock, and goes once no one does.
TEST_F(DoisCarregadores, CurrentUpdatersBackupStaysWhileAnotherLoaderHoldsTheLock) {
  Prepare();
  fake_.files.AddFile(kUpdater, kNew);
  fake_.files.AddFile(kBackup, "atualizador velho");
  Historico h;
  h.nmObjeto = "VTEXEC.EXE";
  fake_.files.AddFile(kHistory, h.Linha() + "\r\n");
  fake_.files.HoldLock(kLock);
  Verifique();
  EXPECT_EQ(fake_.files.Content(kBackup), "atualizador velho");
  EXPECT_EQ(Temporarios(), kTemporaries);

  fake_.files.ReleaseLock(kLock);
  Verifique();
  // A current updater waits for no one.
  EXPECT_EQ(mostrados_, std::vector<std::string>{});
  EXPECT_EQ(LinhasDeEspera(kAvisoPortugues), std::vector<std::string>{});
  EXPECT_FALSE(fake_.files.Content(kBackup).has_value());
  EXPECT_EQ(Temporarios(), std::vector<std::string>{});
  EXPECT_FALSE(Buscou()) << log_.Text();
}

// A read-only updater whose refresh was killed midway is left writable, its read-only backup
// beside it. A run that then finds the updater current (the history holds it, or another loader
// brought it) removes that backup, and gives its attribute back to the updater first.
struct CasoDeixado {
  const char* nome;
  bool outroTrouxe;  // another loader holds the lock and brings the updater; else it is current
};

void PrintTo(const CasoDeixado& c, std::ostream* out) { *out << c.nome; }

class BackupDeixado : public DoisCarregadores, public ::testing::WithParamInterface<CasoDeixado> {};

TEST_P(BackupDeixado, GivesTheUpdaterItsReadOnlyAttributeBackBeforeItGoes) {
  Prepare();
  fake_.files.AddFile(kBackup, "atualizador velho", std::nullopt, os::kAttrReadOnly);
  if (GetParam().outroTrouxe) {
    fake_.files.HoldLock(kLock, [&] {
      fake_.files.AddFile(kUpdater, kNew);
      fake_.files.ReleaseLock(kLock);
    });
  } else {
    fake_.files.AddFile(kUpdater, kNew);
    Historico h;
    h.nmObjeto = "VTEXEC.EXE";
    fake_.files.AddFile(kHistory, h.Linha() + "\r\n");
  }
  Verifique();
  EXPECT_FALSE(Buscou()) << log_.Text();
  EXPECT_EQ(fake_.files.Content(kUpdater), kNew);
  EXPECT_FALSE(fake_.files.Content(kBackup).has_value());
  auto info = fake_.files.Stat(kUpdater);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info.Value().attributes & os::kAttrReadOnly) << "the updater lost its read-only attribute";
}

INSTANTIATE_TEST_SUITE_P(Casos, BackupDeixado,
                         ::testing::Values(CasoDeixado{"FoundCurrent", false}, CasoDeixado{"BroughtByAnotherLoader", true}),
                         [](const ::testing::TestParamInfo<CasoDeixado>& info) { return std::string(info.param.nome); });

// The earlier updater's backup, removed by another process in the moment before this refresh
// removes it, is gone all the same: the refresh ends as a lone one does.
TEST_F(DoisCarregadores, BackupRemovedMeanwhileCountsAsRemoved) {
  Prepare();
  fake_.files.AddFile("C:\\Repo\\vtExec.exe", kNew);
  fake_.files.RemoveBeforeDeleting(kBackup);
  Verifique();
  EXPECT_TRUE(Buscou()) << log_.Text();
  EXPECT_EQ(log_.Text().find("EXCEPTION"), std::string::npos) << log_.Text();
  EspereAtualizadorNovo();
}

// A lock that cannot be had for another reason than another loader holding it: only a file
// system that takes no locks at all is refreshed without one, and the log says so; anything else
// ends the refresh at once with message 32 and the reason, nothing fetched or removed.
struct CasoTrava {
  const char* nome;
  int codigo;  // what taking the lock fails with; 0: a directory under the lock's name
};

void PrintTo(const CasoTrava& c, std::ostream* out) { *out << c.nome; }

class TravaImpossivel : public DoisCarregadores, public ::testing::WithParamInterface<CasoTrava> {};

TEST_P(TravaImpossivel, OnlyAFolderWithoutLocksIsRefreshedWithoutOne) {
  Prepare();
  fake_.files.AddFile("C:\\Repo\\vtExec.exe", kNew);
  const int codigo = GetParam().codigo == 0 ? os::kErrorIsDirectory : GetParam().codigo;
  if (GetParam().codigo == 0) {
    fake_.files.AddDirectory(kLock);
  } else {
    fake_.files.FailOn(os::fake::FileOp::kWrite, kLock, codigo);
  }
  if (codigo == os::kErrorNoLocks) {
    Verifique();
    EXPECT_EQ(fake_.files.Content(kUpdater), kNew);
    EXPECT_NE(log_.Text().find(" - Atualizando sem trava: o sistema de arquivos de " + kLock + " não aceita travas (" +
                               os::SystemErrorMessage(codigo) + ")."),
              std::string::npos)
        << log_.Text();
  } else {
    try {
      Verifique();
      FAIL() << "no exception\n" << log_.Text();
    } catch (const TvtUpdException& e) {
      const std::string motivo = "Não foi possível travar \"" + kLock + "\": " + os::SystemErrorMessage(codigo);
      EXPECT_EQ(e.Message(), rtl::Format(GetTextoMensagem(32, false), {"vtExec.exe", motivo}));
    }
    EXPECT_FALSE(Buscou()) << log_.Text();
    EXPECT_EQ(fake_.files.Content(kUpdater), "atualizador velho");
    EXPECT_EQ(log_.Text().find("Atualizando sem trava"), std::string::npos) << log_.Text();
  }
  // Without the lock no one can tell whose they are.
  EXPECT_EQ(Temporarios(), kTemporaries);
  EXPECT_FALSE(fake_.files.Content(kBackup).has_value());
}

INSTANTIATE_TEST_SUITE_P(Casos, TravaImpossivel,
                         ::testing::Values(CasoTrava{"NoLocksOnTheFileSystem", os::kErrorNoLocks},
                                           CasoTrava{"DirectoryUnderTheName", 0},
                                           CasoTrava{"AccessDenied", os::kErrorAccessDenied},
                                           CasoTrava{"IoError", os::kErrorIo}),
                         [](const ::testing::TestParamInfo<CasoTrava>& info) { return std::string(info.param.nome); });

// The first updater of a folder whose history cannot be saved (a log folder closed to this user):
// the refresh is undone, but the checked updater stays, with no backup to take its place.
TEST_F(DoisCarregadores, UndoneRefreshKeepsACheckedUpdaterThatHasNoBackup) {
  Prepare();
  ASSERT_TRUE(fake_.files.DeleteFile(kUpdater).Ok());
  fake_.files.AddFile("C:\\Repo\\vtExec.exe", kNew);
  fake_.files.FailOn(os::fake::FileOp::kWrite, kHistory, os::kErrorAccessDenied);
  EXPECT_ANY_THROW(Verifique());
  EXPECT_TRUE(Buscou()) << log_.Text();
  EXPECT_EQ(fake_.files.Content(kUpdater), kNew) << log_.Text();
  EXPECT_FALSE(fake_.files.Content(kBackup).has_value());
  EXPECT_FALSE(fake_.files.Content(kHistory).has_value());
}

}  // namespace
}  // namespace vt::testing
