#pragma once
// What the Windows tests share: the Windows headers, a scratch folder, the started helper's report.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "os/windows/win.h"
#include "tests/support/NulTexts.h"

namespace wintest {

// A path of the build as the test program sees it: a cross build names the build machine's files,
// which Wine shows on drive Z:.
inline std::string ProgramPath(std::string path) {
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// The path of the started helper program.
inline std::string ProbePath() { return ProgramPath(VT_WIN_PROBE); }

// A fresh folder under the user's temporary folder, removed with what it holds.
class TempDir {
 public:
  TempDir()
      : path_(std::filesystem::temp_directory_path() / ("vtwin" + std::to_string(std::random_device()()))) {
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string Path(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Waits (bounded, and long, as a loaded machine may take seconds to start a program under Wine)
// for a file that a started program writes at once, then gives its content; empty when it did
// not come.
inline std::string WaitForFile(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!std::filesystem::exists(path) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Held by every test that makes or looks for windows of the loaders' real class names: the test
// programs run side by side share one desktop, where such windows are seen by all of them.
class RealWindowClassesLock {
 public:
  RealWindowClassesLock() : mutex_(::CreateMutexW(nullptr, FALSE, L"Local\\vt-tests-real-window-classes")) {
    if (!mutex_) return;
    const DWORD waited = ::WaitForSingleObject(mutex_.Get(), 120000);
    held_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
  }
  ~RealWindowClassesLock() {
    if (held_) ::ReleaseMutex(mutex_.Get());
  }
  RealWindowClassesLock(const RealWindowClassesLock&) = delete;
  RealWindowClassesLock& operator=(const RealWindowClassesLock&) = delete;
  bool Held() const { return held_; }

 private:
  os::windows::Handle mutex_;
  bool held_ = false;
};

}  // namespace wintest
