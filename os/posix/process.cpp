// Processes on POSIX: /proc for the executable and the process list (os/posix/proc.h),
// posix_spawn for starts, abstract-namespace Unix sockets as window-class marks.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "os/names.h"
#include "os/posix/paths.h"
#include "os/posix/posix.h"
#include "os/posix/proc.h"
#include "os/posix/fd.h"
#include "os/process.h"

extern char** environ;

namespace os::posix {
namespace {

// Wraps errno as a failure, using EIO when errno is 0 so that a failure never carries code 0.
Status Errno() { return Status::Failure(errno != 0 ? errno : EIO); }

// This process's image, whose file was replaced or deleted, still runs from that path.
std::string WithoutDeletedMark(std::string path) {
  static const std::string kMark = " (deleted)";
  // Linux shows the link of a deleted or replaced image with " (deleted)" appended; the mark is
  // cut only when no file of the marked name exists, so "/opt/app/vtLoader (deleted)" becomes
  // "/opt/app/vtLoader".
  if (path.size() > kMark.size() && path.compare(path.size() - kMark.size(), kMark.size(), kMark) == 0) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) path.resize(path.size() - kMark.size());
  }
  return path;
}

// The abstract socket address that stands for a window of the class for this user. A scope set
// in VT_WINDOW_MARK_SCOPE gives a run marks of its own (tests that run loaders side by side).
Result<sockaddr_un> WindowClassAddress(const std::string& class_name, socklen_t& length) {
  const char* scope = ::getenv("VT_WINDOW_MARK_SCOPE");
  // An empty scope counts as unset. Example: no scope and uid 1000 give "vtLoader.window.1000."
  // followed by the folded class name, so each user's marks carry its uid.
  const std::string prefix =
      scope != nullptr && scope[0] != '\0' ? "vtLoader.window." + std::string(scope) + "." : "vtLoader.window.";
  const std::string name = prefix + std::to_string(::getuid()) + "." + FoldNameCase(class_name);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The leading NUL takes one byte of sun_path, so a name longer than the rest fails with
  // ENAMETOOLONG instead of being cut.
  if (name.size() + 1 > sizeof address.sun_path) return Status::Failure(ENAMETOOLONG);
  address.sun_path[0] = '\0';  // abstract namespace: no file, gone with the socket
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  // No terminating NUL is counted: abstract names compare as counted bytes, so bind and connect
  // must both pass exactly this length to meet the same name.
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return address;
}

// Closing the bound socket in the destructor frees the abstract name, which removes the mark;
// copying is deleted so the descriptor is closed once.
class SocketRegistration : public WindowClassRegistration {
 public:
  explicit SocketRegistration(int fd) : fd_(fd) {}
  ~SocketRegistration() override { ::close(fd_); }
  SocketRegistration(const SocketRegistration&) = delete;
  SocketRegistration& operator=(const SocketRegistration&) = delete;

 private:
  int fd_;
};

