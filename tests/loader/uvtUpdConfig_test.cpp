#include "loader/uvtUpdConfig.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/loader/LoaderFixture.h"

namespace vt {
namespace {

class ConfigTest : public testing::LoaderFixture {
 protected:
  // Each test starts the units first, because UpdConfigGlobal throws while they are not running.
  void SetUp() override { Start(); }
};

TEST_F(ConfigTest, WorkingDirectoryIsCreatedOnFirstRead) {
  EXPECT_FALSE(fake_.files.DirectoryExists("C:\\App\\log"));
  // The directory is created by this read, not by Start, and the returned path ends with a
  // backslash.
  EXPECT_EQ(UpdConfigGlobal().vtDiretorioTrabalho(), "C:\\App\\log\\");
  EXPECT_TRUE(fake_.files.DirectoryExists("C:\\App\\log"));
}

TEST_F(ConfigTest, WorkingFilePathsCreateTheWorkingDirectory) {
  using Getter = std::string (TvtUpdConfig::*)();
  // A table of member pointers lets each getter be checked alone, on a fresh instance, after the
  // directory is removed.
  const std::pair<Getter, const char*> cases[] = {
      {&TvtUpdConfig::GetLocalArquivoAlteracoes, "C:\\App\\log\\vtVerify.lcm"},
      {&TvtUpdConfig::GetLocalArquivoHistorico, "C:\\App\\log\\vtExec.hst"},
      {&TvtUpdConfig::GetLocalArquivoRequisitosExec, "C:\\App\\log\\vtExec.req"},
      {&TvtUpdConfig::GetLocalArquivoLogVtExec, "C:\\App\\log\\vtExec.log"},
      {&TvtUpdConfig::GetLocalArquivoLogVtVerify, "C:\\App\\log\\vtVerify.log"},
      {&TvtUpdConfig::GetLocalArquivoLogResultUpdate, "C:\\App\\log\\RESULTUPDATE.TXT"},
  };
  for (const auto& [getter, expected] : cases) {
    TvtUpdConfig config;
    // Removing the directory before each getter proves that this getter creates it, rather than an
    // earlier call.
    fake_.files.RemoveDirectory("C:\\App\\log");
    ASSERT_FALSE(fake_.files.DirectoryExists("C:\\App\\log"));
    EXPECT_EQ((config.*getter)(), expected);
    EXPECT_TRUE(fake_.files.DirectoryExists("C:\\App\\log")) << expected;
  }
}

TEST_F(ConfigTest, FilesBesideTheExecutableDoNotCreateTheWorkingDirectory) {
  TvtUpdConfig config;
  EXPECT_EQ(config.GetNomeVtExec(), "vtExec.exe");
  EXPECT_EQ(config.GetLocalVtExec(), "C:\\App\\vtExec.exe");
  EXPECT_EQ(config.GetLocalArquivoVtCfgIni(), "C:\\App\\vtCFG.ini");
  EXPECT_FALSE(fake_.files.DirectoryExists("C:\\App\\log"));
}

TEST_F(ConfigTest, UncreatableWorkingDirectoryIsReturnedAllTheSame) {
  // The failure is set up with and without the trailing backslash, so it hits whichever form the
  // code passes. The path still comes back unchanged.
  fake_.files.FailOn(os::fake::FileOp::kCreateDirectories, "C:\\App\\log\\", 13);
  fake_.files.FailOn(os::fake::FileOp::kCreateDirectories, "C:\\App\\log", 13);
  EXPECT_EQ(UpdConfigGlobal().GetLocalArquivoHistorico(), "C:\\App\\log\\vtExec.hst");
  EXPECT_FALSE(fake_.files.DirectoryExists("C:\\App\\log"));
}

TEST_F(ConfigTest, WrittenWorkingDirectoryIsNormalised) {
  TvtUpdConfig config;
  // Blanks at both ends are trimmed, the doubled backslash is collapsed, a final backslash is
  // added, and the directory is created when the value is written.
  config.vtDiretorioTrabalho("  D:\\\\Dados\\trab ");
  EXPECT_EQ(config.vtDiretorioTrabalho(), "D:\\Dados\\trab\\");
  EXPECT_TRUE(fake_.files.DirectoryExists("D:\\Dados\\trab"));
}

TEST_F(ConfigTest, ServidorLocalUpdateInAnyCaseSelectsItsOwnFile) {
  for (const char* exe : {"C:\\App\\ServidorLocalUpdate.exe", "C:\\App\\xSERVIDORlocalupdate2.exe"}) {
    fake_.processes.SetExecutablePath(exe);
    // _vtCFG.ini is present but must stay untouched, because this executable never uses vtCFG.ini.
    fake_.files.AddFile("C:\\App\\_vtCFG.ini", "[VTUPDATE]\r\n");
    EXPECT_EQ(UpdConfigGlobal().GetLocalArquivoVtCfgIni(), "C:\\App\\ServidorLocalUpdate.ini") << exe;
    EXPECT_FALSE(fake_.files.FileExists("C:\\App\\vtCFG.ini"));
    EXPECT_TRUE(fake_.files.FileExists("C:\\App\\_vtCFG.ini"));
  }
}

TEST_F(ConfigTest, MissingVtCfgIsRestoredFromTheUnderscoreCopy) {
  // With vtCFG.ini missing, the underscore copy is renamed, not copied, so its content moves and
  // the old name is gone.
  fake_.files.AddFile("C:\\App\\_vtCFG.ini", "[VTUPDATE]\r\nCdSistema=7\r\n");
  EXPECT_EQ(UpdConfigGlobal().GetLocalArquivoVtCfgIni(), "C:\\App\\vtCFG.ini");
  EXPECT_EQ(fake_.files.Content("C:\\App\\vtCFG.ini"), "[VTUPDATE]\r\nCdSistema=7\r\n");
  EXPECT_FALSE(fake_.files.FileExists("C:\\App\\_vtCFG.ini"));
}

TEST_F(ConfigTest, PresentVtCfgKeepsTheUnderscoreCopy) {
  // An existing vtCFG.ini wins, and neither file is changed.
  fake_.files.AddFile("C:\\App\\vtCFG.ini", "new");
  fake_.files.AddFile("C:\\App\\_vtCFG.ini", "old");
  EXPECT_EQ(UpdConfigGlobal().GetLocalArquivoVtCfgIni(), "C:\\App\\vtCFG.ini");
  EXPECT_EQ(fake_.files.Content("C:\\App\\vtCFG.ini"), "new");
  EXPECT_EQ(fake_.files.Content("C:\\App\\_vtCFG.ini"), "old");
}

TEST_F(ConfigTest, RenameIsTriedAgainOnEveryCall) {
  // With neither file present, the path is still returned, and no file is made.
  EXPECT_EQ(UpdConfigGlobal().GetLocalArquivoVtCfgIni(), "C:\\App\\vtCFG.ini");
  EXPECT_FALSE(fake_.files.FileExists("C:\\App\\vtCFG.ini"));
  fake_.files.AddFile("C:\\App\\_vtCFG.ini", "later");
  EXPECT_EQ(UpdConfigGlobal().GetLocalArquivoVtCfgIni(), "C:\\App\\vtCFG.ini");
  EXPECT_EQ(fake_.files.Content("C:\\App\\vtCFG.ini"), "later");
}

}  // namespace
}  // namespace vt
