// Started by the web probe tests: leaves a probe waiting for an answer that never comes and
// returns from main. It prints how many threads the process has at the start, while the probe
// waits, and in an exit handler that runs after the probes' stop at exit.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "connection/uvtTelnet.h"

namespace {

// The threads that have not begun to end: a joined thread may stay listed a moment longer, while
// the kernel finishes it.
int Threads() {
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream stat(std::string("/proc/self/task/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;  // gone meanwhile
    // After the name: state, ppid, pgrp, session, tty, tpgid, flags.
    std::istringstream fields(line.substr(line.rfind(')') + 1));
    std::string field;
    unsigned long flags = 0;
    for (int i = 0; i < 6; ++i) fields >> field;
    fields >> flags;
    constexpr unsigned long kExiting = 0x4;  // PF_EXITING
    if (fields && (flags & kExiting) == 0) ++count;
  }
  ::closedir(tasks);
  return count;
}

void ReportAtExit() {
  std::printf("threads at exit: %d\n", Threads());
  std::fflush(stdout);
}

// A listening socket on 127.0.0.1 and its port, or -1.
int Listen(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    return -1;
  port = ntohs(address.sin_port);
  return fd;
}

// Accepts connections until one of them sends a request; that one stays open, unanswered.
bool AwaitRequest(int listener) {
  for (;;) {
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return false;
    char head[4];
    // The TCP fallback only connects and closes: nothing to read.
    if (::recv(connection, head, sizeof head, MSG_WAITALL) == sizeof head && std::memcmp(head, "GET ", 4) == 0)
      return true;
    ::close(connection);
  }
}

}  // namespace

int main() {
  // Registered before the first probe, which registers the probes' stop at exit: runs after it.
  if (std::atexit(ReportAtExit) != 0) return 2;
  // A run-time that starts a thread of its own with the first thread (ThreadSanitizer) has it
  // before the count.
  std::thread([] {}).join();
  std::printf("threads at start: %d\n", Threads());
  int port = 0;
  const int listener = Listen(port);
  if (listener < 0) return 3;
  // No wait: the probe's thread goes on alone.
  vt::TvtTelnet::Telnet("URL:http://127.0.0.1:" + std::to_string(port) + "/", 0);
  if (!AwaitRequest(listener)) return 4;
  std::printf("threads while the probe waits: %d\n", Threads());
  std::fflush(stdout);
  return 0;
}
