/*
 * Tests the loader units' process-wide state. The action descriptions are empty until Start fills
 * them and empty again after Stop. SecaoCriticaTransferencia and UpdConfigGlobal throw
 * std::logic_error outside a Start and Stop pair, and a second TvtUpdUnidades is refused while one
 * runs. Stop also clears MensagemUltimoErro. The transfer lock may be entered again by the thread
 * that holds it, while other threads wait until every entry is left.
 */
#include "loader/uvtUpdConstante.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "loader/uvtUpdConfig.h"
#include "rtl/SyncObjs.h"
#include "tests/loader/LoaderFixture.h"

namespace vt {
namespace {

// There is no SetUp, so each test chooses whether and when the units start.
class ConstanteTest : public testing::LoaderFixture {};

TEST_F(ConstanteTest, ActionDescriptionsAreFilledAtStartUp) {
  EXPECT_EQ(DescricaoAcaoUpdate[auAtualizar], "");
  Start();
  const std::pair<TAcaoUpdate, const char*> expected[] = {
      {auNenhum, "Nenhuma"},
      {auAtualizar, "Atualizar se versão diferente"},
      {auExecutar, "Executar"},
      {auRemoverArq, "Remover arquivo"},
      {auRemoverDir, "Remover diretório"},
      {auAtualizarNDG, "Atualizar se versão menor"},
      {auShutdown, "Shutdown"},
      {auExecutarRemoto, "Executar remotamente"},
      {auRegistarDLL, "Registrar DLL (regsvr32)"},
      {auCopiarZIP, "Copiar e descompactar (ZIP)"},
      {auAplicarPatch, "Aplicar patch de atualização"},
  };
  for (const auto& [acao, descricao] : expected) EXPECT_EQ(DescricaoAcaoUpdate[acao], descricao) << acao;
  Stop();
  EXPECT_EQ(DescricaoAcaoUpdate[auAplicarPatch], "");
}

// These ordinals are the stored codes, so reordering or inserting members of TAcaoUpdate would
// change what stored values mean.
TEST(Constantes, ActionOrdinalsAreTheStoredCodes) {
  EXPECT_EQ(static_cast<int>(auNenhum), 0);
  EXPECT_EQ(static_cast<int>(auRemoverDir), 4);
  EXPECT_EQ(static_cast<int>(auShutdown), 6);
  EXPECT_EQ(static_cast<int>(auRegistarDLL), 8);
  EXPECT_EQ(static_cast<int>(auAplicarPatch), 10);
}

TEST(Constantes, TextoBooleano) {
  EXPECT_EQ(TextoBooleano[true], "true");
  EXPECT_EQ(TextoBooleano[false], "false");
}

TEST_F(ConstanteTest, ProcessWideObjectsExistOnlyWhileTheUnitsRun) {
  EXPECT_THROW(SecaoCriticaTransferencia(), std::logic_error);
  EXPECT_THROW(UpdConfigGlobal(), std::logic_error);
  Start();
  EXPECT_NO_THROW(SecaoCriticaTransferencia());
  EXPECT_NO_THROW(UpdConfigGlobal());
  Stop();
  EXPECT_THROW(SecaoCriticaTransferencia(), std::logic_error);
  EXPECT_THROW(UpdConfigGlobal(), std::logic_error);
}

TEST_F(ConstanteTest, OnlyOneSetOfUnitsAtATime) {
  Start();
  // The fixture's Start already constructed the running set, so constructing another throws.
  EXPECT_THROW(TvtUpdUnidades(), std::logic_error);
  // The refused second start-up left the running units alone.
  EXPECT_NO_THROW(UpdConfigGlobal());
}

TEST_F(ConstanteTest, ShutdownClearsTheLastErrorText) {
  Start();
  MensagemUltimoErro = "falhou";
  Stop();
  EXPECT_EQ(MensagemUltimoErro, "");
}

// The fetch enters the lock again in nested steps; another thread must wait for it.
TEST_F(ConstanteTest, TransferLockIsReentrantAndExcludesOtherThreads) {
  Start();
  rtl::TCriticalSection& lock = SecaoCriticaTransferencia();
  // Entered twice, so one Leave still keeps the lock held.
  lock.Enter();
  lock.Enter();
  std::atomic<bool> entered{false};
  std::thread other([&] {
    lock.Enter();
    entered = true;
    lock.Leave();
  });
  lock.Leave();
  // The pause only gives the other thread time to reach Enter. The check after it shows that the
  // thread is still blocked by the one remaining entry.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered.load());
  lock.Leave();
  // The join returns only after the thread has entered and left, which needs the second Leave.
  other.join();
  EXPECT_TRUE(entered.load());
}

}  // namespace
}  // namespace vt
