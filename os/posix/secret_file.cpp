/*
 * Reads a small secret file only when the descriptor it opened shows a regular file with no group
 * or other permission bits and a size within the limit, and reports each outcome as a status with
 * error text. The checks use fstat on that open descriptor, so they describe the file actually
 * read, and the read buffer is wiped with explicit_bzero on each path after reading.
 * ExecutableFolder takes the directory part of /proc/self/exe.
 */
#include "os/secret_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace os {
namespace {

std::string ErrorText(int code) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not be the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return std::string(text) + " (" + std::to_string(code) + ")";
}

// Closes the descriptor on every return path; a negative value means open failed and nothing is
// closed.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

SecretFile ReadSecretFile(const std::string& native_path, size_t max_size) {
  SecretFile result;
  // O_NONBLOCK keeps a FIFO planted under the name from blocking the open.
  Descriptor fd(open(native_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) {
    const int code = errno;
    // Only ENOENT counts as missing; any other open error is a failure.
    result.status = code == ENOENT ? SecretFile::Status::kMissing : SecretFile::Status::kFailed;
    result.error = ErrorText(code);
    return result;
  }
  struct stat info {};
  if (fstat(fd.get(), &info) != 0) {
    result.status = SecretFile::Status::kFailed;
    result.error = ErrorText(errno);
    return result;
  }
  if (!S_ISREG(info.st_mode)) {
    result.status = SecretFile::Status::kTooOpen;
    result.error = "not a regular file";
    return result;
  }
  // Example: mode 0640 has group read set, so it is refused with the text "mode 0640, group or
  // others have access".
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    result.status = SecretFile::Status::kTooOpen;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    result.error = std::string("mode ") + mode + ", group or others have access";
    return result;
  }
  if (static_cast<unsigned long long>(info.st_size) > max_size) {
    result.status = SecretFile::Status::kFailed;
    result.error = "larger than " + std::to_string(max_size) + " bytes";
    return result;
  }
  // One byte more than allowed is requested so that a file grown since fstat is caught: with
  // max_size 64, a 65th byte makes used 65 and the read fails.
  std::string content(max_size + 1, '\0');
  size_t used = 0;
  while (used < content.size()) {
    const ssize_t got = read(fd.get(), content.data() + used, content.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      result.status = SecretFile::Status::kFailed;
      result.error = ErrorText(errno);
      explicit_bzero(content.data(), content.size());
      return result;
    }
    if (got == 0) break;
    used += static_cast<size_t>(got);
  }
  if (used > max_size) {
    explicit_bzero(content.data(), content.size());
    result.status = SecretFile::Status::kFailed;
    result.error = "larger than " + std::to_string(max_size) + " bytes";
    return result;
  }
  result.content.assign(content.data(), used);
  explicit_bzero(content.data(), content.size());
  result.status = SecretFile::Status::kRead;
  return result;
}

std::string ExecutableFolder() {
  char buffer[4096];
  const ssize_t got = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (got <= 0) return {};
  // readlink does not NUL-terminate, so the returned length alone bounds the path. Example:
  // "/opt/app/vtLoader" gives "/opt/app/".
  std::string path(buffer, static_cast<size_t>(got));
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return path.substr(0, slash + 1);
}

}  // namespace os
