// The whole loader run under a fault at every operation. The loader refreshes its updater from a
// file, an FTP or an HTTP location, with or without an earlier updater, and leaves one more file
// to the updater.
//
// FaultSweep: the in-memory file system (with permission bits) and the loader's sockets (to the
// reference peer served in this process, and to the FTP server) are counted, and the run is
// repeated once per N with the N-th file or socket operation failing, or, as a second fault,
// writing wrong bytes into the fetched updater, until a run ends before its N-th operation.
// Every run must end in the run's error handling (an error in the log and a message box, or a
// failed log save reported) or succeed after a clean retry; wrong bytes end with the integrity
// error; an updater that is there can be started.
//
// KillSweep: the vtLoader program on the real file system, killed (SIGKILL) at its K-th save
// (a write, fsync, rename, link or deletion) for every K until a run completes, fetching from a
// file or an HTTP location; after each kill the loader runs again and must complete. With a
// location that serves wrong bytes, each kill is followed by a run with the location down and
// one with the right bytes.
//
// Afterwards each file the run keeps holds its old or its new complete content, and a failed
// fetch of the updater names its cause.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "loader/verification/aCRC32.h"
#include "os/fake/FaultyNetwork.h"
#include "os/posix/posix.h"
#include "os/temporaries.h"
#include "peer/PeerServer.h"
#include "peer/Scenario.h"
#include "rtl/Classes.h"
#include "tests/integration/PeerPath.h"
#include "tests/loader/LoaderRunFixture.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestProcess.h"
#include "tests/support/TestServers.h"

