// The updater refreshed while it runs: Windows neither replaces nor deletes a running program but
// renames it. The file layer says so (in use, not "access denied"), frees the name of a running
// file, and the fetch keeps the running updater under its name (its backup is a copy) until the
// fetched file has passed its check: only then is the running one set aside and the fetched one
// renamed into the freed name.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "loader/uvtUpdConstante.h"
#include "loader/verification/uvtUpdFileUtil.h"
#include "os/files.h"
#include "os/os.h"
#include "os/process.h"
#include "os/status.h"
#include "os/windows/win.h"
#include "tests/loader/verification/InstallFixture.h"
#include "tests/windows/WinTestSupport.h"

namespace {

using namespace std::chrono_literals;

// The probe program copied as vtExec.exe into a scratch folder and started from there; it runs
// until the test ends.
class RunningUpdater : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(files.CopyFile(wintest::ProbePath(), updater_, false));
    original_ = files.ReadFile(updater_).Value();
    const os::Status started = os::windows::Processes()->Start(updater_, "self \"" + report_ + "\"");
    ASSERT_TRUE(started.Ok()) << started.Message();
    ASSERT_EQ(wintest::WaitForFile(report_), updater_);
  }
  void TearDown() override {
    const std::filesystem::path stop = report_ + ".stop";
    std::ofstream(stop).put('x');
    // Every file but the stop file goes once the program has ended and its file is free.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (bool left = true; left && std::chrono::steady_clock::now() < deadline;) {
      left = false;
      for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
        if (entry.path() == stop) continue;
        ::SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
        left = left || !::DeleteFileW(entry.path().c_str());
      }
      if (left) std::this_thread::sleep_for(20ms);
    }
  }

  // The names in the folder, the probe's report files left out.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("self.txt", 0) != 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // The running file still refuses what Windows refuses of a running program.
  void ExpectRunningAt(const std::string& path) {
    EXPECT_EQ(files.ReadFile(path).Value(), original_);
    EXPECT_EQ(files.DeleteFile(path).Code(), os::kErrorInUse) << path;
  }

  os::FileSystem& files = *os::Os::Default().files;
  wintest::TempDir dir_;
  std::string folder_ = dir_.Path("");
  std::string updater_ = dir_.Path("vtExec.exe");
  std::string report_ = dir_.Path("self.txt");
  std::string original_;
};

TEST_F(RunningUpdater, IsRenamedButNeitherReplacedNorDeletedAndTheRefusalSaysItIsInUse) {
  EXPECT_FALSE(files.ReplacesFilesInUse());
  ASSERT_TRUE(files.WriteFile(dir_.Path("new.exe"), "new"));
  const os::Status replaced = files.Replace(dir_.Path("new.exe"), updater_);
  EXPECT_EQ(replaced.Code(), os::kErrorInUse) << replaced.Message();
  auto replacement = files.CreateReplacement(updater_, updater_, os::NewFile::kProgram);
  ASSERT_TRUE(replacement.Ok()) << replacement.Message();
  ASSERT_TRUE(replacement.Value()->Write("new", 3));
  const os::Status committed = replacement.Value()->Commit();
  EXPECT_EQ(committed.Code(), os::kErrorInUse) << committed.Message();
  EXPECT_EQ(files.DeleteFile(updater_).Code(), os::kErrorInUse);
  ExpectRunningAt(updater_);
  EXPECT_EQ(Names(), (std::vector<std::string>{"new.exe", "vtExec.exe"}));
  // A second name of it cannot be dropped either, even by renaming it over the first.
  ASSERT_TRUE(files.Link(updater_, dir_.Path("_vtExec.exe")));
  EXPECT_EQ(files.Replace(dir_.Path("_vtExec.exe"), updater_).Code(), os::kErrorInUse);
  EXPECT_EQ(Names(), (std::vector<std::string>{"_vtExec.exe", "new.exe", "vtExec.exe"}));
  ASSERT_TRUE(files.Discard(dir_.Path("_vtExec.exe")));

  // Renamed, it runs on under the new name.
  ASSERT_TRUE(files.Rename(updater_, dir_.Path("_vtExec.exe")));
  ExpectRunningAt(dir_.Path("_vtExec.exe"));
  ASSERT_TRUE(files.Rename(dir_.Path("_vtExec.exe"), updater_));
}

