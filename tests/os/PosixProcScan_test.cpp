// Which processes run a program, told from a /proc tree by its texts alone: a fake tree whose
// links name paths that do not exist (a file system that does not answer stands for them), so
// that only a comparison of texts can find the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "os/posix/proc.h"
#include "tests/os/TempDir.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestProcess.h"

namespace {

namespace fs = std::filesystem;
using os::posix::ProgramToFind;

// A process of the fake tree: the texts its links hold, its command line and environment.
struct FakeProcess {
  std::string exe;  // empty: the link cannot be read
  std::string cwd;
  std::vector<std::string> cmdline;
  std::map<int, std::string> fds;
  std::vector<std::string> environ;
};

std::string NulJoined(const std::vector<std::string>& fields) {
  std::string bytes;
  for (const std::string& field : fields) bytes.append(field).push_back('\0');
  return bytes;
}

// Writes /proc/<pid> of the process below `root`.
void Place(const fs::path& root, int pid, const FakeProcess& process) {
  const fs::path dir = root / std::to_string(pid);
  fs::create_directories(dir / "fd");
  if (!process.exe.empty()) fs::create_symlink(process.exe, dir / "exe");
  if (!process.cwd.empty()) fs::create_directory_symlink(process.cwd, dir / "cwd");
  for (const auto& [fd, target] : process.fds) fs::create_symlink(target, dir / "fd" / std::to_string(fd));
  testsupport::WriteFile((dir / "cmdline").string(), NulJoined(process.cmdline));
  testsupport::WriteFile((dir / "environ").string(), NulJoined(process.environ));
}

// The business system as the loader describes it: a path on a mount that does not answer,
// reached also through a link (/srv/real).
ProgramToFind BusinessSystem() {
  ProgramToFind program;
  program.paths = {"/srv/hung/app/VTLOADERAPP.exe", "/srv/real/app/VTLOADERAPP.exe"};
  program.interpreters = {"/usr/bin/dash", "/usr/bin/bash"};
  program.wine_prefix = "/home/ana/.wine";
  program.drives['c' - 'a'] = "/home/ana/.wine/drive_c";
  program.drives['d' - 'a'] = "/srv/hung";
  return program;
}

struct ScanCase {
  const char* name;
  FakeProcess process;
  bool runs;
};

std::ostream& operator<<(std::ostream& out, const ScanCase& c) { return out << c.name; }

const std::string kWine = "/usr/lib/wine/wine64-preloader";
const std::string kSystem = "/srv/hung/app/VTLOADERAPP.exe";

class ProcScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ProcScan, TellsFromTextsAlone) {
  os::testing::TempDir proc;
  Place(proc.Native(), 4321, GetParam().process);
  Place(proc.Native(), 77, FakeProcess{"/usr/bin/sleep", "/", {"sleep", "9"}, {}, {}});  // never counts
  const std::vector<int> expected = GetParam().runs ? std::vector<int>{4321} : std::vector<int>{};
  EXPECT_EQ(os::posix::FindRunning(proc.Native().string(), BusinessSystem()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Posix, ProcScan,
    ::testing::Values(
        // Its executable, by either path, in another letter case, or replaced while it runs.
        ScanCase{"ItsImage", {kSystem, "/", {kSystem}, {}, {}}, true},
        ScanCase{"ItsImageThroughTheResolvedPath", {"/srv/real/app/vtloaderapp.EXE", "/", {"x"}, {}, {}}, true},
        ScanCase{"ItsImageReplacedWhileRunning", {kSystem + " (deleted)", "/", {"x"}, {}, {}}, true},
        ScanCase{"ImageOfTheSameNameElsewhere", {"/srv/hung/other/VTLOADERAPP.exe", "/", {"x"}, {}, {}}, false},
        ScanCase{"UnreadableImage", {"", "/srv/hung/app", {"sh", kSystem}, {{10, kSystem}}, {}}, false},
        // A shell running it as its script: named from its working folder, or held open.
        ScanCase{"ShellByRelativePath", {"/usr/bin/dash", "/srv/hung/app", {"/bin/sh", "./VTLOADERAPP.exe"}, {}, {}},
                 true},
        ScanCase{"ShellWithOptionsFromAnotherFolder",
                 {"/usr/bin/dash", "/srv/hung/other", {"sh", "-e", "+x", "../app/./VTLOADERAPP.exe"}, {}, {}}, true},
        ScanCase{"ShellByAbsolutePath", {"/usr/bin/bash", "/", {"bash", "/srv/hung//app/VTLOADERAPP.exe"}, {}, {}},
                 true},
        ScanCase{"ShellThatChangedFolderHoldsItOpen",
                 {"/usr/bin/dash", "/tmp", {"sh", "VTLOADERAPP.exe"}, {{10, "/srv/real/app/VTLOADERAPP.exe"}}, {}}, true},
        ScanCase{"BashThatChangedFolderHoldsItOpen",
                 {"/usr/bin/bash", "/tmp", {"bash", "./VTLOADERAPP.exe"}, {{255, kSystem}}, {}}, true},
        ScanCase{"ShellReplacedWhileRunning",
                 {"/usr/bin/bash (deleted)", "/tmp", {"bash", "x"}, {{255, kSystem}}, {}}, true},
        ScanCase{"ShellThatChangedFolderNoLongerHoldingIt",
                 {"/usr/bin/dash", "/tmp", {"sh", "./VTLOADERAPP.exe"}, {}, {}}, false},
        ScanCase{"ShellRunningAScriptGivenIt", {"/usr/bin/dash", "/", {"sh", "/srv/hung/tool", kSystem}, {}, {}}, false},
        ScanCase{"ShellRunningItAsACommand", {"/usr/bin/dash", "/srv/hung/app", {"sh", "-ec", "./VTLOADERAPP.exe"}, {}, {}},
                 false},
        ScanCase{"ShellRunningACommandText", {"/usr/bin/dash", "/srv/hung/app", {"sh", "-c", "cat VTLOADERAPP.exe"}, {}, {}},
                 false},
        // Readers, editors and programs given it: not its interpreter, whatever they hold.
        ScanCase{"TailFollowingIt", {"/usr/bin/tail", "/srv/hung/app", {"tail", "-f", "VTLOADERAPP.exe"}, {{3, kSystem}}, {}},
                 false},
        ScanCase{"LessShowingIt", {"/usr/bin/less", "/", {"less", kSystem}, {{4, kSystem}}, {}}, false},
        ScanCase{"CatReadingIt", {"/usr/bin/cat", "/", {"cat", kSystem}, {{3, kSystem}}, {}}, false},
        ScanCase{"VimEditingIt", {"/usr/bin/vim.basic", "/", {"vi", kSystem}, {}, {}}, false},
        ScanCase{"NativeProgramGivenIt", {"/srv/hung/app/vtExec.exe", "/srv/hung/app", {"vtExec.exe", kSystem}, {}, {}},
                 false},
        ScanCase{"AnotherInterpreterGivenIt", {"/usr/bin/perl", "/", {"perl", kSystem}, {{3, kSystem}}, {}}, false},
        // Wine: the program its command line begins with, mapped as Wine maps it.
        ScanCase{"WineByLinuxPath", {kWine, "/", {kWine, kSystem, "/hold"}, {}, {}}, true},
        ScanCase{"WineByDriveZ", {kWine, "/", {"Z:\\srv\\hung\\APP\\VTLOADERAPP.exe"}, {}, {}}, true},
        ScanCase{"WineByNameInItsFolder", {kWine, "/srv/hung/app", {"/usr/bin/wine64", "vtloaderapp.exe"}, {}, {}}, true},
        ScanCase{"WineByOwnPrefixDrive",
                 {kWine, "/", {"D:\\app\\..\\app\\VTLOADERAPP.exe"}, {}, {"WINEPREFIX=/home/ana/.wine/"}}, true},
        ScanCase{"WineByOwnPrefixDriveFromHome", {kWine, "/", {"d:app\\VTLOADERAPP.exe"}, {}, {"HOME=/home/ana"}}, true},
        ScanCase{"WineByAnotherPrefixDrive",
                 {kWine, "/", {"D:\\app\\VTLOADERAPP.exe"}, {}, {"WINEPREFIX=/home/rui/.wine"}}, false},
        ScanCase{"WineDriveRootStopsDotDot",
                 {kWine, "/", {"C:\\..\\..\\..\\..\\srv\\hung\\app\\VTLOADERAPP.exe"}, {}, {"HOME=/home/ana"}}, false},
        ScanCase{"WineAnotherProgramGivenIt", {kWine, "/", {"Z:\\bin\\notepad.exe", kSystem}, {}, {}}, false}),
    [](const ::testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.name); });

// Another process's files are never looked up: its working folder's link names a real folder
// where a link of the program's name leads to the program. Looked up, it would be the program;
// as text it is another path.
TEST(ProcScanLookups, AFileAtTheWorkingFolderIsNotConsulted) {
  os::testing::TempDir dir;
  fs::create_directories(dir.Native("app"));
  testsupport::WriteFile(dir.Native("app/VTLOADERAPP.exe"), "#!/bin/sh\n");
  fs::create_directories(dir.Native("elsewhere"));
  fs::create_symlink(dir.Native("app/VTLOADERAPP.exe"), dir.Native("elsewhere/VTLOADERAPP.exe"));
  ProgramToFind program;
  program.paths = {dir.Native("app/VTLOADERAPP.exe")};
  program.interpreters = {"/usr/bin/dash"};

  os::testing::TempDir proc;
  Place(proc.Native(), 500, FakeProcess{"/usr/bin/dash", dir.Native("elsewhere"), {"sh", "VTLOADERAPP.exe"}, {}, {}});
  Place(proc.Native(), 501, FakeProcess{"/usr/bin/dash", dir.Native("elsewhere/../app"), {"sh", "VTLOADERAPP.exe"}, {}, {}});
  EXPECT_EQ(os::posix::FindRunning(proc.Native().string(), program), std::vector<int>{501});
}

TEST(ProcScanLookups, NormalPathText) {
  EXPECT_EQ(os::posix::NormalPathText("/a/./b//c/../d/"), "/a/b/d");
  EXPECT_EQ(os::posix::NormalPathText("../../x", "/a"), "/x");
  EXPECT_EQ(os::posix::NormalPathText("y", "/a/b"), "/a/b/y");
  EXPECT_EQ(os::posix::NormalPathText("/..", "/a"), "/");
  EXPECT_EQ(os::posix::ImageOfLink("/usr/bin/bash (deleted)"), "/usr/bin/bash");
  EXPECT_EQ(os::posix::ImageOfLink("/usr/bin/bash"), "/usr/bin/bash");
}

// --- nothing looked up: the scan run under a guard that aborts at any lookup in a folder -------

// A run of the scan helper to its end: its exit status (-1 when a signal ended it, as the guard's
// abort does) and all it wrote.
struct HelperRun {
  int status;
  std::string output;
};

// Runs the helper (tests/os/helpers/proc_scan.cpp) with `args`, its output in `work`; with `hung`,
// under the guard (tests/data/lookup_guard.c) that aborts it at any lookup reaching into `hung`.
HelperRun RunHelper(const fs::path& work, const std::vector<std::string>& args, const fs::path& hung = {}) {
  std::vector<std::string> argv = {"env"};
  if (!hung.empty()) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    // The guard comes before the sanitizer's run-time in a sanitizer build.
    const std::string asan_options = std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
    argv.insert(argv.end(), {std::string("LD_PRELOAD=") + VT_LOOKUP_GUARD, "VT_NO_LOOKUP_UNDER=" + hung.string(),
                             "ASAN_OPTIONS=" + asan_options});
  }
  argv.push_back(VT_PROC_SCAN);
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string output = (work / "output.txt").string();
  fs::remove(output);
  const int status = testsupport::RunProgram(argv, output);
  return HelperRun{status, testsupport::ReadFile(output)};
}