namespace vt::testing {
namespace {

const std::string kGuid = "{6A1D1F34-0C1B-4A53-9E2B-3C4D5E6F7A8B}";
const std::string kOldLog = "execucao anterior\r\n";

// The files the run keeps, relative to the loader's folder.
const char* const kCfg = "vtCFG.ini";
const char* const kHistory = "log\\vtExec.hst";
const char* const kLog = "log\\vtVerify.log";
const char* const kChanges = "log\\vtVerify.lcm";
const char* const kRequirements = "log\\vtExec.req";
const char* const kCfgCopy = "CopiaSeguranca.txt";
const char* const kUpdater = "vtExec.exe";
const char* const kBackup = "_vtExec.exe";
const char* const kKept[] = {kCfg, kHistory, kLog, kChanges, kRequirements, kCfgCopy, kUpdater, kBackup};

// Relative names and their content (none: missing).
using Files = std::map<std::string, std::optional<std::string>>;

std::string Crc(const std::string& bytes) {
  return std::to_string(static_cast<int32_t>(CRC32Final(CRC32Update(bytes.data(), CRC32Init(), bytes.size()))));
}

// The scenario of a server that asks for the updater from `location` (below `folder`) and for
// one library, each line of the requirements ended by an escaped CR LF.
std::string Scenario(const std::string& location, const std::string& folder, const std::string& user,
                     const std::string& updater, bool crc = true) {
  std::string lines;
  for (const std::string& line : {"7;1;vtExec.exe;;" + folder + ";10;1;" + location + ";" + user + ";;" +
                                      (crc ? Crc(updater) : std::string("0")) + ";;;S;N;N",
        std::string("7;2;app.dll;;;10;1;C:\\Repo\\;;;0;;;S;N;N")}) {
    for (const char c : line) lines += c == '\\' ? std::string("\\\\") : std::string(1, c);
    lines += "\\r\\n";
  }
  return "[server]\nguid = " + kGuid + "\nlogin.code = 3\nalias = BASE\nrequisitos.5 = " + lines +
         "\nbalanceadores.v2 =\n";
}

std::string Settings(int port) {
  return "[VTUPDATE]\r\nCdSistema=7\r\nLocalUpdate=2\r\n[Servidor]\r\nGUIDServidor=" + kGuid +
         "\r\nenderecoIP=127.0.0.1:" + std::to_string(port) + "\r\nTimeoutConexaoMS=2000\r\n";
}

// The history text with the size and date of every record left empty.
std::string WithoutSizeAndDate(const std::string& history) {
  std::string out;
  for (const std::string& line : rtl::SplitLines(history)) {
    const size_t date = line.rfind(';');
    const size_t size = date == std::string::npos || date == 0 ? std::string::npos : line.rfind(';', date - 1);
    out += (size == std::string::npos ? line : line.substr(0, size + 1) + ";") + "\r\n";
  }
  return out;
}

// Empty when the kept file `name` holds its content before the run or after a run without
// faults, or the log the content before the run after one whole run's lines and the divider;
// otherwise what is wrong.
std::string Damage(const std::string& name, const std::optional<std::string>& now, const Files& before,
                   const Files& clean) {
  if (now == before.at(name) || now == clean.at(name)) return {};
  // The backup keeps the old updater when the run ends before it is removed.
  if (name == kBackup && now == before.at(kUpdater)) return {};
  // A record of a file whose size and date could not be read leaves both empty, as the history
  // records a file without them; the next comparison takes them from the file.
  if (name == kHistory && now && clean.at(name) && *now == WithoutSizeAndDate(*clean.at(name))) return {};
  if (name == kLog && now) {
    std::string log = *now;
    // A run saved without the log's lock (its lock file failed) ends with a line that says so.
    const std::string destroy = "#DESTROY# TvtUpdLoader\r\n";
    const size_t destroyed = log.rfind(destroy);
    if (destroyed != std::string::npos) {
      const size_t next = destroyed + destroy.size();
      const size_t end = log.find("\r\n", next);
      if (end != std::string::npos && log.substr(next, end - next).find(" :  - Log gravado sem trava: ") != std::string::npos) {
        log.erase(next, end + 2 - next);
      }
    }
    const std::string first = log.substr(0, log.find("\r\n"));
    const std::string create = " : #CREATE# TvtUpdLoader";
    const std::string tail = destroy + "\r\n" + std::string(54, '=') + "\r\n\r\n" + kOldLog;
    if (first.size() > create.size() && first.compare(first.size() - create.size(), create.size(), create) == 0 &&
        log.size() > tail.size() && log.compare(log.size() - tail.size(), tail.size(), tail) == 0)
      return {};
  }
  if (!now) return name + " is missing";
  return name + " holds " + std::to_string(now->size()) + " bytes that are neither its old nor its new content: " +
         now->substr(0, 200);
}

// ------------------------------------------------------------------ failing operations, in memory

enum class Fetch { kFile, kFtp, kHttp };

const char* FetchText(Fetch fetch) { return fetch == Fetch::kFile ? "File" : fetch == Fetch::kFtp ? "Ftp" : "Http"; }

struct SweepCase {
  Fetch fetch;
  bool earlier;  // an updater is there before the run
  os::fake::Fault fault;
};

std::string SweepText(const SweepCase& c) {
  return std::string(FetchText(c.fetch)) + (c.earlier ? "_EarlierUpdater" : "_NoUpdater") +
         (c.fault == os::fake::Fault::kError ? "_Errors" : "_WrongBytes");
}

void PrintTo(const SweepCase& c, std::ostream* out) { *out << SweepText(c); }

std::string SweepName(const ::testing::TestParamInfo<SweepCase>& info) { return SweepText(info.param); }

// How one run ended.
enum class Outcome { kUpdaterStarted, kErrorLogged, kLogSaveFailed, kUnhandled };

const char* OutcomeName(Outcome o) {
  switch (o) {
    case Outcome::kUpdaterStarted: return "updater started";
    case Outcome::kErrorLogged: return "error logged and shown";
    case Outcome::kLogSaveFailed: return "log save failed, reported";
    default: return "UNHANDLED";
  }
}

const std::string kOldUpdater = "atualizador antigo";
const std::string kNewUpdater = "atualizador novo " + std::string(300000, 'n');
const std::string kApp = "C:\\App\\";

class FaultSweep : public LoaderRunFixture, public ::testing::WithParamInterface<SweepCase> {
 protected:
  FaultSweep() {
    fake_.Services().network = os::posix::Network();
    const std::string location = Location();
    const bool ftp = GetParam().fetch == Fetch::kFtp;
    peer_ = std::make_unique<peer::PeerServer>(
        peer::Scenario::Parse(Scenario(location, ftp ? "updates\\" : "", ftp ? "anonymous" : "", kNewUpdater), "."),
        0);
    peer_->Start();
    Cfg(Settings(peer_->Port()));
    if (GetParam().earlier) {
      fake_.files.AddFile(kApp + kUpdater, kOldUpdater);
    } else {
      fake_.files.DeleteFile(kApp + kUpdater);  // the fixture's own
    }
    fake_.files.DeliverWrongBytesTo(kApp + kUpdater);
    fake_.files.AddFile(kApp + kLog, kOldLog);
    fake_.files.AddFile("C:\\Repo\\vtExec.exe", kNewUpdater);
    // The peer listens already: only the loader's own sockets are counted.
    faulty_ = std::make_unique<os::fake::FaultyNetwork>(*os::posix::Network(), countdown_);
    fake_.Services().network = faulty_.get();
    fake_.files.SetCountdown(&countdown_);
    for (const std::string& path : fake_.files.Paths()) disk_[path] = fake_.files.Content(path);
  }
  ~FaultSweep() override {
    fake_.files.SetCountdown(nullptr);
    peer_->Stop();
  }

  std::string Location() {
    switch (GetParam().fetch) {
      case Fetch::kFile:
        return "C:\\Repo\\";
      case Fetch::kFtp: {
        testsupport::FtpServerOptions options;
        options.anonymous = true;
        ftp_.emplace(options);
        std::filesystem::create_directories(ftp_->root() + "/updates");
        testsupport::WriteFile(ftp_->root() + "/updates/vtExec.exe", kNewUpdater);
        return "FTP:127.0.0.1:" + std::to_string(ftp_->port()) + "\\";
      }
      default:
        web_.emplace();
        testsupport::WriteFile(web_->root() + "/vtExec.exe", kNewUpdater);
        return web_->http_url("");
    }
  }

