// The wait for the business system with a real program on the POSIX process list.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "loader/uvtUpdEsperaChamador.h"
#include "gui/StatusView.h"
#include "os/fake/FakeOs.h"
#include "os/os.h"
#include "os/posix/posix.h"
#include "os/process.h"
#include "tests/os/TempDir.h"
#include "tests/loader/WaitBeside.h"
#include "tests/support/TestProcess.h"

namespace vt {
namespace {

using namespace std::chrono_literals;


// A real program that ends by itself: the wait sees it in the process list, then sees it gone.
TEST(WaitPosix, WaitsForARealChildToEnd) {
  os::testing::TempDir dir;
  const std::string program = dir.Native("XAPP.exe");
  std::filesystem::copy_file("/bin/sleep", program);
  std::filesystem::permissions(program, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);

  testsupport::ChildProcess child({program, "1.5"}, "/dev/null");
  TvtUpdEsperaChamador espera(dir.Logical("xapp.EXE"));  // letter case of the name differs
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        for (const os::ProcessEntry& p : os::posix::Processes()->List()) {
          if (p.pid == child.pid()) return true;
        }
        return false;
      },
      std::chrono::seconds(5)))
      << "the child did not show up in the process list";

  int reports = 0;
  espera.SetOnLog([&reports](const std::string&) { ++reports; });
  const auto start = std::chrono::steady_clock::now();
  espera.AguardarAteEncerramentoAplicacao();
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(reports, 1);
  EXPECT_FALSE(child.Running());
  EXPECT_LT(waited, std::chrono::seconds(10));
}

// POSIX keeps the upper-casing of a to z only: an accented letter in another case makes another
// name (Windows ignores the case of every letter: tests/windows/wait_test.cpp).
TEST(WaitPosix, AsciiRuleLeavesAccentedLettersAlone) {
  test::QuietUi ui;
  gui::ScopedUi scoped_ui(ui);
  os::fake::FakeOs fake;
  os::ScopedOs scoped(fake.Services());
  fake.processes.AddProcess({10, "C:\\Ação\\XAPP.exe"}, 300);
  int reports = 0;
  const auto count = [&reports](const std::string&) { ++reports; };
  TvtUpdEsperaChamador differs("C:\\AÇÃO\\XAPP.exe");
  differs.SetOnLog(count);
  differs.AguardarAteEncerramentoAplicacao();
  EXPECT_EQ(reports, 0);
  TvtUpdEsperaChamador same("c:\\ação\\xapp.exe");
  same.SetOnLog(count);
  same.AguardarAteEncerramentoAplicacao();
  EXPECT_EQ(reports, 1);
}

// What a script does before it marks its start.
enum class Script {
  kShell,
  kShellLeavingItsFolder,  // cd /tmp
  kPython,                 // #!/usr/bin/python3
};

// One way of starting a script: the command, with {dir} for the test's folder (the installation
// folder is {dir}/app, and {dir}/other is beside it), and the script it runs.
struct ScriptStart {
  const char* name;
  const char* script;
  std::vector<std::string> argv;
  const char* cwd = nullptr;  // the test's own working folder while it runs, below {dir}
  Script kind = Script::kShell;
};

std::ostream& operator<<(std::ostream& out, const ScriptStart& start) { return out << start.name; }

// The text with {dir} replaced by the folder.
std::string ExpandDir(std::string text, const std::string& dir) {
  for (std::size_t at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}", at + dir.size())) {
    text.replace(at, 5, dir);
  }
  return text;
}