// What the guard writes as it aborts a lookup of `path` by `call` that reaches into `hung`.
std::string Refusal(const std::string& call, const std::string& path, const fs::path& hung) {
  return call + "(\"" + path + "\") looks up " + hung.string() + "\n";
}

std::string Replaced(std::string text, const std::string& mark, const std::string& by) {
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + by.size())) {
    text.replace(at, mark.size(), by);
  }
  return text;
}

// A process of the fake tree whose texts name "{hung}", the folder that is never looked up
// ("{HUNG}": as Wine writes it, with backslashes).
struct GuardedCase {
  const char* name;
  FakeProcess process;
  bool runs;
};

FakeProcess InFolder(const fs::path& hung, FakeProcess process) {
  std::string wine = hung.string();
  std::replace(wine.begin(), wine.end(), '/', '\\');
  const auto place = [&](std::string& text) {
    text = Replaced(Replaced(text, "{hung}", hung.string()), "{HUNG}", wine);
  };
  place(process.exe);
  place(process.cwd);
  for (std::string& arg : process.cmdline) place(arg);
  for (auto& [fd, target] : process.fds) place(target);
  for (std::string& entry : process.environ) place(entry);
  return process;
}

// Every path the scan meets, the program's own and those its processes' texts name, lies in a
// folder that stands for a mount that does not answer: the scan, run under a guard that aborts
// at any lookup reaching into that folder (by its path or through a link of the tree), still
// ends and tells each way of running the program from the others.
TEST(ProcScanLookups, NoPathIsLookedUp) {
  const std::string wine = "{hung}/wine/bin/wine64-preloader";
  const std::string system = "{hung}/app/VTLOADERAPP.exe";
  const std::vector<GuardedCase> cases = {
      {"ItsImage", {system, "{hung}/app", {system}, {}, {}}, true},
      {"ItsImageThroughTheResolvedPath", {"{hung}/real/app/vtloaderapp.EXE", "{hung}/real", {"x"}, {}, {}}, true},
      {"ItsImageReplacedWhileRunning", {system + " (deleted)", "{hung}/app", {"x"}, {}, {}}, true},
      {"ShellByRelativePath", {"{hung}/bin/dash", "{hung}/app", {"sh", "./VTLOADERAPP.exe"}, {}, {}}, true},
      {"ShellFromAnotherFolder", {"{hung}/bin/dash", "{hung}/other", {"sh", "-e", "../app/VTLOADERAPP.exe"}, {}, {}},
       true},
      {"ShellByAbsolutePath", {"{hung}/bin/bash", "{hung}", {"bash", "{hung}//app/VTLOADERAPP.exe"}, {}, {}}, true},
      {"ShellHoldsItOpen",
       {"{hung}/bin/dash", "{hung}/tmp", {"sh", "VTLOADERAPP.exe"}, {{10, "{hung}/real/app/VTLOADERAPP.exe"}}, {}},
       true},
      {"ShellReplacedWhileRunning",
       {"{hung}/bin/bash (deleted)", "{hung}/tmp", {"bash", "x"}, {{255, system}}, {}}, true},
      {"WineByLinuxPath", {wine, "{hung}", {"{hung}/wine/bin/wine64", system}, {}, {}}, true},
      {"WineByDriveZ", {wine, "{hung}", {"Z:{HUNG}\\APP\\VTLOADERAPP.exe"}, {}, {}}, true},
      {"WineByNameInItsFolder", {wine, "{hung}/app", {"{hung}/wine/bin/wine64", "vtloaderapp.exe"}, {}, {}}, true},
      {"WineByOwnPrefixDrive",
       {wine, "{hung}", {"D:\\app\\VTLOADERAPP.exe"}, {}, {"WINEPREFIX={hung}/home/ana/.wine/"}}, true},
      {"WineByOwnPrefixDriveFromHome",
       {wine, "{hung}", {"d:app\\VTLOADERAPP.exe"}, {}, {"HOME={hung}/home/ana"}}, true},
      {"ImageOfTheSameNameElsewhere", {"{hung}/other/VTLOADERAPP.exe", "{hung}/other", {"x"}, {}, {}}, false},
      {"UnreadableImage", {"", "{hung}/app", {"sh", system}, {{10, system}}, {}}, false},
      {"ShellNoLongerHoldingIt", {"{hung}/bin/dash", "{hung}/tmp", {"sh", "./VTLOADERAPP.exe"}, {}, {}}, false},
      {"ShellRunningItAsACommand",
       {"{hung}/bin/dash", "{hung}/app", {"sh", "-ec", "./VTLOADERAPP.exe"}, {}, {}}, false},
      {"ShellRunningAScriptGivenIt",
       {"{hung}/bin/dash", "{hung}", {"sh", "{hung}/tool", system}, {{10, "{hung}/tool"}}, {}}, false},
      {"ReaderHoldingIt",
       {"{hung}/bin/tail", "{hung}/app", {"tail", "-f", "VTLOADERAPP.exe"}, {{3, system}}, {}}, false},
      {"WineByAnotherPrefixDrive",
       {wine, "{hung}", {"D:\\app\\VTLOADERAPP.exe"}, {}, {"WINEPREFIX={hung}/home/rui/.wine"}}, false},
      {"WineByAnotherPrefixDriveC",
       {wine, "{hung}", {"C:\\app\\VTLOADERAPP.exe"}, {}, {"HOME={hung}/home/rui"}}, false},
      {"WineAnotherProgramGivenIt", {wine, "{hung}", {"Z:{HUNG}\\bin\\notepad.exe", system}, {}, {}}, false},
  };
  os::testing::TempDir dir;
  const fs::path hung = dir.Native() / "hung";  // never made: nothing there answers
  const fs::path proc = dir.Native() / "proc";
  std::string expected;
  std::string legend;
  for (size_t i = 0; i < cases.size(); ++i) {
    const int pid = 100 + static_cast<int>(i);
    Place(proc, pid, InFolder(hung, cases[i].process));
    if (cases[i].runs) expected += std::to_string(pid) + "\n";
    legend += std::to_string(pid) + ": " + cases[i].name + "\n";
  }
  // The guard is live: a lookup of the program aborts the helper.
  const std::string program = hung.string() + "/app/VTLOADERAPP.exe";
  const HelperRun probe = RunHelper(dir.Native(), {"probe", "stat", program}, hung);
  ASSERT_EQ(probe.status, -1) << probe.output;
  ASSERT_EQ(probe.output, Refusal("stat", program, hung));

  const HelperRun scan =
      RunHelper(dir.Native(),
                {"scan", proc.string(), "--path=" + program, "--path=" + hung.string() + "/real/app/VTLOADERAPP.exe",
                 "--interpreter=" + hung.string() + "/bin/dash", "--interpreter=" + hung.string() + "/bin/bash",
                 "--wine-prefix=" + hung.string() + "/home/ana/.wine",
                 "--drive=c:" + hung.string() + "/home/ana/.wine/drive_c", "--drive=d:" + hung.string()},
                hung);
  EXPECT_EQ(scan.status, 0) << scan.output;
  EXPECT_EQ(scan.output, expected) << legend;
}

