/*
 * Checks the history table: eight fixed columns that data never changes, and the two updates that
 * write records for installed files. Before Start, the fixture gives the fake host a resolvable
 * name, a "." date separator, and a 1234-byte file with a known UTC time. Each test updates
 * historico_ and reads back the lines written to log_.
 */
#include "loader/verification/uvtUpdDadosHistorico.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loader/uvtUpdLog.h"
#include "os/datetime.h"
#include "os/fake/host.h"
#include "rtl/Exception.h"
#include "tests/loader/LoaderFixture.h"

namespace {

using vt::TvtUpdDadosHistorico;

constexpr char kDll[] = "C:\\App\\bin\\a.dll";

class Historico : public vt::testing::LoaderFixture {
 protected:
  void SetUp() override {
    host_.computer_name = "estacao";
    host_.lookup = os::HostLookup{"estacao.local", {{10, 0, 0, 5}}};
    fake_.Services().host = &host_;
    fake_.regional.SetDateSeparator(".");
    // The stored date uses the "." separator and drops the 750 milliseconds: 09.12.2024 14:05:03.
    fake_.files.AddFile(kDll, std::string(1234, 'x'), os::FromUtcDateTime(os::DateTime{2024, 12, 9, 14, 5, 3, 750}));
    Start();
  }
  std::string Sublinha(int i) const {
    const std::string linha = log_.Value(i);
    // Takes the text after the first " :  - " marker, which follows the log stamp.
    return linha.substr(linha.find(" :  - ") + 6);
  }

  os::fake::FakeHost host_;
  vt::TvtUpdLog log_;
  TvtUpdDadosHistorico historico_;
};

TEST_F(Historico, HasTheFixedColumns) {
  EXPECT_EQ(historico_.Campos(), (std::vector<std::string>{"CDSISTEMA", "NMCOMPUTADOR", "NMOBJETO", "NUCONTROLE",
                                                            "CDTIPOOPERACAO", "LCARQUIVO", "TMARQUIVO",
                                                            "DTHRARQUIVO"}));
  historico_.Data("1;2\r\n");
  EXPECT_EQ(historico_.Campos().size(), 8u) << "data never changes the layout";
}

TEST_F(Historico, InstalledFileRecordsItsSizeAndUtcDate) {
  // auAtualizar is stored as 1. The computer name is the upper-cased lookup name, and the object
  // is stored in upper case.
  historico_.AtualizeArqHistorico("7", "a.dll", "12", vt::auAtualizar, kDll, log_);
  EXPECT_EQ(historico_.Data(), "7;ESTACAO.LOCAL;A.DLL;12;1;C:\\App\\bin\\a.dll;1234;09.12.2024 14:05:03\r\n");
  EXPECT_EQ(Sublinha(0), "Arquivo: C:\\App\\bin\\a.dll - Tamanho: 1234 - Data e hora: 09.12.2024 14:05:03");
}

TEST_F(Historico, OtherActionsAndMissingFilesStoreNoSizeOrDate) {
  // auRemoverArq is stored as 3 and auAtualizarNDG as 5. Neither record gets a size or date: the
  // first because of its action, the second because b.dll does not exist.
  historico_.AtualizeArqHistorico("7", "a.dll", "1", vt::auRemoverArq, kDll, log_);
  historico_.AtualizeArqHistorico("7", "b.dll", "1", vt::auAtualizarNDG, "C:\\App\\bin\\b.dll", log_);
  EXPECT_EQ(historico_.Data(),
            "7;ESTACAO.LOCAL;A.DLL;1;3;C:\\App\\bin\\a.dll;;\r\n"
            "7;ESTACAO.LOCAL;B.DLL;1;5;C:\\App\\bin\\b.dll;;\r\n");
  EXPECT_EQ(Sublinha(0), "Arquivo: C:\\App\\bin\\a.dll - Tamanho:  - Data e hora: ");
}

TEST_F(Historico, ReplacesTheFirstMatchAndMovesItToTheEnd) {
  historico_.Data(
      "7;PC;a.dll;1;1;x;;\r\n"
      "07;PC;A.DLL;1;1;x;;\r\n"
      "7;PC;A.DLL;1;3;x;;\r\n"
      "7;PC;A.DLL;2;1;y;;\r\n"
      "8;PC;OUTRO;1;1;z;;\r\n");
  // Only the first record with system "7", object A.DLL ignoring case, and action 1 is removed;
  // its computer and control are not compared. "07" does not match as a system, and the new record
  // is appended last.
  historico_.AtualizeArqHistorico("7", "A.dll", "9", vt::auAtualizar, kDll, log_);
  EXPECT_EQ(historico_.Data(),
            "07;PC;A.DLL;1;1;x;;\r\n"
            "7;PC;A.DLL;1;3;x;;\r\n"
            "7;PC;A.DLL;2;1;y;;\r\n"
            "8;PC;OUTRO;1;1;z;;\r\n"
            "7;ESTACAO.LOCAL;A.DLL;9;1;C:\\App\\bin\\a.dll;1234;09.12.2024 14:05:03\r\n");
}

TEST_F(Historico, ActionThatIsNotAnIntegerStopsTheUpdate) {
  historico_.Data("7;PC;A.DLL;1;1;x;;\r\n7;PC;B.DLL;1;um;x;;\r\n7;PC;C.DLL;1;1;x;;\r\n");
  // While scanning, the action field is read as an integer. "um" in the second record raises
  // EConvertError before anything is appended.
  EXPECT_THROW(historico_.AtualizeArqHistorico("7", "c.dll", "2", vt::auAtualizar, kDll, log_), rtl::EConvertError);
  EXPECT_EQ(historico_.RecordCount(), 3) << "nothing appended";
}

TEST_F(Historico, WithoutAResolvableHostTheNameIsEmpty) {
  host_.lookup.reset();
  // Without a host lookup the computer name is empty. auExecutar is stored as 2.
  historico_.AtualizeArqHistorico("7", "a.dll", "1", vt::auExecutar, "cmd", log_);
  EXPECT_EQ(historico_.Data(), "7;;A.DLL;1;2;cmd;;\r\n");
}

TEST_F(Historico, PatchListRefreshesEveryInstalledRecordOfTheName) {
  historico_.Data(
      "7;PC;A.DLL;1;1;velho;1;01/01/2000 00:00:00\r\n"
      "7;PC;A.DLL;1;3;velho;;\r\n"
      "8;PC;A.DLL;4;5;velho;2;x\r\n"
      "8;PC;a.dll;4;5;velho;2;x\r\n");
  rtl::TStringList lista;
  lista.Add(kDll);
  lista.Add("C:\\App\\bin\\ausente.dll");
  // Records for A.DLL with actions 1 and 5 get the file's path, size and date. Action 3 and the
  // lower-case a.dll row stay unchanged, and the missing file changes nothing.
  historico_.AtualizeListaArquivosPatch(lista, log_);
  EXPECT_EQ(historico_.Data(),
            "7;PC;A.DLL;1;1;C:\\App\\bin\\a.dll;1234;09.12.2024 14:05:03\r\n"
            "7;PC;A.DLL;1;3;velho;;\r\n"
            "8;PC;A.DLL;4;5;C:\\App\\bin\\a.dll;1234;09.12.2024 14:05:03\r\n"
            "8;PC;a.dll;4;5;velho;2;x\r\n");
  ASSERT_EQ(log_.Count(), 2);
  EXPECT_EQ(Sublinha(0), " - Arquivo: C:\\App\\bin\\a.dll - Tamanho: 1234 - Data e hora: 09.12.2024 14:05:03");
}

}  // namespace
