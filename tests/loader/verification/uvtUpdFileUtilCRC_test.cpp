/*
 * Tests the file-check routines: CRC-32 of a file or of a stream from its position, size and
 * modification-time text, removal of the read-only attribute, whether a CRC text counts as given,
 * and whether a path is the running executable. FileChecks runs them on the in-memory FakeOs,
 * installed through ScopedOs for the life of each test. RealFiles runs them in a fresh temporary
 * directory on the real file system, including a sparse file above 4 GiB and a timestamp past
 * 2262. Both fixtures hold a ConstantsUnit, so uvtUpdConstante::Initialization runs before each
 * test body and Finalization after it.
 */
#include "loader/verification/uvtUpdFileUtilCRC.h"

#include <gtest/gtest.h>
#include <zlib.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "loader/uvtUpdConstante.h"
#include "loader/uvtUpdUtil.h"
#include "loader/verification/aCRC32.h"
#include "os/fake/FakeOs.h"
#include "os/os.h"
#include "os/posix/paths.h"
#include "rtl/Classes.h"
#include "rtl/Exception.h"

namespace {

using namespace vt;
namespace fs = std::filesystem;

// The process-wide fetch lock exists only while the constants unit runs.
class ConstantsUnit {
 public:
  // Initialization and Finalization are paired with the object's lifetime, so a failing test still
  // finalizes.
  ConstantsUnit() { uvtUpdConstante::Initialization(); }
  ~ConstantsUnit() { uvtUpdConstante::Finalization(); }
};

class FileChecks : public ::testing::Test {
 protected:
  // fake_ is declared before scoped_, so the services exist before ScopedOs installs them and are
  // destroyed after it. unit_ comes last, so the constants unit starts with the fake OS already in
  // place and ends first.
  FileChecks() : scoped_(fake_.Services()) {}

  os::fake::FakeOs fake_;
  os::ScopedOs scoped_;
  ConstantsUnit unit_;
};

TEST_F(FileChecks, CrcOfAFile) {
  fake_.files.AddFile("C:\\App\\check.txt", "123456789");
  fake_.files.AddFile("C:\\App\\empty.txt", "");
  // "123456789" gives the standard CRC-32 check value 0xCBF43926, returned as a signed 32-bit
  // number: 3421780262 − 4294967296 = −873187034. The lower-case path finds the same file, and an
  // empty file gives 0.
  EXPECT_EQ(CalculeCRCArquivo("C:\\App\\check.txt"), -873187034);
  EXPECT_EQ(CalculeCRCArquivo("c:\\app\\CHECK.TXT"), -873187034);
  EXPECT_EQ(CalculeCRCArquivo("C:\\App\\empty.txt"), 0);

  // More than one buffer's worth, with a piece left over.
  std::string big(3 * kTamanhoBufferCRC32 + 1234, '\0');
  // A fixed seed gives the same bytes on every run. Three full buffers plus 1234 bytes exercise
  // both the full reads and the last partial read, checked against one zlib crc32 call over the
  // whole string.
  std::mt19937 gen(5);
  for (char& c : big) c = static_cast<char>(gen());
  fake_.files.AddFile("C:\\App\\big.bin", big);
  const auto expected = static_cast<int32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(big.data()), static_cast<uInt>(big.size())));
  EXPECT_EQ(CalculeCRCArquivo("C:\\App\\big.bin"), expected);
}

// A file that is missing, and one whose read fails, both raise EFOpenError. For the missing file
// the message carries the quoted path and the system's not-found text.
TEST_F(FileChecks, CrcOfAFileThatCannotBeOpenedRaisesTheOpenError) {
  fake_.files.AddDirectory("C:\\App");
  try {
    CalculeCRCArquivo("C:\\App\\missing.exe");
    FAIL() << "no exception";
  } catch (const rtl::EFOpenError& e) {
    EXPECT_EQ(e.ClassName(), "EFOpenError");
    EXPECT_EQ(e.Message(), "Cannot open file \"C:\\App\\missing.exe\". " + os::SystemErrorMessage(os::kErrorNotFound));
  }
  fake_.files.AddFile("C:\\App\\locked.exe", "x");
  fake_.files.FailOn(os::fake::FileOp::kRead, "C:\\App\\locked.exe", os::kErrorAccessDenied);
  EXPECT_THROW(CalculeCRCArquivo("C:\\App\\locked.exe"), rtl::EFOpenError);
}