  Files Kept() const {
    Files files;
    for (const char* name : kKept) files[name] = fake_.files.Content(kApp + name);
    return files;
  }

  // Puts the disk back as it was before the first run (folders hold no content).
  void Restore() {
    const std::vector<std::string> paths = fake_.files.Paths();
    for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
      if (disk_.count(*it) != 0) continue;
      if (fake_.files.Content(*it)) {
        fake_.files.SetAttributes(*it, 0);
        fake_.files.DeleteFile(*it);
      } else {
        fake_.files.RemoveDirectory(*it);
      }
    }
    for (const auto& [path, content] : disk_) {
      if (content) fake_.files.AddFile(path, *content);
    }
    ui_ = TRegistroUi{};
  }

  // One run with the n-th operation failing (0: none); true when the run reached it.
  bool RunFailing(int n) {
    Restore();
    const size_t started_before = Iniciados().size();
    countdown_.FailAt(n, GetParam().fault);
    Execute();
    operations_ = countdown_.Count();
    wrong_bytes_ = countdown_.WrongBytesDelivered();
    countdown_.FailAt(0);
    started_ = std::vector<os::fake::FakeProcesses::StartedProgram>(Iniciados().begin() + started_before,
                                                                    Iniciados().end());
    return n > 0 && operations_ >= n;
  }

  Outcome Classify() const {
    for (const auto& p : started_) {
      if (p.program == kApp + kUpdater) return Outcome::kUpdaterStarted;
    }
    if (falhaAoSalvar_ != nullptr) return Outcome::kLogSaveFailed;
    const std::string log = Log();
    if ((log.find(" : EXCEPTION: ") != std::string::npos || log.find(" :  - Erro") != std::string::npos) &&
        !ui_.mensagens.empty())
      return Outcome::kErrorLogged;
    return Outcome::kUnhandled;
  }