// The installation folder holds the business system VTLOADERAPP.exe, a shell script; scripts
// mark their start with a file "<script>.started" and run until a file "<script>.stop" appears.
class ScriptWait : public ::testing::TestWithParam<ScriptStart> {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.Native("app"));
    std::filesystem::create_directories(dir_.Native("other"));
    std::filesystem::create_directory_symlink(dir_.Native("app"), dir_.Native("link"));
    WriteScript("app/VTLOADERAPP.exe");
  }
  // Every script ends before its folder goes, with its stop file. A script need not be a child of
  // the one started (setsid forks, Python runs it as a grandchild), so it is told by the process
  // id it wrote; one that has not ended by then is killed.
  void TearDown() override {
    for (const std::string& script : started_) testsupport::WriteFile(dir_.Native(script + ".stop"), "");
    for (const std::string& script : started_) {
      const pid_t pid = static_cast<pid_t>(std::atol(testsupport::ReadFile(dir_.Native(script + ".pid")).c_str()));
      if (pid > 0 && !testsupport::WaitUntil([&] { return !testsupport::ProcessRuns(pid); }, 20s)) ::kill(pid, SIGKILL);
    }
    for (auto& child : children_) testsupport::WaitUntil([&] { return !child->Running(); }, 20s);
    if (!own_cwd_.empty()) std::filesystem::current_path(own_cwd_);
  }


  std::string Expand(const std::string& text) const { return ExpandDir(text, dir_.Native().string()); }

  void WriteScript(const std::string& relative, Script kind = Script::kShell) {
    const std::string mark = "'" + dir_.Native(relative) + "'";
    const std::string text =
        kind == Script::kPython
            ? "#!/usr/bin/python3\nimport os, time\nm = " + mark +
                  "\nwith open(m + '.pid', 'w') as f: f.write(str(os.getpid()))\n"
                  "open(m + '.started', 'w').close()\nwhile not os.path.exists(m + '.stop'): time.sleep(0.05)\n"
            : "#!/bin/sh\nm=" + mark + "\n" + (kind == Script::kShellLeavingItsFolder ? "cd /tmp\n" : "") +
                  "echo $$ > \"$m.pid\"\n: > \"$m.started\"\nwhile [ ! -e \"$m.stop\" ]; do sleep 0.05; done\n";
    testsupport::WriteFile(dir_.Native(relative), text);
    std::filesystem::permissions(dir_.Native(relative), std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
  }

  // Starts the case's script and waits for its start.
  testsupport::ChildProcess& Start(const ScriptStart& start) {
    if (!testsupport::FileExists(dir_.Native(start.script)) || start.kind != Script::kShell) {
      WriteScript(start.script, start.kind);
    }
    std::vector<std::string> argv;
    for (const std::string& arg : start.argv) argv.push_back(Expand(arg));
    children_.push_back(std::make_unique<testsupport::ChildProcess>(argv, "/dev/null"));
    started_.push_back(start.script);
    const std::string marker = dir_.Native(std::string(start.script) + ".started");
    EXPECT_TRUE(testsupport::WaitUntil([&] { return testsupport::FileExists(marker); }, 60s))
        << start.name << " did not start";
    if (start.cwd != nullptr) {
      own_cwd_ = std::filesystem::current_path();
      std::filesystem::current_path(dir_.Native(start.cwd));
    }
    return *children_.back();
  }

  void Stop(const ScriptStart& start) { testsupport::WriteFile(dir_.Native(std::string(start.script) + ".stop"), ""); }

  // The business system as the loader names it (letter case of the name differs from the disk).
  std::string Sistema() const { return dir_.Logical("app\\vtloaderapp.EXE"); }

  os::testing::TempDir dir_;

 private:
  std::vector<std::unique_ptr<testsupport::ChildProcess>> children_;
  std::vector<std::string> started_;
  std::filesystem::path own_cwd_;
};

using ScriptHoldsTheWait = ScriptWait;
using OtherScriptLeavesTheWait = ScriptWait;

// The wait sees the business system run by its interpreter, and ends once it has ended.
TEST_P(ScriptHoldsTheWait, UntilItEnds) {
  testsupport::ChildProcess& script = Start(GetParam());
  test::WaitBeside espera(Sistema());
  EXPECT_GE(espera.Reports(), 1);
  ASSERT_FALSE(espera.Ended()) << "the wait ended while the script ran";
  Stop(GetParam());
  EXPECT_EQ(espera.Join(), "");
  EXPECT_TRUE(espera.Ended());
  EXPECT_FALSE(script.Running());
}

