/*
 * Tests the loader's path and process helpers against the fake services of LoaderFixture. SetUp
 * starts the loader, so every test sees the fixture's defaults: program in C:\App, Windows folder
 * C:\Windows and an NT platform. Most tests are tables of input and expected string, so each rule
 * (trimming, backslash runs, "$" shortcuts, quoting, FTP and HTTP sources) shows as one row.
 * Process tests read what the fake recorded as started, and the global MensagemUltimoErro, which
 * ExecuteArquivo sets only on failure.
 */
#include "loader/uvtUpdUtil.h"

#include <gtest/gtest.h>

#include <string>

#include "loader/uvtUpdConstante.h"
#include "os/status.h"
#include "tests/loader/LoaderFixture.h"

namespace vt {
namespace {

class UtilTest : public testing::LoaderFixture {
 protected:
  // A test that needs different settings must Stop, change the fake files and Start again, as the
  // Spanish test at the end does.
  void SetUp() override { Start(); }
};

struct Case {
  std::string input;
  std::string expected;
};

TEST_F(UtilTest, NormalizeDiretorio) {
  // Blanks, tabs, CR and LF are trimmed at both ends. Runs of backslashes collapse to one, leading
  // backslashes are dropped, and one trailing backslash is added unless the result is empty. For
  // example, "\\server\share" loses its leading pair and becomes "server\share\", while "\" alone
  // becomes "".
  const Case cases[] = {
      {"  bin\\\\x  ", "bin\\x\\"},
      {"\\sub", "sub\\"},
      {"", ""},
      {" \t\r\n", ""},
      {"C:\\Dados", "C:\\Dados\\"},
      {"C:\\Dados\\", "C:\\Dados\\"},
      {"a\\\\\\\\b\\\\", "a\\b\\"},
      {"\\\\server\\share", "server\\share\\"},
      {"\\", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizeDiretorio(c.input), c.expected) << c.input;
}

TEST_F(UtilTest, ExpandaDiretorioOnTheNtFamily) {
  // An empty input gives the program folder. A leading "$" stands for the Windows folder, drive
  // paths are kept, and relative paths join the program folder. Only upper-case "$CMD" becomes the
  // interpreter prefix: "$CMD del x.tmp" gives "cmd /c " + " del x.tmp" + "\". Lower-case "$cmd"
  // and UNC paths are treated as relative folders.
  const Case cases[] = {
      {"", "C:\\App\\"},
      {"$\\System32", "C:\\Windows\\System32\\"},
      {"$\\", "C:\\Windows\\"},
      {"D:\\Dados", "D:\\Dados\\"},
      {"bin", "C:\\App\\bin\\"},
      {"$CMD", "cmd /c \\"},
      {"$CMD del x.tmp", "cmd /c  del x.tmp\\"},
      {"$cmd", "C:\\App\\$cmd\\"},
      {"$\\system32", "C:\\Windows\\system32\\"},
      {"\\\\server\\share", "C:\\App\\server\\share\\"},
      {"  ..\\Outro ", "C:\\App\\..\\Outro\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandaDiretorio(c.input), c.expected) << c.input;
}

TEST_F(UtilTest, ExpandaDiretorioOnThe9xFamily) {
  // Both the 9x and the Win32s platform ids count as 9x and give "command" instead of "cmd".
  for (int platform : {os::kPlatformWindows9x, os::kPlatformWin32s}) {
    fake_.processes.SetPlatformId(platform);
    EXPECT_TRUE(EhWindows9x());
    EXPECT_EQ(ExpandaDiretorio("$CMD"), "command /c \\");
  }
  // Switching back shows that EhWindows9x follows the current platform id rather than a value
  // fixed at start.
  fake_.processes.SetPlatformId(os::kPlatformNt);
  EXPECT_FALSE(EhWindows9x());
}

TEST_F(UtilTest, ConcateneCaminhoComAspas) {
  struct JoinCase {
    std::string dir, object, expected;
  };
  // When the object starts with a quote, the quoted part is joined inside the quotes and the rest
  // is kept after them. A directory given in quotes keeps its opening quote but loses its closing
  // one. A quote inside the object still puts an opening quote before the directory, and a lone
  // quote on either side gives an empty result.
  const JoinCase cases[] = {
      {"C:\\App\\", "a.exe", "C:\\App\\a.exe"},
      {"C:\\Program Files\\App\\", "\"b c.exe\" -v", "\"C:\\Program Files\\App\\b c.exe\" -v"},
      {"\"C:\\Program Files\\App\\\"", "a.exe", "\"C:\\Program Files\\App\\a.exe"},
      {"", "", ""},
      {"", "\"", ""},
      {"\"", "", ""},
      {"C:\\", "a\"b", "\"C:\\a\"b"},
  };
  for (const JoinCase& c : cases) {
    EXPECT_EQ(ConcateneCaminhoComAspas(c.dir, c.object), c.expected) << c.dir << " + " << c.object;
  }
}

TEST_F(UtilTest, MonteLocalDestinoJoinsTheExpandedDirectory) {
  // The directory is expanded as ExpandaDiretorio does, then joined as ConcateneCaminhoComAspas
  // does: "$\System32" becomes "C:\Windows\System32\", and "x.dll" is appended to it.
  EXPECT_EQ(MonteLocalDestino("$\\System32", "x.dll"), "C:\\Windows\\System32\\x.dll");
  EXPECT_EQ(MonteLocalDestino("", "\"a b.exe\" /s"), "\"C:\\App\\a b.exe\" /s");
}

TEST_F(UtilTest, MonteLocalOrigem) {
  struct SourceCase {
    std::string base, folder, object, expected;
  };
  // Bases starting with "ftp" in any case, FTPPASSIVO included, have slashes turned into
  // backslashes. A backslash is inserted first unless the base already ends in one, so "FTP:h/"
  // ends with two backslashes. HTTP(S) turns backslashes into slashes instead. Other bases, such
  // as "C:\Upd" or "ft", are concatenated as they are.
  const SourceCase cases[] = {
      {"ftp:host/upd", "bin/", "a.dll", "ftp:host\\upd\\bin\\a.dll"},
      {"FTPPASSIVO:h", "bin/", "a.dll", "FTPPASSIVO:h\\bin\\a.dll"},
      {"FtP:h\\", "bin\\", "a.dll", "FtP:h\\bin\\a.dll"},
      {"FTP:h/", "bin/", "a.dll", "FTP:h\\\\bin\\a.dll"},
      {"HTTPS://h/upd/", "bin\\", "sub\\a.dll", "HTTPS://h/upd/bin/sub/a.dll"},
      {"http://h/upd", "bin\\", "a.dll", "http://h/upd/bin/a.dll"},
      {"C:\\Upd", "bin\\", "a.dll", "C:\\Updbin\\a.dll"},
      {"\\\\srv/upd\\", "bin/", "a.dll", "\\\\srv/upd\\bin/a.dll"},
      {"ft", "x/", "y", "ftx/y"},
      {"", "x/", "y", "x/y"},
  };
  for (const SourceCase& c : cases) {
    EXPECT_EQ(MonteLocalOrigem(c.base, c.folder, c.object), c.expected) << c.base;
  }
}

TEST_F(UtilTest, ExecutableNameAndDirectory) {
  struct ExeCase {
    std::string path, name, stem, dir;
  };
  // The name is the upper-cased file part, including letters outside ASCII. The stem stops at the
  // first dot, so "sistema.loader.exe" gives "SISTEMA". The directory keeps its original case and
  // gets a trailing backslash.
  const ExeCase cases[] = {
      {"C:\\App\\loader.exe", "LOADER.EXE", "LOADER", "C:\\App\\"},
      {"C:\\App\\sistema.loader.exe", "SISTEMA.LOADER.EXE", "SISTEMA", "C:\\App\\"},
      {"Z:\\opt\\app\\vtLoader", "VTLOADER", "VTLOADER", "Z:\\opt\\app\\"},
      {"C:\\Ação\\ação.exe", "AÇÃO.EXE", "AÇÃO", "C:\\Ação\\"},
  };
  for (const ExeCase& c : cases) {
    fake_.processes.SetExecutablePath(c.path);
    EXPECT_EQ(GetNomeExecutavel(), c.name);
    EXPECT_EQ(GetNomeExecutavelSemExtensao(), c.stem);
    EXPECT_EQ(GetDiretorioExecutavel(), c.dir);
  }
}

TEST_F(UtilTest, ConvertaMaiusculasFollowsTheLocaleRules) {
  EXPECT_EQ(ConvertaMaiusculas("vtExec.exe"), "VTEXEC.EXE");
  // Accented letters are upper-cased too, not only ASCII.
  EXPECT_EQ(ConvertaMaiusculas("ação índice"), "AÇÃO ÍNDICE");
}

TEST_F(UtilTest, GetDiretorioWindowsEndsInABackslash) {
  EXPECT_EQ(GetDiretorioWindows(), "C:\\Windows\\");
  // The folder comes back as the service gives it, in its own case, with the trailing backslash.
  fake_.processes.SetWindowsDirectory("C:\\windows\\");
  EXPECT_EQ(GetDiretorioWindows(), "C:\\windows\\");
}

TEST_F(UtilTest, GetMensagemErroSistemaEndsWithTheCodeAndNoFullStop) {
  // Each text ends in " (code)", and the character before it is not a full stop, blank or newline,
  // so it reads well after "Causa: ".
  for (int code : {os::kErrorAccessDenied, os::kErrorNotFound}) {
    std::string text = GetMensagemErroSistema(code);
    std::string suffix = " (" + std::to_string(code) + ")";
    ASSERT_GT(text.size(), suffix.size());
    EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
    char before = text[text.size() - suffix.size() - 1];
    EXPECT_NE(before, '.');
    EXPECT_NE(before, ' ');
    EXPECT_NE(before, '\n');
  }
}

TEST_F(UtilTest, ExecuteArquivoStartsTheProgramAndLeavesTheLastErrorAlone) {
  fake_.files.AddFile("C:\\App\\vtExec.exe", "MZ");
  // A message set beforehand must survive a successful start.
  MensagemUltimoErro = "anterior";
  EXPECT_TRUE(ExecuteArquivo("C:\\App\\vtExec.exe", "\"C:\\App\\SISAPP.exe\" \"-v\""));
  ASSERT_EQ(fake_.processes.Started().size(), 1u);
  EXPECT_EQ(fake_.processes.Started()[0].program, "C:\\App\\vtExec.exe");
  // The parameters reach the process exactly as given, quotes included.
  EXPECT_EQ(fake_.processes.Started()[0].parameters, "\"C:\\App\\SISAPP.exe\" \"-v\"");
  EXPECT_EQ(MensagemUltimoErro, "anterior");
}

TEST_F(UtilTest, ExecuteArquivoOnAMissingFileLeavesMessage30) {
  EXPECT_FALSE(ExecuteArquivo("C:\\App\\nao.exe", ""));
  EXPECT_EQ(MensagemUltimoErro, "Erro ao executar o arquivo \"C:\\App\\nao.exe\". Causa: " +
                                    os::SystemErrorMessage(os::kErrorNotFound));
  // With the file missing, no start is attempted at all.
  EXPECT_TRUE(fake_.processes.Started().empty());
}

TEST_F(UtilTest, ExecuteArquivoFailureInSpanish) {
  // Stop, then add the settings, then Start, so that the language is read again as Spanish.
  Stop();
  fake_.files.AddFile("C:\\App\\vtCFG.ini", "[Geral]\r\nLingua=10\r\n");
  Start();
  fake_.files.AddFile("C:\\x.exe", "MZ");
  // The file exists but the fake refuses every start with access denied, so the failure comes from
  // the start itself and is reported in Spanish.
  fake_.processes.FailStarts(os::kErrorAccessDenied);
  EXPECT_FALSE(ExecuteArquivo("x.exe", "p"));
  EXPECT_EQ(MensagemUltimoErro, " Error al ententar ejecutar lo archivo \"x.exe\". Causa: " +
                                    os::SystemErrorMessage(os::kErrorAccessDenied));
}

}  // namespace
}  // namespace vt
