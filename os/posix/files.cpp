// FileSystem on POSIX calls. Logical paths are mapped by os/posix/paths.h at each call.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <signal.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "os/files.h"
#include "os/temporaries.h"
#include "os/posix/fd.h"
#include "os/posix/paths.h"
#include "os/posix/posix.h"

namespace os::posix {
namespace {

constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

Status Errno() { return Status::Failure(errno != 0 ? errno : EIO); }

bool ReadOnlyMode(mode_t mode) { return (mode & S_IWUSR) == 0; }

std::string Parent(const std::string& native) {
  const auto slash = native.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return native.substr(0, slash);
}

std::string BaseName(const std::string& native) {
  const auto slash = native.find_last_of('/');
  return slash == std::string::npos ? native : native.substr(slash + 1);
}

TimePoint ToTimePoint(const timespec& ts) { return FileTimeFromUnix(ts.tv_sec, ts.tv_nsec); }

Status WriteAll(int fd, const void* data, size_t count) {
  const char* p = static_cast<const char*>(data);
  while (count > 0) {
    const ssize_t n = ::write(fd, p, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Errno();
    }
    p += n;
    count -= static_cast<size_t>(n);
  }
  return {};
}

Result<size_t> ReadFull(int fd, void* buffer, size_t count) {
  char* p = static_cast<char*>(buffer);
  size_t total = 0;
  while (total < count) {
    const ssize_t n = ::read(fd, p + total, count - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Errno();
    }
    if (n == 0) break;
    total += static_cast<size_t>(n);
  }
  return total;
}

// Renames without replacing an existing target, atomically where the file system allows.
Status RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return Errno();
  // File systems without RENAME_NOREPLACE: check, then rename (a narrow race remains).
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return Status::Failure(EEXIST);
  if (::rename(from.c_str(), to.c_str()) != 0) return Errno();
  return {};
}

// The native paths of a source and a target.
Result<std::pair<std::string, std::string>> NativePaths(const std::string& from, const std::string& to) {
  Result<std::string> source = ToNativePath(from);
  if (!source) return source.Error();
  Result<std::string> target = ToNativePath(to);
  if (!target) return target.Error();
  return std::make_pair(source.Value(), target.Value());
}

// One installation serves many users: what is created in a folder gets the folder's access for
// its group and others, whatever the creator's umask, as a Windows folder's new files take its
// access rights. Files get read and write, folders also search (and the folder's setgid, so
// that the group carries down). A folder open only to its owner keeps what it holds closed. A
// folder with the sticky bit (a scratch folder such as /tmp) is no installation: there the
// umask decides, as for any program.
mode_t FolderAccess(mode_t folder, bool directory) {
  if (directory) return S_IRWXU | (folder & (S_IRWXG | S_IRWXO | S_ISGID));
  return S_IRUSR | S_IWUSR | (folder & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH));
}

// The mode of a new entry of `directory` that the umask made `umasked`.
mode_t NewEntryMode(const std::string& directory, mode_t umasked, bool is_directory) {
  struct stat st {};
  if (::stat(directory.c_str(), &st) != 0 || (st.st_mode & S_ISVTX) != 0) return umasked;
  return FolderAccess(st.st_mode, is_directory);
}

// Whoever may read a program may start it.
mode_t ProgramMode(mode_t mode) { return mode | S_IXUSR | ((mode & (S_IRUSR | S_IRGRP | S_IROTH)) >> 2); }

// Gives the file just created at `fd` in `directory` the mode of a new file of the kind.
Status SetNewFileMode(int fd, const std::string& directory, NewFile new_file = NewFile::kData) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Errno();
  mode_t mode = NewEntryMode(directory, st.st_mode & 07777, false);
  if (new_file == NewFile::kProgram) mode = ProgramMode(mode);
  if (mode != (st.st_mode & 07777) && ::fchmod(fd, mode) != 0) return Errno();
  return {};
}

// Gives the directory just made at `native` the mode of a new folder of its parent.
Status SetNewDirectoryMode(const std::string& native) {
  struct stat st {};
  if (::stat(native.c_str(), &st) != 0) return Errno();
  const mode_t mode = NewEntryMode(Parent(native), st.st_mode & 07777, true);
  if (mode != (st.st_mode & 07777) && ::chmod(native.c_str(), mode) != 0) return Errno();
  return {};
}