INSTANTIATE_TEST_SUITE_P(
    WaitPosix, ScriptHoldsTheWait,
    ::testing::Values(ScriptStart{"ByItsPath", "app/VTLOADERAPP.exe", {"{dir}/app/VTLOADERAPP.exe"}},
                      ScriptStart{"ThroughSh", "app/VTLOADERAPP.exe", {"/bin/sh", "{dir}/app/VTLOADERAPP.exe"}},
                      ScriptStart{"ThroughShWithAnOption", "app/VTLOADERAPP.exe",
                                  {"sh", "-e", "{dir}/app/VTLOADERAPP.exe"}},
                      ScriptStart{"ByItsPathRelativeToItsFolder", "app/VTLOADERAPP.exe",
                                  {"env", "-C", "{dir}/app", "./VTLOADERAPP.exe"}},
                      ScriptStart{"ThroughShRelativeFromAnotherFolder", "app/VTLOADERAPP.exe",
                                  {"env", "-C", "{dir}/other", "sh", "../app/VTLOADERAPP.exe"}},
                      ScriptStart{"ThroughALinkedFolder", "app/VTLOADERAPP.exe",
                                  {"sh", "{dir}/link/VTLOADERAPP.exe"}},
                      ScriptStart{"ThroughBash", "app/VTLOADERAPP.exe", {"bash", "{dir}/app/VTLOADERAPP.exe"}},
                      ScriptStart{"ThroughEnv", "app/VTLOADERAPP.exe", {"env", "{dir}/app/VTLOADERAPP.exe"}},
                      ScriptStart{"ThroughNohup", "app/VTLOADERAPP.exe", {"nohup", "{dir}/app/VTLOADERAPP.exe"}},
                      ScriptStart{"ThroughSetsid", "app/VTLOADERAPP.exe", {"setsid", "{dir}/app/VTLOADERAPP.exe"}},
                      ScriptStart{"ThroughBashCommandText", "app/VTLOADERAPP.exe",
                                  {"bash", "-c", "{dir}/app/VTLOADERAPP.exe; true"}},
                      ScriptStart{"ThroughPythonSubprocess", "app/VTLOADERAPP.exe",
                                  {"env", "-C", "{dir}/app", "python3", "-c",
                                   "import subprocess; subprocess.run(['./VTLOADERAPP.exe'])"}},
                      // A shell keeps its script open (dash as fd 10, bash as fd 255), wherever
                      // it has gone since.
                      ScriptStart{"LeftItsFolderByItsPath", "app/VTLOADERAPP.exe",
                                  {"env", "-C", "{dir}/app", "./VTLOADERAPP.exe"}, nullptr,
                                  Script::kShellLeavingItsFolder},
                      ScriptStart{"LeftItsFolderThroughSh", "app/VTLOADERAPP.exe",
                                  {"env", "-C", "{dir}/app", "sh", "VTLOADERAPP.exe"}, nullptr,
                                  Script::kShellLeavingItsFolder},
                      ScriptStart{"LeftItsFolderThroughBash", "app/VTLOADERAPP.exe",
                                  {"env", "-C", "{dir}/app", "bash", "VTLOADERAPP.exe"}, nullptr,
                                  Script::kShellLeavingItsFolder},
                      ScriptStart{"LeftItsFolderThroughNohup", "app/VTLOADERAPP.exe",
                                  {"env", "-C", "{dir}/app", "nohup", "./VTLOADERAPP.exe"}, nullptr,
                                  Script::kShellLeavingItsFolder},
                      ScriptStart{"LeftItsFolderThroughSetsid", "app/VTLOADERAPP.exe",
                                  {"env", "-C", "{dir}/app", "setsid", "sh", "VTLOADERAPP.exe"}, nullptr,
                                  Script::kShellLeavingItsFolder},
                      ScriptStart{"LeftItsFolderThroughPythonSubprocess", "app/VTLOADERAPP.exe",
                                  {"env", "-C", "{dir}/app", "python3", "-c",
                                   "import subprocess; subprocess.run(['./VTLOADERAPP.exe'])"},
                                  nullptr, Script::kShellLeavingItsFolder},
                      // A script of another language, under the interpreter of its "#!" line.
                      ScriptStart{"PythonScriptByItsPath", "app/VTLOADERAPP.exe",
                                  {"env", "-C", "{dir}/app", "./VTLOADERAPP.exe"}, nullptr, Script::kPython},
                      ScriptStart{"PythonScriptThroughItsInterpreter", "app/VTLOADERAPP.exe",
                                  {"/usr/bin/python3", "{dir}/app/VTLOADERAPP.exe"}, nullptr, Script::kPython}),
    [](const ::testing::TestParamInfo<ScriptStart>& info) { return std::string(info.param.name); });

// A script that is not the business system leaves the wait at once, while it goes on running.
TEST_P(OtherScriptLeavesTheWait, AtOnce) {
  testsupport::ChildProcess& script = Start(GetParam());
  test::WaitBeside espera(Sistema());
  EXPECT_TRUE(espera.Ended()) << "the wait waited for " << GetParam().script;
  EXPECT_EQ(espera.Reports(), 0);
  EXPECT_TRUE(script.Running());
  Stop(GetParam());
  EXPECT_EQ(espera.Join(), "");
}

