#pragma once
// vtLoader.exe of the Windows build under Wine, end to end: an installation folder in a fresh
// temporary directory (vtLoader.exe, its vtCFG.ini, the stand-in program as the updater
// vtExec.exe and as the business system VTLOADERAPP.exe), runs of `wine vtLoader.exe` bounded in
// time on the process's virtual X server, and what the run left: the records of the started
// stand-ins, the log, the files written. Wine runs with a prefix of its own under the build
// folder; its server is stopped when the test process ends.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gui/StatusView.h"
#include "tests/gui/FltkDisplay.h"
#include "tests/support/LogicalPath.h"
#include "tests/support/TestProcess.h"
#include "tests/support/VirtualDisplay.h"

namespace vt::wine {

// The application server's class id in the settings and in the peer's scenarios.
inline constexpr const char* kGuid = "{6A1D1F34-0C1B-4A53-9E2B-3C4D5E6F7A8B}";

// The loader's status window after a failure, as its model lays it out: the client size and the
// close button.
struct FailureWindowModel {
  int width = 0;
  int height = 0;
  gui::Widget close;
};
const FailureWindowModel& FailureModel();

// One start of a stand-in, as it recorded it.
struct Start {
  std::string program;      // its file name
  std::string commandline;  // as the started program received it
  std::string directory;    // its working directory
  std::vector<std::string> args;
};

class LoaderUnderWine : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::string& Dir() const { return dir_.path(); }
  std::string Path(const std::string& name) const { return dir_ / name; }
  // The installation folder as the loader sees it, without a trailing backslash.
  std::string WinDir() const { return test::LogicalPath(dir_.path()); }

  // vtCFG.ini: system 7, update location 2, the [Servidor] lines given (addresses) and any
  // further sections (CR LF between lines; `vtupdate` adds lines to [VTUPDATE]).
  void Cfg(const std::string& servidor, const std::string& more = "", const std::string& vtupdate = "");

  // Runs `wine vtLoader.exe args` in the installation folder; its exit status (-1 when it did
  // not end within its time). `user` acts beside the run (answers its windows); a failure's
  // message box that `user` leaves fails the test and is answered.
  int RunLoader(const std::vector<std::string>& args, const std::function<void()>& user = {},
                const std::map<std::string, std::string>& env = {});

  // The command of one such run, for runs side by side: `wine <program> args` in the
  // installation folder, bounded in time.
  std::vector<std::string> LoaderCommand(const std::vector<std::string>& args,
                                         const std::map<std::string, std::string>& env = {});
  // Runs name the loader by this path from now on (a Windows path; by default its POSIX path).
  void RunLoaderFrom(const std::string& program) { loader_program_ = program; }

  // Starts the stand-in copied as `name` into the installation folder with the arguments, and
  // waits until it has recorded its start; it stays until StopStandIn (see standin.cpp). Wine
  // is given `program` (a path of that copy) when not empty, and runs in `directory` (native)
  // when that is not empty.
  void StartStandIn(const std::string& name, const std::vector<std::string>& args, const std::string& program = "",
                    const std::string& directory = "");
  // Tells a staying stand-in to end and waits for its end.
  void StopStandIn(const std::string& name);

  // The stand-ins' records so far, in order; the "ended=<name>" lines of staying ones as starts
  // whose program is "ended:<name>".
  std::vector<Start> Starts();
  // The records once the run's started program has written its own (it runs detached).
  std::vector<Start> StartsAfterRun(size_t expected);

  // The log of the runs, newest first (Windows-1252 on disk).
  std::string Log();
  std::string ConsoleOutput() { return testsupport::ReadFile(Path("console.txt")); }

  // The user after a failed run (during RunLoader): waits for the message box and confirms it,
  // then closes the status window with its close button until the run has ended. With a file
  // name, first takes a screenshot of the screen (ImageMagick's import) into the test output
  // folder. Returns where the status window was.
  testsupport::WindowPlace AnswerFailure(const std::string& screenshot = "");

  // The first visible window whose name matches the pattern (an extended regular expression),
  // waiting up to a minute for it; empty when none came.
  std::string AwaitWindow(const std::string& pattern);
  testsupport::VirtualDisplay& Display() { return *display_; }

 private:
  // The screen's pixels at the place once they hold still (a window drawn in full).
  testsupport::Screenshot Settled(const testsupport::WindowPlace& place);

  testsupport::TempDir dir_;
  testsupport::VirtualDisplay* display_ = nullptr;
  std::map<std::string, std::unique_ptr<testsupport::ChildProcess>> staying_;
  std::string loader_program_;
  std::atomic<bool> run_ended_{true};  // false while RunLoader's run goes on
};

// Where the screenshots of the runs are left (under the build folder).
std::string OutputDirectory();

}  // namespace vt::wine
