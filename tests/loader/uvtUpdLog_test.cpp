/*
 * Tests for TvtUpdLog and the classes that write to it. The log stamps lines with the fake clock
 * and regional separators, splits included text into lines, and reads lines back through Value and
 * Text. SalveLog puts the new lines in front of the old file and can add a divider, cap the old
 * runs at a byte limit, take a lock file, and report file failures without losing lines.
 * LoaderFixture supplies fake_, which holds the fake file system, clock and regional settings. The
 * last tests cover TvtUpdClasseBasica and the exceptions, which write their creation, destruction
 * and error lines into a given log.
 */
#include "loader/uvtUpdLog.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "loader/uvtUpdConstante.h"
#include "os/status.h"
#include "rtl/Encoding.h"
#include "tests/loader/LoaderFixture.h"

namespace vt {
namespace {

// Fifty-four '=' characters. With a divider, a save writes this line as "\r\n" + kDivider +
// "\r\n\r\n", with a blank line on each side, between the new run and the old content.
const std::string kDivider(54, '=');
// The log file sits in the directory SetUp creates, so saves to it can succeed; a path in a
// directory that was never added fails, as MissingDirectoryRaisesTheFileError shows.
const char* const kLogFile = "C:\\App\\log\\vtVerify.log";

// Every test starts with the log directory present and the clock at 2024-02-01 07:08:09. Stamps
// therefore read "01/02/2024 07:08:09", with the day before the month.
class LogTest : public testing::LoaderFixture {
 protected:
  void SetUp() override {
    Start();
    fake_.files.AddDirectory("C:\\App\\log");
    SetNow(2024, 2, 1, 7, 8, 9);
  }
  // Arguments go year, month, day, hour, minute, second, and the milliseconds are always zero;
  // SetNow(2024, 2, 1, ...) prints as "01/02/2024".
  void SetNow(int y, int mo, int d, int h, int mi, int s) {
    fake_.clock.SetNow(os::DateTime{y, mo, d, h, mi, s, 0});
  }
};

// The stamp is day, month and year joined by the date separator, a space, then hour, minute and
// second joined by the time separator, then " : " and the text. Hours use 24-hour form with two
// digits, so 19 stays "19" and 0 becomes "00".
TEST_F(LogTest, StampsUseTheRegionalSeparators) {
  struct StampCase {
    const char* date_sep;
    const char* time_sep;
    int hour;
    const char* expected;
  };
  const StampCase cases[] = {
      {"/", ":", 7, "01/02/2024 07:08:09 : t"},
      {".", ":", 7, "01.02.2024 07:08:09 : t"},
      {"-", ".", 19, "01-02-2024 19.08.09 : t"},
      {"/", ":", 0, "01/02/2024 00:08:09 : t"},
  };
  // Each case uses a fresh log, so Value(0) is always the line just added with that case's
  // separators.
  for (const StampCase& c : cases) {
    fake_.regional.SetDateSeparator(c.date_sep);
    fake_.regional.SetTimeSeparator(c.time_sep);
    SetNow(2024, 2, 1, c.hour, 8, 9);
    TvtUpdLog log;
    log.AddLog("t");
    EXPECT_EQ(log.Value(0), c.expected);
  }
}

// The stamp text is reused within a second; every line still shows its own second and the
// separators in force when it is added, whichever changed since the line before.
TEST_F(LogTest, EachLineStampsItsOwnSecondAndSeparators) {
  struct Step {
    os::DateTime now;
    const char* date_sep;
    const char* expected;
  };
  // Step two differs only in milliseconds (990), so its text matches step one. Step four keeps the
  // second but changes the separator, and step five moves the clock back half a second. Step six
  // has the same time a year later, so it must not reuse the 2024 text.
  const Step steps[] = {
      {{2024, 2, 1, 7, 8, 9, 10}, "/", "01/02/2024 07:08:09 : t"},
      {{2024, 2, 1, 7, 8, 9, 990}, "/", "01/02/2024 07:08:09 : t"},
      {{2024, 2, 1, 7, 8, 10, 0}, "/", "01/02/2024 07:08:10 : t"},
      {{2024, 2, 1, 7, 8, 10, 0}, ".", "01.02.2024 07:08:10 : t"},
      {{2024, 2, 1, 7, 8, 9, 500}, ".", "01.02.2024 07:08:09 : t"},  // the clock set back
      {{2025, 2, 1, 7, 8, 9, 500}, ".", "01.02.2025 07:08:09 : t"},
  };
  TvtUpdLog log;
  for (const Step& step : steps) {
    fake_.clock.SetNow(step.now);
    fake_.regional.SetDateSeparator(step.date_sep);
    log.AddLog("t");
    // The log lives across the steps, so Count() - 1 is the line this step added.
    EXPECT_EQ(log.Value(log.Count() - 1), step.expected);
  }
}

// After " : ", AddSubLog inserts " - ", AddSubLog2 " # " and AddLogErro " - Erro: ", which gives
// two spaces after the colon. AddLogWithNoDateTime keeps its text exactly, leading and trailing
// spaces included.
TEST_F(LogTest, LineShapes) {
  SetNow(2024, 12, 9, 14, 5, 3);
  TvtUpdLog log;
  log.AddLog("a");
  // Value returns non-ASCII text as it was given; conversion to Windows-1252 happens only when the
  // file is written.
  log.AddSubLog("Atualização OK");
  log.AddSubLog2("b");
  log.AddLogErro("c");
  log.AddLogWithNoDateTime("  d  ");
  ASSERT_EQ(log.Count(), 5);
  EXPECT_EQ(log.Value(0), "09/12/2024 14:05:03 : a");
  EXPECT_EQ(log.Value(1), "09/12/2024 14:05:03 :  - Atualização OK");
  EXPECT_EQ(log.Value(2), "09/12/2024 14:05:03 :  # b");
  EXPECT_EQ(log.Value(3), "09/12/2024 14:05:03 :  - Erro: c");
  EXPECT_EQ(log.Value(4), "  d  ");
}

TEST_F(LogTest, IncludeSplitsAtEveryKindOfLineBreak) {
  struct IncludeCase {
    std::string text;
    std::vector<std::string> lines;
  };
  // Each "\r\n", "\r" or "\n" counts as one break. A final break adds no empty line ("a\r\nb\r\n"
  // gives 2 lines), empty text adds none, a lone "\r\n" gives one empty line, and two breaks in a
  // row give an empty line between them.
  const IncludeCase cases[] = {
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb\nc", {"a", "b", "c"}},
      {"", {}},
      {"\r\n", {""}},
      {"a\n\nb", {"a", "", "b"}},
  };
  for (const IncludeCase& c : cases) {
    TvtUpdLog log;
    log.Include(c.text);
    ASSERT_EQ(log.Count(), static_cast<int>(c.lines.size()));
    for (int i = 0; i < log.Count(); ++i) EXPECT_EQ(log.Value(i), c.lines[i]);
  }
}

// Text ends every line with "\r\n", the last one included, and is empty for an empty log. Value
// accepts only 0 to Count() - 1 and throws rtl::EListError outside that range.
TEST_F(LogTest, TextAndValueBounds) {
  TvtUpdLog log;
  EXPECT_EQ(log.Text(), "");
  log.Include("x\ny");
  EXPECT_EQ(log.Text(), "x\r\ny\r\n");
  EXPECT_THROW(log.Value(2), rtl::EListError);
  EXPECT_THROW(log.Value(-1), rtl::EListError);
}

// The log keeps its lines compactly (a stamp once for the lines that share it, a repeated text
// once); every line reads back as it was added, in order, through Value, Text and the file.
TEST_F(LogTest, ManyLinesReadBackAsAdded) {
  // Each of the 6000 rounds adds two lines. Rounds 0, 1500, 3000 and 4500 add three more, so the
  // count is 12000 + 4 × 3 = 12012.
  TvtUpdLog log;
  std::vector<std::string> esperado;
  const std::string longo(70000, 'x');  // longer than a block, a length of three bytes
  for (int i = 0; i < 6000; ++i) {
    SetNow(2024, 2, 1, 7, 8, i / 1000);  // the stamp changes every thousand lines
    // A single-digit second is enough here because i / 1000 never goes past 5.
    const std::string stamp = "01/02/2024 07:08:0" + std::to_string(i / 1000) + " : ";
    const std::string unico = "arquivo" + std::to_string(i) + ".dll";
    log.AddSubLog("Verificando \"NroControle\" requerido e local...");  // repeated from the second on
    esperado.push_back(stamp + " - Verificando \"NroControle\" requerido e local...");
    log.AddLog(unico);
    esperado.push_back(stamp + unico);
    if (i % 1500 == 0) {
      log.AddLogWithNoDateTime(i == 0 ? longo : "");  // unstamped lines between stamped ones
      esperado.push_back(i == 0 ? longo : "");
      log.Include("um\r\ndois");
      esperado.insert(esperado.end(), {"um", "dois"});
    }
  }
  ASSERT_EQ(log.Count(), static_cast<int>(esperado.size()));
  std::string texto;
  for (const std::string& linha : esperado) texto += linha + "\r\n";
  EXPECT_EQ(log.Text(), texto);
  // Indices 0 to 4 are round 0 (sub line, file line, the 70000-byte line, "um", "dois"), 5 and 6
  // are round 1, and 7 starts round 2. The last index is 12011.
  for (const int i : {0, 1, 2, 3, 4, 5, 6, 7, 4001, log.Count() - 1}) EXPECT_EQ(log.Value(i), esperado[i]) << i;
  // With no divider and no old file, the file holds exactly Text(). The save then empties the log,
  // so a line added afterwards starts a fresh Text.
  log.SalveLog(kLogFile, false);
  EXPECT_EQ(fake_.files.Content(kLogFile), texto);
  EXPECT_EQ(log.Count(), 0);
  log.AddLogWithNoDateTime("depois");
  EXPECT_EQ(log.Text(), "depois\r\n");
}

// Unlike Include, AddLogWithNoDateTime keeps embedded breaks inside one entry, so Count() is 1.
// The file still shows two lines plus the closing "\r\n".
TEST_F(LogTest, AMultiLineEntryStaysOneEntryAndBecomesLinesInTheFile) {
  TvtUpdLog log;
  log.AddLogWithNoDateTime("um\r\ndois");
  EXPECT_EQ(log.Count(), 1);
  log.SalveLog(kLogFile, true);
  EXPECT_EQ(fake_.files.Content(kLogFile), "um\r\ndois\r\n");
}

// One variant of saving two new lines over an existing file, an empty file or no file, with or
// without the divider.
struct SaveCase {
  const char* name;
  std::optional<std::string> old_content;  // nothing: no file
  bool divider;
  std::string expected;
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const SaveCase& c, std::ostream* out) { *out << c.name; }

class SalveLogTest : public LogTest, public ::testing::WithParamInterface<SaveCase> {};

// Whatever the case, the save must leave the log empty; only the file contents differ between
// cases.
TEST_P(SalveLogTest, NewLinesGoInFrontOfTheOldContent) {
  const SaveCase& c = GetParam();
  if (c.old_content) fake_.files.AddFile(kLogFile, *c.old_content);
  TvtUpdLog log;
  log.AddLogWithNoDateTime("novo 1");
  log.AddLogWithNoDateTime("novo 2");
  log.SalveLog(kLogFile, c.divider);
  EXPECT_EQ(fake_.files.Content(kLogFile), c.expected);
  EXPECT_EQ(log.Count(), 0);
  EXPECT_EQ(log.Text(), "");
}

// A missing file gets no divider even when one is asked for. An existing but empty file still gets
// the divider block after the new lines. The last lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Variants, SalveLogTest,
    ::testing::Values(
        SaveCase{"MissingFile", std::nullopt, true, "novo 1\r\nnovo 2\r\n"},
        SaveCase{"EmptyFile", "", true, "novo 1\r\nnovo 2\r\n\r\n" + kDivider + "\r\n\r\n"},
        SaveCase{"Content", "velho 1\r\nvelho 2\r\n", true,
                 "novo 1\r\nnovo 2\r\n\r\n" + kDivider + "\r\n\r\nvelho 1\r\nvelho 2\r\n"},
        SaveCase{"ContentNoDivider", "velho 1\r\nvelho 2\r\n", false,
                 "novo 1\r\nnovo 2\r\nvelho 1\r\nvelho 2\r\n"},
        // The old bytes are copied through as they are, line ends and all.
        SaveCase{"OldBytesUnchanged", "a\nb\rc", false, "novo 1\r\nnovo 2\r\na\nb\rc"},
        SaveCase{"EmptyFileNoDivider", "", false, "novo 1\r\nnovo 2\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The second save has no new lines, so the file begins with the divider block and the first save's
// line comes after it.
TEST_F(LogTest, SecondSaveOfAnEmptyLogPutsTheDividerOnTop) {
  TvtUpdLog log;
  log.AddLogWithNoDateTime("linha");
  log.SalveLog(kLogFile, true);
  log.SalveLog(kLogFile, true);
  EXPECT_EQ(fake_.files.Content(kLogFile), "\r\n" + kDivider + "\r\n\r\nlinha\r\n");
}

// The fake counts atomic replacements, and one save must add exactly one.
TEST_F(LogTest, SaveReplacesTheFileAtomically) {
  fake_.files.AddFile(kLogFile, "velho\r\n");
  int before = fake_.files.AtomicWrites();
  TvtUpdLog log;
  log.AddLogWithNoDateTime("novo");
  log.SalveLog(kLogFile, false);
  EXPECT_EQ(fake_.files.AtomicWrites(), before + 1);
  EXPECT_EQ(fake_.files.Content(kLogFile), "novo\r\nvelho\r\n");
}

// The read-only bit is cleared before the write and stays cleared after it.
TEST_F(LogTest, SaveOnAReadOnlyFileClearsTheAttributeAndReplacesIt) {
  fake_.files.AddFile(kLogFile, "velho\r\n", std::nullopt, os::kAttrReadOnly);
  TvtUpdLog log;
  log.AddLogWithNoDateTime("novo");
  log.SalveLog(kLogFile, false);
  EXPECT_EQ(fake_.files.Content(kLogFile), "novo\r\nvelho\r\n");
  EXPECT_EQ(fake_.files.Stat(kLogFile).Value().attributes & os::kAttrReadOnly, 0u);
}

TEST_F(LogTest, FileIsWindows1252WithoutByteOrderMark) {
  TvtUpdLog log;
  log.AddLogWithNoDateTime("Atualização €");
  log.AddLogWithNoDateTime("日本");
  log.SalveLog(kLogFile, false);
  EXPECT_EQ(fake_.files.Content(kLogFile), "Atualiza\xE7\xE3o \x80\r\n??\r\n");
}

// The old content is copied unchanged whatever its encoding, byte order marks and zero bytes
// included. The UTF-16 case passes length 10 because the literal contains zero bytes.
TEST_F(LogTest, OldContentIsCopiedByteForByte) {
  const std::string cases[] = {
      "a\xE7\xE3o\r\n",                             // Windows-1252
      "\xEF\xBB\xBF" "a\xC3\xA7\xC3\xA3o\r\n",       // UTF-8 with its mark
      std::string("\xFF\xFE" "a\0\xE7\0\r\0\n\0", 10),  // UTF-16LE
      "\x81\x8D\x8F\x90\x9D\xFF\r\n",                // every byte survives
  };
  for (const std::string& bytes : cases) {
    fake_.files.AddFile(kLogFile, bytes);
    TvtUpdLog log;
    log.AddLogWithNoDateTime("n");
    log.SalveLog(kLogFile, false);
    EXPECT_EQ(fake_.files.Content(kLogFile), "n\r\n" + bytes);
  }
}

// The size limit drops whole older runs at a divider, newest kept first; the new run is always
// written whole.
struct LimitCase {
  const char* name;
  // kSep is 2 + 54 + 2 + 2 = 60 bytes and kOld is 12 + 60 + 4 + 60 + 18 = 154, so EverythingFits
  // is 6 + 60 + 154 = 220.
  uint64_t limit;       // in bytes; the new run is "novo\r\n" (6 bytes)
  std::string expected;
};

// Three older runs, newest first, as earlier saves left them.
const std::string kRun1 = "r1 a\r\nr1 b\r\n";
const std::string kRun2 = "r2\r\n";
const std::string kRun3 = "r3 a\r\nr3 b\r\nr3 c\r\n";
const std::string kSep = "\r\n" + kDivider + "\r\n\r\n";
const std::string kOld = kRun1 + kSep + kRun2 + kSep + kRun3;
const std::string kNew = "novo\r\n";

void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.name; }

class SizeLimitTest : public LogTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(SizeLimitTest, KeepsTheNewestWholeRuns) {
  fake_.files.AddFile(kLogFile, kOld);
  TvtUpdLog log;
  log.AddLogWithNoDateTime("novo");
  log.SalveLog(kLogFile, true, GetParam().limit);
  EXPECT_EQ(fake_.files.Content(kLogFile), GetParam().expected);
}

// Working through the limits: 219 drops run 3 and leaves 142 bytes, and exactly 142 keeps runs 1
// and 2. 141 keeps only run 1 (78 bytes). 77 keeps no old run, and then no divider is written
// either. A limit of 2, smaller than the 6-byte new run, still writes that run whole.
INSTANTIATE_TEST_SUITE_P(
    Limits, SizeLimitTest,
    ::testing::Values(
        LimitCase{"EverythingFits", kNew.size() + kSep.size() + kOld.size(), kNew + kSep + kOld},
        LimitCase{"OneByteShortDropsTheOldestRun", kNew.size() + kSep.size() + kOld.size() - 1,
                  kNew + kSep + kRun1 + kSep + kRun2},
        LimitCase{"TwoRunsExactly", kNew.size() + kSep.size() + kRun1.size() + kSep.size() + kRun2.size(),
                  kNew + kSep + kRun1 + kSep + kRun2},
        LimitCase{"OneRun", kNew.size() + kSep.size() + kRun1.size() + kSep.size() + kRun2.size() - 1,
                  kNew + kSep + kRun1},
        LimitCase{"NoOlderRunFits", kNew.size() + kSep.size() + kRun1.size() - 1, kNew},
        LimitCase{"NewRunAloneIsWrittenWhole", 2, kNew}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogTest, DividerAcrossTheCopyBlocksIsFound) {
  // Runs of about 64 KiB, so that dividers fall across the block boundaries of the scan.
  for (size_t tamanho : {size_t{65536} - 10, size_t{65536} - 2, size_t{65536} + 3}) {
    // The first divider starts at byte tamanho of the old file (65526, 65534 or 65539). Each run
    // ends with "\r\n" so that the runs join the separators the way saves leave them.
    const std::string run1 = std::string(tamanho - 2, 'a') + "\r\n";
    const std::string run2 = std::string(100, 'b') + "\r\n";
    fake_.files.AddFile(kLogFile, run1 + kSep + run2 + kSep + run2);
    TvtUpdLog log;
    log.AddLogWithNoDateTime("novo");
    // The 10 spare bytes are far less than one more separator plus run 2 (162 bytes), so exactly
    // runs 1 and 2 must be kept.
    log.SalveLog(kLogFile, true, kNew.size() + kSep.size() + run1.size() + kSep.size() + run2.size() + 10);
    EXPECT_EQ(fake_.files.Content(kLogFile), kNew + kSep + run1 + kSep + run2) << tamanho;
  }
}

// A failed write throws rtl::EFCreateError naming the path and the system's text for the error.
// The log keeps its lines and the old file stays as it was.
TEST_F(LogTest, WriteFailureRaisesAndKeepsTheLogAsItWas) {
  fake_.files.AddFile(kLogFile, "velho\r\n");
  fake_.files.FailOn(os::fake::FileOp::kWrite, kLogFile, os::kErrorDiskFull);
  TvtUpdLog log;
  log.AddLogWithNoDateTime("novo");
  try {
    log.SalveLog(kLogFile, true);
    FAIL() << "no exception";
  } catch (const rtl::EFCreateError& e) {
    EXPECT_NE(e.Message().find(kLogFile), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find(os::SystemErrorMessage(os::kErrorDiskFull)), std::string::npos) << e.Message();
  }
  EXPECT_EQ(log.Text(), "novo\r\n");
  EXPECT_EQ(fake_.files.Content(kLogFile), "velho\r\n");
  // Once the file can be written, the retry writes the old content once.
  fake_.files.ClearFailures();
  log.SalveLog(kLogFile, true);
  EXPECT_EQ(fake_.files.Content(kLogFile), "novo\r\n\r\n" + kDivider + "\r\n\r\nvelho\r\n");
}

// A save into a directory that does not exist throws EFCreateError and leaves the one line in the
// log.
TEST_F(LogTest, MissingDirectoryRaisesTheFileError) {
  TvtUpdLog log;
  log.AddLogWithNoDateTime("x");
  EXPECT_THROW(log.SalveLog("C:\\NaoExiste\\vtVerify.log", true), rtl::EFCreateError);
  EXPECT_EQ(log.Count(), 1);
}

// Failing to read or stat the old file throws EFOpenError rather than EFCreateError. Both the log
// and the file remain unchanged.
TEST_F(LogTest, UnreadableOldFileRaisesAndLosesNothing) {
  for (os::fake::FileOp op : {os::fake::FileOp::kRead, os::fake::FileOp::kStat}) {
    fake_.files.AddFile(kLogFile, "velho\r\n");
    fake_.files.FailOn(op, kLogFile, os::kErrorAccessDenied);
    TvtUpdLog log;
    log.AddLogWithNoDateTime("novo");
    EXPECT_THROW(log.SalveLog(kLogFile, true), rtl::EFOpenError);
    EXPECT_EQ(log.Text(), "novo\r\n");
    fake_.files.ClearFailures();
    EXPECT_EQ(fake_.files.Content(kLogFile), "velho\r\n");
  }
}

// Loaders ending together save the log one at a time. A run that had to be saved without the
// lock (runs of others may then be missing) ends with a line that says why; one that waited for
// the lock and had it says nothing.
struct LockCase {
  const char* name;
  int failure;       // what taking the lock fails with; 0: it is held, see held_tries
  int held_tries;    // tries that find it held before the other loader lets go; -1: never
  std::string line;  // the run's last line after the stamp; empty: none
  const char* at = "07:08:09";  // the time of its stamp: when the wait for the lock ended
};

void PrintTo(const LockCase& c, std::ostream* out) { *out << c.name; }

// The lock file sits beside the log under a dot-prefixed name.
const char* const kLogLock = "C:\\App\\log\\.vtVerify.log.lock";

class LogLockTest : public LogTest, public ::testing::WithParamInterface<LockCase> {};

TEST_P(LogLockTest, ARunSavedWithoutTheLockSaysWhy) {
  const LockCase& c = GetParam();
  fake_.files.AddFile(kLogFile, "velho\r\n");
  int tries = 0;
  // A lock failure is simulated in one of three ways: a directory occupies the lock's path,
  // writing the lock fails with the given error, or the lock is held. When held, the callback
  // counts each try and releases the lock on try held_tries; with -1 the count never matches, so
  // the lock is never released.
  if (c.failure == os::kErrorIsDirectory) {
    fake_.files.AddDirectory(kLogLock);
  } else if (c.failure != 0) {
    fake_.files.FailOn(os::fake::FileOp::kWrite, kLogLock, c.failure);
  } else if (c.held_tries != 0) {
    fake_.files.HoldLock(kLogLock, [&] {
      if (++tries == c.held_tries) fake_.files.ReleaseLock(kLogLock);
    });
  }
  TvtUpdLog log;
  log.AddLog("#DESTROY# TvtUpdLoader");
  log.SalveLog(kLogFile, true);
  std::string expected = "01/02/2024 07:08:09 : #DESTROY# TvtUpdLoader\r\n";
  // The "sem trava" texts contain "não", so the expected line is converted the same way the saved
  // file is.
  if (!c.line.empty()) expected += rtl::Utf8ToAnsi("01/02/2024 " + std::string(c.at) + " :  - " + c.line) + "\r\n";
  EXPECT_EQ(fake_.files.Content(kLogFile), expected + "\r\n" + kDivider + "\r\n\r\nvelho\r\n");
  // With HeldAMoment, three counted tries show that the save waited until the lock was let go.
  if (c.held_tries > 0) {
    EXPECT_EQ(tries, c.held_tries) << "saved before the other loader let go";
  }
  EXPECT_EQ(log.Count(), 0);
  // In every case the save leaves the lock released.
  EXPECT_FALSE(fake_.files.LockedHere(kLogLock));
}

// The start shared by every lock failure line; each line continues with the system's text for the
// error and a final period.
const std::string kSemTrava = "Log gravado sem trava: não foi possível travar \"" + std::string(kLogLock) + "\": ";

// HeldBeyondTheWait stamps its line at 07:08:14, five seconds after 07:08:09, which matches the
// wait its text reports. Free and HeldAMoment add no line.
INSTANTIATE_TEST_SUITE_P(
    Locks, LogLockTest,
    ::testing::Values(
        LockCase{"Free", 0, 0, ""}, LockCase{"HeldAMoment", 0, 3, ""},
        LockCase{"HeldBeyondTheWait", 0, -1,
                 "Log gravado sem trava: outro carregador manteve \"C:\\App\\log\\.vtVerify.log.lock\" travado por 5 "
                 "segundos.",
                 "07:08:14"},
        LockCase{"DirectoryUnderTheName", os::kErrorIsDirectory, 0,
                 (kSemTrava + os::SystemErrorMessage(os::kErrorIsDirectory) + ".")},
        LockCase{"AccessDenied", os::kErrorAccessDenied, 0,
                 (kSemTrava + os::SystemErrorMessage(os::kErrorAccessDenied) + ".")},
        LockCase{"NoLocksOnTheFileSystem", os::kErrorNoLocks, 0,
                 (kSemTrava + os::SystemErrorMessage(os::kErrorNoLocks) + ".")}),
    [](const ::testing::TestParamInfo<LockCase>& info) { return std::string(info.param.name); });

// The function returns true for a missing file and for a file without the read-only bit, and
// resets MensagemUltimoErro to "". On ro.txt it clears only the read-only bit, so the hidden bit
// stays.
TEST_F(LogTest, RetireAtributoSomenteLeitura) {
  MensagemUltimoErro = "anterior";
  EXPECT_TRUE(RetireAtributoSomenteLeitura("C:\\App\\nao.txt"));
  EXPECT_EQ(MensagemUltimoErro, "");

  fake_.files.AddFile("C:\\App\\rw.txt", "x", std::nullopt, os::kAttrHidden);
  EXPECT_TRUE(RetireAtributoSomenteLeitura("C:\\App\\rw.txt"));

  fake_.files.AddFile("C:\\App\\ro.txt", "x", std::nullopt, os::kAttrReadOnly | os::kAttrHidden);
  EXPECT_TRUE(RetireAtributoSomenteLeitura("C:\\App\\ro.txt"));
  EXPECT_EQ(fake_.files.Stat("C:\\App\\ro.txt").Value().attributes, static_cast<uint32_t>(os::kAttrHidden));
  EXPECT_EQ(MensagemUltimoErro, "");
}

// When clearing fails, the function returns false and MensagemUltimoErro holds the system's text
// for the error.
TEST_F(LogTest, RetireAtributoSomenteLeituraFailureLeavesTheSystemText) {
  fake_.files.AddFile("C:\\App\\ro.txt", "x", std::nullopt, os::kAttrReadOnly);
  fake_.files.FailOn(os::fake::FileOp::kSetReadOnly, "C:\\App\\ro.txt", os::kErrorNotPermitted);
  EXPECT_FALSE(RetireAtributoSomenteLeitura("C:\\App\\ro.txt"));
  EXPECT_EQ(MensagemUltimoErro, os::SystemErrorMessage(os::kErrorNotPermitted));
}

TEST_F(LogTest, SaveGoesOnWhenTheReadOnlyAttributeStays) {
  // The clearing's result is not looked at: the write then fails on the read-only file.
  fake_.files.AddFile(kLogFile, "velho\r\n", std::nullopt, os::kAttrReadOnly);
  fake_.files.FailOn(os::fake::FileOp::kSetReadOnly, kLogFile, os::kErrorNotPermitted);
  TvtUpdLog log;
  log.AddLogWithNoDateTime("novo");
  EXPECT_THROW(log.SalveLog(kLogFile, true), rtl::EFCreateError);
  EXPECT_EQ(fake_.files.Content(kLogFile), "velho\r\n");
  // The failed write leaves the line in the log.
  EXPECT_EQ(log.Count(), 1);
}

// The base constructor receives the class name, the log, the result log and system code 33. The
// lines logged in these bodies land between the base class's own lines.
class TvtUpdLoader : public TvtUpdClasseBasica {
 public:
  TvtUpdLoader(TvtUpdLog* log, TvtUpdLog* result)
      : TvtUpdClasseBasica("TvtUpdLoader", log, result, 33) {
    FoLog->AddLog("FIM - Create");
  }
  ~TvtUpdLoader() override {
    FoLog->AddLog("INICIO - Destroy...");
    FoLog->AddLog("FIM - Destroy...");
  }
  TvtUpdLog* ResultLog() const { return FoLogResultUpdate; }
};

TEST_F(LogTest, BaseClassLogsCreationAndDestructionWithTheClassName) {
  TvtUpdLog log;
  TvtUpdLog result;
  {
    TvtUpdLoader loader(&log, &result);
    EXPECT_EQ(loader.vtCdSistema(), 33);
    loader.vtCdSistema(12);
    EXPECT_EQ(loader.vtCdSistema(), 12);
    EXPECT_EQ(loader.ClassName(), "TvtUpdLoader");
    EXPECT_EQ(loader.ResultLog(), &result);
  }
  // The base class logs "#CREATE#" and "INICIO - Create..." before the derived constructor body
  // runs. It logs "#DESTROY#" after the derived destructor body, which makes six lines in all.
  ASSERT_EQ(log.Count(), 6);
  EXPECT_EQ(log.Value(0), "01/02/2024 07:08:09 : #CREATE# TvtUpdLoader");
  EXPECT_EQ(log.Value(1), "01/02/2024 07:08:09 : INICIO - Create...");
  EXPECT_EQ(log.Value(2), "01/02/2024 07:08:09 : FIM - Create");
  EXPECT_EQ(log.Value(3), "01/02/2024 07:08:09 : INICIO - Destroy...");
  EXPECT_EQ(log.Value(4), "01/02/2024 07:08:09 : FIM - Destroy...");
  EXPECT_EQ(log.Value(5), "01/02/2024 07:08:09 : #DESTROY# TvtUpdLoader");
  // Creating and destroying the object writes nothing to the result log.
  EXPECT_EQ(result.Count(), 0);
  // Saved after the destruction, the "#DESTROY#" line reaches the file.
  log.SalveLog(kLogFile, true);
  std::string saved = *fake_.files.Content(kLogFile);
  EXPECT_TRUE(saved.ends_with("\r\n01/02/2024 07:08:09 : #DESTROY# TvtUpdLoader\r\n")) << saved;
}

TEST_F(LogTest, BaseClassOnItsOwn) {
  TvtUpdLog log;
  { TvtUpdClasseBasica basica(&log, nullptr, 1); }
  EXPECT_EQ(log.Value(0), "01/02/2024 07:08:09 : #CREATE# TvtUpdClasseBasica");
  EXPECT_EQ(log.Value(2), "01/02/2024 07:08:09 : #DESTROY# TvtUpdClasseBasica");
  // A null result log is accepted, but a null main log throws std::invalid_argument.
  EXPECT_THROW(TvtUpdClasseBasica(nullptr, &log, 1), std::invalid_argument);
}

// The exception's constructor writes "EXCEPTION: " and the message into the given log. The line is
// there when the catch runs, and catching adds nothing more.
TEST_F(LogTest, ExceptionIsLoggedBeforeAnythingCatchesIt) {
  TvtUpdLog log;
  try {
    throw TvtUpdException("Requisitos vazios", log);
  } catch (const rtl::Exception& e) {
    EXPECT_EQ(log.Count(), 1);
    EXPECT_EQ(log.Value(0), "01/02/2024 07:08:09 : EXCEPTION: Requisitos vazios");
    EXPECT_EQ(e.Message(), "Requisitos vazios");
    EXPECT_EQ(e.ClassName(), "TvtUpdException");
  }
  EXPECT_EQ(log.Count(), 1);
}

// The derived exception logs the same way, can be caught as TvtUpdException, and reports its own
// name from ClassName.
TEST_F(LogTest, LocalUpdateUnavailableIsATvtUpdException) {
  TvtUpdLog log;
  try {
    throw EvtLocalUpdateIndisponivel("sem local", log);
  } catch (const TvtUpdException& e) {
    EXPECT_EQ(e.ClassName(), "EvtLocalUpdateIndisponivel");
    EXPECT_EQ(e.Message(), "sem local");
  }
  ASSERT_EQ(log.Count(), 1);
  EXPECT_EQ(log.Value(0), "01/02/2024 07:08:09 : EXCEPTION: sem local");
}

}  // namespace
}  // namespace vt
