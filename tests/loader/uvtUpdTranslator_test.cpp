/*
 * Tests how the loader chooses Portuguese or Spanish at start-up from the [Geral] section of
 * vtCFG.ini, and how GetMensagemTraduzida fills the numbered message texts. The fixture's fake
 * files must hold the settings before Start(), which reads them once, and Stop() clears the
 * choice, so a test that switches language stops and starts again. A parameterised suite covers
 * the rules for reading Lingua and Idioma. Other tests cover the table's bounds, argument
 * formatting and the exact shape of the texts. A last test walks the whole table to check that
 * both languages carry the same placeholders.
 */
#include "loader/uvtUpdTranslator.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "rtl/Language.h"
#include "tests/loader/LoaderFixture.h"

namespace vt {
namespace {

class TranslatorTest : public testing::LoaderFixture {
 protected:
  // Places the settings beside the fixture's program in C:\App and then starts, so it is only
  // useful before Start has run in this test.
  void StartWithSettings(const std::string& ini) {
    fake_.files.AddFile("C:\\App\\vtCFG.ini", ini);
    Start();
  }
};

// One way the settings may look, with the language flag and the code that start-up must derive
// from it.
struct LanguageCase {
  const char* name;
  // An empty string means a settings file that exists but is empty, which is different from no
  // file.
  std::optional<std::string> ini;  // nothing: no settings file at all
  bool spanish;
  const char* code;
};

// Makes gtest name a failing case by its label instead of printing the struct's bytes.
void PrintTo(const LanguageCase& c, std::ostream* out) { *out << c.name; }

class LanguageChoiceTest : public TranslatorTest,
                           public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(LanguageChoiceTest, ChoosesLanguageFromGeral) {
  const LanguageCase& c = GetParam();
  if (c.ini) fake_.files.AddFile("C:\\App\\vtCFG.ini", *c.ini);
  Start();
  // All three outputs must agree: the flag, the stored code and a translated text (number 6).
  EXPECT_EQ(IdiomaEspanhol, c.spanish);
  EXPECT_EQ(CodigoIdioma, c.code);
  EXPECT_EQ(GetMensagemTraduzida(6), c.spanish ? "Detalles >>" : "Detalhes >>");
  // The program's own texts (dialogs, prompts) follow the same choice.
  EXPECT_EQ(rtl::SpanishTexts(), c.spanish);
}

// A non-empty Lingua wins over Idioma, so "Lingua1Idioma10" gives code "1" and Portuguese. An
// empty Lingua falls back to Idioma. Blanks and tabs around the value are trimmed, and section and
// key names match in any case. Only the exact value 10 selects Spanish, yet 100 is still kept as
// the code. Lingua under another section leaves the code empty.
INSTANTIATE_TEST_SUITE_P(
    Settings, LanguageChoiceTest,
    ::testing::Values(
        LanguageCase{"Lingua10", "[Geral]\r\nLingua=10\r\n", true, "10"},
        LanguageCase{"Lingua10Blanks", "[Geral]\r\nLingua=  10\t \r\n", true, "10"},
        LanguageCase{"EmptyLinguaIdioma10", "[Geral]\r\nLingua=\r\nIdioma=10\r\n", true, "10"},
        LanguageCase{"NoLinguaIdioma10", "[Geral]\r\nIdioma= 10 \r\n", true, "10"},
        LanguageCase{"Lingua1Idioma10", "[Geral]\r\nLingua=1\r\nIdioma=10\r\n", false, "1"},
        LanguageCase{"CaseOfNames", "[GERAL]\r\nlingua=10\r\n", true, "10"},
        LanguageCase{"OtherSection", "[VTUPDATE]\r\nLingua=10\r\n", false, ""},
        LanguageCase{"Lingua100", "[Geral]\r\nLingua=100\r\n", false, "100"},
        LanguageCase{"EmptyFile", "", false, ""},
        LanguageCase{"NoFile", std::nullopt, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The program's name would point at ServidorLocalUpdate.ini, whose Lingua=1 would give Portuguese;
// Spanish shows that the language is taken from vtCFG.ini even so.
TEST_F(TranslatorTest, ReadsVtCfgIniEvenWhenTheNameSelectsServidorLocalUpdate) {
  fake_.processes.SetExecutablePath("C:\\App\\ServidorLocalUpdate.exe");
  fake_.files.AddFile("C:\\App\\ServidorLocalUpdate.ini", "[Geral]\r\nLingua=1\r\n");
  fake_.files.AddFile("C:\\App\\vtCFG.ini", "[Geral]\r\nLingua=10\r\n");
  Start();
  EXPECT_TRUE(IdiomaEspanhol);
}

TEST_F(TranslatorTest, DoesNotRestoreTheUnderscoreCopy) {
  fake_.files.AddFile("C:\\App\\_vtCFG.ini", "[Geral]\r\nLingua=10\r\n");
  Start();
  // Only the underscore copy holds Lingua=10, and Portuguese shows that the copy was not read when
  // the language was chosen.
  EXPECT_FALSE(IdiomaEspanhol);
  // The settings unit, later in the start-up, takes its path from GetLocalArquivoVtCfgIni,
  // which renames the copy; the language was chosen before that.
  EXPECT_FALSE(fake_.files.FileExists("C:\\App\\_vtCFG.ini"));
  EXPECT_TRUE(fake_.files.FileExists("C:\\App\\vtCFG.ini"));
}

TEST_F(TranslatorTest, UnreadableSettingsFileSelectsPortuguese) {
  fake_.files.AddFile("C:\\App\\vtCFG.ini", "[Geral]\r\nLingua=10\r\n");
  // Reading the file fails with code 13; start-up still completes and falls back to Portuguese.
  fake_.files.FailOn(os::fake::FileOp::kRead, "C:\\App\\vtCFG.ini", 13);
  Start();
  EXPECT_FALSE(IdiomaEspanhol);
}

TEST_F(TranslatorTest, ShutdownClearsTheLanguage) {
  StartWithSettings("[Geral]\r\nLingua=10\r\n");
  ASSERT_TRUE(IdiomaEspanhol);
  // After Stop, the code, the flag and the program's own texts all return to their empty or
  // Portuguese state.
  Stop();
  EXPECT_EQ(CodigoIdioma, "");
  EXPECT_FALSE(IdiomaEspanhol);
  EXPECT_FALSE(rtl::SpanishTexts());
}

TEST_F(TranslatorTest, NumbersOutsideTheTableGiveEmptyText) {
  // Runs once in Portuguese (an empty file) and once in Spanish, so both halves of the table are
  // bounded.
  for (const char* ini : {"", "[Geral]\r\nLingua=10\r\n"}) {
    fake_.files.AddFile("C:\\App\\vtCFG.ini", ini);
    Start();
    // 0 and -1 lie below the table, 41 is its one gap, 97 is one past the last number 96, and 1000
    // is far beyond.
    for (int n : {0, 41, 97, -1, 1000}) {
      EXPECT_EQ(GetMensagemTraduzida(n), "") << n;
      // Surplus arguments given for a number without text are ignored rather than raising.
      EXPECT_EQ(GetMensagemTraduzida(n, {"a", 1}), "") << n;
    }
    // Stopping on each pass makes the next Start read the replaced file.
    Stop();
  }
}

TEST_F(TranslatorTest, Message30InBothLanguages) {
  StartWithSettings("");
  EXPECT_EQ(GetMensagemTraduzida(30, {"C:\\App\\x.exe", "No such file or directory (2)"}),
            "Erro ao executar o arquivo \"C:\\App\\x.exe\". Causa: No such file or directory (2)");
  Stop();
  StartWithSettings("[Geral]\r\nLingua=10\r\n");
  EXPECT_EQ(GetMensagemTraduzida(30, {"f", "t"}),
            " Error al ententar ejecutar lo archivo \"f\". Causa: t");
}

TEST_F(TranslatorTest, Message1FillsIntegersInOrder) {
  StartWithSettings("");
  // Integer arguments fill the %d placeholders from left to right: 5 for Campos, then 4 for
  // Valores.
  EXPECT_EQ(GetMensagemTraduzida(1, {5, 4}),
            "O número de campos é diferente do número de valores. Campos = 5 - Valores = 4.");
  Stop();
  StartWithSettings("[Geral]\r\nLingua=10\r\n");
  EXPECT_EQ(GetMensagemTraduzida(1, {5, 4}),
            " La cantidad de campos es diferente del numero de valores. Campos = 5 - Valores = 4.");
}

TEST_F(TranslatorTest, TextsKeepLineBreaksBlanksAndSpellings) {
  StartWithSettings("[Geral]\r\nLingua=10\r\n");
  // The doubled blank before "no" and the table's own spellings must come out unchanged.
  EXPECT_EQ(GetMensagemTraduzida(17, {"a.dll"}), "Lo archivo \"a.dll\"  no fué encontrado en lo servidor.");
  EXPECT_EQ(GetMensagemTraduzida(14, {"C:\\x", "e"}),
            " Error al ententar crear la carpeta \"C:\\x\". Mensajem de error: e");
  // Line breaks inside a text stay CR LF pairs after formatting.
  EXPECT_EQ(GetMensagemTraduzida(15, {"m"}),
            "Error no manejado.\r\n Mensaje original del servidor: \"m\"");
  EXPECT_EQ(GetMensagemTraduzida(20, {"h", "m"}),
            " No fué posible conectarse al servidor del FTP: h\r\n Causa probable : usuario o "
            "contraseña invalidos.\r\n Mesaje original del servidor.  \"m\"");
  EXPECT_EQ(GetMensagemTraduzida(89), "Cerrar");
  Stop();
  StartWithSettings("");
  EXPECT_EQ(GetMensagemTraduzida(5), "Detalhes <<");
  EXPECT_EQ(GetMensagemTraduzida(33, {"vtExec.exe"}),
            "Arquivo \"vtExec.exe\" não está íntegro. Não é possível completar a atualização do sistema.");
  EXPECT_EQ(GetMensagemTraduzida(92), "Salva os detalhes do erro ocorrido em um arquivo a ser selecionado");
  // Text 3 takes two integers, giving a progress marker such as "(2 de 7)".
  EXPECT_EQ(GetMensagemTraduzida(3, {2, 7}), "(2 de 7)");
  EXPECT_EQ(GetMensagemTraduzida(42, {"a.exe"}), "Atualizando: a.exe...");
  EXPECT_EQ(GetMensagemTraduzida(68, {30}), "O servidor de aplicação não respondeu em 30 segundos.");
}

// Format rules: text 30 needs two strings, text 1 needs integers where strings are given, and text
// 10 takes arguments but receives none; each case raises EConvertError.
TEST_F(TranslatorTest, MissingOrWrongArgumentRaisesFormatError) {
  StartWithSettings("");
  EXPECT_THROW(GetMensagemTraduzida(30, {"only one"}), rtl::EConvertError);
  EXPECT_THROW(GetMensagemTraduzida(1, {"text", "text"}), rtl::EConvertError);
  EXPECT_THROW(GetMensagemTraduzida(10), rtl::EConvertError);
}

// Every number 1 to 96 but 41 has both texts, and both carry the same placeholders in the same
// order, so a caller's arguments fit either language.
TEST(MessageTable, BothLanguagesHaveTheSamePlaceholders) {
  // The conversion letter after each "%", in order ("s", "d", or whatever else follows).
  auto placeholders = [](const std::string& text) {
    std::vector<std::string> found;
    // The search resumes at i + 2 so that the letter after a "%" is never itself taken as a new
    // "%". For example, "%%" yields the letter "%", which the check below rejects.
    for (size_t i = text.find('%'); i != std::string::npos; i = text.find('%', i + 2)) {
      found.push_back(text.substr(i + 1, 1));
    }
    return found;
  };
  for (int n = 1; n <= 96; ++n) {
    // The second argument selects the Spanish text.
    std::string pt = GetTextoMensagem(n, false);
    std::string es = GetTextoMensagem(n, true);
    if (n == 41) {
      EXPECT_EQ(pt, "");
      EXPECT_EQ(es, "");
      continue;
    }
    EXPECT_FALSE(pt.empty()) << n;
    EXPECT_FALSE(es.empty()) << n;
    // The same sequence in both languages; for text 30 that is {"s", "s"}.
    EXPECT_EQ(placeholders(pt), placeholders(es)) << n;
    // Only %s and %d: no other use of "%" that Format would take for a placeholder.
    for (const std::string& letter : placeholders(pt)) EXPECT_TRUE(letter == "s" || letter == "d") << n;
  }
}

}  // namespace
}  // namespace vt