  os::fake::FaultCountdown countdown_;
  std::unique_ptr<os::fake::FaultyNetwork> faulty_;
  std::unique_ptr<peer::PeerServer> peer_;
  std::optional<testsupport::FtpServer> ftp_;
  std::optional<testsupport::NginxServer> web_;
  Files disk_;           // every path before the first run
  int operations_ = 0;  // counted in the last run
  bool wrong_bytes_ = false;  // the last run's fetch took wrong bytes
  std::vector<os::fake::FakeProcesses::StartedProgram> started_;
};

TEST_P(FaultSweep, EveryOperationFailsOnceAndTheFilesStayWhole) {
  const Files before = Kept();
  ASSERT_EQ(before.at(kUpdater).has_value(), GetParam().earlier);
  ASSERT_FALSE(RunFailing(0));
  const Files clean = Kept();
  ASSERT_EQ(Classify(), Outcome::kUpdaterStarted) << Log();
  ASSERT_EQ(clean.at(kUpdater), kNewUpdater);
  const int total = operations_;
  ASSERT_GT(total, 0);

  // Up to the largest count any run reached (socket reads vary with how the bytes arrive).
  std::map<Outcome, int> table;
  int not_reached = 0;
  int wrong_bytes = 0;
  int last = total;
  for (int n = 1; n <= last; ++n) {
    const bool reached = RunFailing(n);
    last = std::max(last, operations_);
    const Outcome outcome = Classify();
    if (reached) {
      ++table[outcome];
    } else {
      ++not_reached;
    }
    EXPECT_NE(outcome, Outcome::kUnhandled) << "operation " << n << " failing\n" << Log();
    for (const std::string& line : Linhas()) {
      const std::string bare = "Motivo: ";
      EXPECT_FALSE(line.size() >= bare.size() && line.compare(line.size() - bare.size(), bare.size(), bare) == 0)
          << "operation " << n << " failing: " << line;
    }
    if (outcome == Outcome::kUpdaterStarted) {
      EXPECT_EQ(fake_.files.Content(kApp + kUpdater), kNewUpdater) << "operation " << n << " failing";
    }
    // An updater that is there can be started (a failed start would not show as started).
    if (const std::optional<uint32_t> mode = fake_.files.Mode(kApp + kUpdater)) {
      EXPECT_NE(*mode & 0100, 0u) << "operation " << n << " failing";
    }
    if (wrong_bytes_) {
      ++wrong_bytes;
      EXPECT_EQ(outcome, Outcome::kErrorLogged) << "operation " << n << " failing\n" << Log();
      EXPECT_EQ(Conte(" - ERRO: Arquivo NÃO está íntegro."), 1) << "operation " << n << " failing\n" << Log();
      EXPECT_EQ(fake_.files.Content(kApp + kUpdater), before.at(kUpdater)) << "operation " << n << " failing";
    }
    for (const char* name : kKept)
      EXPECT_EQ(Damage(name, fake_.files.Content(kApp + name), before, clean), "") << "operation " << n << " failing";
  }
  std::string summary = std::to_string(total) + " operations in a run without faults, " + std::to_string(last) +
                        " runs, " + std::to_string(not_reached) + " of them ended before their failing operation;";
  if (GetParam().fault == os::fake::Fault::kWrongBytes) {
    summary += " wrong bytes fetched in " + std::to_string(wrong_bytes) + ";";
    EXPECT_GT(wrong_bytes, 0);
  }
  for (const auto& [outcome, count] : table) summary += std::string(" ") + OutcomeName(outcome) + " " + std::to_string(count) + ";";
  std::printf("%s\n", summary.c_str());
  RecordProperty("sweep", summary);
}

std::vector<SweepCase> SweepCases() {
  std::vector<SweepCase> cases;
  for (const Fetch fetch : {Fetch::kFile, Fetch::kFtp, Fetch::kHttp})
    for (const bool earlier : {true, false})
      for (const os::fake::Fault fault : {os::fake::Fault::kError, os::fake::Fault::kWrongBytes})
        cases.push_back({fetch, earlier, fault});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Kinds, FaultSweep, ::testing::ValuesIn(SweepCases()), SweepName);

// ------------------------------------------------- the updater's name watched, in memory

// The updater's name looked at between every two file operations of a run whose location serves
// the updater, or bytes whose CRC is not the required one, with the rules of POSIX and those of
// Windows (where the earlier updater runs meanwhile). Refused bytes never stand under the name,
// and the name is missing at most between the commit's two renames (Windows).
struct WatchCase {
  Fetch fetch;   // kFile or kHttp
  bool windows;  // Windows' rules for files in use
  bool earlier;  // an updater is there before the run
  bool wrong;    // the location serves wrong bytes
};

std::string WatchText(const WatchCase& c) {
  return std::string(FetchText(c.fetch)) + (c.windows ? "_Windows" : "_Posix") +
         (c.earlier ? "_EarlierUpdater" : "_NoUpdater") + (c.wrong ? "_WrongBytes" : "_RightBytes");
}

void PrintTo(const WatchCase& c, std::ostream* out) { *out << WatchText(c); }

const std::string kWrongUpdater = [] {
  std::string bytes = kNewUpdater;
  bytes[1] = static_cast<char>(bytes[1] ^ 0x5A);
  return bytes;
}();

class UpdaterWatch : public LoaderRunFixture, public ::testing::WithParamInterface<WatchCase> {
 protected:
  UpdaterWatch() {
    fake_.Services().network = os::posix::Network();
    const std::string& served = GetParam().wrong ? kWrongUpdater : kNewUpdater;
    std::string location = "C:\\Repo\\";
    if (GetParam().fetch == Fetch::kHttp) {
      web_.emplace();
      testsupport::WriteFile(web_->root() + "/vtExec.exe", served);
      location = web_->http_url("");
    } else {
      fake_.files.AddFile("C:\\Repo\\vtExec.exe", served);
    }
    peer_ = std::make_unique<peer::PeerServer>(peer::Scenario::Parse(Scenario(location, "", "", kNewUpdater), "."), 0);
    peer_->Start();
    Cfg(Settings(peer_->Port()));
    if (GetParam().earlier) {
      fake_.files.AddFile(kApp + kUpdater, kOldUpdater);
    } else {
      fake_.files.DeleteFile(kApp + kUpdater);  // the fixture's own
    }
    if (GetParam().windows) {
      fake_.files.UseWindowsInUseRules();
      if (GetParam().earlier) fake_.files.MarkRunning(kApp + kUpdater);
    }
    countdown_.Watch([this] { Look(); });
    fake_.files.SetCountdown(&countdown_);
  }
  ~UpdaterWatch() override {
    fake_.files.SetCountdown(nullptr);
    peer_->Stop();
  }

  void Look() {
    ++looks_;
    const std::optional<std::string> now = fake_.files.Content(kApp + kUpdater);
    if (now == kWrongUpdater && wrong_at_ == 0) wrong_at_ = looks_;
    if (now && *now != kOldUpdater && *now != kNewUpdater && *now != kWrongUpdater && other_at_ == 0) other_at_ = looks_;
    if (now) {
      seen_ = true;
      missing_ = 0;
    } else if (seen_) {
      longest_missing_ = std::max(longest_missing_, ++missing_);
    }
  }