// The guard itself: each call it stands in front of is refused a path in its folder, named or
// reached through links (from the working folder, or from a folder given to an *at call), while
// a link that names the folder can still be read. Unguarded, each lookup ends normally.
struct Probe {
  const char* name;
  const char* call;
  std::string path;  // "{hung}": the guarded folder; "{proc}": a fake /proc tree
  const char* from;  // the folder the lookup starts from ("{proc}"); empty: the helper's own
  bool refused;
};

std::ostream& operator<<(std::ostream& out, const Probe& p) { return out << p.name; }

class ProcScanGuard : public ::testing::TestWithParam<Probe> {};

TEST_P(ProcScanGuard, RefusesLookupsInItsFolderOnly) {
  os::testing::TempDir dir;
  const fs::path hung = dir.Native() / "hung";
  const fs::path proc = dir.Native() / "proc";
  Place(proc, 1, FakeProcess{hung.string() + "/app/VTLOADERAPP.exe", hung.string() + "/app", {"x"}, {}, {}});
  const auto place = [&](const std::string& text) {
    return Replaced(Replaced(text, "{hung}", hung.string()), "{proc}", proc.string());
  };
  const std::string path = place(GetParam().path);
  std::vector<std::string> args = {"probe", GetParam().call, path};
  if (*GetParam().from != '\0') args.push_back(place(GetParam().from));

  const HelperRun plain = RunHelper(dir.Native(), args);
  ASSERT_EQ(plain.status, 0) << plain.output;
  ASSERT_EQ(plain.output.rfind(std::string(GetParam().call) + ": ", 0), 0u) << plain.output;
  const HelperRun guarded = RunHelper(dir.Native(), args, hung);
  if (GetParam().refused) {
    EXPECT_EQ(guarded.status, -1) << guarded.output;
    EXPECT_EQ(guarded.output, Refusal(GetParam().call, path, hung));
  } else {
    EXPECT_EQ(guarded.status, 0) << guarded.output;
    EXPECT_EQ(guarded.output, plain.output);
  }
}

