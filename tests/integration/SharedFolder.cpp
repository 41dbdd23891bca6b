// Several vtLoader programs started together in one installation folder, as users of one
// terminal server or workstations running one installation from a share do, each with its own
// running-loader mark. Each round starts from a folder with an earlier updater and a location
// that serves wrong bytes, the right bytes, or is down: at the end the folder holds one whole,
// runnable updater (the new one only when the location served it), no backup and no temporary
// file of it, and every loader ended as a lone loader would.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "loader/verification/aCRC32.h"
#include "tests/integration/PeerPath.h"
#include "tests/support/LogicalPath.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/TestProcess.h"
#include "tests/support/TestServers.h"

namespace vt::testing {
namespace {

namespace fs = std::filesystem;

const std::string kGuid = "{6A1D1F34-0C1B-4A53-9E2B-3C4D5E6F7A8B}";

// The stand-in for the business system and the updater: records that it started.
const std::string kStandIn = "#!/bin/sh\necho \"$(basename \"$0\")\" >> \"$(dirname \"$0\")/started.txt\"\n";
const std::string kOldUpdater = kStandIn + "# antigo\n";
// Large enough that a fetch takes a while, so that the loaders' refreshes overlap.
const std::string kNewUpdater = kStandIn + "# novo " + std::string(4 << 20, 'n') + "\n";
const std::string kWrongBytes = kStandIn + "# errado " + std::string(4 << 20, 'e') + "\n";

std::string Crc(const std::string& bytes) {
  return std::to_string(static_cast<int32_t>(CRC32Final(CRC32Update(bytes.data(), CRC32Init(), bytes.size()))));
}

// A server that asks for the new updater from `location` and for one library.
std::string Scenario(const std::string& location) {
  std::string lines;
  for (const std::string& line :
       {"7;1;vtExec.exe;;;10;1;" + location + ";;;" + Crc(kNewUpdater) + ";;;S;N;N",
        std::string("7;2;app.dll;;;10;1;C:\\Repo\\;;;0;;;S;N;N")}) {
    for (const char c : line) lines += c == '\\' ? std::string("\\\\") : std::string(1, c);
    lines += "\\r\\n";
  }
  return "[server]\nguid = " + kGuid + "\nlogin.code = 3\nalias = BASE\nrequisitos.5 = " + lines +
         "\nbalanceadores.v2 =\n";
}

enum class Location { kWrongBytes, kRightBytes, kDown };

struct SharedCase {
  Location location;
  int loaders;
};

std::string CaseText(const SharedCase& c) {
  const char* what = c.location == Location::kWrongBytes   ? "WrongBytes"
                     : c.location == Location::kRightBytes ? "RightBytes"
                                                           : "LocationDown";
  return std::string(what) + "_" + std::to_string(c.loaders) + "Loaders";
}

void PrintTo(const SharedCase& c, std::ostream* out) { *out << CaseText(c); }

constexpr int kRounds = 4;

class SharedFolder : public ::testing::TestWithParam<SharedCase> {
 protected:
  void SetUp() override {
    std::string location;
    if (GetParam().location == Location::kDown) {
      location = "http://127.0.0.1:" + std::to_string(testsupport::FreePort()) + "/";
    } else {
      web_.emplace();
      const bool right = GetParam().location == Location::kRightBytes;
      testsupport::WriteFile(web_->root() + "/vtExec.exe", right ? kNewUpdater : kWrongBytes);
      location = web_->http_url("");
    }
    peer_.emplace(test::PeerPath(), Scenario(location));
    fs::copy_file(std::string(VT_BINARY_DIR) + "/loader/vtLoader", dir_ / "vtLoader");
    ::chmod((dir_ / "vtLoader").c_str(), 0755);
  }

  // A new installation folder with the earlier updater.
  void NewFolder(int round) {
    app_ = fs::path(dir_.path()) / ("round" + std::to_string(round));
    fs::create_directories(app_ / "log");
    fs::create_hard_link(dir_ / "vtLoader", app_ / "vtLoader");
    Program("VTLOADERAPP.exe", kStandIn);
    Program("vtExec.exe", kOldUpdater);
    testsupport::WriteFile(app_ / "vtCFG.ini", "[VTUPDATE]\r\nCdSistema=7\r\nLocalUpdate=2\r\n[Servidor]\r\nGUIDServidor=" +
                                                   kGuid + "\r\nenderecoIP=127.0.0.1:" +
                                                   std::to_string(peer_->Port()) + "\r\nTimeoutConexaoMS=5000\r\n");
  }

  void Program(const std::string& name, const std::string& content) {
    testsupport::WriteFile(app_ / name, content);
    ::chmod((app_ / name).c_str(), 0755);
  }

