#pragma once
// Test-only helpers that start and stop real server programs on 127.0.0.1. They live outside
// the product; the programs are started with the host's process calls (POSIX only:
// tests/support/posix/Processes.cpp), the sockets are the os layer's.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// A temporary directory removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);

// A child process started without a shell; stopped with SIGTERM (then SIGKILL) when destroyed.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::string& output_file);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  bool Running();
  void Stop();
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
};

// Whether the process of id `pid` runs; one that has ended but is not yet reaped (a zombie, whose
// parent, or whoever adopted it, collects it in its own time) does not.
bool ProcessRuns(int pid);

// Runs a program to its end; returns its exit status (-1 when it could not start).
int RunProgram(const std::vector<std::string>& argv, const std::string& output_file = "/dev/null");
// Runs a program to its end with its standard output and error a pipe whose reader has already
// gone, and the default action of SIGPIPE; returns its exit status (-1 when it could not start
// or was killed).
int RunProgramWithClosedOutput(const std::vector<std::string>& argv);

// What a program run to its end cost: its exit status (-1 when it could not start or was
// killed), the wall time from start to end, what it wrote to the disk and, when asked for, its
// peak resident memory.
struct MeasuredRun {
  int status = -1;
  double seconds = 0;
  long written_kib = 0;
  long peak_rss_kib = 0;
};
// Runs a program to its end without DISPLAY in its environment (so no window), its output
// discarded. With peak_memory, it runs under /usr/bin/time, which adds a start of its own to
// the time.
MeasuredRun RunMeasured(const std::vector<std::string>& argv, bool peak_memory = false);

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreePort();
// Waits until something accepts connections on 127.0.0.1:port.
bool WaitForPort(int port, std::chrono::milliseconds limit = std::chrono::seconds(10));
// Polls until the predicate holds.
bool WaitUntil(const std::function<bool()>& ready, std::chrono::milliseconds limit);

}  // namespace testsupport
