// The wait's poll of the process list (os/posix/proc.h, FindRunning) over many processes.
//
// - 2000 processes with 200 arguments each against 2000 without arguments: one poll at most
//   1.2x, both for shells (interpreters of the program looked for: the poll reads each one's
//   command line, working folder and open files) and for plain programs (the poll reads their
//   executable link only).
// - The cost per process of a poll, beside reading /proc/PID/exe alone.
//
// The processes are started here and reaped at the end. The poll runs over a folder of links to
// their /proc entries, so that the machine's other processes do not enter the figures.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "os/posix/proc.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kProcesses = 2000;
constexpr int kArguments = 200;

fs::path TempFolder() {
  std::string pattern = (fs::temp_directory_path() / "vt-scan-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  return pattern;
}

// Processes of one kind, started together, each blocked until the crowd ends, and a folder
// that links to their /proc entries.
class Crowd {
 public:
  Crowd(bool shells, int arguments) : root_(TempFolder()) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> args = shells ? std::vector<std::string>{"/bin/sh", "-c", "read x", "sh"}
                                           : std::vector<std::string>{"/bin/sleep", "3600"};
    for (int i = 0; i < arguments; ++i) args.push_back(shells ? "argument-" + std::to_string(i) : "0");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, ends[0], 0);
    for (int i = 0; i < kProcesses; ++i) {
      pid_t pid = 0;
      if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) break;
      pids_.push_back(pid);
      fs::create_directory_symlink("/proc/" + std::to_string(pid), root_ / std::to_string(pid));
    }
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(ends[0]);
    writer_ = ends[1];
    // Measured once every one of them runs its program.
    const std::string image = fs::canonical(shells ? "/bin/sh" : "/bin/sleep").string();
    for (const pid_t pid : pids_) {
      while (os::posix::ReadLink("/proc/" + std::to_string(pid) + "/exe") != image) ::usleep(1000);
    }
  }
  ~Crowd() {
    ::close(writer_);
    for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (const pid_t pid : pids_) {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    fs::remove_all(root_);
  }
  Crowd(const Crowd&) = delete;
  Crowd& operator=(const Crowd&) = delete;

  std::string Root() const { return root_.string(); }
  size_t Size() const { return pids_.size(); }

 private:
  fs::path root_;
  std::vector<pid_t> pids_;
  int writer_ = -1;
};

// The business system: a shell script, so that shells are its interpreters.
struct Program {
  Program() : folder(TempFolder()) {
    std::ofstream(folder / "VTLOADERAPP.exe") << "#!/bin/sh\nsleep 1\n";
    described = os::posix::DescribeProgram((folder / "VTLOADERAPP.exe").string());
  }
  ~Program() { fs::remove_all(folder); }
  fs::path folder;
  os::posix::ProgramToFind described;
};

// The shortest of several timings of `work`, in seconds.
double Shortest(const std::function<void()>& work, int rounds = 15) {
  double best = 1e9;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

double Poll(const Crowd& crowd, const Program& program) {
  return Shortest([&] { benchmark::DoNotOptimize(os::posix::FindRunning(crowd.Root(), program.described)); });
}

double ExeLinksAlone(const Crowd& crowd) {
  return Shortest([&] {
    for (const auto& entry : fs::directory_iterator(crowd.Root())) {
      benchmark::DoNotOptimize(os::posix::ReadLink(entry.path().string() + "/exe"));
    }
  });
}

void BM_PollWithArguments(benchmark::State& state) {
  const Program program;
  double shells = 0;
  double plain = 0;
  for (auto _ : state) {
    for (const bool shell : {true, false}) {
      const Crowd bare(shell, 0);
      const Crowd with(shell, kArguments);
      if (bare.Size() != kProcesses || with.Size() != kProcesses) {
        state.SkipWithError("could not start the processes");
        return;
      }
      const double per_bare = Poll(bare, program) / kProcesses;
      const double per_with = Poll(with, program) / kProcesses;
      const double exe = ExeLinksAlone(with) / kProcesses;
      (shell ? shells : plain) = per_with / per_bare;
      const std::string kind = shell ? "shell" : "plain";
      state.counters["us per " + kind] = per_with * 1e6;
      state.counters["us per " + kind + " w/o args"] = per_bare * 1e6;
      state.counters["us exe link alone (" + kind + ")"] = exe * 1e6;
    }
  }
  state.counters["figure shells"] = shells;
  state.counters["target shells"] = 1.2;
  state.counters["figure plain"] = plain;
  state.counters["target plain"] = 1.2;
  state.SetLabel("one poll over 2000 processes of 200 arguments / of none");
}
BENCHMARK(BM_PollWithArguments)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
