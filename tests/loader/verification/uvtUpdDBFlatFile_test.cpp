/*
 * Exercises the in-memory semicolon table. The tests cover how text set through Data becomes
 * records and a field count, how values are cleaned, cursor movement and its bounds, editing
 * through Insert, Edit, SetFieldValue and Post, and lookups. Records are kept as raw lines. The
 * cursor's current values are loaded on a move and written back as a line only at Post, so values
 * read after Empty or SetFieldValueOnIndex can be stale. RecNo runs from -1, before the first
 * record, to RecordCount, past the last.
 */
#include "loader/verification/uvtUpdDBFlatFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtl/Exception.h"

namespace {

using vt::TvtUpdDBFlatFile;

// A table with the given fields and no redefinition from data.
class Tabela : public TvtUpdDBFlatFile {
 public:
  // Fields keep their given order. Their names are stored in upper case, as a later test shows.
  explicit Tabela(std::initializer_list<const char*> campos) {
    for (const char* c : campos) AddCampo(c);
  }
};

// Reads the current record's values in field order.
std::vector<std::string> Valores(const TvtUpdDBFlatFile& t) {
  std::vector<std::string> v;
  for (const auto& campo : t.Campos()) v.push_back(t.GetFieldValue(campo));
  return v;
}

// A fresh table has separator ";", RecNo -1, no available fields, and both Bof and Eof true.
TEST(TvtUpdDBFlatFile, StartsEmptyWithSeparatorAndDefaultName) {
  Tabela t({});
  EXPECT_EQ(t.Separador(), ';');
  EXPECT_EQ(t.vtNmDefaultArquivo(), "nm_default.xxx");
  EXPECT_TRUE(t.IsEmpty());
  EXPECT_EQ(t.RecNo(), -1);
  EXPECT_EQ(t.CamposDisponiveis(), 0);
  EXPECT_TRUE(t.Bof());
  EXPECT_TRUE(t.Eof());
}

// Data does not move the cursor, so First is needed before reading values.
TEST(TvtUpdDBFlatFile, DataOfOneLineGivesOneRecordAndFieldCount) {
  Tabela t({"a", "b", "c"});
  t.Data("1;2;x\r\n");
  EXPECT_EQ(t.RecordCount(), 1);
  EXPECT_EQ(t.CamposDisponiveis(), 3);
  EXPECT_EQ(t.RecNo(), -1) << "setting data does not move the cursor";
  t.First();
  EXPECT_EQ(Valores(t), (std::vector<std::string>{"1", "2", "x"}));
}

// An empty text gives 0 fields and 0 records. A lone "\r\n" gives one empty record with one field.
// A lone CR also ends a line. ";;;" gives 4 fields. Later lines never change the count.
TEST(TvtUpdDBFlatFile, FieldCountComesFromTheFirstLineOnly) {
  const struct {
    std::string texto;
    int32_t campos;
    int32_t registros;
  } casos[] = {
      {"", 0, 0},
      {"\r\n", 1, 1},
      {"a;b\r\nc;d;e;f\r\n", 2, 2},
      {"a;b;c;d\nx", 4, 2},
      {"a\rb;c\r\n", 1, 2},
      {";;;", 4, 1},
  };
  for (const auto& c : casos) {
    Tabela t({"a"});
    t.Data(c.texto);
    EXPECT_EQ(t.CamposDisponiveis(), c.campos) << c.texto;
    EXPECT_EQ(t.RecordCount(), c.registros) << c.texto;
  }
}

// Missing pieces read as empty, and pieces beyond the field list are ignored.
TEST(TvtUpdDBFlatFile, ShortAndLongLinesReadPositionally) {
  Tabela quatro({"a", "b", "c", "d"});
  quatro.Data("a;b");
  quatro.First();
  EXPECT_EQ(Valores(quatro), (std::vector<std::string>{"a", "b", "", ""}));

  Tabela tres({"a", "b", "c"});
  tres.Data("a;b;c;d;e");
  tres.First();
  EXPECT_EQ(Valores(tres), (std::vector<std::string>{"a", "b", "c"}));
}

// Leading blank and tab, trailing blank and the 0x01 byte are all stripped. The inner blank in "x
// y" stays.
TEST(TvtUpdDBFlatFile, ValuesLoseBlanksAndControlCharactersAtBothEnds) {
  Tabela t({"a", "b"});
  t.Data(" \t1 ; x y \x01\r\n");
  t.First();
  EXPECT_EQ(Valores(t), (std::vector<std::string>{"1", "x y"}));
}

TEST(TvtUpdDBFlatFile, LineBreaksOfEveryKindAndEmptyLines) {
  Tabela t({"a", "b"});
  // CRLF, LF and CR each end a line, and each doubled break adds an empty record, giving six.
  // Reading Data writes every line back with CRLF.
  t.Data("1;2\r\n\r\n3;4\n\n5;6\r7;8\r\n");
  ASSERT_EQ(t.RecordCount(), 6);
  std::vector<std::vector<std::string>> vistos;
  for (t.First(); !t.Eof(); t.Next()) vistos.push_back(Valores(t));
  EXPECT_EQ(vistos, (std::vector<std::vector<std::string>>{
                        {"1", "2"}, {"", ""}, {"3", "4"}, {"", ""}, {"5", "6"}, {"7", "8"}}));
  // After the loop the cursor sits at RecordCount, 6.
  EXPECT_EQ(t.RecNo(), 6);
  EXPECT_EQ(t.Data(), "1;2\r\n\r\n3;4\r\n\r\n5;6\r\n7;8\r\n");
  EXPECT_EQ(t.RecNo(), 0) << "reading Data moves to the first record";
}

// SetFieldValue removes separators and trims the value. Field names match regardless of case.
TEST(TvtUpdDBFlatFile, SetFieldValueCleansAndPostBuildsTheLine) {
  Tabela t({"a", "b"});
  t.Insert();
  t.SetFieldValue("a", "  x;y;z  ");
  EXPECT_EQ(t.GetFieldValue("A"), "xyz");
  EXPECT_EQ(t.Data(), "\r\n") << "the line changes only at Post";
  t.Insert();
  t.SetFieldValue("b", "x");
  t.Post();
  // The first inserted record was never posted, so its line stays empty. The second Insert adds
  // ";x" after it.
  EXPECT_EQ(t.Data(), "\r\n;x\r\n");
  t.Last();
  EXPECT_EQ(Valores(t), (std::vector<std::string>{"", "x"}));
}

// A value comes back unchanged only when cleaning would not change it; a separator above ASCII
// is removed as the character it stands for (its UTF-8 bytes), not as its single byte.
TEST(TvtUpdDBFlatFile, CleaningKeepsOnlyValuesAlreadyClean) {
  struct Case {
    char separador;
    const char* valor;
    const char* esperado;
  };
  // Separator 0xE9 stands for é. The UTF-8 pair C3 A9 is removed as that character, but a lone
  // byte 0xE9 is not a separator in the value and stays.
  const Case cases[] = {
      {';', "abc", "abc"},
      {';', "a b", "a b"},
      {';', "", ""},
      {';', " a", "a"},
      {';', "a\x01", "a"},
      {';', ";a", "a"},
      {';', "a;", "a"},
      {';', "a; ", "a"},
      {'\xE9', "caf\xC3\xA9", "caf"},
      {'\xE9', "caf\xE9", "caf\xE9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.valor);
    Tabela t({"a"});
    t.SetSeparador(c.separador);
    t.Insert();
    t.SetFieldValue("a", c.valor);
    EXPECT_EQ(t.GetFieldValue("a"), c.esperado);
  }
}

// Four empty values are joined with three separators.
TEST(TvtUpdDBFlatFile, PostingEmptyValuesWritesOnlySeparators) {
  Tabela t({"a", "b", "c", "d"});
  t.Insert();
  t.Post();
  EXPECT_EQ(t.Data(), ";;;\r\n");
}

// Edit keeps the current values. Post rewrites only the current line.
TEST(TvtUpdDBFlatFile, EditChangesTheCurrentRecord) {
  Tabela t({"a", "b"});
  t.Data("1;2\r\n3;4\r\n");
  t.First();
  t.Next();
  t.Edit();
  EXPECT_EQ(t.GetFieldValue("a"), "3") << "Edit keeps the current values";
  t.SetFieldValue("b", "9");
  t.Post();
  EXPECT_EQ(t.Data(), "1;2\r\n3;9\r\n");
}

// On an empty table even MoveTo(0) and MoveTo(-1) fail. With two records, the range -1 through 2
// is accepted. Index 2 is Eof with empty values. A failed move leaves RecNo unchanged.
TEST(TvtUpdDBFlatFile, MoveToBounds) {
  Tabela t({"a"});
  EXPECT_FALSE(t.MoveTo(0));
  EXPECT_FALSE(t.MoveTo(-1));
  t.First();
  EXPECT_EQ(t.RecNo(), -1);
  EXPECT_TRUE(t.Bof());
  EXPECT_TRUE(t.Eof());

  t.Data("x\r\ny\r\n");
  EXPECT_TRUE(t.MoveTo(1));
  EXPECT_EQ(t.GetFieldValue("a"), "y");
  EXPECT_TRUE(t.MoveTo(2));
  EXPECT_TRUE(t.Eof());
  EXPECT_FALSE(t.Bof());
  EXPECT_EQ(t.GetFieldValue("a"), "");
  EXPECT_FALSE(t.MoveTo(3));
  EXPECT_FALSE(t.MoveTo(-2));
  EXPECT_EQ(t.RecNo(), 2);
  EXPECT_TRUE(t.MoveTo(-1));
  EXPECT_TRUE(t.Bof());
  EXPECT_TRUE(t.MoveTo(0));
  EXPECT_FALSE(t.Bof()) << "record 0 is not BOF";
  // Prior stops at -1. MoveBy(2) from -1 lands on record 1.
  t.Prior();
  EXPECT_EQ(t.RecNo(), -1);
  t.Prior();
  EXPECT_EQ(t.RecNo(), -1);
  EXPECT_TRUE(t.MoveBy(2));
  EXPECT_EQ(t.GetFieldValue("a"), "y");
}

// Off the records, or at a piece index the line lacks, the result is empty. Values come back
// trimmed.
TEST(TvtUpdDBFlatFile, GetFieldValueOnIndexIsEmptyOffTheRecords) {
  Tabela t({"a"});
  t.Data(" p ;q\r\n");
  EXPECT_EQ(t.GetFieldValueOnIndex(0), "");
  t.First();
  EXPECT_EQ(t.GetFieldValueOnIndex(0), "p");
  EXPECT_EQ(t.GetFieldValueOnIndex(1), "q");
  EXPECT_EQ(t.GetFieldValueOnIndex(2), "");
  EXPECT_EQ(t.GetFieldValueOnIndex(-1), "");
}

// Delete moves back one: deleting record 0 leaves RecNo -1, and deleting the last of two leaves 0.
// Deleting the only remaining record empties the table.
TEST(TvtUpdDBFlatFile, DeleteMovesBackAndEmptiesTheTable) {
  Tabela t({"a"});
  t.Data("r0\r\nr1\r\nr2\r\n");
  t.First();
  t.Delete();
  EXPECT_EQ(t.RecNo(), -1);
  t.Next();
  EXPECT_EQ(t.GetFieldValue("a"), "r1");
  t.Last();
  t.Delete();
  EXPECT_EQ(t.RecNo(), 0);
  EXPECT_EQ(t.GetFieldValue("a"), "r1");
  t.Delete();
  EXPECT_TRUE(t.IsEmpty());
  EXPECT_TRUE(t.Bof());
  EXPECT_TRUE(t.Eof());
}

// Post and Delete need a current record, so RecNo -1 or RecordCount raises EListError and leaves
// the data unchanged.
TEST(TvtUpdDBFlatFile, PostAndDeleteOffTheRecordsRaiseListErrors) {
  Tabela t({"a"});
  EXPECT_THROW(t.Post(), rtl::EListError);
  EXPECT_THROW(t.Delete(), rtl::EListError);
  t.Data("x\r\n");
  t.MoveTo(1);
  EXPECT_THROW(t.Post(), rtl::EListError);
  EXPECT_THROW(t.Delete(), rtl::EListError);
  EXPECT_EQ(t.Data(), "x\r\n");
}

// Empty drops the records and resets the cursor to -1. The field list is kept, and so are the
// current values.
TEST(TvtUpdDBFlatFile, EmptyKeepsFieldsAndValues) {
  Tabela t({"a"});
  t.Data("x\r\n");
  t.First();
  t.Empty();
  EXPECT_TRUE(t.IsEmpty());
  EXPECT_EQ(t.RecNo(), -1);
  EXPECT_EQ(t.Campos().size(), 1u);
  EXPECT_EQ(t.GetFieldValue("a"), "x") << "values stay until the next move";
}

// Names are compared without regard to case and stored in upper case. An unknown name raises an
// exception whose Portuguese message quotes the name exactly as given.
TEST(TvtUpdDBFlatFile, UndefinedFieldNamesTheFieldAsGiven) {
  Tabela t({"nuCRC"});
  EXPECT_TRUE(t.FieldExists("NUcrc"));
  EXPECT_FALSE(t.FieldExists("outro"));
  EXPECT_EQ(t.Campos()[0], "NUCRC");
  try {
    t.GetFieldValue("naoHa");
    FAIL() << "no exception";
  } catch (const rtl::Exception& e) {
    EXPECT_EQ(e.Message(), "O campo \"naoHa\" n\xC3\xA3o existe.");
  }
  EXPECT_THROW(t.SetFieldValue("naoHa", "1"), rtl::Exception);
  EXPECT_THROW(t.TestarFieldIsNull("naoHa"), rtl::Exception);
  t.Data("1\r\n");
  EXPECT_THROW(t.Locate("naoHa", "1"), rtl::Exception);
}

// The handler runs once per Data call, with the fields already cleared, and builds new fields from
// CamposDisponiveis.
TEST(TvtUpdDBFlatFile, OnDefinirCamposRedefinesFromTheData) {
  Tabela t({"velho"});
  int chamadas = 0;
  t.SetOnDefinirCampos([&](TvtUpdDBFlatFile& sender) {
    ++chamadas;
    EXPECT_EQ(&sender, &t);
    EXPECT_TRUE(sender.Campos().empty()) << "fields are cleared before the event";
    for (int i = 0; i < sender.CamposDisponiveis(); ++i) sender.AddCampo("c" + std::to_string(i));
  });
  t.Data("a;b;c\r\n");
  EXPECT_EQ(chamadas, 1);
  EXPECT_EQ(t.Campos(), (std::vector<std::string>{"C0", "C1", "C2"}));
  t.First();
  EXPECT_EQ(t.GetFieldValue("c2"), "c");
}

// The first record that matches ignoring case wins, here Beta at index 1. A failed search leaves
// RecNo at RecordCount, which is -1 on an empty table.
TEST(TvtUpdDBFlatFile, LocateComparesWithoutCase) {
  Tabela t({"nome", "tipo"});
  t.Data("alfa;1\r\nBeta;2\r\nbeta;3\r\n");
  EXPECT_TRUE(t.Locate("nome", "BETA"));
  EXPECT_EQ(t.RecNo(), 1);
  EXPECT_TRUE(t.Locate("nome", "tipo", "beta", "3"));
  EXPECT_EQ(t.RecNo(), 2);
  EXPECT_FALSE(t.Locate("nome", "gama"));
  EXPECT_EQ(t.RecNo(), 3);
  Tabela vazia({"nome"});
  EXPECT_FALSE(vazia.Locate("nome", "x"));
  EXPECT_EQ(vazia.RecNo(), -1);
}

// Off the records the call does nothing. On a record, index 2 rewrites the third piece of the
// line, cleaned to "novo", even though only two fields are defined. Index 3, past the line's
// pieces, changes nothing.
TEST(TvtUpdDBFlatFile, SetFieldValueOnIndexRewritesOnePiece) {
  Tabela t({"a", "b"});
  t.Data("1;2;3\r\n");
  t.SetFieldValueOnIndex("z", 0);
  EXPECT_EQ(t.Data(), "1;2;3\r\n") << "nothing happens off the records";
  t.First();
  t.SetFieldValueOnIndex(" n;ovo ", 2);
  t.SetFieldValueOnIndex("fora", 3);
  EXPECT_EQ(t.GetFieldValue("a"), "1") << "current values are not reloaded";
  EXPECT_EQ(t.Data(), "1;2;novo\r\n");
}

}  // namespace