  os::fake::FaultCountdown countdown_;
  std::unique_ptr<peer::PeerServer> peer_;
  std::optional<testsupport::NginxServer> web_;
  int looks_ = 0;
  int wrong_at_ = 0;          // the first look that found the wrong bytes under the name
  int other_at_ = 0;          // the first that found anything but a whole updater
  bool seen_ = false;         // the name has held a file
  int missing_ = 0;           // looks in a row without the name since then
  int longest_missing_ = 0;
};

TEST_P(UpdaterWatch, RefusedBytesNeverTakeTheUpdatersName) {
  const WatchCase& c = GetParam();
  Execute();
  ASSERT_GT(looks_, 0);
  EXPECT_EQ(wrong_at_, 0) << "the wrong bytes stood as the updater at look " << wrong_at_ << " of " << looks_;
  EXPECT_EQ(other_at_, 0) << "a partial updater at look " << other_at_;
  // A name that held a file is missing at most while the commit moves the earlier updater away
  // and the checked one in (Windows, the earlier one running), never on POSIX or for wrong bytes.
  EXPECT_LE(longest_missing_, c.windows && c.earlier && !c.wrong ? 1 : 0);
  if (c.wrong) {
    EXPECT_EQ(Conte(" - ERRO: Arquivo NÃO está íntegro."), 1) << Log();
    EXPECT_EQ(fake_.files.Content(kApp + kUpdater), c.earlier ? std::optional<std::string>(kOldUpdater) : std::nullopt);
    EXPECT_TRUE(Iniciados().empty());
  } else {
    EXPECT_EQ(fake_.files.Content(kApp + kUpdater), kNewUpdater) << Log();
    ASSERT_EQ(Iniciados().size(), 1u) << Log();
    EXPECT_EQ(Iniciados()[0].program, kApp + kUpdater);
  }
  EXPECT_FALSE(fake_.files.Content(kApp + kBackup));
  if (c.windows && c.earlier) {
    // The running updater refuses deletion still, under its name or set aside.
    const std::vector<std::string> paths = fake_.files.Paths();
    const auto old = [&](const std::string& p) { return fake_.files.Content(p) == kOldUpdater; };
    ASSERT_EQ(std::count_if(paths.begin(), paths.end(), old), 1);
    EXPECT_EQ(fake_.files.DeleteFile(*std::find_if(paths.begin(), paths.end(), old)).Code(), os::kErrorInUse);
  }
}

std::vector<WatchCase> WatchCases() {
  std::vector<WatchCase> cases;
  for (const Fetch fetch : {Fetch::kFile, Fetch::kHttp})
    for (const bool windows : {false, true})
      for (const bool earlier : {true, false})
        for (const bool wrong : {true, false}) cases.push_back({fetch, windows, earlier, wrong});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Kinds, UpdaterWatch, ::testing::ValuesIn(WatchCases()),
                         [](const ::testing::TestParamInfo<WatchCase>& info) { return WatchText(info.param); });

// ------------------------------------------------------------- killed at each save, real disk

namespace fs = std::filesystem;

// The stand-in for the business system and the updater: records that it started.
const std::string kStandIn = "#!/bin/sh\necho \"$(basename \"$0\")\" >> \"$(dirname \"$0\")/started.txt\"\n";
const std::string kOldScript = kStandIn + "# antigo\n";
const std::string kNewScript = kStandIn + "# novo\n";

std::string Logical(const std::string& native) {
  std::string out = "Z:";
  for (const char c : native) out += c == '/' ? '\\' : c;
  return out;
}

std::optional<std::string> ContentOf(const fs::path& path) {
  if (!fs::is_regular_file(path)) return std::nullopt;
  return testsupport::ReadFile(path);
}

struct KillCase {
  bool http;         // the updater comes from a web server, else from a folder
  bool earlier;      // an updater is there before the run
  bool crc = true;   // the requirement gives the updater's CRC
  bool check = false;  // the loader runs in check mode (/CHECK), which compares CRCs, not sizes and dates
};

std::string KillText(const KillCase& c) {
  return std::string(c.http ? "Http" : "File") + (c.earlier ? "_EarlierUpdater" : "_NoUpdater") +
         (c.crc ? "" : "_NoCrc") + (c.check ? "_CheckMode" : "");
}

void PrintTo(const KillCase& c, std::ostream* out) { *out << KillText(c); }

// The hidden temporary files of replacements (of the updater, the log, the tables, the settings'
// copy) in the loader's folder and its log folder, relative to the loader's folder.
std::vector<std::string> Temporaries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::path& dir : {folder, folder / "log"}) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir, error)) {
      const std::string name = entry.path().filename().string();
      if (name.front() == '.' && name.find(".tmp-") != std::string::npos)
        names.push_back(fs::relative(entry.path(), folder).string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

class KillSweep : public ::testing::TestWithParam<KillCase> {
 protected:
  // The loaders started here hold window marks of their own, so that no other loader of this
  // user (another test, a benchmark) can make one of them end at once.
  test::WindowMarkScope scope_;

  void SetUp() override {
    std::string location;
    if (GetParam().http) {
      web_.emplace();
      testsupport::WriteFile(web_->root() + "/vtExec.exe", kNewScript);
      location = web_->http_url("");
    } else {
      fs::create_directories(dir_ / "repo");
      testsupport::WriteFile(dir_ / "repo/vtExec.exe", kNewScript);
      location = Logical(dir_ / "repo") + "\\";
    }
    peer_.emplace(test::PeerPath(), Scenario(location, "", "", kNewScript, GetParam().crc));
    const fs::path initial = dir_ / "initial";
    fs::create_directories(initial / "log");
    fs::copy_file(std::string(VT_BINARY_DIR) + "/loader/vtLoader", dir_ / "vtLoader");
    ::chmod((dir_ / "vtLoader").c_str(), 0755);
    testsupport::WriteFile(initial / "VTLOADERAPP.exe", kStandIn);
    ::chmod((initial / "VTLOADERAPP.exe").c_str(), 0755);
    if (GetParam().earlier) {
      testsupport::WriteFile(initial / "vtExec.exe", kOldScript);
      ::chmod((initial / "vtExec.exe").c_str(), 0755);
    }
    testsupport::WriteFile(initial / "vtCFG.ini", Settings(peer_->Port()));
    testsupport::WriteFile(initial / "log/vtVerify.log", kOldLog);
  }

  // A new folder for the loader as its folder was before the first run (what a killed run
  // started may still be writing into the last one). The program itself is linked, not copied.
  void Restore() {
    run_ = fs::path(dir_.path()) / ("run" + std::to_string(++runs_));
    fs::copy(dir_ / "initial", run_, fs::copy_options::recursive);
    fs::create_hard_link(dir_ / "vtLoader", run_ / "vtLoader");
  }
  const fs::path& Run() const { return run_; }

  // The command with the loader's parameter for check mode, when the case runs in it.
  std::vector<std::string> WithMode(std::vector<std::string> argv) const {
    if (GetParam().check) argv.push_back("/CHECK");
    return argv;
  }

  // Runs the loader killed at its k-th save (0: never), in the folder as it was before the
  // first run; its exit status as the shell gives it.
  int RunKilledAt(int k) {
    Restore();
    const char* asan = std::getenv("ASAN_OPTIONS");
    // The preloaded library comes before the sanitizer's run-time in a sanitizer build.
    const std::string asan_options = std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
    // The shell reports a killed loader as 128 + 9 (timeout itself would die of the same signal).
    const int status = testsupport::RunProgram(
        WithMode({"timeout", "60", "sh", "-c", "\"$@\"", "sh", "env", "-u", "DISPLAY",
                  std::string("LD_PRELOAD=") + VT_KILL_AT_WRITE, "VT_KILL_AT=" + std::to_string(k),
                  "ASAN_OPTIONS=" + asan_options, (Run() / "vtLoader").string()}),
        dir_ / "console.txt");
    // What the loader started runs detached: let it finish before the folder is replaced.
    if (status == 0) WaitForTheStart();
    return status;
  }

  // The kept files, with the folder of the run (which the history and the change list name)
  // written as "<run>".
  Files Kept() const {
    const std::string folder = Logical(Run().string());
    Files files;
    for (const char* name : kKept) {
      std::string native = name;
      for (char& c : native) c = c == '\\' ? '/' : c;
      std::optional<std::string> content = ContentOf(Run() / native);
      for (size_t at = 0; content && (at = content->find(folder, at)) != std::string::npos;)
        content->replace(at, folder.size(), "<run>");
      // An updater fetched over HTTP takes the time of its download: runs differ in it.
      if (GetParam().http && content && std::string(name) == kHistory) content = WithoutSizeAndDate(*content);
      files[name] = std::move(content);
    }
    return files;
  }

  // Runs the loader once more in the folder of the last run, to its end; its exit status. Unless
  // the run is one that starts nothing, what it started has recorded its start.
  int RunAgain(bool starts = true) {
    std::error_code ignored;
    fs::remove(Run() / "started.txt", ignored);
    const int status = testsupport::RunProgram(
        WithMode({"timeout", "60", "env", "-u", "DISPLAY", (Run() / "vtLoader").string()}), dir_ / "console.txt");
    if (status == 0 && starts) WaitForTheStart();
    return status;
  }

  // Until the started stand-in has written its line: the file exists a moment before that.
  void WaitForTheStart() const {
    testsupport::WaitUntil(
        [&] {
          const std::string started = testsupport::ReadFile(Run() / "started.txt");
          return !started.empty() && started.back() == '\n';
        },
        std::chrono::seconds(10));
  }

  testsupport::TempDir dir_;
  std::optional<testsupport::NginxServer> web_;
  std::optional<test::PeerProcess> peer_;
  fs::path run_;
  int runs_ = 0;
};

TEST_P(KillSweep, KilledAtEverySaveLeavesEachFileWhole) {
  Restore();
  const Files before = Kept();
  ASSERT_EQ(RunKilledAt(0), 0) << testsupport::ReadFile(dir_ / "console.txt");
  const Files clean = Kept();
  ASSERT_EQ(clean.at(kUpdater), kNewScript) << *clean.at(kLog);
  ASSERT_EQ(testsupport::ReadFile(Run() / "started.txt"), "vtExec.exe\n");

  int k = 1;
  for (;; ++k) {
    const int status = RunKilledAt(k);
    if (status == 0) break;  // the run has fewer saves than k: it was killed at each one
    ASSERT_EQ(status, 128 + 9) << "save " << k << ": " << testsupport::ReadFile(dir_ / "console.txt");
    const Files now = Kept();
    ASSERT_LT(k, 1000);
    // The updater is never missing (Damage) and stays runnable, old or new.
    for (const char* name : kKept) EXPECT_EQ(Damage(name, now.at(name), before, clean), "") << "killed at save " << k;
    if (now.at(kUpdater)) {
      EXPECT_NE(fs::status(Run() / kUpdater).permissions() & fs::perms::owner_exec, fs::perms::none)
          << "killed at save " << k;
    }
    // The next run completes what the killed one left: the new updater started, every file as
    // after a run without a kill, nothing of the killed fetch left over.
    ASSERT_EQ(RunAgain(), 0) << "after the kill at save " << k << ": " << testsupport::ReadFile(dir_ / "console.txt");
    // The killed run may have started the updater just before its kill, and the business system
    // is never started.
    for (const std::string& line : rtl::SplitLines(testsupport::ReadFile(Run() / "started.txt")))
      EXPECT_TRUE(line == "vtExec.exe" || line.empty()) << line << " after the kill at save " << k;
    const Files again = Kept();
    for (const char* name : kKept) {
      if (std::string(name) == kLog) continue;
      // The settings' copy is taken at the start of the run: the settings the killed run left.
      const std::optional<std::string>& expected = std::string(name) == kCfgCopy ? now.at(kCfg) : clean.at(name);
      EXPECT_EQ(again.at(name), expected) << name << " after the kill at save " << k;
    }
    EXPECT_NE(fs::status(Run() / kUpdater).permissions() & fs::perms::owner_exec, fs::perms::none)
        << "after the kill at save " << k;
    EXPECT_EQ(Temporaries(Run()), std::vector<std::string>{}) << "after the kill at save " << k;
  }
  // The run that ended on its own is a whole one (not one that found another loader running).
  const Files last = Kept();
  for (const char* name : kKept) {
    if (std::string(name) != kLog) {
      EXPECT_EQ(last.at(name), clean.at(name)) << name;
    }
  }
  EXPECT_EQ(Damage(kLog, last.at(kLog), before, clean), "");
  const std::string summary = KillText(GetParam()) + ": killed at each of " + std::to_string(k - 1) +
                              " saves, each followed by a whole run";
  std::printf("%s\n", summary.c_str());
  RecordProperty("kills", summary);
}

// The temporary files that killed saves of each file the run writes left (their writer of this
// machine has ended) go with the next run; those of a writer that still runs stay, and so do
// another machine's (a shared folder) until they have gone a day without a write.
TEST_P(KillSweep, RunRemovesWhatKilledSavesLeft) {
  Restore();
  ASSERT_EQ(RunKilledAt(0), 0) << testsupport::ReadFile(dir_ / "console.txt");
  // The first run adds to the settings after it copied them: the second copies them as they stay.
  ASSERT_EQ(RunAgain(), 0) << testsupport::ReadFile(dir_ / "console.txt");
  ASSERT_EQ(testsupport::ReadFile(Run() / kCfgCopy), testsupport::ReadFile(Run() / kCfg));
  // A process id above the system's largest: a writer that has surely ended (an ended child's id
  // could be given to a new process meanwhile).
  const std::string ended = std::to_string(std::stol(testsupport::ReadFile("/proc/sys/kernel/pid_max")) + 1);
  const std::string here = os::ThisMachineWriterTag() + "-";
  const std::string elsewhere = os::WriterTagOf("another workstation") + "-";
  std::vector<std::string> stale;
  std::vector<std::string> old;
  std::vector<std::string> live;
  // The settings' copy holds the settings: the next run finds nothing to copy.
  for (const std::string name : {"CopiaSeguranca.txt", "log/vtExec.hst", "log/vtVerify.lcm", "log/vtExec.req",
                                 "log/vtVerify.log"}) {
    const fs::path path(name);
    const std::string hidden = (path.parent_path() / ("." + path.filename().string() + ".tmp-")).string();
    stale.push_back(hidden + here + ended + "-0-123456");
    old.push_back(hidden + elsewhere + ended + "-0-111111");
    live.push_back(hidden + here + std::to_string(::getpid()) + "-0-654321");
    live.push_back(hidden + elsewhere + std::to_string(::getpid()) + "-0-222222");
  }
  for (const std::vector<std::string>* names : {&stale, &old, &live})
    for (const std::string& name : *names) testsupport::WriteFile(Run() / name, std::string(5000, 'p'));
  for (const std::string& name : old)
    fs::last_write_time(Run() / name, fs::file_time_type::clock::now() - std::chrono::hours(25));
  // A history that records an older updater makes the run fetch it again and save the history, in
  // either comparison mode (the other files are saved by every run that starts the updater).
  std::string older = testsupport::ReadFile(Run() / "log/vtExec.hst");
  const size_t control = older.find("VTEXEC.EXE;10;");
  ASSERT_NE(control, std::string::npos) << older;
  older.replace(control, std::string("VTEXEC.EXE;10;").size(), "VTEXEC.EXE;9;");
  testsupport::WriteFile(Run() / "log/vtExec.hst", older);

  ASSERT_EQ(RunAgain(), 0) << testsupport::ReadFile(dir_ / "console.txt");
  EXPECT_EQ(testsupport::ReadFile(Run() / "started.txt"), "vtExec.exe\n");
  EXPECT_NE(testsupport::ReadFile(Run() / "log/vtExec.hst"), older);
  std::sort(live.begin(), live.end());
  EXPECT_EQ(Temporaries(Run()), live);
}

INSTANTIATE_TEST_SUITE_P(Kinds, KillSweep,
                         ::testing::Values(KillCase{false, true}, KillCase{true, true}, KillCase{true, false},
                                           KillCase{false, true, false}, KillCase{true, true, false},
                                           KillCase{false, true, false, true}, KillCase{true, true, false, true}),
                         [](const ::testing::TestParamInfo<KillCase>& info) { return KillText(info.param); });

// A location that serves wrong bytes: the run is killed at each save while they are fetched and
// checked, and each kill is followed by a run with the location down and one with the right
// bytes. The updater's name never holds the refused bytes, and after each run one runnable
// updater is there (the earlier one, or the new one at the end) with no backup beside it.
class KillSweepWrongBytes : public KillSweep {
 protected:
  // What the location serves (none: the file is not there, so the fetch fails).
  void Serve(const std::optional<std::string>& bytes) {
    const fs::path file = GetParam().http ? fs::path(web_->root()) / "vtExec.exe" : fs::path(dir_ / "repo/vtExec.exe");
    std::error_code ignored;
    fs::remove(file, ignored);
    if (bytes) testsupport::WriteFile(file, *bytes);
  }
  // The updater there before the run is there, runnable, and has no backup beside it.
  void ExpectEarlierUpdater(const Files& before, const std::string& when) {
    const Files now = Kept();
    EXPECT_EQ(now.at(kUpdater), before.at(kUpdater)) << when;
    EXPECT_EQ(now.at(kBackup), std::nullopt) << when;
    if (now.at(kUpdater)) {
      EXPECT_NE(fs::status(Run() / kUpdater).permissions() & fs::perms::owner_exec, fs::perms::none) << when;
    }
  }
};

const std::string kWrongScript = kStandIn + "# errado\n";

TEST_P(KillSweepWrongBytes, KilledWhileRefusedBytesAreFetchedOrCheckedLeavesARunnableUpdater) {
  Restore();
  const Files before = Kept();
  ASSERT_EQ(RunKilledAt(0), 0) << testsupport::ReadFile(dir_ / "console.txt");
  const Files clean = Kept();
  ASSERT_EQ(clean.at(kUpdater), kNewScript);

  Serve(kWrongScript);
  int k = 1;
  for (;; ++k) {
    ASSERT_LT(k, 1000);
    const int status = RunKilledAt(k);
    const std::string when = "killed at save " + std::to_string(k);
    const Files now = Kept();
    // The refused bytes never stand as the updater; a kill may leave the earlier one's backup.
    EXPECT_NE(now.at(kUpdater), kWrongScript) << when;
    for (const char* name : kKept) EXPECT_EQ(Damage(name, now.at(name), before, clean), "") << when;
    if (status != 128 + 9) {
      // The run has fewer saves than k: it ended on its own, refusing the bytes.
      // The log is in the system's code page: the line's ASCII part.
      EXPECT_NE(testsupport::ReadFile(Run() / "log/vtVerify.log").find(" - ERRO: Arquivo N"), std::string::npos);
      ExpectEarlierUpdater(before, "after a whole run");
      break;
    }
    Serve(std::nullopt);
    RunAgain(false);
    EXPECT_FALSE(fs::exists(Run() / "started.txt")) << "location down after the kill at save " << k;
    ExpectEarlierUpdater(before, "location down after the kill at save " + std::to_string(k));
    Serve(kNewScript);
    ASSERT_EQ(RunAgain(), 0) << "after the kill at save " << k << ": " << testsupport::ReadFile(dir_ / "console.txt");
    const Files again = Kept();
    for (const char* name : {kUpdater, kBackup})
      EXPECT_EQ(again.at(name), clean.at(name)) << name << ", right bytes after the kill at save " << k;
    // The updater fetched from a folder takes the time of its source, which each serving renews.
    ASSERT_TRUE(again.at(kHistory) && clean.at(kHistory)) << when;
    EXPECT_EQ(WithoutSizeAndDate(*again.at(kHistory)), WithoutSizeAndDate(*clean.at(kHistory))) << when;
    EXPECT_NE(fs::status(Run() / kUpdater).permissions() & fs::perms::owner_exec, fs::perms::none) << when;
    EXPECT_EQ(Temporaries(Run()), std::vector<std::string>{}) << "after the kill at save " << k;
    Serve(kWrongScript);
  }
  const std::string summary = KillText(GetParam()) + "_WrongBytes: killed at each of " + std::to_string(k - 1) +
                              " saves, each followed by a run with the location down and one with the right bytes";
  std::printf("%s\n", summary.c_str());
  RecordProperty("kills", summary);
}

INSTANTIATE_TEST_SUITE_P(Kinds, KillSweepWrongBytes,
                         ::testing::Values(KillCase{false, true}, KillCase{false, false}, KillCase{true, true},
                                           KillCase{true, false}),
                         [](const ::testing::TestParamInfo<KillCase>& info) { return KillText(info.param); });

}  // namespace
}  // namespace vt::testing