// A stream whose reads fail after a while.
class FailingStream {
 public:
  // Offers only Position, SetPosition and Read, which is all CRC32Stream uses here. Reads fill
  // with 'a' until the position reaches 100000 and then throw; the start at 7 lets the test see
  // whether the position comes back after the throw.
  int64_t Position() const { return position_; }
  void SetPosition(int64_t p) { position_ = p; }
  int64_t Read(void* buffer, int64_t count) {
    if (position_ >= 100000) throw rtl::EReadError("read failed");
    std::memset(buffer, 'a', static_cast<size_t>(count));
    position_ += count;
    return count;
  }

 private:
  int64_t position_ = 7;
};

TEST(CRC32Stream, ChecksumsFromThePositionAndPutsItBack) {
  rtl::TMemoryStream stream;
  const std::string data = "xyz123456789";
  stream.Write(data.data(), static_cast<int64_t>(data.size()));
  stream.SetPosition(3);
  // From position 3 the remaining bytes are "123456789", so the result is the check value, and the
  // position is put back to 3. At the end of the stream nothing is read and the CRC is 0.
  EXPECT_EQ(CRC32Stream(stream), 0xCBF43926u);
  EXPECT_EQ(stream.Position(), 3);
  stream.SetPosition(static_cast<int64_t>(data.size()));
  EXPECT_EQ(CRC32Stream(stream), 0u);
  EXPECT_EQ(stream.Position(), static_cast<int64_t>(data.size()));

  FailingStream failing;
  // The read error propagates, yet the position is back at its starting value of 7.
  EXPECT_THROW(CRC32Stream(failing), rtl::EReadError);
  EXPECT_EQ(failing.Position(), 7);
}

// Size is written in decimal (1048576). The date takes the form day, month, year, hour, minute,
// second, with both separators taken from the regional settings, and the 750 ms are dropped. The
// old text in both outputs is overwritten.
TEST_F(FileChecks, SizeAndDateTexts) {
  using namespace std::chrono;
  // 9 December 2024, 14:05:03.750 UTC.
  const auto stamp = os::FromUtcDateTime(os::DateTime{2024, 12, 9, 14, 5, 3, 0}) + milliseconds(750);
  fake_.files.AddFile("C:\\App\\a.dll", std::string(1048576, 'x'), stamp);
  fake_.regional.SetDateSeparator(".");
  fake_.regional.SetTimeSeparator(":");
  std::string size = "old", date = "old";
  ObtenhaTamanhoDataHora("C:\\App\\a.dll", size, date);
  EXPECT_EQ(size, "1048576");
  EXPECT_EQ(date, "09.12.2024 14:05:03");

  fake_.regional.SetDateSeparator("-");
  fake_.regional.SetTimeSeparator("h");
  fake_.files.AddFile("C:\\App\\b.dll", "", os::FromUtcDateTime(os::DateTime{2001, 2, 3, 4, 5, 6, 0}));
  ObtenhaTamanhoDataHora("C:\\App\\b.dll", size, date);
  EXPECT_EQ(size, "0");
  EXPECT_EQ(date, "03-02-2001 04h05h06");
}

// Directories, hidden and system files, missing paths, blank or whitespace paths and wildcards all
// set both outputs to empty. The read-only attribute alone does not stop the size from being read.
TEST_F(FileChecks, NoSizeAndDateForWhatIsNotAPlainFile) {
  fake_.files.AddDirectory("C:\\App\\dir");
  fake_.files.AddFile("C:\\App\\hidden.dat", "x", std::nullopt, os::kAttrHidden);
  fake_.files.AddFile("C:\\App\\system.dat", "x", std::nullopt, os::kAttrSystem);
  fake_.files.AddFile("C:\\App\\readonly.dat", "x", std::nullopt, os::kAttrReadOnly);
  for (const char* path : {"C:\\App\\dir", "C:\\App\\hidden.dat", "C:\\App\\system.dat", "C:\\App\\missing.dat",
                           "C:\\Nowhere\\x.dat", "", "   ", " \t\r\n", "C:\\App\\*.dat"}) {
    std::string size = "old", date = "old";
    ObtenhaTamanhoDataHora(path, size, date);
    EXPECT_EQ(size, "") << path;
    EXPECT_EQ(date, "") << path;
  }
  std::string size, date;
  ObtenhaTamanhoDataHora("C:\\App\\readonly.dat", size, date);
  EXPECT_EQ(size, "1");
}