const std::string kBelow = "{hung}/app/VTLOADERAPP.exe";

INSTANTIATE_TEST_SUITE_P(
    Posix, ProcScanGuard,
    ::testing::Values(
        // Every call, given a path in the folder.
        Probe{"Stat", "stat", kBelow, "", true}, Probe{"Lstat", "lstat", kBelow, "", true},
        Probe{"Fstatat", "fstatat", kBelow, "", true}, Probe{"Stat64", "stat64", kBelow, "", true},
        Probe{"Lstat64", "lstat64", kBelow, "", true}, Probe{"Fstatat64", "fstatat64", kBelow, "", true},
        Probe{"Statx", "statx", kBelow, "", true}, Probe{"Statfs", "statfs", kBelow, "", true},
        Probe{"Statfs64", "statfs64", kBelow, "", true}, Probe{"Statvfs", "statvfs", kBelow, "", true},
        Probe{"Statvfs64", "statvfs64", kBelow, "", true}, Probe{"Open", "open", kBelow, "", true},
        Probe{"Open64", "open64", kBelow, "", true}, Probe{"Openat", "openat", kBelow, "", true},
        Probe{"Openat64", "openat64", kBelow, "", true}, Probe{"Fopen", "fopen", kBelow, "", true},
        Probe{"Fopen64", "fopen64", kBelow, "", true}, Probe{"Access", "access", kBelow, "", true},
        Probe{"Faccessat", "faccessat", kBelow, "", true}, Probe{"Euidaccess", "euidaccess", kBelow, "", true},
        Probe{"Eaccess", "eaccess", kBelow, "", true}, Probe{"Realpath", "realpath", kBelow, "", true},
        Probe{"CanonicalizeFileName", "canonicalize_file_name", kBelow, "", true},
        Probe{"Opendir", "opendir", kBelow, "", true}, Probe{"Scandir", "scandir", kBelow, "", true},
        Probe{"Readlink", "readlink", kBelow, "", true}, Probe{"Readlinkat", "readlinkat", kBelow, "", true},
        Probe{"Truncate", "truncate", kBelow, "", true}, Probe{"Truncate64", "truncate64", kBelow, "", true},
        Probe{"Chdir", "chdir", kBelow, "", true}, Probe{"NameToHandleAt", "name_to_handle_at", kBelow, "", true},
        // The folder itself, and by text only: a folder that begins with its name is another.
        Probe{"TheFolderItself", "stat", "{hung}", "", true},
        Probe{"TheFolderByDotDot", "stat", "{proc}/1/../../hung/app", "", true},
        Probe{"AFolderBesideIt", "stat", "{hung}2/app", "", false},
        // Through the links of the tree: followed on the way, and at the end unless read as links.
        Probe{"ThroughALinkOnTheWay", "stat", "{proc}/1/cwd/VTLOADERAPP.exe", "", true},
        Probe{"ReadlinkThroughALinkOnTheWay", "readlink", "{proc}/1/cwd/x", "", true},
        Probe{"ALinkAtTheEnd", "stat", "{proc}/1/exe", "", true},
        Probe{"ALinkAtTheEndRead", "readlink", "{proc}/1/exe", "", false},
        Probe{"ALinkAtTheEndLstat", "lstat", "{proc}/1/exe", "", false},
        Probe{"AFileOfTheTree", "open", "{proc}/1/cmdline", "", false},
        // Relative paths: from the working folder, or from the folder an *at call is given.
        Probe{"FromTheWorkingFolder", "stat", "1/cwd/VTLOADERAPP.exe", "{proc}", true},
        Probe{"FromAnAtFolder", "fstatat", "1/cwd/VTLOADERAPP.exe", "{proc}", true},
        Probe{"FromAnAtFolderReadingALink", "readlinkat", "1/cwd", "{proc}", false},
        Probe{"FromAnAtFolderAFileOfTheTree", "openat", "1/cmdline", "{proc}", false}),
    [](const ::testing::TestParamInfo<Probe>& info) { return std::string(info.param.name); });

