#include "tests/wine/WineInstallation.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <thread>

#include "gui/ConsoleUi.h"
#include "loader/ufvtUpdLoaderStatus.h"
#include "rtl/Encoding.h"

namespace vt::wine {
namespace {

using namespace std::chrono_literals;

std::string LoaderExe() { return std::string(VT_WINDOWS_BUILD_DIR) + "/loader/vtLoader.exe"; }
std::string StandInExe() { return std::string(VT_WINDOWS_BUILD_DIR) + "/tests/wine/vt_standin.exe"; }

// Wine for this test process: the virtual display, a prefix of its own (made on first use) and
// no proxy from the environment (every server here is on this machine). Its server is stopped
// when the process ends, before the display goes.
class WineSession {
 public:
  static testsupport::VirtualDisplay* Get(std::string& why) {
    static std::unique_ptr<WineSession> session;
    static std::string failure;
    if (!session && failure.empty()) {
      testsupport::VirtualDisplay* display = testsupport::VirtualDisplay::Shared(failure);
      if (display != nullptr && Prepare(failure)) session.reset(new WineSession(display));
    }
    why = failure;
    return session ? session->display_ : nullptr;
  }

  ~WineSession() { testsupport::RunProgram({"timeout", "30", "wineserver", "-k"}); }

 private:
  explicit WineSession(testsupport::VirtualDisplay* display) : display_(display) {}

  static bool Prepare(std::string& why) {
    const std::string prefix = std::string(VT_WINE_WORK_DIR) + "/wineprefix";
    ::setenv("WINEPREFIX", prefix.c_str(), 1);
    ::setenv("WINEDEBUG", "-all", 1);
    // No .NET or HTML engine installers on the prefix's first start, no crash debugger waiting
    // on a window.
    ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml,winemenubuilder.exe,winedbg.exe=d", 1);
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "no_proxy", "NO_PROXY",
                             "ALL_PROXY", "all_proxy"}) {
      ::unsetenv(name);
    }
    // A server of this prefix left by an earlier run would still serve that run's display.
    testsupport::RunProgram({"timeout", "30", "wineserver", "-k"});
    if (testsupport::FileExists(prefix + "/system.reg")) return true;
    const std::string log = std::string(VT_WINE_WORK_DIR) + "/wineboot.log";
    // The registry files are written when the server ends.
    if (testsupport::RunProgram({"timeout", "300", "env", "-u", "DISPLAY", "wineboot", "-i"}, log) != 0 ||
        testsupport::RunProgram({"timeout", "60", "wineserver", "-w"}, log) != 0 ||
        !testsupport::FileExists(prefix + "/system.reg")) {
      why = "the Wine prefix " + prefix + " could not be made: " + testsupport::ReadFile(log);
      return false;
    }
    return true;
  }

  testsupport::VirtualDisplay* display_;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The first visible window whose name matches the pattern, without waiting; empty when none.
std::string VisibleWindow(testsupport::VirtualDisplay& display, const std::string& pattern) {
  const std::string found = display.XDoTool({"search", "--onlyvisible", "--name", pattern});
  const std::string first = found.substr(0, found.find('\n'));
  return first.find_first_not_of("0123456789") == std::string::npos ? first : std::string();
}

std::string WaitForWindow(testsupport::VirtualDisplay& display, const std::string& pattern,
                          std::chrono::milliseconds limit) {
  std::string window;
  testsupport::WaitUntil(
      [&] {
        window = VisibleWindow(display, pattern);
        return !window.empty();
      },
      limit);
  return window;
}

// Repeats an action of the user until the window is gone: Wine takes input only once the window
// is ready for it.
bool UntilGone(testsupport::VirtualDisplay& display, const std::string& pattern, const std::function<void()>& act) {
  return testsupport::WaitUntil(
      [&] {
        act();
        std::this_thread::sleep_for(300ms);
        return VisibleWindow(display, pattern).empty();
      },
      20s);
}

}  // namespace

std::string OutputDirectory() {
  const std::string dir = std::string(VT_WINE_WORK_DIR) + "/output";
  std::filesystem::create_directories(dir);
  return dir;
}

