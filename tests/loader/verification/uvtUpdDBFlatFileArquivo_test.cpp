// Loading and saving semicolon tables: encodings, line ends, atomic replacement, failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "loader/verification/uvtUpdDBFlatFile.h"
#include "loader/uvtUpdUnidades.h"
#include "loader/verification/uvtUpdDadosRequisitos.h"
#include "os/fake/FakeOs.h"
#include "os/os.h"
#include "rtl/Encoding.h"
#include "rtl/Exception.h"
#include "tests/loader/LoaderFixture.h"
#include "tests/support/LogicalPath.h"

namespace {

using vt::TvtUpdDBFlatFile;

// A Windows-style logical path that the fake file system serves. Most tests write this file and
// read it back.
constexpr char kArquivo[] = "C:\\App\\log\\vtExec.hst";

// Fixes the field list at construction; AddCampo is called once per name, in order.
class Tabela : public TvtUpdDBFlatFile {
 public:
  explicit Tabela(std::initializer_list<const char*> campos) {
    for (const char* c : campos) AddCampo(c);
  }
};

// The loader's units run (the read-only clearing takes the fetch lock of the constants unit).
class ArquivoTabela : public vt::testing::LoaderFixture {
 protected:
  std::string Conteudo(const std::string& caminho = kArquivo) {
    return fake_.files.Content(caminho).value_or("<none>");
  }