  // Starts the loaders at once, each with a running-loader mark of its own, and waits for them
  // all; their exit statuses.
  std::vector<int> RunTogether() {
    const int n = GetParam().loaders;
    std::string script;
    for (int i = 0; i < n; ++i) {
      const std::string k = std::to_string(i);
      script += "(env -u DISPLAY VT_WINDOW_MARK_SCOPE=shared" + k + "-$$ XDG_STATE_HOME=\"$1/estado" + k +
                "\" timeout 120 \"$1/vtLoader\" > \"$1/console" + k + ".txt\" 2>&1; echo $? > \"$1/status" + k +
                ".txt\") &\n";
    }
    script += "wait\n";
    testsupport::RunProgram({"sh", "-c", script, "sh", app_.string()});
    std::vector<int> statuses;
    for (int i = 0; i < n; ++i) statuses.push_back(std::stoi(testsupport::ReadFile(app_ / ("status" + std::to_string(i) + ".txt"))));
    return statuses;
  }

  std::string Console(int i) const { return testsupport::ReadFile(app_ / ("console" + std::to_string(i) + ".txt")); }

  // Names beside the updater that belong to its refresh: its backup and temporary files.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(app_)) {
      const std::string name = entry.path().filename().string();
      if (name == "_vtExec.exe" || name.rfind(".vtExec.exe.tmp-", 0) == 0 || name.rfind("._vtExec.exe.tmp-", 0) == 0)
        names.push_back(name);
    }
    return names;
  }

  std::optional<std::string> Updater() const {
    if (!fs::is_regular_file(app_ / "vtExec.exe")) return std::nullopt;
    return testsupport::ReadFile(app_ / "vtExec.exe");
  }

  testsupport::TempDir dir_;
  std::optional<testsupport::NginxServer> web_;
  std::optional<test::PeerProcess> peer_;
  fs::path app_;
};

TEST_P(SharedFolder, EveryRoundEndsWithOneRunnableUpdater) {
  const SharedCase& c = GetParam();
  const bool right = c.location == Location::kRightBytes;
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    NewFolder(round);
    const std::vector<int> statuses = RunTogether();

    const std::optional<std::string> updater = Updater();
    ASSERT_TRUE(updater.has_value()) << "no vtExec.exe left\n" << Console(0);
    EXPECT_TRUE(*updater == (right ? kNewUpdater : kOldUpdater))
        << "vtExec.exe holds " << updater->size() << " bytes: " << updater->substr(0, 80);
    EXPECT_NE(fs::status(app_ / "vtExec.exe").permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});

    for (int i = 0; i < c.loaders; ++i) {
      SCOPED_TRACE("loader " + std::to_string(i));
      const std::string console = Console(i);
      // A failed refresh is reported, and the loader ends normally then too.
      EXPECT_EQ(statuses[i], 0) << console;
      if (c.location == Location::kWrongBytes) {
        EXPECT_NE(console.find("vtExec.exe\" não está íntegro."), std::string::npos) << console;
      } else if (c.location == Location::kDown) {
        EXPECT_NE(console.find("Erro: Houve um erro durante o carregamento do sistema. Não foi possível tentar a "
                               "atualização no segundo local update"),
                  std::string::npos)
            << console;
      }
    }
    if (!right) {
      EXPECT_FALSE(testsupport::FileExists(app_ / "started.txt"));
    } else {
      // The history records the updater that is there, whichever loader saved it last.
      const std::string history = testsupport::ReadFile(app_ / "log/vtExec.hst");
      EXPECT_NE(history.find("VTEXEC.EXE;10;1;"), std::string::npos) << history;
      // Every loader started the updater (detached: it may still be on its way).
      std::string expected;
      for (int i = 0; i < c.loaders; ++i) expected += "vtExec.exe\n";
      const auto started = [&] {
        return testsupport::FileExists(app_ / "started.txt") ? testsupport::ReadFile(app_ / "started.txt") : "";
      };
      testsupport::WaitUntil([&] { return started() == expected; }, std::chrono::seconds(30));
      EXPECT_EQ(started(), expected);
    }
  }
}

std::vector<SharedCase> SharedCases() {
  std::vector<SharedCase> cases;
  for (const int loaders : {2, 4})
    for (const Location location : {Location::kWrongBytes, Location::kRightBytes, Location::kDown})
      cases.push_back({location, loaders});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Rounds, SharedFolder, ::testing::ValuesIn(SharedCases()),
                         [](const ::testing::TestParamInfo<SharedCase>& info) { return CaseText(info.param); });

