/*
 * Exercises the rtl list and stream types: SplitLines, TStringList editing, lookup, name=value
 * helpers and byte encodings, TMemoryStream positioning, and TStringList file loading and saving.
 * The file test installs a FakeOs through os::ScopedOs, so every file call lands in the fake for
 * as long as that guard lives. Failed calls are checked to throw the expected rtl exception type
 * and to leave the list's contents as they were.
 */
#include "rtl/Classes.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "os/fake/FakeOs.h"
#include "os/os.h"
#include "rtl/Exception.h"

namespace {

using Lines = std::vector<std::string>;

// CR LF, a lone CR and a lone LF each end a line, and a final break adds no empty line: "a\r\n"
// gives one line, and "a\r\r\n" gives "a" (ended by CR) plus an empty line (ended by CR LF).
TEST(SplitLines, BreaksAtCrLfCrOrLf) {
  const struct {
    const char* text;
    Lines lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\n", {"a"}},
      {"a\r\nb", {"a", "b"}},
      {"a\rb\nc\r\nd", {"a", "b", "c", "d"}},
      {"a\n\nb\n", {"a", "", "b"}},
      {"\r\n", {""}},
      {"\r\n\r\n", {"", ""}},
      {"\n\r", {"", ""}},  // LF then CR: two breaks
      {"a\r", {"a"}},
      {"a\r\r\n", {"a", ""}},
      {" x \t", {" x \t"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(rtl::SplitLines(c.text), c.lines);
  }
}

TEST(TStringList, AddInsertDeleteAndIndexErrors) {
  rtl::TStringList list;
  EXPECT_EQ(list.Add("b"), 0);
  EXPECT_EQ(list.Add("d"), 1);
  list.Insert(0, "a");
  list.Insert(2, "c");
  list.Insert(4, "e");  // at Count() appends
  EXPECT_EQ(list.Items(), (Lines{"a", "b", "c", "d", "e"}));
  list.Delete(4);
  list.SetStrings(0, "A");
  EXPECT_EQ(list.Items(), (Lines{"A", "b", "c", "d"}));
  EXPECT_EQ(list[3], "d");

  // Insert accepts Count() but not Count()+1, while Strings, Delete, SetStrings and Names need
  // 0..Count()-1; each bad call must throw EListError whose message carries the index passed.
  const struct {
    const char* what;
    std::function<void()> call;
    int index;
  } bad[] = {
      {"Strings(-1)", [&] { (void)list.Strings(-1); }, -1},
      {"Strings(Count)", [&] { (void)list.Strings(4); }, 4},
      {"Insert(Count+1)", [&] { list.Insert(5, "x"); }, 5},
      {"Delete(Count)", [&] { list.Delete(4); }, 4},
      {"SetStrings(-2)", [&] { list.SetStrings(-2, "x"); }, -2},
      {"Names(7)", [&] { (void)list.Names(7); }, 7},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.what);
    try {
      b.call();
      ADD_FAILURE() << "no exception";
    } catch (const rtl::EListError& e) {
      EXPECT_EQ(e.Message(), "List index out of bounds (" + std::to_string(b.index) + ")");
    }
  }
  EXPECT_EQ(list.Count(), 4) << "failed calls must not change the list";
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

// IndexOf ignores case for accented letters too (Ç against ç), and an empty string matches no line
// of this list.
TEST(TStringList, IndexOfIgnoresCaseByLocaleRules) {
  rtl::TStringList list{"IP:10.0.0.1:211", "URL:http://Ação/", "x"};
  EXPECT_EQ(list.IndexOf("ip:10.0.0.1:211"), 0);
  EXPECT_EQ(list.IndexOf("url:HTTP://AÇÃO/"), 1);
  EXPECT_EQ(list.IndexOf("X"), 2);
  EXPECT_EQ(list.IndexOf("IPS:10.0.0.1:211"), -1);
  EXPECT_EQ(list.IndexOf(""), -1);
}

// Text() ends every line with CR LF, the last one included, so "a", "" and "c" give
// "a\r\n\r\nc\r\n"; SetText splits by the SplitLines rules.
TEST(TStringList, TextAndSetText) {
  rtl::TStringList list;
  EXPECT_EQ(list.Text(), "");
  list.Add("a");
  list.Add("");
  list.Add("c");
  EXPECT_EQ(list.Text(), "a\r\n\r\nc\r\n");
  list.SetText("x\ny\r\n");
  EXPECT_EQ(list.Items(), (Lines{"x", "y"}));
  list.SetText("");
  EXPECT_EQ(list.Count(), 0);
  rtl::TStringList other{"1", "2"};
  list.AddStrings(other);
  // Adding a list to itself appends one copy of its two lines, giving four.
  list.AddStrings(list);
  EXPECT_EQ(list.Items(), (Lines{"1", "2", "1", "2"}));
}

// A name is the text before the first '='; the value keeps its blanks and any later '='. A line
// without '=' has an empty name and value, and "=empty name" is what IndexOfName("") finds.
TEST(TStringList, NameValueHelpers) {
  rtl::TStringList list{"Mensagem original do servidor=  falhou ", "no equals", "Key=a=b", "=empty name"};
  EXPECT_EQ(list.Names(0), "Mensagem original do servidor");
  EXPECT_EQ(list.ValueFromIndex(0), "  falhou ");
  EXPECT_EQ(list.Names(1), "");
  EXPECT_EQ(list.ValueFromIndex(1), "");
  EXPECT_EQ(list.Values("key"), "a=b");
  EXPECT_EQ(list.IndexOfName("KEY"), 2);
  EXPECT_EQ(list.IndexOfName("no equals"), -1);
  EXPECT_EQ(list.IndexOfName(""), 3);
  EXPECT_EQ(list.Values("missing"), "");

  // SetValues finds the name without regard to case and rewrites the line with the spelling passed
  // in ("KEY=c"); an unknown name appends a line, and an empty value removes the line, bringing
  // Count back to 4.
  list.SetValues("KEY", "c");
  EXPECT_EQ(list[2], "KEY=c");
  list.SetValues("new", "v");
  EXPECT_EQ(list[4], "new=v");
  list.SetValues("new", "");
  EXPECT_EQ(list.IndexOfName("new"), -1);
  EXPECT_EQ(list.Count(), 4);
}

// Loading records the detected encoding, and SaveToBytes writes it back, mark included, ending
// every line with CR LF.
TEST(TStringList, BytesKeepTheEncodingFound) {
  rtl::TStringList list;
  list.LoadFromBytes("\xEF\xBB\xBF" "ação\r\nb");
  EXPECT_EQ(list.Encoding(), rtl::TextEncoding::Utf8);
  EXPECT_EQ(list.Items(), (Lines{"ação", "b"}));
  EXPECT_EQ(list.SaveToBytes(), "\xEF\xBB\xBF" "ação\r\nb\r\n");

  // Bytes with no mark are read in the ANSI code page; a character that code page lacks is saved
  // as '?'.
  list.LoadFromBytes("a\xE7\xE3o\nb");
  EXPECT_EQ(list.Encoding(), rtl::TextEncoding::Ansi);
  EXPECT_EQ(list[0], "ação");
  list.Add("中");
  EXPECT_EQ(list.SaveToBytes(), "a\xE7\xE3o\r\nb\r\n?\r\n");

  rtl::TStringList fresh{"x"};
  EXPECT_EQ(fresh.SaveToBytes(), "x\r\n") << "a list never loaded is saved in the ANSI code page";
}

TEST(TMemoryStream, ReadWriteSeek) {
  rtl::TMemoryStream stream;
  EXPECT_EQ(stream.Write("hello", 5), 5);
  EXPECT_EQ(stream.Position(), 5);
  EXPECT_EQ(stream.Size(), 5);
  EXPECT_EQ(stream.Seek(0, rtl::TSeekOrigin::soBeginning), 0);
  char buffer[8] = {};
  EXPECT_EQ(stream.Read(buffer, 8), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  EXPECT_EQ(stream.Read(buffer, 8), 0) << "nothing left at the end";

  // Five bytes, -2 from the end gives 3; the 7-byte write overwrites "lo" and grows the size to 10
  // with the position at 10, so -3 from there gives 7.
  EXPECT_EQ(stream.Seek(-2, rtl::TSeekOrigin::soEnd), 3);
  stream.Write("LOWORLD", 7);
  EXPECT_EQ(stream.Bytes(), "helLOWORLD");
  EXPECT_EQ(stream.Seek(-3, rtl::TSeekOrigin::soCurrent), 7);

  // Writing past the end fills the gap with zeros.
  stream.SetPosition(12);
  // Position 12 lies past size 10, so bytes 10 and 11 become zeros, the size becomes 13, and the
  // position ends at 13, where nothing is left to read.
  stream.Write("!", 1);
  EXPECT_EQ(stream.Bytes(), std::string("helLOWORLD\0\0!", 13));
  EXPECT_EQ(stream.Read(buffer, 1), 0);

  EXPECT_THROW(stream.Seek(-1, rtl::TSeekOrigin::soBeginning), rtl::EStreamError);
  EXPECT_EQ(stream.Position(), 13) << "a refused seek leaves the position";
  // Shrinking below the position pulls the position back to the new size.
  stream.SetSize(4);
  EXPECT_EQ(stream.Position(), 4);
  EXPECT_EQ(stream.Bytes(), "helL");
  stream.Clear();
  EXPECT_EQ(stream.Size(), 0);
  EXPECT_EQ(stream.Position(), 0);

  // A stream built from bytes holds them from position 0.
  rtl::TMemoryStream loaded(std::string("\xFF\xD8\xFF", 3));
  unsigned char jpeg[3] = {};
  EXPECT_EQ(loaded.Read(jpeg, 3), 3);
  EXPECT_EQ(jpeg[1], 0xD8);
}

}  // namespace

namespace {

// The stored name differs in case from the loaded one, so the lookup ignores case; the UTF-16LE
// mark sets the list's encoding.
TEST(TStringListFiles, LoadAndSaveThroughTheFileSystem) {
  os::fake::FakeOs fake;
  os::ScopedOs scoped(fake.Services());
  fake.files.AddFile("C:\\App\\vtCfg.ini", std::string("\xFF\xFE[\0A\0]\0\n\0", 10));
  rtl::TStringList list;
  list.LoadFromFile("c:\\app\\VTCFG.INI");
  EXPECT_EQ(list.Items(), (Lines{"[A]"}));
  EXPECT_EQ(list.Encoding(), rtl::TextEncoding::Utf16LE);

  // The backup copy of the settings: read by the mark, written in the ANSI code page.
  list.SetEncoding(rtl::TextEncoding::Ansi);
  list.Add("k=ação");
  list.SaveToFile("C:\\App\\CopiaSeguranca.txt");
  EXPECT_EQ(*fake.files.Content("C:\\App\\CopiaSeguranca.txt"), "[A]\r\nk=a\xE7\xE3o\r\n");
  // The save reaches the file system as exactly one atomic write.
  EXPECT_EQ(fake.files.AtomicWrites(), 1);

  try {
    list.LoadFromFile("C:\\App\\missing.txt");
    ADD_FAILURE() << "no exception";
  } catch (const rtl::EFOpenError& e) {
    // Only the start of the message is checked: the quoted path followed by ". ".
    EXPECT_EQ(e.Message().rfind("Cannot open file \"C:\\App\\missing.txt\". ", 0), 0u) << e.Message();
  }
  EXPECT_EQ(list.Count(), 2) << "a failed load keeps the lines";
  // FailOn makes the fake refuse the write, which SaveToFile reports as EFCreateError.
  fake.files.FailOn(os::fake::FileOp::kWrite, "C:\\App\\out.txt", os::kErrorAccessDenied);
  EXPECT_THROW(list.SaveToFile("C:\\App\\out.txt"), rtl::EFCreateError);
}

}  // namespace
