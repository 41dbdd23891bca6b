#pragma once
// Processes facet: the running executable, program start, the process list, window classes
// (single-instance marks), sleeping and the monotonic clock. (The local date and time is
// Regional::LocalNow.) Paths are logical Windows paths
// (os/files.h); errors are os::Status / os::Result (os/status.h).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/status.h"

namespace os {

// The platform identifier that Windows reports: 2 is the NT family, below 2 the 9x family.
inline constexpr int kPlatformWin32s = 0;
inline constexpr int kPlatformWindows9x = 1;
inline constexpr int kPlatformNt = 2;

struct ProcessEntry {
  ProcessEntry() = default;
  ProcessEntry(int pid_, std::string image) : pid(pid_), image_path(std::move(image)) {}

  int pid = 0;
  std::string image_path;  // logical path of the process's executable
};

// Finds the processes that run one program. What it needs of the program is looked up when it
// is made; each Find() is one pass over the running processes.
class ProgramFinder {
 public:
  virtual ~ProgramFinder() = default;
  // The ids of the processes that run the program; a process that cannot be read is left out.
  virtual std::vector<int> Find() = 0;
};

// Held while a window of a class exists; destroying it removes the mark.
class WindowClassRegistration {
 public:
  virtual ~WindowClassRegistration() = default;
};

class Processes {
 public:
  virtual ~Processes() = default;

  // Full logical path of the running executable (Z:\opt\app\vtLoader on POSIX).
  virtual std::string ExecutablePath() = 0;
  // The process's command-line parameters after the program name, in order (the platform's
  // ParamStr(1) to ParamStr(ParamCount)).
  virtual std::vector<std::string> Arguments() = 0;
  // The directory of ExecutablePath(), ending in a backslash.
  std::string ExecutableDirectory();
  // The Windows directory, ending in a backslash ("C:\windows\" on POSIX).
  virtual std::string WindowsDirectory() = 0;
  // The user's own folder for what programs keep between runs, such as logs, ending in a
  // backslash; empty when the user has none. POSIX: $XDG_STATE_HOME, else ~/.local/state.
  virtual std::string UserStateDirectory() = 0;
  // kPlatformNt on POSIX.
  virtual int PlatformId() = 0;

  // Starts a program the way the shell's "open" verb does, without waiting for it: the
  // parameter text is split into arguments by the Windows command-line rules
  // (SplitCommandLine). The program runs detached from this process (own session, no
  // terminal, standard streams on the null device). A missing program fails with ENOENT.
  virtual Status Start(const std::string& program, const std::string& parameters) = 0;

  // The running processes whose executable path can be read; the others are left out.
  virtual std::vector<ProcessEntry> List() = 0;
  // A finder of the processes that run the program (logical path). By default, and on Windows,
  // those whose executable it is, the paths compared by SameImagePath over List(). POSIX also
  // counts an interpreter running it as a script and Wine running it (os/posix/proc.h).
  virtual std::unique_ptr<ProgramFinder> FindProgram(const std::string& program);

  // True when some process of this user holds a window of the class (names compare without
  // regard to case).
  virtual bool WindowClassExists(const std::string& class_name) = 0;
  // Marks a window of the class as existing until the returned registration is destroyed.
  // Fails with kErrorClassHeld when the class is already held (another instance's window).
  virtual Result<std::unique_ptr<WindowClassRegistration>> RegisterWindowClass(
      const std::string& class_name) = 0;

  // Blocks the calling thread.
  virtual void Sleep(std::uint32_t milliseconds) = 0;
  // Monotonic clock in milliseconds (arbitrary origin).
  virtual std::uint64_t TickCount() = 0;
};

// Splits a parameter text into arguments by the Windows rules (those of CommandLineToArgvW for
// every argument after the program name):
//   - blanks and tabs outside quotes separate arguments; leading and trailing ones are ignored;
//   - a double quote opens or closes a quoted part ("a b"c is one argument: a bc);
//   - 2n backslashes before a double quote give n backslashes, and the quote acts as above;
//     2n+1 backslashes before a double quote give n backslashes and a literal quote;
//     backslashes anywhere else are literal;
//   - inside a quoted part, "" gives a literal quote and ends the quoted part; """ gives a
//     literal quote and the quoted part continues;
//   - "" outside quotes is an empty argument;
//   - an unclosed quote runs to the end of the text.
std::vector<std::string> SplitCommandLine(std::string_view text);

// Whether two logical paths of process images name the same program, compared as the platform
// compares them (defined by the platform's process unit): Windows ignores case as its file
// system does (ordinal, every letter of Unicode); POSIX upper-cases ASCII letters only.
bool SameImagePath(std::string_view a, std::string_view b);

// The operating system's id of the calling thread (defined by the platform's process unit).
std::uint32_t CurrentThreadId();

// Makes a write beyond the process's file-size limit (EFBIG) or to a pipe nobody reads any more
// (EPIPE) fail instead of ending the process (POSIX: SIGXFSZ and SIGPIPE are ignored; programs
// started later get the defaults back). Called once at start-up (defined by the platform's
// process unit).
void IgnoreWriteFailureSignals();

}  // namespace os