const FailureWindowModel& FailureModel() {
  static const FailureWindowModel model = [] {
    std::ostringstream out;
    std::ostringstream err;
    std::istringstream in;
    gui::ConsoleUi ui(out, err, in, false);
    TfvtUpdLoaderStatus form(ui);
    form.AtualizeLogErro("Erro");
    return FailureWindowModel{form.ClientWidth(), form.ClientHeight(), form.pbFechar};
  }();
  return model;
}

void LoaderUnderWine::SetUp() {
  for (const std::string& program : {LoaderExe(), StandInExe()}) {
    ASSERT_TRUE(testsupport::FileExists(program)) << program << " is missing: build the Windows build first";
  }
  std::string why;
  display_ = WineSession::Get(why);
  ASSERT_NE(display_, nullptr) << why;
  std::filesystem::copy_file(LoaderExe(), Path("vtLoader.exe"));
  for (const char* name : {"vtExec.exe", "VTLOADERAPP.exe"}) std::filesystem::copy_file(StandInExe(), Path(name));
}

void LoaderUnderWine::TearDown() {
  while (!staying_.empty()) StopStandIn(staying_.begin()->first);
}

void LoaderUnderWine::Cfg(const std::string& servidor, const std::string& more, const std::string& vtupdate) {
  testsupport::WriteFile(Path("vtCFG.ini"), "[VTUPDATE]\r\nCdSistema=7\r\nLocalUpdate=2\r\n" + vtupdate +
                                                "\r\n[Servidor]\r\nGUIDServidor=" + kGuid + "\r\n" + servidor +
                                                "\r\nTimeoutConexaoMS=2000\r\n" + more);
}