// Something else than a lock file under the lock's name (a directory, a link planted there):
// loaders started together, the location serving the right bytes, refresh nothing without the
// lock. Each reports message 32 with the lock file and the reason, and the earlier updater stays
// whole, with no backup or temporary file beside it, and every run in the log.
struct LockPathCase {
  const char* name;
  void (*plant)(const fs::path& lock, const fs::path& elsewhere);
  const char* reason;
};

void PrintTo(const LockPathCase& c, std::ostream* out) { *out << c.name; }

class LockPathTaken : public ::testing::TestWithParam<LockPathCase> {};

TEST_P(LockPathTaken, LoadersSayWhyAndLoseNothing) {
  testsupport::TempDir dir;
  testsupport::NginxServer web;
  testsupport::WriteFile(web.root() + "/vtExec.exe", kNewUpdater);
  test::PeerProcess peer(test::PeerPath(), Scenario(web.http_url("")));
  const fs::path app = fs::path(dir.path()) / "app";
  fs::create_directories(app / "log");
  fs::copy_file(std::string(VT_BINARY_DIR) + "/loader/vtLoader", app / "vtLoader");
  for (const auto& [name, content] : {std::pair<std::string, std::string>{"vtLoader", ""}, {"VTLOADERAPP.exe", kStandIn},
                                      {"vtExec.exe", kOldUpdater}}) {
    if (!content.empty()) testsupport::WriteFile(app / name, content);
    ::chmod((app / name).c_str(), 0755);
  }
  testsupport::WriteFile(app / "vtCFG.ini", "[VTUPDATE]\r\nCdSistema=7\r\nLocalUpdate=2\r\n[Servidor]\r\nGUIDServidor=" +
                                                kGuid + "\r\nenderecoIP=127.0.0.1:" + std::to_string(peer.Port()) +
                                                "\r\nTimeoutConexaoMS=5000\r\n");
  GetParam().plant(app / ".vtExec.exe.lock", fs::path(dir.path()) / "elsewhere");
  constexpr int kLoaders = 4;
  std::string script;
  for (int i = 0; i < kLoaders; ++i) {
    const std::string k = std::to_string(i);
    script += "(env -u DISPLAY VT_WINDOW_MARK_SCOPE=lockpath" + k + "-$$ XDG_STATE_HOME=\"$1/estado" + k +
              "\" timeout 120 \"$1/vtLoader\" > \"$1/console" + k + ".txt\" 2>&1; echo $? > \"$1/status" + k +
              ".txt\") &\n";
  }
  testsupport::RunProgram({"sh", "-c", script + "wait\n", "sh", app.string()});

  const std::string message = "Não foi possível atualizar \"vtExec.exe\". Motivo: Não foi possível travar \"" +
                              vt::test::LogicalPath(app / ".vtExec.exe.lock") + "\": ";
  for (int i = 0; i < kLoaders; ++i) {
    SCOPED_TRACE("loader " + std::to_string(i));
    const std::string console = testsupport::ReadFile(app / ("console" + std::to_string(i) + ".txt"));
    EXPECT_EQ(testsupport::ReadFile(app / ("status" + std::to_string(i) + ".txt")), "0\n") << console;
    const size_t at = console.find(message);
    ASSERT_NE(at, std::string::npos) << console;
    EXPECT_NE(console.find(GetParam().reason, at), std::string::npos) << console;
  }
  EXPECT_TRUE(testsupport::ReadFile(app / "vtExec.exe") == kOldUpdater);
  for (const auto& entry : fs::directory_iterator(app)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name != "_vtExec.exe" && name.find(".tmp-") == std::string::npos) << name;
  }
  EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "elsewhere"));
  const std::string log = testsupport::ReadFile(app / "log/vtVerify.log");
  int runs = 0;
  for (size_t at = log.find("INICIO - Execute..."); at != std::string::npos; at = log.find("INICIO - Execute...", at + 1)) ++runs;
  EXPECT_EQ(runs, kLoaders);
  EXPECT_FALSE(testsupport::FileExists(app / "started.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, LockPathTaken,
    ::testing::Values(
        LockPathCase{"Directory", [](const fs::path& lock, const fs::path&) { fs::create_directory(lock); },
                     "Is a directory (21)"},
        LockPathCase{"LinkToNowhere",
                     [](const fs::path& lock, const fs::path& elsewhere) { fs::create_symlink(elsewhere, lock); },
                     "a link, not a lock file"}),
    [](const ::testing::TestParamInfo<LockPathCase>& info) { return std::string(info.param.name); });

// One installation used by two Unix users of one group, as on a terminal server: the
// administrator's folder (group-owned, setgid, 2775) and its programs; the first user, with
// umask 077, runs a loader first (the location down: it makes the log folder, the log and the
// lock file), then 8 loaders of the second user start together. Every round ends with one whole
// updater that both users can start (a fetched one has execute wherever it has read), no
// temporary file, and every run's lines in the log. Running as two users needs root.
constexpr uid_t kFirstUser = 40001;
constexpr uid_t kSecondUser = 40002;
constexpr gid_t kGroup = 40000;
constexpr int kSecondUsersLoaders = 8;
constexpr int kUserRounds = 3;
// The earlier updater: the group may start it, others only read it.
constexpr mode_t kOldUpdaterMode = 0754;

void PrintTo(Location location, std::ostream* out) { *out << CaseText({location, kSecondUsersLoaders}); }

class TwoUsers : public ::testing::TestWithParam<Location> {
 protected:
  void SetUp() override {
    ASSERT_EQ(::geteuid(), 0u) << "running loaders as two users needs root (setpriv); run this test as root";
    std::string location = "http://127.0.0.1:" + std::to_string(testsupport::FreePort()) + "/";
    down_peer_.emplace(test::PeerPath(), Scenario(location));
    if (GetParam() != Location::kDown) {
      web_.emplace();
      const bool right = GetParam() == Location::kRightBytes;
      testsupport::WriteFile(web_->root() + "/vtExec.exe", right ? kNewUpdater : kWrongBytes);
      location = web_->http_url("");
    }
    peer_.emplace(test::PeerPath(), Scenario(location));
    // The users reach the installation through the test's folder; their own state goes to a
    // scratch folder.
    ::chmod(dir_.path().c_str(), 0755);
    fs::create_directory(dir_ / "state");
    ::chmod((dir_ / "state").c_str(), 01777);
    fs::copy_file(std::string(VT_BINARY_DIR) + "/loader/vtLoader", dir_ / "vtLoader");
    ::chmod((dir_ / "vtLoader").c_str(), 0755);
  }

  // The administrator's new installation: the group's, setgid, with the earlier updater.
  void NewFolder(int round) {
    app_ = fs::path(dir_.path()) / ("users" + std::to_string(round));
    fs::create_directory(app_);
    Admin(app_, 02775);
    fs::create_hard_link(dir_ / "vtLoader", app_ / "vtLoader");
    testsupport::WriteFile(app_ / "VTLOADERAPP.exe", kStandIn);
    Admin(app_ / "VTLOADERAPP.exe", 0775);
    testsupport::WriteFile(app_ / "vtExec.exe", kOldUpdater);
    Admin(app_ / "vtExec.exe", kOldUpdaterMode);
    Config(*down_peer_);
  }

  void Admin(const fs::path& path, mode_t mode) {
    ASSERT_EQ(::chown(path.c_str(), 0, kGroup), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }

  void Config(const test::PeerProcess& peer) {
    testsupport::WriteFile(app_ / "vtCFG.ini", "[VTUPDATE]\r\nCdSistema=7\r\nLocalUpdate=2\r\n[Servidor]\r\nGUIDServidor=" +
                                                   kGuid + "\r\nenderecoIP=127.0.0.1:" + std::to_string(peer.Port()) +
                                                   "\r\nTimeoutConexaoMS=5000\r\n");
    Admin(app_ / "vtCFG.ini", 0664);
  }

  // Starts `n` loaders of `user` with `umask` at once and waits for them all; their exit statuses.
  std::vector<int> RunAs(uid_t user, const char* umask, int n, const std::string& tag) {
    std::string script;
    for (int i = 0; i < n; ++i) {
      const std::string k = tag + std::to_string(i);
      script += "(env -u DISPLAY VT_WINDOW_MARK_SCOPE=users" + k + "-$$ XDG_STATE_HOME=\"$2/state/" + k +
                "\" HOME=\"$2/state/" + k + "\" timeout 120 setpriv --reuid=" + std::to_string(user) +
                " --regid=" + std::to_string(kGroup) + " --clear-groups sh -c 'umask " + umask +
                "; exec \"$0/vtLoader\"' \"$1\" > \"$2/console" + k + ".txt\" 2>&1; echo $? > \"$2/status" + k +
                ".txt\") &\n";
    }
    script += "wait\n";
    testsupport::RunProgram({"sh", "-c", script, "sh", app_.string(), dir_.path()});
    std::vector<int> statuses;
    for (int i = 0; i < n; ++i) statuses.push_back(std::stoi(testsupport::ReadFile(dir_ / ("status" + tag + std::to_string(i) + ".txt"))));
    return statuses;
  }

  std::string Console(const std::string& k) const { return testsupport::ReadFile(dir_ / ("console" + k + ".txt")); }

  // Whether `user` of the group can start the updater.
  bool CanStart(uid_t user) const {
    return testsupport::RunProgram({"setpriv", "--reuid=" + std::to_string(user), "--regid=" + std::to_string(kGroup),
                                    "--clear-groups", "test", "-x", (app_ / "vtExec.exe").string(), "-a", "-r",
                                    (app_ / "vtExec.exe").string()}) == 0;
  }

  // Temporary files and backups anywhere in the installation.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(app_)) {
      const std::string name = entry.path().filename().string();
      if (name == "_vtExec.exe" || name.find(".tmp-") != std::string::npos) names.push_back(name);
    }
    return names;
  }

  // How many runs' lines the log holds.
  int RunsInLog() const {
    const std::string log = testsupport::ReadFile(app_ / "log/vtVerify.log");
    int runs = 0;
    for (size_t at = log.find("INICIO - Execute..."); at != std::string::npos; at = log.find("INICIO - Execute...", at + 1)) ++runs;
    return runs;
  }

  testsupport::TempDir dir_;
  std::optional<testsupport::NginxServer> web_;
  std::optional<test::PeerProcess> down_peer_;
  std::optional<test::PeerProcess> peer_;
  fs::path app_;
};

