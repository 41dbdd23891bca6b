// The path rules of the Windows file layer, drive and share paths alike, and the file layer, the
// loader's own path joins and the start of a program on a share that Wine serves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "loader/uvtUpdUtil.h"
#include "loader/verification/uvtUpdFileUtil.h"
#include "os/files.h"
#include "os/fake/FakeOs.h"
#include "os/os.h"
#include "os/process.h"
#include "os/windows/paths.h"
#include "os/windows/win.h"
#include "tests/support/NulTexts.h"
#include "tests/windows/WinTestSupport.h"

namespace {

using os::windows::Narrow;

struct PathCase {
  const char* name;
  std::string logical;
  std::string canonical;  // empty: fails with `error`
  DWORD error = 0;
};

void PrintTo(const PathCase& c, std::ostream* out) { *out << c.name; }

class CanonicalPaths : public ::testing::TestWithParam<PathCase> {};

TEST_P(CanonicalPaths, Rule) {
  const PathCase& c = GetParam();
  const os::Result<std::wstring> canonical = os::windows::CanonicalPath(c.logical);
  if (c.canonical.empty()) {
    EXPECT_EQ(canonical.Code(), static_cast<int>(c.error)) << c.logical;
  } else {
    ASSERT_TRUE(canonical.Ok()) << c.logical << ": " << canonical.Message();
    EXPECT_EQ(Narrow(canonical.Value()), c.canonical) << c.logical;
  }
}

const std::string kLongName(300, 'n');

INSTANTIATE_TEST_SUITE_P(
    Rules, CanonicalPaths,
    ::testing::Values(
        PathCase{"Drive", "C:\\App\\vtCFG.ini", "C:\\App\\vtCFG.ini"},
        PathCase{"DriveLetterUpperCased", "c:/App//log/./x/../vtVerify.log", "C:\\App\\log\\vtVerify.log"},
        PathCase{"DriveRoot", "D:\\", "D:"},
        PathCase{"NeverAboveTheDrive", "C:\\App\\..\\..\\x", "C:\\x"},
        PathCase{"Share", "\\\\srv\\share\\app\\vtCFG.ini", "\\\\srv\\share\\app\\vtCFG.ini"},
        PathCase{"ShareWithSlashes", "//srv/share/app/log/", "\\\\srv\\share\\app\\log"},
        PathCase{"ShareRoot", "\\\\srv\\share", "\\\\srv\\share"},
        PathCase{"ShareRootWithBackslash", "\\\\srv\\share\\", "\\\\srv\\share"},
        PathCase{"NeverAboveTheShare", "\\\\srv\\share\\app\\..\\..\\..\\x", "\\\\srv\\share\\x"},
        PathCase{"BackupBesideTheUpdaterOnAShare", vt::NomeArquivoBackup("\\\\srv\\share\\app\\vtExec.exe"),
                 "\\\\srv\\share\\app\\_vtExec.exe"},
        PathCase{"LongShareForm", "\\\\?\\UNC\\srv\\share\\app\\x.dll", "\\\\srv\\share\\app\\x.dll"},
        PathCase{"LongShareFormAnyCase", "\\\\?\\unc\\srv\\share\\x", "\\\\srv\\share\\x"},
        PathCase{"LongDriveForm", "\\\\?\\C:\\App\\x.dll", "C:\\App\\x.dll"},
        PathCase{"LongShareBeyondMaxPath", "\\\\?\\UNC\\srv\\share\\" + kLongName + "\\x",
                 "\\\\srv\\share\\" + kLongName + "\\x"},
        PathCase{"ServerOnly", "\\\\srv", "", ERROR_BAD_PATHNAME},
        PathCase{"ServerWithoutShare", "\\\\srv\\", "", ERROR_BAD_PATHNAME},
        PathCase{"ShareWithoutServer", "\\\\\\share\\x", "", ERROR_BAD_PATHNAME},
        PathCase{"LongFormWithoutServer", "\\\\?\\UNC\\", "", ERROR_BAD_PATHNAME},
        PathCase{"Device", "\\\\.\\C:\\x", "", ERROR_FILE_NOT_FOUND},
        PathCase{"Volume", "\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\x", "", ERROR_FILE_NOT_FOUND},
        PathCase{"RefusedCharacterOnAShare", "\\\\srv\\share\\a*b", "", ERROR_INVALID_NAME},
        PathCase{"QuestionMarkAfterTheLongPrefix", "\\\\?\\C:\\a?b", "", ERROR_INVALID_NAME},
        PathCase{"Empty", "", "", ERROR_INVALID_NAME}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

// What the system is handed: a root with its backslash, a long path in the long form.
TEST(WindowsPaths, SystemPathOfRootsAndLongPaths) {
  using os::windows::SystemPath;
  EXPECT_EQ(SystemPath(L"C:"), L"C:\\");
  EXPECT_EQ(SystemPath(L"\\\\srv\\share"), L"\\\\srv\\share\\");
  EXPECT_EQ(SystemPath(L"\\\\srv\\share\\a"), L"\\\\srv\\share\\a");
  const std::wstring long_name(300, L'n');
  EXPECT_EQ(SystemPath(L"C:\\" + long_name), L"\\\\?\\C:\\" + long_name);
  EXPECT_EQ(SystemPath(L"\\\\srv\\share\\" + long_name), L"\\\\?\\UNC\\srv\\share\\" + long_name);
  EXPECT_EQ(os::windows::RootLength(L"C:\\a"), 2u);
  EXPECT_EQ(os::windows::RootLength(L"\\\\srv\\share\\a"), 11u);
  EXPECT_EQ(os::windows::RootLength(L"\\\\srv\\share"), 11u);
}

// A path the system reports in a long form, or in the form Wine reports for a program started
// from a share, reads in its plain form.
TEST(WindowsPaths, PlainPathOfReportedPaths) {
  using os::windows::PlainPath;
  EXPECT_EQ(PlainPath(L"C:\\App\\x.exe"), L"C:\\App\\x.exe");
  EXPECT_EQ(PlainPath(L"\\\\srv\\share\\x.exe"), L"\\\\srv\\share\\x.exe");
  EXPECT_EQ(PlainPath(L"\\\\?\\C:\\App\\x.exe"), L"C:\\App\\x.exe");
  EXPECT_EQ(PlainPath(L"\\\\?\\UNC\\srv\\share\\x.exe"), L"\\\\srv\\share\\x.exe");
  EXPECT_EQ(PlainPath(L"UNC\\srv\\share\\x.exe"), L"\\\\srv\\share\\x.exe");
  EXPECT_EQ(PlainPath(L"\\\\?\\Volume{0}\\x.exe"), L"\\\\?\\Volume{0}\\x.exe");
}

// The loader's own joins on an installation on a share: settings, log, working files, fetch
// destinations relative to the program, the updater's backup.
TEST(WindowsPaths, LoaderPathsOfAnInstallationOnAShare) {
  os::fake::FakeOs fake;
  os::ScopedOs scoped(fake.Services());
  fake.processes.SetExecutablePath("\\\\srv\\share\\app\\vtLoader.exe");
  EXPECT_EQ(vt::GetDiretorioExecutavel(), "\\\\srv\\share\\app\\");
  EXPECT_EQ(vt::GetNomeExecutavel(), "VTLOADER.EXE");
  EXPECT_EQ(vt::MonteLocalDestino("", "vtExec.exe"), "\\\\srv\\share\\app\\vtExec.exe");
  EXPECT_EQ(vt::MonteLocalDestino("bin", "a.dll"), "\\\\srv\\share\\app\\bin\\a.dll");
  EXPECT_EQ(vt::NomeArquivoBackup(vt::MonteLocalDestino("", "vtExec.exe")), "\\\\srv\\share\\app\\\\_vtExec.exe");
}

// Removes a folder with what it holds, paths beyond MAX_PATH too (the file layer's long form).
void RemoveTree(const std::string& folder) {
  os::FileSystem& files = *os::windows::Files();
  if (auto entries = files.ListDirectory(folder)) {
    for (const os::DirectoryEntry& entry : entries.Value()) {
      const std::string path = folder + "\\" + entry.name;
      if (entry.is_directory) {
        RemoveTree(path);
      } else {
        files.SetReadOnly(path, false);
        files.DeleteFile(path);
      }
    }
  }
  files.RemoveDirectory(folder);
}

// A share that Wine serves: a folder below the prefix's dosdevices\unc\<server>\<share>. On
// Windows itself, the administrative share of the temporary folder's drive.
class ShareServedByWine {
 public:
  ShareServedByWine() {
    const std::string temp = std::filesystem::temp_directory_path().string();
    const std::string server = "vt-share-" + std::to_string(std::random_device()() % 1000000);
    if (const char* prefix = std::getenv("WINEPREFIX"); prefix != nullptr && prefix[0] == '/') {
      folder_ = wintest::ProgramPath(std::string(prefix) + "/dosdevices/unc/" + server);
      std::filesystem::create_directories(folder_ + "\\share");
      share_ = "\\\\" + server + "\\share";
    } else {
      folder_ = temp + "\\" + server;
      std::filesystem::create_directories(folder_);
      share_ = "\\\\localhost\\" + temp.substr(0, 1) + "$" + folder_.substr(2);
    }
  }
  ~ShareServedByWine() { RemoveTree(folder_); }
  ShareServedByWine(const ShareServedByWine&) = delete;
  ShareServedByWine& operator=(const ShareServedByWine&) = delete;
  // "\\server\share" + "\" + name.
  std::string Path(const std::string& name) const { return share_ + "\\" + name; }

 private:
  std::string folder_;
  std::string share_;
};

TEST(WindowsPaths, FilesOnAShare) {
  const ShareServedByWine share;
  os::FileSystem& files = *os::windows::Files();
  ASSERT_TRUE(files.DirectoryExists(share.Path(""))) << share.Path("");
  ASSERT_TRUE(files.CreateDirectories(share.Path("app\\log"))) << share.Path("app\\log");
  EXPECT_TRUE(files.DirectoryExists(share.Path("App\\LOG")));

  const std::string cfg = share.Path("app\\vtCFG.ini");
  ASSERT_TRUE(files.WriteFileAtomic(cfg, "[VTUPDATE]\r\n"));
  ASSERT_TRUE(files.WriteFileAtomic(cfg, "[VTUPDATE]\r\nCdSistema=7\r\n"));  // over the old one
  EXPECT_EQ(files.ReadFile(share.Path("APP\\VTCFG.INI")).Value(), "[VTUPDATE]\r\nCdSistema=7\r\n");
  const std::string long_form = "\\\\?\\UNC\\" + share.Path("app\\vtCFG.ini").substr(2);
  EXPECT_EQ(files.ReadFile(long_form).Value(), "[VTUPDATE]\r\nCdSistema=7\r\n");
  EXPECT_EQ(files.Stat(cfg).Value().size, 25u);

  // The updater's refresh: its backup beside it, by the name the loader joins.
  const std::string updater = share.Path("app\\vtExec.exe");
  ASSERT_TRUE(files.WriteFile(updater, "old"));
  const std::string backup = vt::NomeArquivoBackup(updater);
  ASSERT_TRUE(files.CopyFile(updater, backup, true)) << backup;
  EXPECT_EQ(files.ReadFile(share.Path("app\\_vtExec.exe")).Value(), "old");
  auto replacement = files.CreateReplacement(updater, updater);
  ASSERT_TRUE(replacement.Ok()) << replacement.Message();
  ASSERT_TRUE(replacement.Value()->Write("new", 3));
  ASSERT_TRUE(replacement.Value()->Commit());
  EXPECT_EQ(files.ReadFile(updater).Value(), "new");
  ASSERT_TRUE(files.DeleteFile(backup));

  // Beyond MAX_PATH, in the long form the layer adds itself.
  const std::string deep = share.Path("app\\" + std::string(120, 'a') + "\\" + std::string(120, 'b'));
  ASSERT_TRUE(files.CreateDirectories(deep));
  ASSERT_TRUE(files.WriteFile(deep + "\\x.dll", "x"));
  EXPECT_EQ(files.ReadFile(deep + "\\x.dll").Value(), "x");

  std::vector<std::string> names;
  const auto listed = files.ListDirectory(share.Path("app"));
  ASSERT_TRUE(listed.Ok()) << listed.Message();
  for (const os::DirectoryEntry& entry : listed.Value()) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{std::string(120, 'a'), "log", "vtCFG.ini", "vtExec.exe"}));
  ASSERT_TRUE(files.Rename(updater, share.Path("app\\vtExec.old")));
  EXPECT_FALSE(files.FileExists(updater));
  EXPECT_TRUE(os::IsNotFound(files.Stat(share.Path("app\\none.txt")).Code()));
}

// A program on a share starts by its share path with its parameters; it reports its own path,
// and the process list its image, in the plain share form.
TEST(WindowsPaths, ProgramOnAShareStartsAndIsListedByItsSharePath) {
  const ShareServedByWine share;
  const std::string program = share.Path("app\\probe.exe");
  ASSERT_TRUE(os::windows::Files()->CreateDirectories(share.Path("app")));
  ASSERT_TRUE(os::windows::Files()->CopyFile(wintest::ProbePath(), program, false));
  wintest::TempDir dir;
  const std::string args = dir.Path("args.txt");
  const os::Status started = os::windows::Processes()->Start(program, "args \"" + args + "\" \"a b\" c");
  ASSERT_TRUE(started.Ok()) << started.Message();
  EXPECT_EQ(testsupport::SplitAtNul(wintest::WaitForFile(args)), (std::vector<std::string>{"a b", "c"}));

  const std::string self = dir.Path("self.txt");
  ASSERT_TRUE(os::windows::Processes()->Start(program, "self \"" + self + "\"").Ok());
  EXPECT_EQ(wintest::WaitForFile(self), program);
  const auto listed = [&] {
    for (const os::ProcessEntry& entry : os::windows::Processes()->List()) {
      if (entry.image_path == program) return true;
    }
    return false;
  };
  EXPECT_TRUE(listed()) << "the running program is not listed by its share path";
  std::ofstream(self + ".stop").put('x');
  for (int i = 0; i < 3000 && listed(); ++i) ::Sleep(20);  // until it has ended and its file is free
}

}  // namespace