// A missing file counts as success and clears any earlier message. On ro.dat only the read-only
// bit goes and hidden stays. A failure returns false and leaves the system text of its error in
// MensagemUltimoErro.
TEST_F(FileChecks, RetireSomenteLeitura) {
  MensagemUltimoErro = "earlier failure";
  EXPECT_TRUE(RetireSomenteLeitura("C:\\App\\missing.dat"));
  EXPECT_EQ(MensagemUltimoErro, "");

  fake_.files.AddFile("C:\\App\\ro.dat", "x", std::nullopt, os::kAttrReadOnly | os::kAttrHidden);
  EXPECT_TRUE(RetireSomenteLeitura("C:\\App\\ro.dat"));
  auto info = fake_.files.Stat("C:\\App\\ro.dat");
  ASSERT_TRUE(info);
  EXPECT_EQ(info.Value().attributes, os::kAttrHidden);

  fake_.files.AddFile("C:\\App\\rw.dat", "x");
  EXPECT_TRUE(RetireSomenteLeitura("C:\\App\\rw.dat"));

  fake_.files.AddFile("C:\\App\\stuck.dat", "x", std::nullopt, os::kAttrReadOnly);
  fake_.files.FailOn(os::fake::FileOp::kSetReadOnly, "C:\\App\\stuck.dat", os::kErrorNotPermitted);
  EXPECT_FALSE(RetireSomenteLeitura("C:\\App\\stuck.dat"));
  EXPECT_EQ(MensagemUltimoErro, GetMensagemErroSistema(os::kErrorNotPermitted));
}

// Only "" and exactly "0" mean that no CRC was given; "00" and " 0" count as given, so the text is
// neither trimmed nor read as a number.
TEST(CRCInformado, EmptyAndZeroMeanNoCrc) {
  EXPECT_FALSE(CRCInformado(""));
  EXPECT_FALSE(CRCInformado("0"));
  EXPECT_TRUE(CRCInformado("00"));
  EXPECT_TRUE(CRCInformado(" 0"));
  EXPECT_TRUE(CRCInformado("-873187034"));
}

// The match ignores letter case, including the accented letters in the path; an empty path never
// matches the running executable.
TEST_F(FileChecks, NaoEhExecutavelAtual) {
  fake_.processes.SetExecutablePath("C:\\Aplicação\\vtLoader.exe");
  EXPECT_FALSE(NaoEhExecutavelAtual("C:\\Aplicação\\vtLoader.exe"));
  EXPECT_FALSE(NaoEhExecutavelAtual("c:\\aplicação\\vtloader.exe"));
  EXPECT_FALSE(NaoEhExecutavelAtual("C:\\APLICAÇÃO\\VTLOADER.EXE"));
  EXPECT_TRUE(NaoEhExecutavelAtual("C:\\Aplicação\\vtExec.exe"));
  EXPECT_TRUE(NaoEhExecutavelAtual(""));
}

// --- the same routines on the real file system -------------------------------------------

