/*
 * Tests TIniDocument, which parses INI text held in memory, answers lookups and edits single lines
 * so that Save gives back every untouched line as read. It covers name matching, listing, the
 * 2047-unit value cut, edits through WriteString, WriteSection, EraseSection and DeleteKey,
 * refused writes, and keeping the encoding. Several tests compare an edited document with a fresh
 * parse of its saved text, showing that the lookup index stays in step as lines are inserted.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "rtl/IniFiles.h"

namespace {

using Lines = std::vector<std::string>;

// Sample holding what the lookups probe: padded names and values, an empty value, a line without
// '=', a commented key, quoted and half-quoted values, a repeated key, a second section of the
// same name in other case, and a header padded with blanks.
const char kSettings[] =
    "; settings of the station\r\n"
    "[VTUPDATE]\r\n"
    "LocalUpdate=3\r\n"
    "  CdSistema  =   42  \r\n"
    "PodeAtualizar=\r\n"
    "garbage line without equals\r\n"
    ";Commented=1\r\n"
    "\r\n"
    "[Servidor]\r\n"
    "nomeServidor=\"  quoted  \"\r\n"
    "GUIDServidor='{ABC}'\r\n"
    "enderecoIP=\"half\r\n"
    "enderecoURL=\"\r\n"
    "TimeoutConexaoMS=abc\r\n"
    "nomeServidor=second\r\n"
    "\r\n"
    "[servidor]\r\n"
    "OnlyInSecond=x\r\n"
    "[ RPC ]\r\n"
    "ControlarReconexao = 1\r\n";

TEST(TIniDocument, LookupRules) {
  const rtl::TIniDocument doc(kSettings);
  const struct {
    const char* section;
    const char* key;
    const char* expected;
  } cases[] = {
      {"VTUPDATE", "LocalUpdate", "3"},
      {"vtupdate", "LOCALUPDATE", "3"},           // names ignore case
      {"VTUPDATE", "CdSistema", "42"},            // blanks around name and value go
      {" VTUPDATE ", " CdSistema ", "42"},        // and around the names asked for
      {"VTUPDATE", "PodeAtualizar", ""},          // present but empty: empty, not the default
      {"VTUPDATE", "Missing", "<default>"},       // missing: the default
      {"VTUPDATE", "garbage line without equals", "<default>"},
      {"VTUPDATE", ";Commented", "<default>"},
      {"Servidor", "nomeServidor", "  quoted  "},  // quotes go, the blanks inside stay
      {"Servidor", "GUIDServidor", "{ABC}"},
      {"Servidor", "enderecoIP", "\"half"},       // one quote is kept
      {"Servidor", "enderecoURL", "\""},
      {"SERVIDOR", "OnlyInSecond", "<default>"},  // only the first section of a name counts
      {"RPC", "ControlarReconexao", "1"},
      {"Missing", "LocalUpdate", "<default>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    // nomeServidor appears twice in [Servidor] and the first line wins; TimeoutConexaoMS=abc is
    // plain text to ReadString.
    EXPECT_EQ(doc.ReadString(c.section, c.key, "<default>"), c.expected);
    // ValueExists is true exactly where the lookup returns something other than the default, the
    // empty PodeAtualizar included.
    EXPECT_EQ(doc.ValueExists(c.section, c.key), std::string(c.expected) != "<default>");
  }
  EXPECT_TRUE(doc.SectionExists("servidor"));
  EXPECT_TRUE(doc.SectionExists("rpc"));
  EXPECT_FALSE(doc.SectionExists("Geral"));
}

// Only the first [Servidor] counts, so OnlyInSecond is missing and the repeated nomeServidor is
// listed once; "[ RPC ]" is listed trimmed. SectionValues rebuilds each line as name=value from
// the trimmed name and the unquoted value.
TEST(TIniDocument, ListsSectionsKeysAndValues) {
  const rtl::TIniDocument doc(kSettings);
  EXPECT_EQ(doc.Sections(), (Lines{"VTUPDATE", "Servidor", "RPC"}));
  EXPECT_EQ(doc.SectionKeys("VTUPDATE"), (Lines{"LocalUpdate", "CdSistema", "PodeAtualizar"}));
  EXPECT_EQ(doc.SectionKeys("servidor"),
            (Lines{"nomeServidor", "GUIDServidor", "enderecoIP", "enderecoURL", "TimeoutConexaoMS"}));
  EXPECT_EQ(doc.SectionValues("VTUPDATE"), (Lines{"LocalUpdate=3", "CdSistema=42", "PodeAtualizar="}));
  EXPECT_EQ(doc.SectionValues("Servidor")[0], "nomeServidor=  quoted  ");
  EXPECT_TRUE(doc.SectionKeys("nothing").empty());
}

// The cut counts UTF-16 units: 2047 ASCII letters, 2047 é of two UTF-8 bytes each, and for c the
// whole pair goes rather than half of it; for d the quotes are removed first, leaving exactly
// 2047.
TEST(TIniDocument, ValuesAreCutAt2047Characters) {
  const std::string ascii(3000, 'v');
  std::string accented;
  for (int i = 0; i < 2100; ++i) accented += "é";
  std::string astral(2046, 'a');
  astral += "\xF0\x9F\x98\x80" "tail";  // the pair would take units 2047 and 2048
  // UTF-8 with its mark, so that the accented letters are read as written.
  const rtl::TIniDocument doc("\xEF\xBB\xBF[s]\r\na=" + ascii + "\r\nb=" + accented + "\r\nc=" + astral + "\r\nd=\"" +
                              std::string(2047, 'q') + "\"\r\n");
  EXPECT_EQ(doc.ReadString("s", "a", ""), std::string(2047, 'v'));
  const std::string b = doc.ReadString("s", "b", "");
  EXPECT_EQ(b.size(), 2047u * 2) << "2047 characters of two bytes each";
  EXPECT_EQ(doc.ReadString("s", "c", ""), std::string(2046, 'a')) << "no half surrogate pair";
  EXPECT_EQ(doc.ReadString("s", "d", ""), std::string(2047, 'q')) << "the cut follows unquoting";
}

TEST(TIniDocument, WriteReplacesOneLineAndKeepsTheRest) {
  rtl::TIniDocument doc(kSettings);
  ASSERT_EQ(doc.Save(), kSettings) << "an unchanged document saves the same bytes";
  ASSERT_TRUE(doc.WriteString("vtupdate", "CDSISTEMA", "7"));
  std::string expected = kSettings;
  // The old line is exactly 21 characters, padding included; the new line keeps the file's
  // spelling of the key and drops the blanks.
  expected.replace(expected.find("  CdSistema  =   42  "), 21, "CdSistema=7");
  EXPECT_EQ(doc.Save(), expected) << "the key keeps its spelling in the file";
  EXPECT_EQ(doc.ReadString("VTUPDATE", "CdSistema", ""), "7");
}

// A new key goes after the section's last non-blank line, after "; note" but above the blank lines
// before [B]; a missing section is appended at the end with the spelling of the first write, and a
// later write in other case joins it.
TEST(TIniDocument, WriteAddsKeysAtTheEndOfTheirSectionAndSectionsAtTheEnd) {
  rtl::TIniDocument doc("[A]\r\nx=1\r\n; note\r\n\r\n\r\n[B]\r\ny=2\r\n");
  ASSERT_TRUE(doc.WriteString("a", "z", "3"));
  EXPECT_EQ(doc.Save(), "[A]\r\nx=1\r\n; note\r\nz=3\r\n\r\n\r\n[B]\r\ny=2\r\n");
  ASSERT_TRUE(doc.WriteString("RPC", "ControlarReconexao", "1"));
  ASSERT_TRUE(doc.WriteString("rpc", "ConsultarDispIDLocal", "0"));
  EXPECT_EQ(doc.Save(),
            "[A]\r\nx=1\r\n; note\r\nz=3\r\n\r\n\r\n[B]\r\ny=2\r\n[RPC]\r\nControlarReconexao=1\r\n"
            "ConsultarDispIDLocal=0\r\n");
  // An empty value still leaves the key present.
  ASSERT_TRUE(doc.WriteString("B", "y", ""));
  EXPECT_TRUE(doc.ValueExists("B", "y"));
  EXPECT_EQ(doc.ReadString("B", "y", "d"), "");

  // A header with no final line break gets one before the new key.
  rtl::TIniDocument header_only("[Only]");
  ASSERT_TRUE(header_only.WriteString("Only", "k", "v"));
  EXPECT_EQ(header_only.Save(), "[Only]\r\nk=v\r\n");

  rtl::TIniDocument empty;
  ASSERT_TRUE(empty.WriteString("vtBalanceador", "Endereco1", "IP:10.0.0.1:211"));
  EXPECT_EQ(empty.Save(), "[vtBalanceador]\r\nEndereco1=IP:10.0.0.1:211\r\n");
}

// Each write that would add a line break, a section header, a comment start or an '=' to the key,
// a ']' to the section, or that has an empty or blank name, returns false and leaves the saved
// bytes as they were.
TEST(TIniDocument, WritesThatWouldChangeTheStructureAreRefused) {
  const struct {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"S", "", "v"},
      {"S", "  ", "v"},
      {"", "k", "v"},
      {"S", "a=b", "v"},
      {"S", "[Servidor]x", "v"},
      {"S", ";k", "v"},
      {"S]x", "k", "v"},
      {"S", "k", "line\r\n[Servidor]"},
      {"S", "k\n", "v"},
      {"S\r", "k", "v"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    rtl::TIniDocument doc("[S]\r\nk=old\r\n");
    EXPECT_FALSE(doc.WriteString(c.section, c.key, c.value));
    EXPECT_EQ(doc.Save(), "[S]\r\nk=old\r\n");
  }
  rtl::TIniDocument doc;
  // A NUL in the value is refused too, even with no section present.
  EXPECT_FALSE(doc.WriteString("S", "k", std::string("a\0b", 3)));
}

// Every section of the name, in any case, goes together with its blank lines and comments, so only
// [Servidor] remains; a missing name changes nothing.
TEST(TIniDocument, EraseSectionRemovesEverySectionOfTheName) {
  rtl::TIniDocument doc(
      "[vtBalanceador]\r\nEndereco1=a\r\n\r\n[Servidor]\r\nx=1\r\n[VTBALANCEADOR]\r\nEndereco2=b\r\n; c\r\n");
  doc.EraseSection("vtbalanceador");
  EXPECT_EQ(doc.Save(), "[Servidor]\r\nx=1\r\n");
  EXPECT_FALSE(doc.SectionExists("vtBalanceador"));
  doc.EraseSection("missing");
  EXPECT_EQ(doc.Save(), "[Servidor]\r\nx=1\r\n");
}

TEST(TIniDocument, DeleteKeyRemovesOnlyThatKey) {
  rtl::TIniDocument doc("[S]\r\na=1\r\nB=2\r\nb=3\r\nc=4\r\n[T]\r\nb=5\r\n");
  // Both "B=2" and "b=3" match "b" without regard to case and both go; [T] is not touched.
  doc.DeleteKey("s", "b");
  EXPECT_EQ(doc.Save(), "[S]\r\na=1\r\nc=4\r\n[T]\r\nb=5\r\n");
  doc.DeleteKey("S", "zz");
  doc.DeleteKey("zz", "a");
  EXPECT_EQ(doc.Save(), "[S]\r\na=1\r\nc=4\r\n[T]\r\nb=5\r\n");
}

TEST(TIniDocument, KeepsTheEncodingAndEveryUntouchedByte) {
  // Windows-1252 with the undefined bytes and accented letters; LF line ends become CR LF.
  const std::string ansi = "[Geral]\nLingua=10\n; \x81\x8D\x8F\x90\x9D \xE7\xE3o\n[Outra]\nk=\xE9\n";
  rtl::TIniDocument doc(ansi);
  EXPECT_EQ(doc.Encoding(), rtl::TextEncoding::Ansi);
  EXPECT_EQ(doc.ReadString("outra", "K", ""), "é");
  // The value is written in ANSI with '?' for 中, and the untouched comment keeps its undefined
  // bytes; every LF line end comes back as CR LF.
  ASSERT_TRUE(doc.WriteString("Geral", "Lingua", "ação 中"));
  EXPECT_EQ(doc.Save(), "[Geral]\r\nLingua=a\xE7\xE3o ?\r\n; \x81\x8D\x8F\x90\x9D \xE7\xE3o\r\n[Outra]\r\nk=\xE9\r\n");

  const std::string utf16 = rtl::EncodeText("[Geral]\r\nIdioma=9\r\n", rtl::TextEncoding::Utf16LE);
  rtl::TIniDocument wide(utf16);
  EXPECT_EQ(wide.ReadString("Geral", "Idioma", ""), "9");
  // A UTF-16LE document stays UTF-16LE, mark included, so 中 needs no replacement.
  ASSERT_TRUE(wide.WriteString("Geral", "Idioma", "中"));
  EXPECT_EQ(wide.Save(), rtl::EncodeText("[Geral]\r\nIdioma=中\r\n", rtl::TextEncoding::Utf16LE));

  rtl::TIniDocument utf8("\xEF\xBB\xBF[A]\r\nk=ç\r\n");
  EXPECT_EQ(utf8.ReadString("a", "k", ""), "ç");
  EXPECT_EQ(utf8.Save(), "\xEF\xBB\xBF[A]\r\nk=ç\r\n");
}

TEST(TIniDocument, AccentedNamesMatchWithoutRegardToCase) {
  const rtl::TIniDocument doc("\xEF\xBB\xBF[Configuração]\r\nOpção=1\r\n");
  EXPECT_EQ(doc.Sections(), (Lines{"Configuração"}));
  EXPECT_EQ(doc.ReadString("CONFIGURAÇÃO", "OPÇÃO", ""), "1");
}

TEST(TIniDocument, ManyKeysStayCorrectAfterWrites) {
  rtl::TIniDocument doc;
  for (int i = 1; i <= 500; ++i) {
    ASSERT_TRUE(doc.WriteString("vtBalanceador", "EnderecoIP" + std::to_string(i), "IP:10.0.0." + std::to_string(i)));
  }
  ASSERT_TRUE(doc.WriteString("Servidor", "x", "1"));
  ASSERT_TRUE(doc.WriteString("vtBalanceador", "GUID", "{G}"));
  EXPECT_EQ(doc.ReadString("VTBALANCEADOR", "enderecoip250", ""), "IP:10.0.0.250");
  EXPECT_EQ(doc.SectionKeys("vtBalanceador").size(), 501u);
  EXPECT_EQ(doc.Lines().back(), "x=1");
  EXPECT_EQ(doc.Lines()[501], "GUID={G}");
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Where the section is missing, one WriteSection leaves byte for byte what successive WriteString
// calls leave: same order, first spelling and last value of a repeated key, same encoding.
TEST(TIniDocument, WriteSectionOnAMissingSectionMatchesKeyByKeyWrites) {
  const struct {
    const char* file;
    Pairs values;
  } cases[] = {
      {"", {{"Endereco1", "IP:10.0.0.1:211"}, {"Endereco2", ""}, {"Endereco3", "URL:http://b"}}},
      {"[VTUPDATE]\r\nLocalUpdate=3\r\n\r\n",
       {{"GUID", "{28B2C08A-2AAC-4ECC-8E8E-0DEF8BF8A5D5}"},
        {"EnderecoIP1", "a"},
        {" enderecoip1 ", " b "},
        {"EnderecoURL1", "a=b"},
        {"GUID", "x"}}},
      {"[Outra]\r\nk=1", {{"Op\xC3\xA7\xC3\xA3o", "1"}, {"OP\xC3\x87\xC3\x83O", "2"}, {"k", "'q'"}}},
      {"\xEF\xBB\xBF[vtBalanceador2]\r\nx=1\r\n; fim\r\n", {{"Endereco1", "IP:\xC3\xA9"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // In the second case, " enderecoip1 " matches EnderecoIP1 after trimming and keeps the first
    // spelling, and the repeated GUID takes its last value; in the third, Opção and OPÇÃO are one
    // key and the file lacks a final line break; in the fourth, vtBalanceador2 is another section
    // and the UTF-8 mark stays.
    rtl::TIniDocument whole(c.file);
    rtl::TIniDocument by_key(c.file);
    ASSERT_TRUE(whole.WriteSection("vtBalanceador", c.values));
    for (const auto& [key, value] : c.values) ASSERT_TRUE(by_key.WriteString("vtBalanceador", key, value));
    EXPECT_EQ(whole.Save(), by_key.Save());
    // Reparsing the saved text must give the same sections and values, so what was written reads
    // back as written.
    const rtl::TIniDocument fresh(whole.Save());
    EXPECT_EQ(whole.Sections(), fresh.Sections());
    EXPECT_EQ(whole.SectionValues("vtBalanceador"), fresh.SectionValues("vtBalanceador"));
  }
}

TEST(TIniDocument, WriteSectionReplacesTheFirstSectionOfTheName) {
  rtl::TIniDocument doc(
      "[A]\r\nx=1\r\n\r\n[vtBalanceador]\r\nold=1\r\n; note\r\n\r\n[B]\r\ny=2\r\n[VTBALANCEADOR]\r\nz=3\r\n");
  // Only the first section of the name is replaced, keeping its header spelling and the blank line
  // before [B]; its old keys and "; note" go, and the later [VTBALANCEADOR] stays.
  ASSERT_TRUE(doc.WriteSection("vtbalanceador", {{"n", "1"}, {"m", "2"}}));
  EXPECT_EQ(doc.Save(),
            "[A]\r\nx=1\r\n\r\n[vtBalanceador]\r\nn=1\r\nm=2\r\n\r\n[B]\r\ny=2\r\n[VTBALANCEADOR]\r\nz=3\r\n");
  EXPECT_EQ(doc.ReadString("vtBalanceador", "old", "d"), "d");
  EXPECT_EQ(doc.ReadString("vtBalanceador", "m", ""), "2");
  EXPECT_EQ(doc.ReadString("B", "y", ""), "2");
  // An empty list leaves the header with no keys below it.
  ASSERT_TRUE(doc.WriteSection("vtBalanceador", {}));
  EXPECT_EQ(doc.Save(), "[A]\r\nx=1\r\n\r\n[vtBalanceador]\r\n\r\n[B]\r\ny=2\r\n[VTBALANCEADOR]\r\nz=3\r\n");

  // Anything WriteString refuses refuses the whole section, changing nothing.
  const std::string before = doc.Save();
  const struct {
    const char* section;
    Pairs values;
  } refused[] = {
      {"vtBalanceador", {{"a", "1"}, {"b", "x\r\n[Servidor]"}}},
      {"vtBalanceador", {{"a", "1"}, {"[S]k", "1"}}},
      {"vtBalanceador", {{" ", "1"}}},
      {"vtBalanceador", {{";k", "1"}}},
      {"vtBalanceador", {{"a=b", "1"}}},
      {"vtBalanceador", {{"a", std::string("1\0[x]", 5)}}},
      {"x]y", {{"a", "1"}}},
      {"", {{"a", "1"}}},
  };
  // Each refused call is checked on its own against the saved text, so a partly written section
  // would show as a difference.
  for (const auto& r : refused) {
    EXPECT_FALSE(doc.WriteSection(r.section, r.values)) << r.section << " " << r.values.back().first;
    EXPECT_EQ(doc.Save(), before);
  }
}

TEST(TIniDocument, IndexAfterInsertsMatchesAFreshParse) {
  // The input has a second [a] section, a blank line inside [C] and blank lines at the end; writes
  // must go to the first [A], and "C1" must match the existing c1 in [C], replacing its value
  // while keeping its spelling.
  rtl::TIniDocument doc("[A]\r\na1=1\r\n\r\n[B]\r\nb1=1\r\n[a]\r\ndup=1\r\n[C]\r\n\r\nc1=1\r\n\r\n");
  const struct {
    const char* section;
    const char* key;
  } writes[] = {{"A", "a2"}, {"C", "c2"}, {"B", "b2"}, {"A", "a3"}, {"D", "d1"}, {"c", "C1"}, {"B", "b3"}};
  for (const auto& w : writes) {
    SCOPED_TRACE(std::string(w.section) + "/" + w.key);
    ASSERT_TRUE(doc.WriteString(w.section, w.key, std::string("v") + w.key));
    const rtl::TIniDocument fresh(doc.Save());
    ASSERT_EQ(doc.Sections(), fresh.Sections());
    for (const auto& section : fresh.Sections()) {
      EXPECT_EQ(doc.SectionValues(section), fresh.SectionValues(section)) << section;
      // Find on the edited document must give what a fresh parse gives for every key, so the index
      // shifted correctly with each inserted line.
      for (const auto& key : fresh.SectionKeys(section)) EXPECT_EQ(doc.Find(section, key), fresh.Find(section, key));
    }
  }
  // New keys land after the last key of each first section, ahead of trailing blank lines, and D
  // is appended at the end.
  EXPECT_EQ(doc.Save(),
            "[A]\r\na1=1\r\na2=va2\r\na3=va3\r\n\r\n[B]\r\nb1=1\r\nb2=vb2\r\nb3=vb3\r\n[a]\r\ndup=1\r\n"
            "[C]\r\n\r\nc1=vC1\r\nc2=vc2\r\n\r\n[D]\r\nd1=vd1\r\n");
}

}  // namespace
