#pragma once
// Owners of POSIX descriptors, shared by the facets' implementations.
#include <dirent.h>
#include <errno.h>
#include <unistd.h>

#include "os/status.h"

namespace os::posix {

// A file descriptor closed when its owner goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  int Get() const { return fd_; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // close is not retried on EINTR: the descriptor is gone either way.
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes and reports the close's failure (a late write error of some file systems).
  Status Close() {
    const int fd = Release();
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return Status::Failure(errno != 0 ? errno : EIO);
    return {};
  }

 private:
  int fd_;
};

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace os::posix