TEST_P(TwoUsers, EveryRoundEndsWithAnUpdaterBothCanStartAndEveryRunLogged) {
  const bool right = GetParam() == Location::kRightBytes;
  int whole_rounds = 0, failed_loaders = 0, runs_logged = 0, runs = 0;
  for (int round = 1; round <= kUserRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    NewFolder(round);
    const std::vector<int> first = RunAs(kFirstUser, "077", 1, "a");
    EXPECT_EQ(first[0], 0) << Console("a0");
    Config(*peer_);
    const std::vector<int> second = RunAs(kSecondUser, "022", kSecondUsersLoaders, "b");

    struct stat updater {};
    const bool there = ::stat((app_ / "vtExec.exe").c_str(), &updater) == 0;
    ASSERT_TRUE(there) << "no vtExec.exe left\n" << Console("b0");
    const std::string content = testsupport::ReadFile(app_ / "vtExec.exe");
    const bool whole = content == (right ? kNewUpdater : kOldUpdater);
    EXPECT_TRUE(whole) << "vtExec.exe holds " << content.size() << " bytes";
    EXPECT_EQ(updater.st_mode & 07777, right ? 0755u : kOldUpdaterMode);
    const bool both = CanStart(kFirstUser) && CanStart(kSecondUser);
    EXPECT_TRUE(both);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    // What the first user's loader made is the group's, as the folder is, despite its umask.
    for (const auto& [name, mode] : {std::pair<const char*, mode_t>{"log", 02775}, {"log/vtVerify.log", 0664},
                                     {".vtExec.exe.lock", 0664}, {"log/.vtVerify.log.lock", 0664}}) {
      struct stat made {};
      EXPECT_EQ(::stat((app_ / name).c_str(), &made), 0) << name;
      EXPECT_EQ(made.st_mode & 07777, mode) << name;
    }
    const int logged = RunsInLog();
    EXPECT_EQ(logged, 1 + kSecondUsersLoaders) << testsupport::ReadFile(app_ / "log/vtVerify.log").substr(0, 4000);
    for (int i = 0; i < kSecondUsersLoaders; ++i) {
      EXPECT_EQ(second[i], 0) << Console("b" + std::to_string(i));
      if (second[i] != 0) ++failed_loaders;
    }
    if (first[0] != 0) ++failed_loaders;
    if (whole && both && Leftovers().empty()) ++whole_rounds;
    runs_logged += logged;
    runs += 1 + kSecondUsersLoaders;
  }
  // The rounds' table row of this case.
  std::cout << "| " << CaseText({GetParam(), kSecondUsersLoaders}) << " | " << kUserRounds << " | 1 of the first user + "
            << kSecondUsersLoaders << " of the second per round | " << whole_rounds << "/" << kUserRounds
            << " rounds with one whole vtExec.exe (" << (right ? "new" : "earlier") << ") both users can start, no temporaries; "
            << failed_loaders << " loaders failed; " << runs_logged << "/" << runs << " runs in the log |" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Rounds, TwoUsers,
                         ::testing::Values(Location::kWrongBytes, Location::kRightBytes, Location::kDown),
                         [](const ::testing::TestParamInfo<Location>& info) {
                           return CaseText({info.param, kSecondUsersLoaders});
                         });

}  // namespace
}  // namespace vt::testing