class RealFiles : public ::testing::Test {
 protected:
  // The gtest random seed plus the test name keeps the directories of different tests and runs
  // apart; leftovers from an earlier run are removed first.
  RealFiles() {
    dir_ = fs::temp_directory_path() / ("vt_crc_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                        "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~RealFiles() override {
    // Uses the error_code overload so that a failed clean-up cannot throw from the destructor.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  // Turns a real path inside the directory into the logical form that the routines take.
  std::string Logical(const std::string& name) const { return os::posix::ToLogicalPath((dir_ / name).string()); }
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }

  fs::path dir_;
  ConstantsUnit unit_;
};

TEST_F(RealFiles, CrcSizeAndDate) {
  Write("check.txt", "123456789");
  EXPECT_EQ(CalculeCRCArquivo(Logical("check.txt")), -873187034);
  EXPECT_THROW(CalculeCRCArquivo(Logical("missing.txt")), rtl::EFOpenError);
  // A directory cannot be opened as a file either, so it raises the same open error.
  EXPECT_THROW(CalculeCRCArquivo(os::posix::ToLogicalPath(dir_.string())), rtl::EFOpenError);

  const auto when = std::chrono::sys_days{std::chrono::December / 9 / 2024} + std::chrono::hours(14) +
                    std::chrono::minutes(5) + std::chrono::seconds(3) + std::chrono::milliseconds(750);
  fs::last_write_time(dir_ / "check.txt", std::chrono::file_clock::from_sys(when));
  std::string size, date;
  ObtenhaTamanhoDataHora(Logical("check.txt"), size, date);
  EXPECT_EQ(size, "9");
  // The separators come from the machine's regional settings, so the expected text is built from
  // them.
  const std::string d = os::Current().Region().DateSeparator();
  const std::string t = os::Current().Region().TimeSeparator();
  EXPECT_EQ(date, "09" + d + "12" + d + "2024 14" + t + "05" + t + "03");
  // Beyond 2262 a count of nanoseconds since 1970 overflows: the stamp must not wrap.
  // (set with the system call: the library's own file clock wraps there too)
  const std::chrono::sys_seconds em2400{std::chrono::sys_days{std::chrono::March / 1 / 2400}};
  // UTIME_OMIT leaves the access time alone; only the modification time moves to 1 March 2400,
  // 00:00:00.
  const timespec tempos[2] = {{0, UTIME_OMIT}, {em2400.time_since_epoch().count(), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / "check.txt").c_str(), tempos, 0), 0) << std::strerror(errno);
  ObtenhaTamanhoDataHora(Logical("check.txt"), size, date);
  EXPECT_EQ(date, "01" + d + "03" + d + "2400 00" + t + "00" + t + "00");

  Write(".hidden", "x");
  fs::create_directories(dir_ / "sub");
  // On the real file system a dot-name file, a directory and a missing name all give empty size
  // and date.
  for (const char* name : {".hidden", "sub", "missing"}) {
    size = date = "old";
    ObtenhaTamanhoDataHora(Logical(name), size, date);
    EXPECT_EQ(size + date, "") << name;
  }

  Write("ro.txt", "x");
  // Removing every write bit makes the file read-only; afterwards the owner may write again.
  fs::permissions(dir_ / "ro.txt", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  EXPECT_TRUE(RetireSomenteLeitura(Logical("ro.txt")));
  EXPECT_NE(fs::status(dir_ / "ro.txt").permissions() & fs::perms::owner_write, fs::perms::none);
}

// A sparse file above 4 GiB: full size in decimal, and a CRC over every byte, as zlib has it.
TEST_F(RealFiles, FileAboveFourGiB) {
  // 4 GiB + 109 = 4294967405, which needs more than 32 bits in the decimal size text.
  const uint64_t four_gib = uint64_t{4} << 30;
  const uint64_t size = four_gib + 109;  // ... "ab" | 100 zeros, "123456789"
  {
    std::ofstream out(dir_ / "big.bin", std::ios::binary);
    // Seeking past the end leaves a hole that reads as zeros, so the file takes little real disk
    // space.
    out.seekp(static_cast<std::streamoff>(four_gib - 2));
    out << "ab";
    out.seekp(static_cast<std::streamoff>(four_gib + 100));
    out << "123456789";
  }
  ASSERT_EQ(fs::file_size(dir_ / "big.bin"), size);

  std::string size_text, date;
  ObtenhaTamanhoDataHora(Logical("big.bin"), size_text, date);
  EXPECT_EQ(size_text, "4294967405");

  std::vector<unsigned char> zeros(1 << 20, 0);
  uLong expected = crc32(0L, Z_NULL, 0);
  // crc32 takes a uInt length, so the zeros before "ab" are fed in 1 MiB pieces. The 100 zeros
  // between offset 4 GiB and the digits follow, then the digits, matching the layout written
  // above.
  for (uint64_t done = 0; done < four_gib - 2;) {
    const uint64_t n = std::min<uint64_t>(zeros.size(), four_gib - 2 - done);
    expected = crc32(expected, zeros.data(), static_cast<uInt>(n));
    done += n;
  }
  expected = crc32(expected, reinterpret_cast<const Bytef*>("ab"), 2);
  expected = crc32(expected, zeros.data(), 100);
  expected = crc32(expected, reinterpret_cast<const Bytef*>("123456789"), 9);
  // The routine returns the CRC as a signed 32-bit value, so the zlib result is cast the same way.
  EXPECT_EQ(CalculeCRCArquivo(Logical("big.bin")), static_cast<int32_t>(expected));
}

}  // namespace