// Pairs init with destroy for the attribute and file-action objects so each return path of Start
// releases them.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    ::posix_spawnattr_init(&attr_);
    ::posix_spawn_file_actions_init(&actions_);
  }
  ~SpawnAttributes() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  // New session (no controlling terminal), default signal dispositions, nothing blocked,
  // standard streams on the null device.
  int Prepare() {
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // Each step runs only after the previous one returned 0; these functions return an error
    // number instead of setting errno, and the first failure's number is returned.
    int rc = ::posix_spawnattr_setflags(
        &attr_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (rc == 0) rc = ::posix_spawnattr_setsigmask(&attr_, &none);
    // Resetting every signal to its default undoes ignored dispositions, such as those
    // IgnoreWriteFailureSignals sets, which would otherwise survive into the child.
    if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&attr_, &all);
    if (rc == 0) rc = ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0) rc = ::posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0);
    // File actions run in order in the child: descriptor 1 is opened on the null device before it
    // is duplicated onto 2.
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions_, 1, 2);
    return rc;
  }
  const posix_spawnattr_t* Attr() const { return &attr_; }
  const posix_spawn_file_actions_t* Actions() const { return &actions_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

class ProcFinder : public ProgramFinder {
 public:
  explicit ProcFinder(ProgramToFind program) : program_(std::move(program)) {}
  std::vector<int> Find() override { return FindRunning("/proc", program_); }

 private:
  ProgramToFind program_;
};

class PosixProcesses : public Processes {
 public:
  std::string ExecutablePath() override {
    const std::string native = ReadLink("/proc/self/exe");
    return native.empty() ? std::string() : ToLogicalPath(WithoutDeletedMark(native));
  }

  // /proc/self/cmdline holds the arguments as the process received them, each ended by a NUL.
  std::vector<std::string> Arguments() override {
    std::vector<std::string> args = NulFields(ReadProcFile("/proc/self/cmdline"));
    if (!args.empty()) args.erase(args.begin());  // the program name
    return args;
  }

  std::string WindowsDirectory() override { return "C:\\windows\\"; }

  std::string UserStateDirectory() override {
    const char* state = ::getenv("XDG_STATE_HOME");
    // XDG's base directory rules ignore a relative value.
    if (state != nullptr && state[0] == '/') return ToLogicalPath(std::string(state) + "/");
    const std::string home = HomeDirectory();
    // A missing or relative home gives an empty result, meaning the user has no state folder.
    if (home.empty() || home[0] != '/') return {};
    return ToLogicalPath(home + "/.local/state/");
  }

  int PlatformId() override { return kPlatformNt; }

  Status Start(const std::string& program, const std::string& parameters) override {
    Result<std::string> native = ToNativePath(program);
    if (!native) return native.Error();
    struct stat st {};
    // A missing program thus fails with stat's ENOENT, and a directory with EACCES, before any
    // spawn.
    if (::stat(native.Value().c_str(), &st) != 0) return Errno();
    if (S_ISDIR(st.st_mode)) return Status::Failure(EACCES);

    std::vector<std::string> args = SplitCommandLine(parameters);
    // argv points into the strings of args, so args must stay alive and unchanged until
    // posix_spawn has returned.
    args.insert(args.begin(), native.Value());
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    SpawnAttributes spawn;
    if (const int rc = spawn.Prepare(); rc != 0) return Status::Failure(rc);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, native.Value().c_str(), spawn.Actions(), spawn.Attr(),
                                 argv.data(), environ);
    if (rc != 0) return Status::Failure(rc);
    // The program is never waited for; a thread collects its exit status so that it does not
    // linger as a zombie while this process goes on running.
    std::thread([pid] {
      int status = 0;
      // Retried only when a signal interrupts the wait; any other error ends the thread.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return {};
  }

  std::vector<ProcessEntry> List() override {
    std::vector<ProcessEntry> processes;
    std::unique_ptr<DIR, DirCloser> proc(::opendir("/proc"));
    if (!proc) return processes;
    while (const dirent* entry = ::readdir(proc.get())) {
      const char* name = entry->d_name;
      // Only all-digit names without a leading zero are process directories; this skips "self",
      // "." and ".." and keeps the input of atoi numeric.
      if (*name < '1' || *name > '9') continue;
      bool numeric = true;
      for (const char* p = name; *p != '\0'; ++p) numeric = numeric && *p >= '0' && *p <= '9';
      if (!numeric) continue;
      const std::string dir = std::string("/proc/") + name;
      const std::string link = ReadLink(dir + "/exe");
      // An empty or relative exe link leaves the process out of the list.
      if (link.empty() || link[0] != '/') continue;
      processes.push_back(ProcessEntry{std::atoi(name), ToLogicalPath(ImageOfLink(link))});
    }
    return processes;
  }

  std::unique_ptr<ProgramFinder> FindProgram(const std::string& program) override {
    Result<std::string> native = ToNativePath(program);
    return std::make_unique<ProcFinder>(native ? DescribeProgram(native.Value()) : ProgramToFind{});
  }

  bool WindowClassExists(const std::string& class_name) override {
    socklen_t length = 0;
    Result<sockaddr_un> address = WindowClassAddress(class_name, length);
    if (!address) return false;
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // A datagram connect to an abstract address succeeds only while some socket is bound to that
    // name, so the probe leaves nothing behind.
    const bool bound = ::connect(fd, reinterpret_cast<const sockaddr*>(&address.Value()), length) == 0;
    ::close(fd);
    return bound;
  }

  Result<std::unique_ptr<WindowClassRegistration>> RegisterWindowClass(
      const std::string& class_name) override {
    socklen_t length = 0;
    Result<sockaddr_un> address = WindowClassAddress(class_name, length);
    if (!address) return address.Error();
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Errno();
    // bind fails while another socket holds the name; errno is captured before close, which could
    // change it.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address.Value()), length) != 0) {
      const Status failure = Errno();
      ::close(fd);
      return failure;
    }
    return std::unique_ptr<WindowClassRegistration>(std::make_unique<SocketRegistration>(fd));
  }

  void Sleep(std::uint32_t milliseconds) override {
    timespec remaining{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    // After a signal nanosleep stores the time still left in remaining, so the loop sleeps only
    // the rest. Example: 1500 ms is 1 s and 500000000 ns.
    while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
  }

  std::uint64_t TickCount() override {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Example: 12 s and 345678901 ns give 12345; the nanoseconds are truncated, not rounded.
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
  }
};

}  // namespace

os::Processes* Processes() {
  // Built on the first call; every call returns the same object.
  static PosixProcesses processes;
  return &processes;
}

}  // namespace os::posix

namespace os {

std::uint32_t CurrentThreadId() { return static_cast<std::uint32_t>(::gettid()); }

bool SameImagePath(std::string_view a, std::string_view b) {
  // Only ASCII a-z are upper-cased, so Z:\opt\app equals z:\OPT\APP while other bytes, non-ASCII
  // letters included, must match exactly.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

void IgnoreWriteFailureSignals() {
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace os