// --- the program, described once from its own installation -----------------------------------

struct Shebang {
  const char* name;
  std::string first_line;
  const char* interpreter;  // below the test's folder; empty: none
};

std::ostream& operator<<(std::ostream& out, const Shebang& s) { return out << s.name; }

class DescribedProgram : public ::testing::TestWithParam<Shebang> {};

// The interpreter of its "#!" line is taken with its links resolved, or found on this process's
// PATH for env; the shells of the shells file are always interpreters.
TEST_P(DescribedProgram, HasItsInterpreters) {
  os::testing::TempDir dir;
  fs::create_directories(dir.Native("bin"));
  fs::create_directories(dir.Native("real"));
  for (const char* name : {"python9", "tcl9", "ash9"}) {
    testsupport::WriteFile(dir.Native(std::string("real/") + name), "");
    fs::permissions(dir.Native(std::string("real/") + name), fs::perms::owner_exec, fs::perm_options::add);
    fs::create_symlink(dir.Native(std::string("real/") + name), dir.Native(std::string("bin/") + name));
  }
  fs::create_directory_symlink(dir.Native("real"), dir.Native("linked"));
  testsupport::WriteFile(dir.Native("shells"), "# shells\n" + dir.Native("bin/ash9") + "\n\n/no/such/shell\n");
  std::string line = GetParam().first_line;
  for (size_t at = line.find("{dir}"); at != std::string::npos; at = line.find("{dir}")) {
    line.replace(at, 5, dir.Native().string());
  }
  testsupport::WriteFile(dir.Native("real/VTLOADERAPP.exe"), line + "\necho\n");
  vt::test::ScopedEnv path("PATH", "/no/such/dir:" + dir.Native("bin"));

  const ProgramToFind program = os::posix::DescribeProgram(dir.Native("linked/./VTLOADERAPP.exe"), dir.Native("shells"));
  EXPECT_EQ(program.paths, (std::vector<std::string>{dir.Native("linked/VTLOADERAPP.exe"),
                                                     fs::canonical(dir.Native("real/VTLOADERAPP.exe")).string()}));
  std::vector<std::string> expected;
  if (*GetParam().interpreter != '\0') expected.push_back(fs::canonical(dir.Native(GetParam().interpreter)).string());
  expected.push_back(fs::canonical(dir.Native("real/ash9")).string());
  EXPECT_EQ(program.interpreters, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Posix, DescribedProgram,
    ::testing::Values(Shebang{"ProgramThroughALink", "#!{dir}/bin/tcl9", "real/tcl9"},
                      Shebang{"ProgramWithAnArgument", "#! {dir}/bin/python9 -u", "real/python9"},
                      Shebang{"EnvFindsItOnPath", "#!/usr/bin/env python9", "real/python9"},
                      Shebang{"EnvWithOptions", "#!/usr/bin/env -S LANG=C tcl9 -f", "real/tcl9"},
                      Shebang{"AShellOnce", "#!{dir}/bin/ash9", ""},
                      Shebang{"NotOnPath", "#!/usr/bin/env nosuch9", ""},
                      Shebang{"NoLine", "\x7f" "ELF", ""}),
    [](const ::testing::TestParamInfo<Shebang>& info) { return std::string(info.param.name); });

}  // namespace