// Opens `native` for writing with `flags`, creating it as a new file of the folder (SetNewFileMode)
// when missing.
Fd OpenCreating(const std::string& native, int flags) {
  Fd fd(::open(native.c_str(), flags | O_CREAT | O_EXCL, 0666));
  if (fd.Get() >= 0) {
    if (!SetNewFileMode(fd.Get(), Parent(native))) {
      const int failure = errno;
      ::unlink(native.c_str());
      fd.Reset();
      errno = failure;
    }
    return fd;
  }
  if (errno == EEXIST) fd.Reset(::open(native.c_str(), flags | O_TRUNC));
  return fd;
}

// The start of the temporary names of replacements of `target`; the writer part follows.
std::string TemporaryPrefix(const std::string& target) { return "." + BaseName(target).substr(0, 128) + ".tmp-"; }

// The first line of a small file under /proc, or nothing.
std::string ProcLine(const char* path) {
  Fd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) return {};
  char text[128];
  Result<size_t> n = ReadFull(fd.Get(), text, sizeof text);
  const std::string line(text, n ? n.Value() : 0);
  return line.substr(0, line.find('\n'));
}

// A process id names a process only on one kernel since its start, in one process-id namespace:
// the random id of this boot and the namespace tell those apart (a host name does not: clones
// and containers share one). Without /proc, the host name stands in.
std::string WriterMachine() {
  std::string machine = ProcLine("/proc/sys/kernel/random/boot_id");
  char ns[64] = {};
  const ssize_t n = ::readlink("/proc/self/ns/pid", ns, sizeof ns - 1);
  if (n > 0) machine += " " + std::string(ns, static_cast<size_t>(n));
  if (machine.empty()) {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0) machine = host;
  }
  return machine;
}

const std::string& WriterTag() {
  static const std::string tag = os::WriterTagOf(WriterMachine());
  return tag;
}

// A new file beside `target`, created with `mode` less the umask (like any new file).
Result<std::string> CreateTemporaryBeside(const std::string& target, Fd& fd, mode_t mode = 0666) {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  const std::string directory = Parent(target);
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Cut the name so that the temporary name stays within the file system's name limit.
    const std::string name = TemporaryPrefix(target) + WriterTag() + "-" + std::to_string(::getpid()) + "-" +
                             std::to_string(counter++) + "-" + std::to_string(random() % 1000000);
    const std::string path = directory == "/" ? "/" + name : directory + "/" + name;
    const int opened = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (opened >= 0) {
      fd.Reset(opened);
      return path;
    }
    if (errno != EEXIST) return Errno();
  }
  return Status::Failure(EEXIST);
}

// Fails with EACCES when an existing target is read-only, EISDIR when it is a directory.
Status CheckWritableTarget(const std::string& native) {
  struct stat st {};
  if (::stat(native.c_str(), &st) != 0) return {};
  if (S_ISDIR(st.st_mode)) return Status::Failure(EISDIR);
  if (ReadOnlyMode(st.st_mode)) return Status::Failure(EACCES);
  return {};
}

class PosixFile : public File {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}

  Result<std::size_t> Read(void* buffer, std::size_t count) override {
    if (fd_.Get() < 0) return Status::Failure(EBADF);
    return ReadFull(fd_.Get(), buffer, count);
  }
  Status Write(const void* data, std::size_t count) override {
    if (fd_.Get() < 0) return Status::Failure(EBADF);
    return WriteAll(fd_.Get(), data, count);
  }
  Result<std::uint64_t> Position() override {
    if (fd_.Get() < 0) return Status::Failure(EBADF);
    const off_t at = ::lseek(fd_.Get(), 0, SEEK_CUR);
    if (at < 0) return Errno();
    return static_cast<std::uint64_t>(at);
  }
  Status Seek(std::uint64_t position) override {
    if (fd_.Get() < 0) return Status::Failure(EBADF);
    if (position > static_cast<std::uint64_t>(INT64_MAX)) return Status::Failure(EINVAL);
    if (::lseek(fd_.Get(), static_cast<off_t>(position), SEEK_SET) < 0) return Errno();
    return {};
  }
  Result<std::uint64_t> Size() override {
    if (fd_.Get() < 0) return Status::Failure(EBADF);
    struct stat st {};
    if (::fstat(fd_.Get(), &st) != 0) return Errno();
    return static_cast<std::uint64_t>(st.st_size);
  }
  Status Close() override {
    if (fd_.Get() < 0) return Status::Failure(EBADF);
    return fd_.Close();
  }
  int Descriptor() const { return fd_.Get(); }

 private:
  Fd fd_;
};

