/*
 * Test helpers for temporary folders, whole-file reads and writes, and polling. A TempDir makes a
 * fresh, randomly named folder under the system temp directory and removes it with its contents on
 * destruction. WaitUntil checks a predicate every 10 ms until a deadline, and WaitForPort builds
 * on it by trying TCP connections through the default os network layer.
 */
#include "tests/support/TestProcess.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "os/net.h"
#include "os/os.h"

namespace testsupport {

TempDir::TempDir() {
  std::random_device random;
  const auto base = std::filesystem::temp_directory_path();
  for (;;) {
    // Two random_device draws side by side make the name; when the name already exists,
    // create_directory returns false without an error and the loop tries a new one.
    const auto path = base / ("vt-test-" + std::to_string(random()) + std::to_string(random()));
    std::error_code error;
    if (std::filesystem::create_directory(path, error)) {
      path_ = path.string();
      break;
    }
    // Only a real failure, such as a missing or unwritable base folder, sets the error and throws;
    // a name clash just loops.
    if (error) throw std::runtime_error("cannot make a folder in " + base.string() + ": " + error.message());
  }
  // Servers that drop privileges (nginx workers) must read what the test puts here.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                          std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                          std::filesystem::perms::others_exec);
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when the folder is already gone or
  // cannot be removed.
  std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& content) {
  // The stream is checked after writing, so a file that could not be opened and a write that
  // failed both throw.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  // A file that cannot be opened yields an empty string rather than an exception.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// The sockets are the real ones of the os layer, whatever a test installed.
int FreePort() { return os::Os::Default().network->Listen("127.0.0.1", 0, 1)->LocalAddress().port; }

bool WaitUntil(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One more check after the deadline, so a condition that came true during the last sleep still
  // counts; with a zero limit only this check runs.
  return ready();
}

bool WaitForPort(int port, std::chrono::milliseconds limit) {
  return WaitUntil(
      [port] {
        try {
          // The connection returned is dropped at once: only whether the connect succeeded
          // matters, and a NetError means nothing listens yet.
          os::Os::Default().network->Connect("127.0.0.1", port, 1000);
          return true;
        } catch (const os::NetError&) {
          return false;
        }
      },
      limit);
}

}  // namespace testsupport