INSTANTIATE_TEST_SUITE_P(
    WaitPosix, OtherScriptLeavesTheWait,
    ::testing::Values(ScriptStart{"SameNameInAnotherFolder", "other/VTLOADERAPP.exe", {"{dir}/other/VTLOADERAPP.exe"}},
                      // Taken from the loader's folder instead of the script's, the name would be
                      // the business system.
                      ScriptStart{"SameNameRelativeToAnotherFolder", "other/VTLOADERAPP.exe",
                                  {"env", "-C", "{dir}/other", "sh", "VTLOADERAPP.exe"}, "app"},
                      ScriptStart{"NameIsAPrefix", "app/VTLOADERAPP", {"sh", "{dir}/app/VTLOADERAPP"}},
                      ScriptStart{"NameBeginsWithIt", "app/VTLOADERAPP.exe.old", {"{dir}/app/VTLOADERAPP.exe.old"}},
                      ScriptStart{"NameEndsWithIt", "app/XVTLOADERAPP.exe", {"{dir}/app/XVTLOADERAPP.exe"}},
                      // The business system named after the script: a file the script works on.
                      ScriptStart{"ItIsALaterArgument", "other/tool",
                                  {"sh", "{dir}/other/tool", "{dir}/app/VTLOADERAPP.exe"}}),
    [](const ::testing::TestParamInfo<ScriptStart>& info) { return std::string(info.param.name); });

// A reader or an editor of the business system, as started from the test's folder {dir}.
struct Reader {
  const char* name;
  std::vector<std::string> argv;
  bool swap_file = false;  // at work once its swap file exists (vi), else once it holds the file open
};

std::ostream& operator<<(std::ostream& out, const Reader& reader) { return out << reader.name; }

// Whether some process holds the file open.
bool HeldOpen(const std::filesystem::path& file) {
  const std::filesystem::path wanted = std::filesystem::canonical(file);
  std::error_code error;
  for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
    std::error_code fds_error;
    for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", fds_error)) {
      std::error_code link_error;
      if (std::filesystem::read_symlink(fd.path(), link_error) == wanted) return true;
    }
  }
  return false;
}

class ReaderLeavesTheWait : public ::testing::TestWithParam<Reader> {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.Native("app"));
    std::filesystem::create_directory_symlink(dir_.Native("app"), dir_.Native("link"));
    // Longer than a pipe holds: cat writing it to a pipe nobody reads keeps it open.
    testsupport::WriteFile(dir_.Native("app/VTLOADERAPP.exe"),
                           "#!/bin/sh\n" + std::string(1 << 20, '#') + "\nsleep 600\n");
    std::filesystem::permissions(dir_.Native("app/VTLOADERAPP.exe"), std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
  }

  os::testing::TempDir dir_;
};

// Who reads, follows or edits the file does not run it: the wait ends at once while it goes on.
TEST_P(ReaderLeavesTheWait, AtOnce) {
  std::vector<std::string> argv;
  for (const std::string& arg : GetParam().argv) argv.push_back(ExpandDir(arg, dir_.Native().string()));
  testsupport::ChildProcess reader(argv, "/dev/null");
  const std::string swap = dir_.Native("app/.VTLOADERAPP.exe.swp");
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        return GetParam().swap_file ? testsupport::FileExists(swap) : HeldOpen(dir_.Native("app/VTLOADERAPP.exe"));
      },
      60s))
      << GetParam().name << " did not open the file";
  test::WaitBeside espera(dir_.Logical("app\\vtloaderapp.EXE"));  // letter case of the name differs
  ASSERT_TRUE(espera.Ended()) << "the wait waited for " << GetParam().name;
  EXPECT_EQ(espera.Reports(), 0);
  EXPECT_EQ(espera.Join(), "");
  EXPECT_TRUE(reader.Running());
}

INSTANTIATE_TEST_SUITE_P(
    WaitPosix, ReaderLeavesTheWait,
    ::testing::Values(Reader{"TailFollowing", {"tail", "-f", "{dir}/app/VTLOADERAPP.exe"}},
                      Reader{"TailFollowingByRelativePath", {"env", "-C", "{dir}/app", "tail", "-f", "VTLOADERAPP.exe"}},
                      Reader{"TailFollowingThroughALink", {"tail", "-f", "{dir}/link/VTLOADERAPP.exe"}},
                      Reader{"Less", {"script", "-qc", "less {dir}/app/VTLOADERAPP.exe", "/dev/null"}},
                      Reader{"Cat", {"sh", "-c", "cat {dir}/app/VTLOADERAPP.exe | sleep 600"}},
                      Reader{"CatFromItsFolder", {"env", "-C", "{dir}/app", "sh", "-c", "cat < VTLOADERAPP.exe | sleep 600"}},
                      Reader{"Vi", {"script", "-qc", "vi {dir}/app/VTLOADERAPP.exe", "/dev/null"}, true}),
    [](const ::testing::TestParamInfo<Reader>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vt