std::vector<std::string> LoaderUnderWine::LoaderCommand(const std::vector<std::string>& args,
                                                       const std::map<std::string, std::string>& env) {
  std::vector<std::string> argv = {"timeout", "-k", "5", "90", "env", "-C", Dir()};
  for (const auto& [name, value] : env) argv.push_back(name + "=" + value);
  argv.push_back("wine");
  argv.push_back(loader_program_.empty() ? Path("vtLoader.exe") : loader_program_);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

int LoaderUnderWine::RunLoader(const std::vector<std::string>& args, const std::function<void()>& user,
                               const std::map<std::string, std::string>& env) {
  const std::vector<std::string> argv = LoaderCommand(args, env);
  int status = -1;
  run_ended_ = false;
  std::thread run([&] {
    status = testsupport::RunProgram(argv, Path("console.txt"));
    run_ended_ = true;
  });
  if (user) user();
  // A failure that the case does not expect waits for its user too: answered, the run ends at
  // once and saves its log.
  while (!run_ended_) {
    if (!VisibleWindow(*display_, "^Erro$").empty()) {
      ADD_FAILURE() << "the run failed: its message box appeared";
      AnswerFailure();
      break;
    }
    std::this_thread::sleep_for(200ms);
  }
  run.join();
  return status;
}

void LoaderUnderWine::StartStandIn(const std::string& name, const std::vector<std::string>& args,
                                   const std::string& program, const std::string& directory) {
  if (!testsupport::FileExists(Path(name))) std::filesystem::copy_file(StandInExe(), Path(name));
  std::vector<std::string> argv = {"wine", program.empty() ? Path(name) : program};
  if (!directory.empty()) argv.insert(argv.begin(), {"env", "-C", directory});
  argv.insert(argv.end(), args.begin(), args.end());
  const auto records = [&] {
    size_t n = 0;
    for (const Start& s : Starts()) n += s.program == name;
    return n;
  };
  const size_t before = records();
  staying_[name] = std::make_unique<testsupport::ChildProcess>(argv, Path(name + ".out"));
  const bool started = testsupport::WaitUntil([&] { return records() > before; }, 60s);
  ASSERT_TRUE(started) << name << " did not start: " << testsupport::ReadFile(Path(name + ".out"));
}

void LoaderUnderWine::StopStandIn(const std::string& name) {
  auto found = staying_.find(name);
  if (found == staying_.end()) return;
  testsupport::WriteFile(Path(name + ".stop"), "");
  EXPECT_TRUE(testsupport::WaitUntil([&] { return !found->second->Running(); }, 20s)) << name << " did not end";
  staying_.erase(found);
}

std::vector<Start> LoaderUnderWine::Starts() {
  std::vector<Start> starts;
  Start current;
  for (const std::string& line : Lines(testsupport::ReadFile(Path("started.txt")))) {
    if (StartsWith(line, "program=")) {
      current = Start();
      current.program = line.substr(8);
    } else if (StartsWith(line, "commandline=")) {
      current.commandline = line.substr(12);
    } else if (StartsWith(line, "directory=")) {
      current.directory = line.substr(10);
    } else if (StartsWith(line, "arg=[") && line.back() == ']') {
      current.args.push_back(line.substr(5, line.size() - 6));
    } else if (line == "end") {
      starts.push_back(current);
    } else if (StartsWith(line, "ended=")) {
      starts.emplace_back();
      starts.back().program = "ended:" + line.substr(6);
    }
  }
  return starts;
}

std::vector<Start> LoaderUnderWine::StartsAfterRun(size_t expected) {
  testsupport::WaitUntil([&] { return Starts().size() >= expected; }, 20s);
  // A start beyond those expected would come at about the same time.
  std::this_thread::sleep_for(500ms);
  return Starts();
}

std::string LoaderUnderWine::AwaitWindow(const std::string& pattern) { return WaitForWindow(*display_, pattern, 60s); }

std::string LoaderUnderWine::Log() { return rtl::AnsiToUtf8(testsupport::ReadFile(Path("log/vtVerify.log"))); }

testsupport::WindowPlace LoaderUnderWine::AnswerFailure(const std::string& screenshot) {
  testsupport::WindowPlace place;
  // The message box comes once the run has failed, which can take the connection's time-outs.
  const std::string box = AwaitWindow("^Erro$");
  if (box.empty()) {
    ADD_FAILURE() << "no message box \"Erro\" appeared";
    return place;
  }
  const testsupport::WindowPlace box_place = testsupport::PlaceOf(*display_, box);
  const testsupport::Screenshot box_shot = Settled(box_place);
  EXPECT_TRUE(UntilGone(*display_, "^Erro$", [&] { display_->XDoTool({"key", "--window", box, "Return"}); }))
      << "the message box did not take Return";
  const std::string window = WaitForWindow(*display_, "^Carregando o Sistema$", 10s);
  if (window.empty()) {
    ADD_FAILURE() << "no status window after the message box";
    return place;
  }
  place = testsupport::PlaceOf(*display_, window);
  if (!screenshot.empty()) {
    // Wine repaints what the message box covered a moment after the box has gone.
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
          return display_->Grab(box_place.x, box_place.y, box_place.width, box_place.height).pixels !=
                 box_shot.pixels;
        },
        15s))
        << "what the message box covered was not drawn again";
    Settled(place);
    const std::string file = OutputDirectory() + "/" + screenshot;
    EXPECT_EQ(testsupport::RunProgram({"import", "-window", "root", "-depth", "8", file}), 0)
        << "import failed (imagemagick)";
    std::cout << "screenshot of the status window after a failure: " << file << std::endl;
  }
  const gui::Widget& close = FailureModel().close;
  const std::string x = std::to_string(place.x + close.left + close.width / 2);
  const std::string y = std::to_string(place.y + close.top + close.height / 2);
  // The loader hides the window for a moment before it shows it again as its last, modal, step:
  // a click in that moment finds no window, and the window comes back. So the close is not done
  // when the window is gone, but when the run has ended.
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] {
        if (!VisibleWindow(*display_, "^Carregando o Sistema$").empty()) {
          display_->XDoTool({"mousemove", x, y, "click", "1"});
        }
        std::this_thread::sleep_for(300ms);
        return run_ended_.load();
      },
      30s))
      << "the close button did not end the run";
  return place;
}

testsupport::Screenshot LoaderUnderWine::Settled(const testsupport::WindowPlace& place) {
  testsupport::Screenshot before;
  testsupport::WaitUntil(
      [&] {
        std::this_thread::sleep_for(300ms);
        testsupport::Screenshot now = display_->Grab(place.x, place.y, place.width, place.height);
        const bool still = !now.pixels.empty() && now.pixels == before.pixels;
        before = std::move(now);
        return still;
      },
      10s);
  return before;
}

}  // namespace vt::wine
