// The log and the utility routines on the real POSIX services: files under a temporary
// directory, programs actually started.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "loader/uvtUpdConstante.h"
#include "loader/uvtUpdLog.h"
#include "loader/uvtUpdUtil.h"
#include "os/posix/paths.h"
#include "os/posix/posix.h"
#include "tests/loader/LoaderFixture.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

// Gives each test its own empty directory named after the test, so different tests never share a
// log file or its lock.
class PosixLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vt_loader_log_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Removing first clears anything left behind by an earlier run that stopped before TearDown.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    file_ = dir_ / "vtVerify.log";
    // SalveLog is given the drive-letter form of the path (ToLogicalPath), not the native one.
    logical_ = os::posix::ToLogicalPath(file_.string());
  }
  void TearDown() override {
    // Some tests strip write permission from the directory, and remove_all could not delete its
    // entries until the owner's rights are added back.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  // Binary read, so CR LF pairs are compared byte for byte.
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void Write(const fs::path& p, const std::string& bytes) {
    // Binary mode keeps "\r\n" exactly as written.
    std::ofstream(p, std::ios::binary) << bytes;
  }

  fs::path dir_;
  fs::path file_;
  std::string logical_;
};

TEST_F(PosixLogTest, ReplacesAReadOnlyFileAndLeavesNoTemporaryFile) {
  Write(file_, "velho\r\n");
  // Removing every write bit makes the existing log read-only, so the save cannot simply open it
  // for writing.
  fs::permissions(file_, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  TvtUpdLog log;
  log.AddLog("novo");
  log.SalveLog(logical_, true);
  std::string saved = Read(file_);
  // The new entry follows a date-time prefix ending in " : ", then comes a blank line, a row of 54
  // "=" characters, another blank line, and the old content last. New entries therefore go above
  // the earlier log.
  EXPECT_TRUE(saved.ends_with(" : novo\r\n\r\n" + std::string(54, '=') + "\r\n\r\nvelho\r\n")) << saved;
  // The file that replaced the read-only one is writable by its owner again.
  EXPECT_NE(fs::status(file_).permissions() & fs::perms::owner_write, fs::perms::none);
  // Only the log and the lock that serialises its saves.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
  // Sorting makes the check independent of directory order. The lock name, "." + name + ".lock",
  // sorts first because '.' precedes the log name's first letter.
  std::sort(names.begin(), names.end());
  const std::string name = file_.filename().string();
  EXPECT_EQ(names, (std::vector<std::string>{"." + name + ".lock", name}));
  // A successful save empties the lines held in memory.
  EXPECT_EQ(log.Count(), 0);
}

TEST_F(PosixLogTest, FirstSaveCreatesTheFile) {
  TvtUpdLog log;
  log.AddLogWithNoDateTime("Atualização");
  log.SalveLog(logical_, true);
  // There was no earlier file, so there is no separator row, and a line added without date-time
  // carries no prefix.
  EXPECT_EQ(Read(file_), "Atualiza\xE7\xE3o\r\n");
}

TEST_F(PosixLogTest, UnwritableDirectoryRaisesAndKeepsEverything) {
  Write(file_, "velho\r\n");
  // With the directory's write bits removed, no new file can be created beside the log.
  fs::permissions(dir_, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  // A process that can still create a probe file ignores directory permissions (as root does), so
  // the check would prove nothing.
  if (std::ofstream(dir_ / "probe").is_open()) {
    GTEST_SKIP() << "running with privileges that ignore directory permissions";
  }
  TvtUpdLog log;
  log.AddLogWithNoDateTime("novo");
  EXPECT_THROW(log.SalveLog(logical_, true), rtl::EFCreateError);
  // The failed save keeps the lines in memory and leaves the old file untouched.
  EXPECT_EQ(log.Text(), "novo\r\n");
  EXPECT_EQ(Read(file_), "velho\r\n");
}

TEST_F(PosixLogTest, MissingDirectoryRaisesAndKeepsTheLines) {
  TvtUpdLog log;
  log.AddLogWithNoDateTime("novo");
  // "falta" is never created, so the file cannot be made.
  EXPECT_THROW(log.SalveLog(os::posix::ToLogicalPath((dir_ / "falta" / "vtVerify.log").string()), true),
               rtl::EFCreateError);
  EXPECT_EQ(log.Text(), "novo\r\n");
}

// Two installations side by side whose folders differ only in case: the start-up's backup and
// restore of the settings act on the folder the program was started from, never on the other.
class CaseSiblingTest : public testing::LoaderFixture {
 protected:
  void SetUp() override {
    // A random suffix keeps runs at the same time from sharing one root.
    root_ = fs::temp_directory_path() / ("vt_irmaos_" + std::to_string(std::random_device()()));
    fs::remove_all(root_);
    // The two folders differ only in case; on a case-sensitive file system they are distinct
    // installations.
    for (const char* nome : {"app", "App"}) fs::create_directories(root_ / nome);
    // Real POSIX files replace the fake ones, while processes stay faked so the program can be
    // placed in the lowercase folder.
    fake_.Services().files = os::posix::Files();
    fake_.processes.SetExecutablePath(os::posix::ToLogicalPath((root_ / "app" / "loader.exe").string()));
  }
  void TearDown() override {
    Stop();
    fs::remove_all(root_);
  }
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void Write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

  fs::path root_;
};

TEST_F(CaseSiblingTest, BackupGoesBesideTheProgram) {
  Write(root_ / "app" / "vtCFG.ini", "[Servidor]\r\nGUIDServidor={A}\r\n");
  Write(root_ / "App" / "vtCFG.ini", "[Servidor]\r\nGUIDServidor={OUTRA}\r\n");
  Start();
  // The backup is a byte copy of the settings in the program's own folder; the sibling holding a
  // different GUID gets no backup.
  EXPECT_EQ(Read(root_ / "app" / "CopiaSeguranca.txt"), "[Servidor]\r\nGUIDServidor={A}\r\n");
  EXPECT_FALSE(fs::exists(root_ / "App" / "CopiaSeguranca.txt"));
}

TEST_F(CaseSiblingTest, RestoreWritesOnlyThisInstallation) {
  // This installation's settings lack GUIDServidor while its backup has one, so start-up restores
  // it here. The sibling's settings stay as they were even though its own backup differs.
  Write(root_ / "app" / "vtCFG.ini", "[Servidor]\r\n");
  Write(root_ / "app" / "CopiaSeguranca.txt", "[Servidor]\r\nGUIDServidor={A}\r\n");
  Write(root_ / "App" / "vtCFG.ini", "[Servidor]\r\n");
  Write(root_ / "App" / "CopiaSeguranca.txt", "[Servidor]\r\nGUIDServidor={OUTRA}\r\n");
  Start();
  EXPECT_EQ(Read(root_ / "app" / "vtCFG.ini"), "[Servidor]\r\nGUIDServidor={A}\r\n");
  EXPECT_EQ(Read(root_ / "App" / "vtCFG.ini"), "[Servidor]\r\n");
}

// ExecuteArquivo takes the drive-letter path "Z:\bin\true", which maps onto the real /bin/true;
// the parameters are one quoted argument with a blank and one plain argument.
TEST(PosixUtil, ExecuteArquivoStartsARealProgram) {
  ASSERT_TRUE(fs::exists("/bin/true"));
  // Clearing first shows that a successful start leaves the message empty, regardless of what an
  // earlier test set.
  MensagemUltimoErro.clear();
  EXPECT_TRUE(ExecuteArquivo("Z:\\bin\\true", "\"a b\" c"));
  EXPECT_EQ(MensagemUltimoErro, "");
}

TEST(PosixUtil, ExecuteArquivoOnAMissingProgram) {
  EXPECT_FALSE(ExecuteArquivo("Z:\\nao\\existe.exe", ""));
  // Code 2 is the not-found error, and the message is text 30 with the given path and the system
  // text for that code.
  EXPECT_EQ(MensagemUltimoErro, "Erro ao executar o arquivo \"Z:\\nao\\existe.exe\". Causa: " +
                                    GetMensagemErroSistema(2));
  // Clears the global so later tests do not see this message.
  MensagemUltimoErro.clear();
}

TEST(PosixUtil, SystemErrorTextOfCode5) {
  std::string text = GetMensagemErroSistema(5);
  ASSERT_GT(text.size(), 4u);
  EXPECT_TRUE(text.ends_with(" (5)")) << text;
  // The character at size - 5 is the one just before " (5)"; it must not be a full stop.
  EXPECT_NE(text[text.size() - 5], '.') << text;
}

TEST(PosixUtil, ExecutableDirectoryIsTheLogicalFormOfTheRealOne) {
  std::string dir = GetDiretorioExecutavel();
  EXPECT_TRUE(dir.starts_with("Z:\\")) << dir;
  EXPECT_TRUE(dir.ends_with("\\")) << dir;
  // The test program's name is reported in upper case, as in the utility tests.
  EXPECT_EQ(GetNomeExecutavel(), "UNIT_TESTS");
}

}  // namespace
}  // namespace vt
