/*
 * Tests rtl::TIniFile against a fake OS that os::ScopedOs installs for each test, so every file
 * read, stat, atomic write and injected failure goes through fake_.files. They check profile-style
 * reading: section and key names match ignoring case, values are trimmed and lose surrounding
 * quotes, and integers may be decimal or hex. Each write replaces the whole file in one atomic
 * write, keeps comments, odd lines and the file's encoding, and writes nothing when the key
 * already holds the value. Several objects on one path, or another program, must see each other's
 * changes, which reads notice by size, time or the fake's write count. Failures raise
 * EIniFileException and leave the file as it was, and the last test repeats the round trip on the
 * real file system.
 */
#include "rtl/IniFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "os/fake/FakeOs.h"
#include "os/files.h"
#include "os/os.h"
#include "tests/support/LogicalPath.h"

namespace {

using Lines = std::vector<std::string>;

const char kPath[] = "C:\\App\\vtCFG.ini";

class TIniFileTest : public testing::Test {
 protected:
  os::fake::FakeOs fake_;
  // Declared after fake_, so fake_ is built before its Services() are handed to scoped_ and is
  // destroyed after scoped_.
  os::ScopedOs scoped_{fake_.Services()};
};

// A missing file reads as empty: every read returns its default, and erasing or deleting makes no
// write and creates no file.
TEST_F(TIniFileTest, MissingFileReadsDefaultsAndIsNotCreated) {
  rtl::TIniFile ini(kPath);
  EXPECT_EQ(ini.ReadString("VTUPDATE", "LocalUpdate", "d"), "d");
  EXPECT_EQ(ini.ReadInteger("Servidor", "TimeoutConexaoMS", 2000), 2000);
  EXPECT_FALSE(ini.SectionExists("VTUPDATE"));
  // Pre-filled, so the check below proves ReadSection clears the list rather than only appending
  // to it.
  rtl::TStringList keys{"stale"};
  ini.ReadSection("VTUPDATE", keys);
  EXPECT_EQ(keys.Count(), 0);
  ini.EraseSection("vtBalanceador");
  ini.DeleteKey("VTUPDATE", "LocalUpdate");
  // Content has no value for a path the fake does not hold, so neither the erase nor the delete
  // created the file.
  EXPECT_FALSE(fake_.files.Content(kPath).has_value());
  EXPECT_EQ(fake_.files.AtomicWrites(), 0);
}

TEST_F(TIniFileTest, ReadsWithProfileSemantics) {
  // " 3 " must read as "3", an empty value still counts as existing, and the double quotes around
  // {G} are removed.
  fake_.files.AddFile(kPath,
                      "[VTUPDATE]\r\nLocalUpdate= 3 \r\nPodeAtualizar=\r\n[Servidor]\r\nGUIDServidor=\"{G}\"\r\n"
                      "TimeoutConexaoMS=0x10\r\n");
  rtl::TIniFile ini(kPath);
  EXPECT_EQ(ini.FileName(), kPath);
  EXPECT_EQ(ini.ReadString("vtupdate", "localupdate", ""), "3");
  EXPECT_EQ(ini.ReadString("VTUPDATE", "PodeAtualizar", "S"), "");
  EXPECT_EQ(ini.ReadString("SERVIDOR", "GUIDServidor", ""), "{G}");
  EXPECT_TRUE(ini.ValueExists("VTUPDATE", "PodeAtualizar"));
  EXPECT_FALSE(ini.ValueExists("VTUPDATE", "CdSistema"));
  rtl::TStringList list;
  ini.ReadSections(list);
  // Section names come back spelled as in the file and in file order, not as the caller spelled
  // them.
  EXPECT_EQ(list.Items(), (Lines{"VTUPDATE", "Servidor"}));
  ini.ReadSection("VTUPDATE", list);
  EXPECT_EQ(list.Items(), (Lines{"LocalUpdate", "PodeAtualizar"}));
  ini.ReadSectionValues("VTUPDATE", list);
  // Values are trimmed here too, so "LocalUpdate= 3 " is listed as LocalUpdate=3.
  EXPECT_EQ(list.Items(), (Lines{"LocalUpdate=3", "PodeAtualizar="}));
}

// Each row gives ReadInteger with default 77 and ReadBool with defaults true and false. ReadBool
// is true for a non-zero integer and false for zero, and text that is not an integer falls back to
// the default: "letters" gives 77, true and false.
TEST_F(TIniFileTest, ReadIntegerAndReadBool) {
  fake_.files.AddFile(kPath,
                      "[S]\r\ndec=42\r\nhex=0x1F\r\ndollar=$10\r\nneg=-3\r\nletters=abc\r\nempty=\r\n"
                      "blankend=5 \r\nzero=0\r\none=1\r\ntwo=2\r\n");
  rtl::TIniFile ini(kPath);
  const struct {
    const char* key;
    int32_t integer;  // with default 77
    bool boolean_true_default;
    bool boolean_false_default;
  } cases[] = {
      {"dec", 42, true, true},         {"hex", 31, true, true},    {"dollar", 16, true, true},
      {"neg", -3, true, true},         {"letters", 77, true, false}, {"empty", 77, true, false},
      {"blankend", 5, true, true},     // the value is trimmed before it is converted
      {"zero", 0, false, false},       {"one", 1, true, true},     {"two", 2, true, true},
      {"missing", 77, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // hex and dollar cover both hex prefixes: 0x1F is 31 and $10 is 16.
    EXPECT_EQ(ini.ReadInteger("S", c.key, 77), c.integer);
    EXPECT_EQ(ini.ReadBool("S", c.key, true), c.boolean_true_default);
    EXPECT_EQ(ini.ReadBool("S", c.key, false), c.boolean_false_default);
  }
}

TEST_F(TIniFileTest, WriteChangesOneKeyAtomicallyAndKeepsTheRest) {
  // Holds a comment, a line without '=', a blank line and the spaced "x = 1", so the checks prove
  // that every other line survives the rewrite unchanged.
  const std::string original =
      "; station settings\r\n[VTUPDATE]\r\nLocalUpdate=3\r\nweird line\r\n\r\n[Servidor]\r\nx = 1\r\n";
  fake_.files.AddFile(kPath, original);
  rtl::TIniFile ini(kPath);
  // The section and key match ignoring case, and the line is rewritten under the file's key
  // spelling with no spaces: "x = 1" becomes "x=2".
  ini.WriteString("servidor", "X", "2");
  EXPECT_EQ(*fake_.files.Content(kPath),
            "; station settings\r\n[VTUPDATE]\r\nLocalUpdate=3\r\nweird line\r\n\r\n[Servidor]\r\nx=2\r\n");
  EXPECT_EQ(fake_.files.AtomicWrites(), 1);
  // A new key goes after the last non-blank line of its section, before the blank line that ends
  // it. A new section is appended at the end, and booleans are stored as 1 and 0.
  ini.WriteInteger("VTUPDATE", "CdSistema", -5);
  ini.WriteBool("RPC", "ControlarReconexao", true);
  ini.WriteBool("RPC", "ConsultarDispIDLocal", false);
  EXPECT_EQ(*fake_.files.Content(kPath),
            "; station settings\r\n[VTUPDATE]\r\nLocalUpdate=3\r\nweird line\r\nCdSistema=-5\r\n\r\n"
            "[Servidor]\r\nx=2\r\n[RPC]\r\nControlarReconexao=1\r\nConsultarDispIDLocal=0\r\n");
  EXPECT_EQ(ini.ReadInteger("VTUPDATE", "CdSistema", 0), -5);
  // EraseSection drops the header and every line under it, while DeleteKey drops only that key's
  // line and keeps the odd line and the blank line.
  ini.EraseSection("SERVIDOR");
  ini.DeleteKey("vtupdate", "localupdate");
  EXPECT_EQ(*fake_.files.Content(kPath),
            "; station settings\r\n[VTUPDATE]\r\nweird line\r\nCdSistema=-5\r\n\r\n"
            "[RPC]\r\nControlarReconexao=1\r\nConsultarDispIDLocal=0\r\n");
}

// A value the key already holds leaves the file alone (the loader writes its RPC keys at every
// start); a different spelling of the line is still rewritten.
TEST_F(TIniFileTest, WriteOfTheHeldValueWritesNothing) {
  // The second key has spaces around '=', which the later write will normalise.
  fake_.files.AddFile(kPath, "[RPC]\r\nControlarReconexao=1\r\nConsultarDispIDLocal = 0\r\n");
  rtl::TIniFile ini(kPath);
  // The names match ignoring case and the held value equals the new one, so no write is made.
  ini.WriteString("rpc", "CONTROLARRECONEXAO", "1");
  EXPECT_EQ(fake_.files.AtomicWrites(), 0);
  // Two writes follow: one changes the value, and the other holds "0" already but in the spaced
  // spelling, so it is rewritten as "ConsultarDispIDLocal=0".
  ini.WriteString("RPC", "ControlarReconexao", "10");
  ini.WriteString("RPC", "ConsultarDispIDLocal", "0");
  EXPECT_EQ(fake_.files.AtomicWrites(), 2);
  EXPECT_EQ(*fake_.files.Content(kPath), "[RPC]\r\nControlarReconexao=10\r\nConsultarDispIDLocal=0\r\n");
  // The repeat is now a no-op. Adding a missing key with an empty value still writes (count 2 to
  // 3), and that key then reads as empty rather than as the default.
  ini.WriteString("RPC", "ConsultarDispIDLocal", "0");
  ini.WriteString("RPC", "Nova", "");
  EXPECT_EQ(fake_.files.AtomicWrites(), 3);
  EXPECT_EQ(ini.ReadString("RPC", "Nova", "x"), "");
}

TEST_F(TIniFileTest, WriteKeepsTheFileEncoding) {
  // The file starts as UTF-16LE, and the rewrite must be encoded the same way.
  fake_.files.AddFile(kPath, rtl::EncodeText("[Geral]\r\nLingua=9\r\n", rtl::TextEncoding::Utf16LE));
  rtl::TIniFile ini(kPath);
  ini.WriteString("Geral", "Lingua", "10");
  EXPECT_EQ(*fake_.files.Content(kPath), rtl::EncodeText("[Geral]\r\nLingua=10\r\n", rtl::TextEncoding::Utf16LE));

  // A file that does not exist yet is created in the ANSI code page, as the expected bytes below
  // show.
  rtl::TIniFile fresh("C:\\App\\new.ini");
  fresh.WriteString("S", "k", "ação");
  EXPECT_EQ(*fake_.files.Content("C:\\App\\new.ini"), "[S]\r\nk=a\xE7\xE3o\r\n") << "a new file is ANSI";
}

// The reader keeps a parse but must notice the writer's atomic write, even though the size and
// time stay the same.
TEST_F(TIniFileTest, ReadsSeeWritesOfAnotherObject) {
  fake_.files.AddFile(kPath, "[RPC]\r\nControlarReconexao=0\r\n");
  rtl::TIniFile reader(kPath);
  rtl::TIniFile writer(kPath);
  EXPECT_EQ(reader.ReadString("RPC", "ControlarReconexao", ""), "0");
  // Same size, and the fake gives every write the same time: only the write count tells.
  writer.WriteString("RPC", "ControlarReconexao", "1");
  EXPECT_EQ(reader.ReadString("RPC", "ControlarReconexao", ""), "1");
  // An erase through the writer must also reach the reader's SectionExists.
  writer.EraseSection("RPC");
  EXPECT_FALSE(reader.SectionExists("RPC"));
}

TEST_F(TIniFileTest, ReadsSeeChangesMadeOutsideTheClass) {
  using namespace std::chrono_literals;
  const auto t0 = os::FromUtcDateTime(os::DateTime{2024, 12, 9, 14, 0, 0, 0});
  // t0 is only a fixed base time. Re-adding the file with chosen times below changes the size or
  // the time one at a time.
  fake_.files.AddFile(kPath, "[S]\r\nk=1\r\n", t0);
  rtl::TIniFile ini(kPath);
  EXPECT_EQ(ini.ReadString("S", "k", ""), "1");
  fake_.files.AddFile(kPath, "[S]\r\nk=2\r\n", t0 + 1s);  // same size, newer
  EXPECT_EQ(ini.ReadString("S", "k", ""), "2");
  fake_.files.AddFile(kPath, "[S]\r\nk=33\r\n", t0 + 1s);  // same time, other size
  EXPECT_EQ(ini.ReadString("S", "k", ""), "33");
  // Once the file is deleted, reads fall back to defaults instead of using the old parse.
  ASSERT_TRUE(fake_.files.DeleteFile(kPath).Ok());
  EXPECT_EQ(ini.ReadString("S", "k", "gone"), "gone");
}

TEST_F(TIniFileTest, WritesBuildOnTheCurrentFile) {
  using namespace std::chrono_literals;
  const auto t0 = os::FromUtcDateTime(os::DateTime{2024, 12, 9, 14, 0, 0, 0});
  // Every write now carries t0, so time stamps cannot tell the writes below apart.
  fake_.files.SetWriteTime(t0);
  fake_.files.AddFile(kPath, "[S]\r\na=1\r\n", t0);
  rtl::TIniFile first(kPath);
  rtl::TIniFile second(kPath);
  // Each object writes on top of the file as it is now, not its own older parse, so no key is lost
  // and the result holds b, c and d.
  first.WriteString("S", "b", "2");
  second.WriteString("S", "c", "3");  // same time stamp as first's write: the count tells
  first.WriteString("S", "d", "4");
  EXPECT_EQ(*fake_.files.Content(kPath), "[S]\r\na=1\r\nb=2\r\nc=3\r\nd=4\r\n");

  // Another program rewrites the file; the next write starts from what it wrote.
  fake_.files.AddFile(kPath, "[T]\r\nx=9\r\n", t0 + 5s);
  // first re-reads the file replaced at t0+5s, whose [S] section is gone, so it appends a new [S]
  // holding only e=5.
  first.WriteString("S", "e", "5");
  EXPECT_EQ(*fake_.files.Content(kPath), "[T]\r\nx=9\r\n[S]\r\ne=5\r\n");
  EXPECT_EQ(second.ReadString("T", "x", ""), "9");
}

TEST_F(TIniFileTest, FailedWritesRaiseNamingTheFile) {
  fake_.files.AddFile(kPath, "[S]\r\nk=1\r\n");
  rtl::TIniFile ini(kPath);
  // Every write of kPath now fails with access denied until ClearFailures.
  fake_.files.FailOn(os::fake::FileOp::kWrite, kPath, os::kErrorAccessDenied);
  try {
    ini.WriteString("S", "k", "2");
    ADD_FAILURE() << "no exception";
  } catch (const rtl::EIniFileException& e) {
    // The system's reason follows the file's name.
    EXPECT_EQ(e.Message(), "Unable to write to C:\\App\\vtCFG.ini. " + os::SystemErrorMessage(os::kErrorAccessDenied));
    EXPECT_EQ(e.ClassName(), "EIniFileException");
  }
  // Erasing an existing section also needs a write, so it fails the same way.
  EXPECT_THROW(ini.EraseSection("S"), rtl::EIniFileException);
  fake_.files.ClearFailures();
  // Neither failed write changed the content.
  EXPECT_EQ(*fake_.files.Content(kPath), "[S]\r\nk=1\r\n");
  EXPECT_EQ(ini.ReadString("S", "k", ""), "1");

  // A name or value that would change the file's structure is refused the same way.
  EXPECT_THROW(ini.WriteString("S", "", "x"), rtl::EIniFileException);
  EXPECT_THROW(ini.WriteString("S", "[Servidor]k", "x"), rtl::EIniFileException);
  EXPECT_THROW(ini.WriteString("S", "k", "x\r\n[Servidor]"), rtl::EIniFileException);
  // The content is unchanged, which shows the refusals happen before the file is touched.
  EXPECT_EQ(*fake_.files.Content(kPath), "[S]\r\nk=1\r\n");

  // A file that cannot be read is not overwritten with a file made from nothing.
  fake_.files.FailOn(os::fake::FileOp::kRead, kPath, os::kErrorAccessDenied);
  EXPECT_EQ(ini.ReadString("S", "k", "d"), "1") << "the parse already made is still valid";
  rtl::TIniFile other(kPath);
  EXPECT_EQ(other.ReadString("S", "k", "d"), "d") << "an unreadable file reads as empty";
  // other parsed nothing, so a write would replace the file with only its new key; the write
  // raises instead.
  EXPECT_THROW(other.WriteString("S", "j", "2"), rtl::EIniFileException);
  fake_.files.ClearFailures();
  EXPECT_EQ(*fake_.files.Content(kPath), "[S]\r\nk=1\r\n");

  // Nor is a file that cannot be looked at taken for a missing one.
  fake_.files.FailOn(os::fake::FileOp::kStat, kPath, os::kErrorIo);
  // A stat failure other than "not found" must raise rather than let the write create a new file
  // over the existing one.
  EXPECT_THROW(rtl::TIniFile(kPath).WriteString("S", "j", "2"), rtl::EIniFileException);
  fake_.files.ClearFailures();
  EXPECT_EQ(*fake_.files.Content(kPath), "[S]\r\nk=1\r\n");
}

TEST_F(TIniFileTest, WriteStringsReplacesTheFileOnceOrNotAtAll) {
  fake_.files.AddFile(kPath, "[RPC]\r\nx=1\r\n[Outra]\r\na=1\r\n");
  rtl::TIniFile ini(kPath);
  const int before = fake_.files.AtomicWrites();
  // Both keys go into one rewrite: x is updated in place, and the new ControlarReconexao is added
  // at the end of [RPC], before [Outra].
  ini.WriteStrings("RPC", {{"ControlarReconexao", "1"}, {"x", "2"}});
  EXPECT_EQ(fake_.files.AtomicWrites() - before, 1);
  EXPECT_EQ(*fake_.files.Content(kPath), "[RPC]\r\nx=2\r\nControlarReconexao=1\r\n[Outra]\r\na=1\r\n");

  // The second pair's value has a line break, so the whole call is refused: the valid y is not
  // written, and the count stays at one.
  EXPECT_THROW(ini.WriteStrings("RPC", {{"y", "3"}, {"z", "a\nb"}}), rtl::EIniFileException);
  EXPECT_EQ(fake_.files.AtomicWrites() - before, 1);
  EXPECT_EQ(ini.ReadString("RPC", "y", "none"), "none");
}

// The loader writes its RPC keys at every start: keys that already hold their values write
// nothing; one key that differs (also a key given twice whose last value differs) writes them all.
TEST_F(TIniFileTest, WriteStringsOfHeldValuesWritesNothing) {
  fake_.files.AddFile(kPath, "[RPC]\r\nControlarReconexao=0\r\nConsultarDispIDLocal=0\r\n");
  rtl::TIniFile ini(kPath);
  // The section and key names differ only in case, and both values are already held, so nothing is
  // written.
  ini.WriteStrings("rpc", {{"ControlarReconexao", "0"}, {"CONSULTARDISPIDLOCAL", "0"}});
  EXPECT_EQ(fake_.files.AtomicWrites(), 0);
  // The key is given twice; its last value, 1, differs from the held 0, so one write is made.
  ini.WriteStrings("RPC", {{"ControlarReconexao", "0"}, {"ControlarReconexao", "1"}});
  EXPECT_EQ(fake_.files.AtomicWrites(), 1);
  // ControlarReconexao already holds 1, but ConsultarDispIDLocal differs, so the call writes once.
  ini.WriteStrings("RPC", {{"ControlarReconexao", "1"}, {"ConsultarDispIDLocal", "1"}});
  EXPECT_EQ(fake_.files.AtomicWrites(), 2);
  EXPECT_EQ(*fake_.files.Content(kPath), "[RPC]\r\nControlarReconexao=1\r\nConsultarDispIDLocal=1\r\n");
}

TEST_F(TIniFileTest, WriteSectionReplacesTheFileOnce) {
  fake_.files.AddFile(kPath, "[VTUPDATE]\r\nLocalUpdate=3\r\n");
  rtl::TIniFile ini(kPath);
  std::vector<std::pair<std::string, std::string>> values;
  for (int i = 1; i <= 500; ++i) values.emplace_back("Endereco" + std::to_string(i), "IP:10.0.0." + std::to_string(i));
  const int before = fake_.files.AtomicWrites();
  // 500 pairs in a new section must cost a single atomic write.
  ini.WriteSection("vtBalanceador", values);
  EXPECT_EQ(fake_.files.AtomicWrites() - before, 1);
  EXPECT_EQ(ini.ReadString("vtBalanceador", "Endereco500", ""), "IP:10.0.0.500");
  const std::string written = *fake_.files.Content(kPath);
  // rfind(..., 0) == 0 checks that the file starts with the old section followed by the new one,
  // so the new section was appended.
  EXPECT_EQ(written.rfind("[VTUPDATE]\r\nLocalUpdate=3\r\n[vtBalanceador]\r\nEndereco1=IP:10.0.0.1\r\n", 0), 0u);

  // One bad value makes WriteSection raise and leaves the file byte for byte as before.
  EXPECT_THROW(ini.WriteSection("vtBalanceador", {{"k", "a\nb"}}), rtl::EIniFileException);
  EXPECT_EQ(fake_.files.AtomicWrites() - before, 1);
  EXPECT_EQ(*fake_.files.Content(kPath), written);
}

TEST_F(TIniFileTest, WriteIntoAMissingDirectoryRaises) {
  rtl::TIniFile ini("C:\\NoSuchDir\\x.ini");
  // The directory does not exist, so the write cannot happen and raises EIniFileException.
  EXPECT_THROW(ini.WriteString("S", "k", "v"), rtl::EIniFileException);
}

// The same behaviour on the real file system.
TEST(TIniFileReal, WritesAndReadsARealFile) {
  // The name joins the test seed and a steady-clock count, so repeated or parallel runs do not
  // share a directory.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("rtl_ini_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                                                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path native = dir / "vtCFG.ini";
  {
    std::ofstream out(native, std::ios::binary);
    // Written with bare LF line ends and a comment line, which the reads must accept.
    out << "[Servidor]\nGUIDServidor={G}\n; kept\n";
  }
  const std::string logical = vt::test::LogicalPath(native);

  rtl::TIniFile reader(logical);
  rtl::TIniFile writer(logical);
  EXPECT_EQ(reader.ReadString("servidor", "guidservidor", ""), "{G}");
  writer.WriteString("Servidor", "GUIDServidor", "{H}");
  // The reader sees the writer's change on the real file system too.
  EXPECT_EQ(reader.ReadString("Servidor", "GUIDServidor", ""), "{H}");

  {
    // Another program rewrites the file with CRLF ends, and the reader must pick up the new value.
    std::ofstream out(native, std::ios::binary | std::ios::trunc);
    out << "[Servidor]\r\nGUIDServidor={I}\r\n; kept\r\n";
  }
  EXPECT_EQ(reader.ReadString("Servidor", "GUIDServidor", ""), "{I}") << "a change by another program";

  writer.WriteString("RPC", "ControlarReconexao", "1");
  std::ifstream in(native, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The write builds on the externally written file: its comment line stays and [RPC] is appended.
  EXPECT_EQ(content, "[Servidor]\r\nGUIDServidor={I}\r\n; kept\r\n[RPC]\r\nControlarReconexao=1\r\n");
  // Nothing but the file itself is left in the directory (the temporary file was renamed).
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
  in.close();  // Windows removes no open file
  std::filesystem::remove_all(dir);
}

}  // namespace