// Discard frees the name at once; the running file waits, whole and hidden, beside it. A file
// that is only read-only is refused as DeleteFile refuses it, and keeps its name.
TEST_F(RunningUpdater, DiscardFreesTheNameOfTheRunningFile) {
  ASSERT_TRUE(files.Discard(updater_));
  EXPECT_FALSE(files.FileExists(updater_));
  const std::vector<std::string> names = Names();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].rfind(".vtExec.exe.tmp-", 0), 0u) << names[0];
  ExpectRunningAt(dir_.Path(names[0]));
  EXPECT_TRUE(files.Stat(dir_.Path(names[0])).Value().attributes & os::kAttrHidden);

  ASSERT_TRUE(files.WriteFile(dir_.Path("fixo.txt"), "x"));
  ASSERT_TRUE(files.SetReadOnly(dir_.Path("fixo.txt"), true));
  EXPECT_EQ(files.Discard(dir_.Path("fixo.txt")).Code(), os::kErrorAccessDenied);
  EXPECT_TRUE(files.FileExists(dir_.Path("fixo.txt")));
}

struct RefreshCase {
  const char* name;
  bool source_exists;  // the fetch succeeds
  bool refused;        // the fetched file then fails its check
  bool read_only = false;  // the running updater is read-only: whatever stays keeps the attribute
};

void PrintTo(const RefreshCase& c, std::ostream* out) { *out << c.name; }

class RunningUpdaterRefresh : public RunningUpdater, public ::testing::WithParamInterface<RefreshCase> {
 protected:
  // The loader's units, on this file system (in a folder of their own).
  vt::testing::InstallFixture install_{5060};
};

TEST_P(RunningUpdaterRefresh, OnlyAGoodFileTakesTheRunningOnesPlace) {
  const RefreshCase& c = GetParam();
  if (c.read_only) {
    ASSERT_TRUE(files.SetReadOnly(updater_, true));
  }
  const std::string source = dir_.Path("fonte.exe");
  if (c.source_exists) {
    ASSERT_TRUE(files.WriteFile(source, "versao nova"));
  }
  std::unique_ptr<os::ReplacementFile> recebido;
  const bool fetched =
      vt::BaixeArquivoMantendoBackup(source, updater_, "", "", true, nullptr, "", 0, 1, 0, recebido);
  ASSERT_EQ(fetched, c.source_exists) << vt::MensagemUltimoErro;
  // The running updater keeps its name through the fetch (a failed one gives the read-only
  // attribute back at once, which a deletion meets first).
  if (fetched || !c.read_only) {
    ExpectRunningAt(updater_);
  } else {
    EXPECT_EQ(files.ReadFile(updater_).Value(), original_);
  }
  if (fetched) {
    // Its copy under the backup name; the fetched file, complete, read back through its handle.
    EXPECT_EQ(files.ReadFile(dir_.Path("_vtExec.exe")).Value(), original_);
    ASSERT_TRUE(recebido);
    char lido[32] = {};
    ASSERT_TRUE(recebido->Seek(0));
    EXPECT_EQ(std::string(lido, recebido->Read(lido, sizeof lido).Value()), "versao nova");
    if (c.refused) {
      recebido.reset();
      EXPECT_TRUE(vt::DesfacaBackup(updater_)) << vt::MensagemUltimoErro;
    } else {
      EXPECT_TRUE(vt::EfetiveArquivoRecebido(updater_, recebido)) << vt::MensagemUltimoErro;
      EXPECT_TRUE(vt::ApagueBackup(updater_)) << vt::MensagemUltimoErro;
    }
  }
  EXPECT_FALSE(files.FileExists(dir_.Path("_vtExec.exe")));
  EXPECT_EQ((files.Stat(updater_).Value().attributes & os::kAttrReadOnly) != 0, c.read_only);
  if (c.read_only) {
    ASSERT_TRUE(files.SetReadOnly(updater_, false));
  }
  if (c.source_exists && !c.refused) {
    EXPECT_EQ(files.ReadFile(updater_).Value(), "versao nova");
    // The earlier updater runs on, hidden beside the new one, until it ends.
    const std::vector<std::string> names = Names();
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0].rfind(".vtExec.exe.tmp-", 0), 0u) << names[0];
    ExpectRunningAt(dir_.Path(names[0]));
  } else {
    ExpectRunningAt(updater_);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Windows, RunningUpdaterRefresh,
    ::testing::Values(RefreshCase{"FetchedFileTakesTheName", true, false},
                      RefreshCase{"FailedFetchKeepsTheRunningUpdater", false, false},
                      RefreshCase{"FileRefusedByItsCheckBringsTheRunningOneBack", true, true},
                      RefreshCase{"ReadOnlyUpdatersSuccessorIsReadOnly", true, false, true},
                      RefreshCase{"ReadOnlyUpdaterStaysReadOnlyAfterAFailedFetch", false, false, true},
                      RefreshCase{"ReadOnlyUpdaterStaysReadOnlyAfterARefusedFile", true, true, true}),
    [](const ::testing::TestParamInfo<RefreshCase>& info) { return std::string(info.param.name); });

}  // namespace
