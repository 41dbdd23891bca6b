// The test programs started the POSIX way: posix_spawn, process groups, signals.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "tests/support/TestProcess.h"

// The parent's environment, passed to posix_spawn so that children inherit it.
extern char** environ;

namespace testsupport {

namespace {

// posix_spawn's argument list: the strings' own characters, then a null.
std::vector<char*> Arguments(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // posix_spawn takes non-const char pointers; they stay valid only while `argv` lives.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  return args;
}

// The exit status of a started program once it ends; -1 when it ended by a signal.
int ExitStatus(pid_t pid) {
  int status = 0;
  // The blocking waitpid also reaps the child, so no zombie remains.
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

pid_t Spawn(const std::vector<std::string>& argv, const std::string& output_file, char* const* envp = environ) {
  std::vector<char*> args = Arguments(argv);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is /dev/null so a child never waits for typed input; standard output is
  // appended to the file, and the dup2 onto 2 runs after the open, so both streams share it.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Own process group, so that stopping the server also stops its workers.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child leader of a new group whose id is its pid, which is why Stop can
  // signal -pid_.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  // The p variant searches PATH, so argv[0] may be a bare program name such as "nginx".
  int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& output_file)
    : pid_(Spawn(argv, output_file)) {
  // A failed spawn throws, so a constructed ChildProcess always starts with a valid pid.
  if (pid_ < 0) throw std::runtime_error("cannot start " + argv[0]);
}

ChildProcess::~ChildProcess() { Stop(); }

bool ChildProcess::Running() {
  if (pid_ < 0) return false;
  int status = 0;
  // WNOHANG returns the pid only for an ended child, reaping it; pid_ = -1 then makes later Stop
  // calls do nothing.
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

void ChildProcess::Stop() {
  if (pid_ < 0) return;
  // The negative pid sends the signal to the whole process group.
  kill(-pid_, SIGTERM);
  // Up to 100 checks 20 ms apart, about 2 s of grace, before SIGKILL.
  for (int i = 0; i < 100; ++i) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      kill(-pid_, SIGKILL);  // leftover workers of the group
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(-pid_, SIGKILL);
  int status = 0;
  // Blocking wait to reap the leader after SIGKILL.
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

bool ProcessRuns(int pid) {
  // kill with signal 0 only checks the process exists, which a zombie still passes, so the state
  // letter in /proc is read as well.
  if (pid <= 0 || kill(pid, 0) != 0) return false;
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The state letter follows ") "; rfind is used because the command name in parentheses may
  // itself contain ')', as in "12 (a) b) Z".
  const size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

int RunProgram(const std::vector<std::string>& argv, const std::string& output_file) {
  const pid_t pid = Spawn(argv, output_file);
  return pid < 0 ? -1 : ExitStatus(pid);
}

int RunProgramWithClosedOutput(const std::vector<std::string>& argv) {
  int ends[2];
  // The read end is closed at once, so the child's writes find no reader; O_CLOEXEC keeps these
  // ends out of the child except through the dup2 copies.
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  close(ends[0]);
  std::vector<char*> args = Arguments(argv);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  // The child gets the default SIGPIPE action even if this process ignores it, so a write to the
  // pipe kills it and ExitStatus gives -1.
  posix_spawnattr_setsigdefault(&attr, &pipe_signal);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // Closing the parent's write end leaves the child's copies as the only writers.
  close(ends[1]);
  return rc == 0 ? ExitStatus(pid) : -1;
}

MeasuredRun RunMeasured(const std::vector<std::string>& argv, bool peak_memory) {
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    // Every entry except DISPLAY; the pointers still refer to the strings of environ.
    if (std::string_view(*e).rfind("DISPLAY=", 0) != 0) env.push_back(*e);
  }
  env.push_back(nullptr);
  // A process started from this one counts this one's resident memory in its peak, so the peak
  // is taken by GNU time, a small process that starts the program from itself.
  static int counter = 0;
  // The pid and a per-process counter make each peak file name unique.
  const std::string peak_file = (std::filesystem::temp_directory_path() /
                                 ("vt-peak-" + std::to_string(getpid()) + "-" + std::to_string(counter++)))
                                    .string();
  std::vector<std::string> command = argv;
  // GNU time with -f %M writes the peak resident size in KiB to the file.
  if (peak_memory) command.insert(command.begin(), {"/usr/bin/time", "-f", "%M", "-o", peak_file});
  MeasuredRun run;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = Spawn(command, "/dev/null", env.data());
  if (pid < 0) return run;
  int status = 0;
  rusage usage{};
  // wait4 reaps the child and fills in its resource usage.
  if (wait4(pid, &status, 0, &usage) != pid) return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // For example, 2048 blocks are 1024 KiB.
  run.written_kib = usage.ru_oublock / 2;  // blocks of 512 bytes
  if (peak_memory) {
    std::istringstream lines(ReadFile(peak_file));
    std::filesystem::remove(peak_file);
    std::string line;
    while (std::getline(lines, line)) {
      // Lines that are not all digits are skipped, so the last number written wins.
      if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
        run.peak_rss_kib = std::stol(line);
      }
    }
  }
  return run;
}

}  // namespace testsupport