  // Both folders are added to the fake before Start runs the loader's units.
  void SetUp() override {
    fake_.files.AddDirectory("C:\\App\\log");
    fake_.files.AddDirectory("C:\\App\\dados");
    Start();
  }
};

// A failed load still records the file name, but records and cursor stay as they were: record 1,
// whose field a is "3".
TEST_F(ArquivoTabela, MissingFileKeepsTheTable) {
  Tabela t({"a", "b"});
  t.Data("1;2\r\n3;4\r\n");
  t.MoveTo(1);
  EXPECT_FALSE(t.LoadFromFile("C:\\nada\\x.hst"));
  EXPECT_EQ(t.GetLastFileNameUsed(), "C:\\nada\\x.hst");
  EXPECT_EQ(t.RecordCount(), 2);
  EXPECT_EQ(t.RecNo(), 1);
  EXPECT_EQ(t.GetFieldValue("a"), "3");
}

// A last line without CRLF still counts as a record. The field count, 2, comes from the first
// line.
TEST_F(ArquivoTabela, LoadMovesToTheFirstRecord) {
  fake_.files.AddFile(kArquivo, "x;y\r\nz;w");
  Tabela t({"a", "b"});
  EXPECT_TRUE(t.LoadFromFile(kArquivo));
  EXPECT_EQ(t.RecNo(), 0);
  EXPECT_EQ(t.GetFieldValue("b"), "y");
  EXPECT_EQ(t.RecordCount(), 2);
  EXPECT_EQ(t.CamposDisponiveis(), 2);
}

// Loading an empty file succeeds and drops every record. RecNo stays 1, yet Bof and Eof both
// report true.
TEST_F(ArquivoTabela, EmptyFileLeavesNoRecordsAndTheCursor) {
  fake_.files.AddFile(kArquivo, "");
  Tabela t({"a"});
  t.Data("1\r\n2\r\n");
  t.MoveTo(1);
  EXPECT_TRUE(t.LoadFromFile(kArquivo));
  EXPECT_TRUE(t.IsEmpty());
  EXPECT_EQ(t.RecNo(), 1);
  EXPECT_TRUE(t.Bof());
  EXPECT_TRUE(t.Eof());
  EXPECT_EQ(t.CamposDisponiveis(), 0);
}

// Each encoding: what the file holds, and what is read from it.
struct CasoCodificacao {
  const char* nome;
  rtl::TextEncoding codificacao;
};

// Each encoding runs twice: once with the short text and once with 5000 copies. Saving must give
// back the exact bytes loaded, with a byte-order mark only at the start.
TEST_F(ArquivoTabela, EveryEncodingRoundTripsByteForByte) {
  const std::string texto = "7;PC\xC3\x87" "A;a\xE2\x82\xAC.dll;3\r\n;;;\r\n";  // "PCÇA", "a€.dll"
  // A table of some hundred kilobytes is written in several pieces: the byte-order mark once.
  std::string juntos;
  for (int i = 0; i < 5000; ++i) juntos += texto;
  const std::string grande = juntos;
  const CasoCodificacao casos[] = {{"ansi", rtl::TextEncoding::Ansi},
                                   {"utf8", rtl::TextEncoding::Utf8},
                                   {"utf16le", rtl::TextEncoding::Utf16LE},
                                   {"utf16be", rtl::TextEncoding::Utf16BE}};
  for (const auto& c : casos) {
    for (const std::string* conteudo : {&texto, &grande}) {
      const std::string nome = std::string(c.nome) + (conteudo == &grande ? ", large" : "");
      // The file bytes come from EncodeText. The load must detect the encoding and hand the values
      // back as UTF-8.
      const std::string bytes = rtl::EncodeText(*conteudo, c.codificacao);
      fake_.files.AddFile(kArquivo, bytes);
      Tabela t({"a", "b", "c", "d"});
      ASSERT_TRUE(t.LoadFromFile(kArquivo)) << nome;
      EXPECT_EQ(t.Codificacao(), c.codificacao) << nome;
      EXPECT_EQ(t.GetFieldValue("b"), "PC\xC3\x87" "A") << nome;
      EXPECT_EQ(t.GetFieldValue("c"), "a\xE2\x82\xAC.dll") << nome;
      t.SaveToFile(kArquivo);
      EXPECT_EQ(Conteudo(), bytes) << nome;
    }
  }
  // In Windows-1252, Ç is the single byte 0xC7 and € is 0x80.
  EXPECT_EQ(rtl::EncodeText(texto, rtl::TextEncoding::Ansi), "7;PC\xC7" "A;a\x80.dll;3\r\n;;;\r\n");
}

// The input has a UTF-8 byte-order mark, LF ends and an unterminated last line. The save keeps the
// mark, ends every line with CRLF and appends the posted record "é;".
TEST_F(ArquivoTabela, SaveKeepsTheEncodingOfTheLastLoadAndEndsEveryLineWithCrLf) {
  fake_.files.AddFile(kArquivo, "\xEF\xBB\xBF" "a;b\nc;d");
  Tabela t({"x", "y"});
  t.LoadFromFile(kArquivo);
  t.Insert();
  t.SetFieldValue("x", "\xC3\xA9");
  t.Post();
  t.SaveToFile("C:\\App\\log\\out.hst");
  EXPECT_EQ(Conteudo("C:\\App\\log\\out.hst"), "\xEF\xBB\xBF" "a;b\r\nc;d\r\n\xC3\xA9;\r\n");
  EXPECT_EQ(t.GetLastFileNameUsed(), "C:\\App\\log\\out.hst");
}

// A table filled only through Data has no loaded encoding, so it is saved as ANSI. ç becomes 0xE7
// and the unmappable letter becomes "?".
TEST_F(ArquivoTabela, TableFilledThroughDataIsSavedInAnsi) {
  Tabela t({"x"});
  t.Data("a\xC3\xA7\xE4\xB8\xAD\r\n");  // "aç中": the CJK letter has no Windows-1252 form
  t.SaveToFile(kArquivo);
  EXPECT_EQ(Conteudo(), "a\xE7?\r\n");
  EXPECT_EQ(fake_.files.AtomicWrites(), 1) << "the file is replaced in one step";
}

TEST_F(ArquivoTabela, OddUtf16AndGarbageLoadWithoutFailing) {
  // The inputs are odd-length UTF-16 in both byte orders, a bare byte-order mark, stray control
  // bytes, and UTF-8 broken mid-sequence. Each must load, be walked and be saved without throwing.
  const std::string casos[] = {
      std::string("\xFF\xFE" "a\0;\0b\0\r", 9),
      std::string("\xFE\xFF\0a\0;\0b\0", 9),
      std::string("\xFF\xFE", 2),
      std::string("\x00\x01\xFF\x80\r\r\n\n;\x00;;\xC3", 13),
      std::string("\xEF\xBB\xBF\xC3\x28;\xF0\x9F", 8),
  };
  for (const auto& bytes : casos) {
    fake_.files.AddFile(kArquivo, bytes);
    Tabela t({"a", "b"});
    ASSERT_TRUE(t.LoadFromFile(kArquivo));
    for (t.First(); !t.Eof(); t.Next()) {
      (void)t.GetFieldValue("a");
      (void)t.GetFieldValue("b");
    }
    t.SaveToFile(kArquivo);
  }
  // Nine bytes: the two-byte mark, three UTF-16 characters "a;b", and a lone "\r" that cannot form
  // a character.
  fake_.files.AddFile(kArquivo, std::string("\xFF\xFE" "a\0;\0b\0\r", 9));
  Tabela t({"a", "b"});
  t.LoadFromFile(kArquivo);
  EXPECT_EQ(t.GetFieldValue("a"), "a");
  EXPECT_EQ(t.GetFieldValue("b"), "b") << "the lone last byte is dropped";
}

// The save clears the read-only attribute and then writes. Afterwards the attribute bit is off.
TEST_F(ArquivoTabela, ReadOnlyFileIsClearedAndWritten) {
  fake_.files.AddFile(kArquivo, "old\r\n", std::nullopt, os::kAttrReadOnly);
  Tabela t({"a"});
  t.Data("new\r\n");
  t.SaveToFile(kArquivo);
  EXPECT_EQ(Conteudo(), "new\r\n");
  auto info = fake_.files.Stat(kArquivo);
  ASSERT_TRUE(info.Ok());
  EXPECT_EQ(info.Value().attributes & os::kAttrReadOnly, 0u);
}

// A read failure surfaces as EFOpenError. A write failure surfaces as EFCreateError, whose message
// contains the path. Because the replacement is atomic, the old content survives.
TEST_F(ArquivoTabela, FailedReadAndWriteRaiseTheFileLayersErrors) {
  fake_.files.AddFile(kArquivo, "old\r\n");
  Tabela t({"a"});
  fake_.files.FailOn(os::fake::FileOp::kRead, kArquivo, 5);
  EXPECT_THROW(t.LoadFromFile(kArquivo), rtl::EFOpenError);
  fake_.files.ClearFailures();
  fake_.files.FailOn(os::fake::FileOp::kWrite, kArquivo, 28);
  t.Data("new\r\n");
  try {
    t.SaveToFile(kArquivo);
    FAIL() << "no exception";
  } catch (const rtl::EFCreateError& e) {
    EXPECT_NE(e.Message().find(kArquivo), std::string::npos) << e.Message();
  }
  EXPECT_EQ(Conteudo(), "old\r\n") << "a failed save leaves the old file whole";
}

TEST_F(ArquivoTabela, DirectoryFormsUseTheDefaultName) {
  Tabela t({"a"});
  t.SetvtNmDefaultArquivo("tabela.txt");
  t.Data("1\r\n");
  // The directory is given with surrounding blanks and doubled backslashes. The save still lands
  // at C:\App\dados\tabela.txt, because the default name is appended to the cleaned folder.
  t.SaveToDir("  C:\\\\App\\\\dados ");
  EXPECT_EQ(Conteudo("C:\\App\\dados\\tabela.txt"), "1\r\n");
  Tabela u({"a"});
  u.SetvtNmDefaultArquivo("tabela.txt");
  EXPECT_TRUE(u.LoadFromDir("C:\\App\\dados"));
  EXPECT_EQ(u.GetFieldValue("a"), "1");
}

TEST_F(ArquivoTabela, LoadedRequirementsPickTheirLayoutFromTheFile) {
  // The line has 14 pieces, so the requirements table defines its fields from the file's layout
  // rather than a fixed one. Its 14th field is flDisponivel2.
  fake_.files.AddFile(kArquivo, "1;2;a;b;c;3;1;l;u;s;-5;l2;S;N\r\n");
  vt::TvtUpdDadosRequisitos t(5060);
  ASSERT_TRUE(t.LoadFromFile(kArquivo));
  EXPECT_EQ(t.Campos().size(), 14u);
  EXPECT_EQ(t.GetFieldValue("flDisponivel2"), "N");
}

// The same round trip through the real file system in a temporary directory.
TEST(ArquivoTabelaReal, Utf16FileRoundTripsOnDisk) {
  // Real files; the rest of the os (executable C:\App\loader.exe on no mapped drive) stays fake.
  os::fake::FakeOs fake;
  // Only the file layer is swapped for the real one, so it must exist on this platform.
  ASSERT_NE(os::Os::Default().files, nullptr);
  fake.Services().files = os::Os::Default().files;
  os::ScopedOs scoped(fake.Services());
  // The loader's units run for the test's lifetime, as LoaderFixture's Start does for the fake
  // tests.
  vt::TvtUpdUnidades unidades;

  // A random suffix keeps runs from sharing a directory.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vt_tabela_" + std::to_string(std::random_device{}()));
  ASSERT_TRUE(std::filesystem::create_directory(dir));
  const std::string bytes = rtl::EncodeText("1;VTEXEC.EXE;5\r\n", rtl::TextEncoding::Utf16BE);
  { std::ofstream(dir / "vtExec.hst", std::ios::binary) << bytes; }

  // The path names VTEXEC.HST while the disk holds vtExec.hst. The load still finds it, and the
  // save must write back to the same file, since only one entry is counted afterwards.
  const std::string caminho = vt::test::LogicalPath(dir / "VTEXEC.HST");  // names match without case
  Tabela t({"a", "b", "c"});
  ASSERT_TRUE(t.LoadFromFile(caminho));
  EXPECT_EQ(t.GetFieldValue("b"), "VTEXEC.EXE");
  t.Insert();
  t.SetFieldValue("a", "2");
  t.Post();
  t.SaveToFile(caminho);

  std::ifstream lido(dir / "vtExec.hst", std::ios::binary);
  const std::string salvo((std::istreambuf_iterator<char>(lido)), std::istreambuf_iterator<char>());
  // The UTF-16 BE encoding is kept on save, and the new record is written as "2;;".
  EXPECT_EQ(salvo, rtl::EncodeText("1;VTEXEC.EXE;5\r\n2;;\r\n", rtl::TextEncoding::Utf16BE));
  size_t arquivosNoDir = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++arquivosNoDir;
  EXPECT_EQ(arquivosNoDir, 1u) << "no temporary file left beside it";
  lido.close();  // Windows removes no open file
  std::filesystem::remove_all(dir);
}

}  // namespace