// Permission bits for a file that replaces another: those of `model` when it exists (with the
// owner's write bit, and for a program the execute bits of ProgramMode, so that a model that lost
// them is not copied into every successor), else nothing to change.
bool ModelPermissions(const std::string& model, NewFile new_file, mode_t& mode) {
  struct stat st {};
  if (model.empty() || ::stat(model.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  mode = (st.st_mode & 0777) | S_IWUSR;
  if (new_file == NewFile::kProgram) mode = ProgramMode(mode);
  return true;
}

class PosixReplacement : public ReplacementFile {
 public:
  PosixReplacement(int fd, std::string temporary, std::string target)
      : file_(fd), temporary_(std::move(temporary)), target_(std::move(target)) {}
  ~PosixReplacement() override { Abandon(); }

  Result<std::size_t> Read(void* buffer, std::size_t count) override { return file_.Read(buffer, count); }
  Status Write(const void* data, std::size_t count) override {
    unflushed_ = true;
    return file_.Write(data, count);
  }
  Result<std::uint64_t> Position() override { return file_.Position(); }
  Status Seek(std::uint64_t position) override { return file_.Seek(position); }
  Result<std::uint64_t> Size() override { return file_.Size(); }
  Status Close() override {
    if (file_.Descriptor() < 0) return Status::Failure(EBADF);
    Abandon();
    return {};
  }
  void SetLastWriteTime(TimePoint when) override {
    last_write_ = when;
    unflushed_ = true;
  }
  Result<FileInfo> Stat() override {
    struct stat st {};
    if (file_.Descriptor() < 0) return Status::Failure(EBADF);
    if (::fstat(file_.Descriptor(), &st) != 0) return Errno();
    if (!last_write_) last_write_ = ToTimePoint(st.st_mtim);
    FileInfo info;
    info.size = static_cast<std::uint64_t>(st.st_size);
    info.last_write = *last_write_;
    return info;
  }

  Status Flush() override {
    const int fd = file_.Descriptor();
    if (fd < 0) return Status::Failure(EBADF);
    if (!unflushed_) return {};
    if (last_write_) {
      using namespace std::chrono;
      const auto since = duration_cast<nanoseconds>(last_write_->time_since_epoch()).count();
      const timespec times[2] = {{0, UTIME_OMIT},
                                 {static_cast<time_t>(since / 1000000000), static_cast<long>(since % 1000000000)}};
      if (::futimens(fd, times) != 0) return Errno();
    }
    if (::fsync(fd) != 0) return Errno();
    unflushed_ = false;
    return {};
  }

  Status Commit() override {
    if (file_.Descriptor() < 0) return Status::Failure(EBADF);
    Status status = Flush();
    if (status) status = file_.Close();
    if (status) status = CheckWritableTarget(target_);
    if (status && ::rename(temporary_.c_str(), target_.c_str()) != 0) status = Errno();
    if (!status) {
      Abandon();
      return status;
    }
    temporary_.clear();
    // The directory is not synced: a rename lost in a crash leaves the old content whole, and
    // every file replaced this way is one that a later run writes again.
    return {};
  }

 private:
  void Abandon() {
    if (file_.Descriptor() >= 0) file_.Close();
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
  }

  PosixFile file_;
  std::string temporary_;  // empty once renamed or removed
  std::string target_;
  std::optional<TimePoint> last_write_;
  bool unflushed_ = true;  // written, or given a time, since the last flush
};

// A replacement of the native path `target` whose permissions come from the native path `model`,
// or else are those of a new file of the kind.
Result<std::unique_ptr<PosixReplacement>> StartReplacement(const std::string& target, const std::string& model,
                                                           NewFile new_file = NewFile::kData) {
  if (Status writable = CheckWritableTarget(target); !writable) return writable;
  Fd fd;
  Result<std::string> temporary = CreateTemporaryBeside(target, fd, new_file == NewFile::kProgram ? 0777 : 0666);
  if (!temporary) return temporary.Error();
  mode_t mode = 0;
  const bool modelled = ModelPermissions(model, new_file, mode);
  if (modelled ? ::fchmod(fd.Get(), mode) != 0 : !SetNewFileMode(fd.Get(), Parent(target), new_file)) {
    const Status failed = Errno();
    ::unlink(temporary.Value().c_str());
    return failed;
  }
  return std::make_unique<PosixReplacement>(fd.Release(), temporary.Value(), target);
}

// Removes the temporary files of replacements of the native path `target` that `remove` accepts
// (given the writer part, what follows the prefix, and the file's path); best effort.
template <typename Accept>
void RemoveReplacementsBeside(const std::string& target, Accept remove) {
  const std::string directory = Parent(target);
  const std::string prefix = TemporaryPrefix(target);
  std::unique_ptr<DIR, DirCloser> dir(::opendir(directory.c_str()));
  if (!dir) return;
  std::vector<std::string> found;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    // Names match without regard to case, as the target's own name does.
    if (name.size() <= prefix.size() || ::strncasecmp(name.c_str(), prefix.c_str(), prefix.size()) != 0) continue;
    const std::string path = directory == "/" ? "/" + name : directory + "/" + name;
    if (remove(name.substr(prefix.size()), path)) found.push_back(path);
  }
  for (const std::string& file : found) ::unlink(file.c_str());
}

// Whether a writer of this machine (os::WriterProcessOn) has surely ended: no process has its id.
bool WriterHereHasEnded(const std::string& writer) {
  const std::optional<long long> pid = os::WriterProcessOn(writer, WriterTag());
  if (!pid || *pid <= 0 || *pid > INT32_MAX || *pid == ::getpid()) return false;
  return ::kill(static_cast<pid_t>(*pid), 0) != 0 && errno == ESRCH;
}

// Whether the writer of a temporary file has ended: one of this machine whose process no longer
// runs. Any other counts as ended once the file has gone a day without a write: another
// machine's, one of unknown origin, and one whose process id a later process has taken (ids are
// reused), which no save lasts.
bool WriterHasEnded(const std::string& writer, const std::string& path) {
  if (WriterHereHasEnded(writer)) return true;
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && ::time(nullptr) - st.st_mtim.tv_sec > os::kForeignTemporaryAgeSeconds;
}

// What replacements of the native path `target` left behind in processes that have ended.
void RemoveStaleBeside(const std::string& target) { RemoveReplacementsBeside(target, WriterHasEnded); }

class PosixFileSystem : public FileSystem {
 public:
  bool FileExists(const std::string& path) override {
    struct stat st {};
    return StatNative(path, st) && !S_ISDIR(st.st_mode);
  }

  bool DirectoryExists(const std::string& path) override {
    struct stat st {};
    return StatNative(path, st) && S_ISDIR(st.st_mode);
  }

  Result<FileInfo> Stat(const std::string& path) override {
    struct stat st {};
    Result<std::string> native = WithNativePath(path, [&](const std::string& p) { return ::stat(p.c_str(), &st) == 0; });
    if (!native) return native.Error();
    FileInfo info;
    info.is_directory = S_ISDIR(st.st_mode);
    info.size = info.is_directory ? 0 : static_cast<std::uint64_t>(st.st_size);
    info.last_write = ToTimePoint(st.st_mtim);
    if (!info.is_directory && !S_ISREG(st.st_mode)) info.attributes |= kAttrDevice;
    if (ReadOnlyMode(st.st_mode)) info.attributes |= kAttrReadOnly;
    const std::string name = BaseName(native.Value());
    if (!name.empty() && name[0] == '.') info.attributes |= kAttrHidden;
    if (info.is_directory) info.attributes |= kAttrDirectory;
    return info;
  }

  Status SetReadOnly(const std::string& path, bool read_only) override {
    Result<std::string> native = ToNativePath(path);
    if (!native) return native.Error();
    struct stat st {};
    if (::stat(native.Value().c_str(), &st) != 0) return Errno();
    mode_t mode = st.st_mode & 07777;
    mode = read_only ? (mode & ~kWriteBits) : (mode | S_IWUSR);
    if (mode == (st.st_mode & 07777)) return {};
    if (::chmod(native.Value().c_str(), mode) != 0) return Errno();
    return {};
  }

  Status CopyFile(const std::string& from, const std::string& to, bool overwrite) override {
    Result<std::string> source = ToNativePath(from);
    if (!source) return source.Error();
    Result<std::string> target = ToNativePath(to);
    if (!target) return target.Error();

    Fd in(::open(source.Value().c_str(), O_RDONLY | O_CLOEXEC));
    if (in.Get() < 0) return Errno();
    struct stat st {};
    if (::fstat(in.Get(), &st) != 0) return Errno();
    if (S_ISDIR(st.st_mode)) return Status::Failure(EISDIR);

    struct stat existing {};
    if (::stat(target.Value().c_str(), &existing) == 0) {
      if (existing.st_dev == st.st_dev && existing.st_ino == st.st_ino) {
        return overwrite ? Status::Failure(EBUSY) : Status::Failure(EEXIST);  // onto itself
      }
      if (!overwrite) return Status::Failure(EEXIST);
      if (S_ISDIR(existing.st_mode)) return Status::Failure(EISDIR);
      if (ReadOnlyMode(existing.st_mode)) return Status::Failure(EACCES);
    }

    // The copy is made beside the target and renamed over it, so that a failure midway never
    // leaves a truncated target.
    Fd out;
    Result<std::string> temporary = CreateTemporaryBeside(target.Value(), out);
    if (!temporary) return temporary.Error();
    Status status = CopyContent(in.Get(), out.Get());
    if (status) status = SetModeAndTimes(out.Get(), st);
    if (status) status = out.Close();
    if (status) {
      if (overwrite) {
        if (::rename(temporary.Value().c_str(), target.Value().c_str()) != 0) status = Errno();
      } else {
        status = RenameNoReplace(temporary.Value(), target.Value());
      }
    }
    if (!status) ::unlink(temporary.Value().c_str());
    return status;
  }

  Status Rename(const std::string& from, const std::string& to) override {
    Result<std::pair<std::string, std::string>> paths = NativePaths(from, to);
    if (!paths) return paths.Error();
    const std::string& source = paths.Value().first;
    const std::string& target = paths.Value().second;
    struct stat st {};
    if (::lstat(source.c_str(), &st) != 0) return Errno();
    if (source == target) {
      // The same entry: a change of letter case only (or nothing at all).
      const auto slash = to.find_last_of("\\/");
      const std::string given = slash == std::string::npos ? to : to.substr(slash + 1);
      const std::string parent = Parent(source);
      const std::string renamed = parent == "/" ? "/" + given : parent + "/" + given;
      if (given.empty() || given == "." || given == ".." || renamed == source) return {};
      if (::rename(source.c_str(), renamed.c_str()) != 0) return Errno();
      return {};
    }
    return RenameNoReplace(source, target);
  }

  Status Replace(const std::string& from, const std::string& to) override {
    Result<std::pair<std::string, std::string>> paths = NativePaths(from, to);
    if (!paths) return paths.Error();
    const auto& [source, target] = paths.Value();
    if (source != target) {
      if (Status writable = CheckWritableTarget(target); !writable) return writable;
    }
    if (::rename(source.c_str(), target.c_str()) != 0) return Errno();
    // rename() between two links of one file does nothing: the source name goes here.
    struct stat st {};
    if (source != target && ::lstat(source.c_str(), &st) == 0 && ::unlink(source.c_str()) != 0) return Errno();
    return {};
  }

  Status Link(const std::string& existing, const std::string& link) override {
    Result<std::pair<std::string, std::string>> paths = NativePaths(existing, link);
    if (!paths) return paths.Error();
    if (::link(paths.Value().first.c_str(), paths.Value().second.c_str()) != 0) return Errno();
    return {};
  }

  Status DeleteFile(const std::string& path) override {
    Result<std::string> native = ToNativePath(path);
    if (!native) return native.Error();
    struct stat st {};
    if (::lstat(native.Value().c_str(), &st) != 0) return Errno();
    if (S_ISDIR(st.st_mode)) return Status::Failure(EISDIR);
    if (!S_ISLNK(st.st_mode) && ReadOnlyMode(st.st_mode)) return Status::Failure(EACCES);
    if (::unlink(native.Value().c_str()) != 0) return Errno();
    return {};
  }

  Status RemoveDirectory(const std::string& path) override {
    Result<std::string> native = ToNativePath(path);
    if (!native) return native.Error();
    if (::rmdir(native.Value().c_str()) != 0) return Errno();
    return {};
  }

  Status CreateDirectories(const std::string& path) override {
    Result<std::string> native = ToNativePath(path);
    if (!native) return native.Error();
    const std::string& full = native.Value();
    size_t at = 1;
    for (;;) {
      const size_t slash = full.find('/', at);
      const std::string prefix = full.substr(0, slash);
      struct stat st {};
      if (::stat(prefix.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return Status::Failure(ENOTDIR);
      } else if (errno != ENOENT) {
        return Errno();
      } else if (::mkdir(prefix.c_str(), 0777) == 0) {
        if (Status shared = SetNewDirectoryMode(prefix); !shared) return shared;
      } else if (errno != EEXIST) {
        return Errno();
      } else if (::stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return Status::Failure(ENOTDIR);
      }
      if (slash == std::string::npos) return {};
      at = slash + 1;
    }
  }

  Result<std::vector<DirectoryEntry>> ListDirectory(const std::string& path) override {
    Result<std::string> native = ToNativePath(path);
    if (!native) return native.Error();
    std::unique_ptr<DIR, DirCloser> dir(::opendir(native.Value().c_str()));
    if (!dir) return Errno();
    std::vector<DirectoryEntry> entries;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir.get());
      if (entry == nullptr) {
        if (errno != 0) return Errno();
        break;
      }
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      DirectoryEntry out;
      out.name = entry->d_name;
      if (entry->d_type == DT_DIR) {
        out.is_directory = true;
      } else if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
        struct stat st {};
        const std::string child = native.Value() == "/" ? "/" + out.name : native.Value() + "/" + out.name;
        out.is_directory = ::stat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      }
      entries.push_back(std::move(out));
    }
    return entries;
  }

  Result<std::string> ReadOwnerOnlyFile(const std::string& path, size_t max_size) override {
    Result<std::string> native = ToNativePath(path);
    if (!native) return native.Error();
    // O_NONBLOCK keeps a FIFO planted under the name from blocking the open.
    Fd fd(::open(native.Value().c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.Get() < 0) return Errno();
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) return Errno();
    if (!S_ISREG(st.st_mode)) return Status::Failure(EACCES, "not a regular file");
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
      return Status::Failure(EACCES, std::string("mode ") + mode + ", group or others have access");
    }
    const auto too_large = [&] {
      return Status::Failure(EFBIG, "larger than " + std::to_string(max_size) + " bytes");
    };
    if (static_cast<unsigned long long>(st.st_size) > max_size) return too_large();
    std::string content(max_size + 1, '\0');
    Result<size_t> n = ReadFull(fd.Get(), content.data(), content.size());
    const size_t used = n ? n.Value() : 0;
    std::string result = used <= max_size ? content.substr(0, used) : std::string();
    explicit_bzero(content.data(), content.size());
    if (!n) return n.Error();
    if (used > max_size) return too_large();
    return result;
  }

  Result<std::string> ReadFile(const std::string& path) override {
    Result<std::string> native = ToNativePath(path);
    if (!native) return native.Error();
    Fd fd(::open(native.Value().c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) return Errno();
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) return Errno();
    if (S_ISDIR(st.st_mode)) return Status::Failure(EISDIR);
    std::string content;
    char buffer[65536];
    for (;;) {
      Result<size_t> n = ReadFull(fd.Get(), buffer, sizeof buffer);
      if (!n) return n.Error();
      content.append(buffer, n.Value());
      if (n.Value() < sizeof buffer) break;
    }
    return content;
  }

  Status WriteFile(const std::string& path, std::string_view bytes) override {
    Result<std::string> native = ToNativePath(path);
    if (!native) return native.Error();
    if (Status writable = CheckWritableTarget(native.Value()); !writable) return writable;
    Fd fd = OpenCreating(native.Value(), O_WRONLY | O_CLOEXEC);
    if (fd.Get() < 0) return Errno();
    if (Status written = WriteAll(fd.Get(), bytes.data(), bytes.size()); !written) return written;
    return fd.Close();
  }

  Status WriteFileAtomic(const std::string& path, std::string_view bytes) override {
    Result<std::string> native = ToNativePath(path);
    if (!native) return native.Error();
    RemoveStaleBeside(native.Value());
    // The replaced file's permissions carry over to its successor.
    auto replacement = StartReplacement(native.Value(), native.Value());
    if (!replacement) return replacement.Error();
    if (Status written = replacement.Value()->Write(bytes.data(), bytes.size()); !written) return written;
    return replacement.Value()->Commit();
  }

  Result<std::unique_ptr<ReplacementFile>> CreateReplacement(const std::string& path,
                                                             const std::string& permissions_of,
                                                             NewFile new_file = NewFile::kData) override {
    Result<std::string> native = ToNativePath(path);
    if (!native) return native.Error();
    std::string model;
    if (!permissions_of.empty()) {
      Result<std::string> native_model = ToNativePath(permissions_of);
      if (native_model) model = native_model.Value();
    }
    // What killed saves of a data file left goes with its next save. A program's fetch removes
    // its own, at a moment of its choosing.
    if (new_file == NewFile::kData) RemoveStaleBeside(native.Value());
    auto replacement = StartReplacement(native.Value(), model, new_file);
    if (!replacement) return replacement.Error();
    return std::unique_ptr<ReplacementFile>(std::move(replacement.Value()));
  }

  void RemoveStaleReplacements(const std::string& path) override {
    if (Result<std::string> native = ToNativePath(path)) RemoveStaleBeside(native.Value());
  }

  void RemoveAllReplacements(const std::string& path) override {
    if (Result<std::string> native = ToNativePath(path)) {
      RemoveReplacementsBeside(native.Value(), [](const std::string&, const std::string&) { return true; });
    }
  }

  Result<std::unique_ptr<FileLock>> TryLockFile(const std::string& path) override {
    Result<std::string> native = ToNativePath(path);
    if (!native) return native.Error();
    // A lock file deleted or replaced between its open and its lock no longer excludes anyone:
    // taken again on the file the name now gives.
    for (int attempt = 0; attempt < 10; ++attempt) {
      Fd fd;
      if (Status opened = OpenLockFile(native.Value(), fd); !opened) return opened;
      // An open-file-description lock: held per descriptor as flock's, and it excludes the
      // record locks of Samba, of an NFS server and of Wine, which flock does not.
      struct flock whole {};
      whole.l_type = F_WRLCK;
      whole.l_whence = SEEK_SET;
      if (::fcntl(fd.Get(), F_OFD_SETLK, &whole) != 0) {
        if (errno == EAGAIN || errno == EACCES) return Status::Failure(EBUSY, "held by another process");
        if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL) return Status::Failure(ENOLCK);
        return Errno();
      }
      if (StillNamed(native.Value(), fd.Get())) {
        RemoveStaleBeside(native.Value());  // a loader killed while it made the file left its start
        return std::unique_ptr<FileLock>(std::make_unique<PosixFileLock>(std::move(fd)));
      }
    }
    return Status::Failure(EBUSY, "replaced while being taken");
  }

  Result<std::unique_ptr<File>> Open(const std::string& path, OpenMode mode) override {
    if (mode == OpenMode::kRead) return OpenForReading(path);
    Result<std::string> native = ToNativePath(path);
    if (!native) return native.Error();
    int flags = O_CLOEXEC;
    switch (mode) {
      case OpenMode::kRead: flags |= O_RDONLY; break;
      case OpenMode::kWrite: flags |= O_WRONLY; break;
      case OpenMode::kReadWrite: flags |= O_RDWR; break;
      case OpenMode::kCreate: flags |= O_WRONLY; break;
    }
    if (mode != OpenMode::kRead) {
      if (Status writable = CheckWritableTarget(native.Value()); !writable) return writable;
    }
    if (mode == OpenMode::kCreate) return OpenedRegularFile(OpenCreating(native.Value(), flags | kOpenFlags));
    return OpenedRegularFile(Fd(::open(native.Value().c_str(), flags | kOpenFlags)));
  }

 private:
  // The lock goes with the descriptor: closed by its owner, or by the end of the process.
  class PosixFileLock : public FileLock {
   public:
    explicit PosixFileLock(Fd fd) : fd_(std::move(fd)) {}

   private:
    Fd fd_;
  };

  // O_NONBLOCK: a FIFO under the name must not block the open; regular files ignore it.
  static constexpr int kOpenFlags = O_NOCTTY | O_NONBLOCK;

  // The lock file at `native`, open for writing (a record lock needs it). A link, a directory or
  // a FIFO under the name fails: a planted link must not make the lock create or hold a file
  // elsewhere.
  static Status OpenLockFile(const std::string& native, Fd& fd) {
    constexpr int kFlags = O_RDWR | O_CLOEXEC | kOpenFlags | O_NOFOLLOW;
    // The file may be deleted between a failed create and the open (by hand, while loaders run).
    for (int attempt = 0; attempt < 10 && fd.Get() < 0; ++attempt) {
      fd.Reset(::open(native.c_str(), kFlags));
      if (fd.Get() >= 0) break;
      if (errno == ELOOP) return Status::Failure(ELOOP, "a link, not a lock file");
      if (errno != ENOENT) return Errno();
      if (Status made = CreateLockFile(native, fd); !made && made.Code() != EEXIST) return made;
    }
    if (fd.Get() < 0) return Status::Failure(EBUSY, "replaced while being taken");
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) return Errno();
    if (!S_ISREG(st.st_mode)) return Status::Failure(EINVAL, "not a regular file");
    return {};
  }

  // A new lock file that every user who may write the folder can open, whatever the umask: it
  // takes its name only with its mode set (another user's loader may open it at once). EEXIST:
  // another loader made it first. A file system without hard links gets it made in place.
  static Status CreateLockFile(const std::string& native, Fd& fd) {
    struct stat folder {};
    if (::stat(Parent(native).c_str(), &folder) != 0) return Errno();
    Fd made;
    Result<std::string> temporary = CreateTemporaryBeside(native, made, 0600);
    if (!temporary) return temporary.Error();
    Status status;
    if (::fchmod(made.Get(), FolderAccess(folder.st_mode, false)) != 0) status = Errno();
    if (status && ::link(temporary.Value().c_str(), native.c_str()) != 0) status = Errno();
    ::unlink(temporary.Value().c_str());
    if (status) {
      fd = std::move(made);
      return {};
    }
    if (status.Code() != EPERM && status.Code() != EOPNOTSUPP) return status;
    fd.Reset(::open(native.c_str(), O_RDWR | O_CLOEXEC | kOpenFlags | O_NOFOLLOW | O_CREAT | O_EXCL, 0600));
    if (fd.Get() < 0) return Errno();
    if (::fchmod(fd.Get(), FolderAccess(folder.st_mode, false)) == 0) return {};
    status = Errno();
    fd.Reset();
    ::unlink(native.c_str());
    return status;
  }

  // Whether the name `native` still gives the file open at `fd`.
  static bool StillNamed(const std::string& native, int fd) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::lstat(native.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
  }

  static Result<std::unique_ptr<File>> OpenForReading(const std::string& path) {
    Fd fd;
    Result<std::string> native = WithNativePath(path, [&](const std::string& p) {
      fd = Fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | kOpenFlags));
      return fd.Get() >= 0;
    });
    if (!native) return native.Error();
    return OpenedRegularFile(std::move(fd));
  }

  static Result<std::unique_ptr<File>> OpenedRegularFile(Fd fd) {
    if (fd.Get() < 0) return Errno();
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) return Errno();
    if (S_ISDIR(st.st_mode)) return Status::Failure(EISDIR);
    // A device or a pipe never ends: streaming it would read or write forever.
    if (!S_ISREG(st.st_mode)) return Status::Failure(EINVAL, "not a regular file");
    return std::unique_ptr<File>(std::make_unique<PosixFile>(fd.Release()));
  }

  // Runs `attempt` (false with errno set on failure) on the native path spelled as given and,
  // only when that fails, on the one ToNativePath finds (names differing in case): the common
  // case costs no existence check before the call itself. Gives the path that worked.
  template <typename Attempt>
  static Result<std::string> WithNativePath(const std::string& path, Attempt attempt) {
    Result<std::string> exact = ExactNativePath(path);
    if (!exact) return exact.Error();
    if (attempt(exact.Value())) return exact;
    const int failure = errno;
    Result<std::string> native = ToNativePath(path);
    if (!native) return native.Error();
    if (native.Value() == exact.Value()) return Status::Failure(failure);
    if (!attempt(native.Value())) return Errno();
    return native;
  }

  static bool StatNative(const std::string& path, struct stat& st) {
    return static_cast<bool>(WithNativePath(path, [&](const std::string& p) { return ::stat(p.c_str(), &st) == 0; }));
  }

  static Status CopyContent(int in, int out) {
    std::vector<char> buffer(1 << 20);
    for (;;) {
      Result<size_t> n = ReadFull(in, buffer.data(), buffer.size());
      if (!n) return n.Error();
      if (n.Value() == 0) return {};
      if (Status written = WriteAll(out, buffer.data(), n.Value()); !written) return written;
    }
  }

  static Status SetModeAndTimes(int fd, const struct stat& source) {
    if (::fchmod(fd, source.st_mode & 07777) != 0) return Errno();
    const timespec times[2] = {source.st_atim, source.st_mtim};
    if (::futimens(fd, times) != 0) return Errno();
    return {};
  }
};

}  // namespace

os::FileSystem* Files() {
  static PosixFileSystem files;
  return &files;
}

}  // namespace os::posix

namespace os {

const std::string& ThisMachineWriterTag() { return posix::WriterTag(); }

}  // namespace os
