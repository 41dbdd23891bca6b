#pragma once
// In-memory fakes of the FileSystem, Processes and Regional facets for tests.
//
//   os::fake::FakeOs fake;
//   fake.processes.SetExecutablePath("C:\\App\\loader.exe");
//   fake.files.AddFile("C:\\App\\vtCFG.ini", "[VTUPDATE]\r\n");
//   os::ScopedOs scoped(fake.Services());
//
// Paths compare without regard to case, like Windows; relative paths are taken from the
// current directory (default "C:\"). Every drive exists. Error codes are the platform's (the
// portable constants of os/status.h), with the same rules as the real facets (read-only files
// refuse deletion, rename over an existing target fails with kErrorExists, ...).
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "os/datetime.h"
#include "os/files.h"
#include "os/os.h"
#include "os/process.h"
#include "os/regional.h"

namespace os::fake {

// The one clock of a FakeOs: Processes::Sleep advances both the tick count and the local time.
class FakeClock {
 public:
  std::uint64_t Tick() const { return tick_ms_; }
  void SetTick(std::uint64_t tick_ms) { tick_ms_ = tick_ms; }
  // Local date and time now (at the current tick).
  DateTime Now() const;
  void SetNow(const DateTime& local);
  // Moves the tick count and the local time forward.
  void Advance(std::uint64_t milliseconds);

 private:
  std::uint64_t tick_ms_ = 0;
  TimePoint local_ = FromUtcDateTime(DateTime{2024, 12, 9, 14, 5, 3, 0});
};

// The operations at which a failure can be injected.
enum class FileOp {
  kStat,           // Stat, FileExists, DirectoryExists (the last two then give false)
  kSetReadOnly,
  kCopy,           // matched against the source and the target
  kRename,         // Rename and Replace, matched against the source and the target
  kLink,           // matched against the existing file and the new name
  kDelete,
  kRemoveDirectory,
  kCreateDirectories,
  kList,
  kRead,           // ReadFile and Open(kRead)
  kWrite,          // WriteFile, WriteFileAtomic, Open for writing and CreateReplacement
};

// What the selected operation of a FaultCountdown suffers.
enum class Fault {
  kError,       // it fails
  kWrongBytes,  // a write into a file that FakeFileSystem::DeliverWrongBytesTo names succeeds
                // with other bytes (a location that serves the wrong file); any other goes on
};

// Counts the operations of the fakes that share it and fails the N-th one, so that a sweep can
// run the same work once per N and fail each operation in turn. Safe to share between threads.
class FaultCountdown {
 public:
  // Restarts the count; the n-th operation from now suffers `fault` (n = 0: none).
  void FailAt(int n, Fault fault = Fault::kError) {
    count_ = 0;
    fail_at_ = n;
    fault_ = fault;
    wrong_bytes_ = false;
  }
  // Counts one operation; true when it is the one to fail.
  bool Next() {
    if (watch_) watch_();
    return ++count_ == fail_at_;
  }
  // Called at each count, before the operation counted runs (so after the one before it ended):
  // a test looks at the files between any two operations. Set it before the work starts.
  void Watch(std::function<void()> watch) { watch_ = std::move(watch); }
  // Operations counted since FailAt.
  int Count() const { return count_; }
  Fault Kind() const { return fault_; }
  // Whether wrong bytes were delivered since FailAt.
  bool WrongBytesDelivered() const { return wrong_bytes_; }
  void NoteWrongBytes() { wrong_bytes_ = true; }

 private:
  std::atomic<int> count_{0};
  std::atomic<int> fail_at_{0};
  std::atomic<Fault> fault_{Fault::kError};
  std::atomic<bool> wrong_bytes_{false};
  std::function<void()> watch_;
};

class FakeFileSystem : public FileSystem {
 public:
  FakeFileSystem();

  // --- set-up (parents are created as needed; replaces an existing file) ---
  void AddFile(const std::string& path, std::string content = {},
               std::optional<TimePoint> last_write = std::nullopt, std::uint32_t attributes = 0);
  void AddDirectory(const std::string& path);
  // Replaces all attribute bits but kAttrDirectory.
  void SetAttributes(const std::string& path, std::uint32_t attributes);
  void SetLastWriteTime(const std::string& path, TimePoint last_write);
  // POSIX permission bits of a file. A file added by the test has kAddedMode; one made through
  // the facet has those of a new file under the umask 022 (0644, or 0755 for a new program of
  // CreateReplacement), a replacement those of its model with the owner's write bit (and, for a
  // program, the owner's execute bit), a copy those of its source. Processes::Start refuses a
  // program without the owner's execute bit.
  static constexpr std::uint32_t kAddedMode = 0755;
  void SetMode(const std::string& path, std::uint32_t mode);
  std::optional<std::uint32_t> Mode(const std::string& path) const;
  // The time given to files written through the facet (default: 2024-12-09 14:05:03 UTC).
  void SetWriteTime(TimePoint when) { write_time_ = when; }
  void SetCurrentDirectory(const std::string& path);
  // Every later `op` on `path` fails with `code` until ClearFailures().
  void FailOn(FileOp op, const std::string& path, int code);
  void ClearFailures() { failures_.clear(); }
  // Every operation (each path it names, and each read or write of an open file) is counted
  // on `countdown` (null: none); the one it selects fails with kErrorIo, a write with kErrorDiskFull.
  void SetCountdown(FaultCountdown* countdown) { countdown_ = countdown; }
  // The file whose replacements (CreateReplacement) take wrong bytes under Fault::kWrongBytes.
  void DeliverWrongBytesTo(const std::string& path);
  // Windows' rules for files in use (os/files.h): ReplacesFilesInUse() answers false, and a file
  // marked running (MarkRunning, by any of its names) cannot be deleted, replaced, copied over or
  // written (kErrorInUse) but can be renamed and linked; Discard renames it to a hidden name
  // beside it. A replacement then takes its model's read-only attribute too, as on Windows.
  void UseWindowsInUseRules() { windows_in_use_rules_ = true; }
  void MarkRunning(const std::string& path);
  // Another process holds the lock of `path` (TryLockFile fails with kErrorInUse) until
  // ReleaseLock(path). Each TryLockFile that finds it held first runs `on_try` (when given): what
  // that process does meanwhile, its release included.
  void HoldLock(const std::string& path, std::function<void()> on_try = {});
  void ReleaseLock(const std::string& path);
  // The next DeleteFile (or Discard) of `path` finds that another process removed it a moment
  // before: the file goes, and the call fails with kErrorNotFound.
  void RemoveBeforeDeleting(const std::string& path);

  // --- inspection ---
  // The content of a file, or nothing when there is no such file.
  std::optional<std::string> Content(const std::string& path) const;
  // The path of every file and directory as stored (original case), sorted.
  std::vector<std::string> Paths() const;
  // How many WriteFileAtomic calls succeeded.
  int AtomicWrites() const { return atomic_writes_; }
  // The steps that put files in place and take them away, in order, each followed by the path
  // it was given: "flush" (a replacement's content to the disk), "commit" (its rename over the
  // target), "discard".
  const std::vector<std::string>& Steps() const { return steps_; }
  // Whether a lock object of this process (TryLockFile) holds the lock of `path`.
  bool LockedHere(const std::string& path) const;

  // --- FileSystem ---
  bool FileExists(const std::string& path) override;
  bool DirectoryExists(const std::string& path) override;
  Result<FileInfo> Stat(const std::string& path) override;
  Status SetReadOnly(const std::string& path, bool read_only) override;
  Status CopyFile(const std::string& from, const std::string& to, bool overwrite) override;
  Status Rename(const std::string& from, const std::string& to) override;
  Status Replace(const std::string& from, const std::string& to) override;
  // The two names share the content (a write through either shows in both); attributes are
  // kept per name.
  Status Link(const std::string& existing, const std::string& link) override;
  Status DeleteFile(const std::string& path) override;
  bool ReplacesFilesInUse() const override { return !windows_in_use_rules_; }
  Status Discard(const std::string& path) override;
  Status RemoveDirectory(const std::string& path) override;
  Status CreateDirectories(const std::string& path) override;
  Result<std::vector<DirectoryEntry>> ListDirectory(const std::string& path) override;
  Result<std::string> ReadFile(const std::string& path) override;
  // Reads like ReadFile (refusals are injected with FailOn(FileOp::kRead, ...)); EFBIG past max_size.
  Result<std::string> ReadOwnerOnlyFile(const std::string& path, std::size_t max_size) override;
  Status WriteFile(const std::string& path, std::string_view bytes) override;
  Status WriteFileAtomic(const std::string& path, std::string_view bytes) override;
  Result<std::unique_ptr<File>> Open(const std::string& path, OpenMode mode) override;
  // Holds the content until Commit(), which writes it like WriteFileAtomic (a kWrite failure
  // of the path is injected at the start and at the commit). The file takes the attributes of
  // `permissions_of` but read-only, and its mode (see SetMode).
  Result<std::unique_ptr<ReplacementFile>> CreateReplacement(const std::string& path,
                                                             const std::string& permissions_of,
                                                             NewFile new_file = NewFile::kData) override;
  // Removes the hidden names of files set aside by Discard, but those still running.
  void RemoveAllReplacements(const std::string& path) override;
  // Makes the file (hidden) when missing, as a kWrite (so FailOn(kWrite, ...) makes it fail); a
  // directory there fails with kErrorIsDirectory. The lock is the process's own or another's
  // (HoldLock).
  Result<std::unique_ptr<FileLock>> TryLockFile(const std::string& path) override;

  struct Node {
    std::string path;  // full path as created (original case), no trailing backslash
    bool is_directory = false;
    std::shared_ptr<std::string> content;
    std::uint32_t attributes = 0;
    TimePoint last_write{};
    std::uint32_t mode = 0644;  // permission bits (files only)
  };

 private:
  Result<std::string> Key(const std::string& path) const;  // folded absolute path
  Result<std::string> Absolute(const std::string& path) const;
  int Failure(FileOp op, const std::string& key) const;
  // The key of a path, or the failure set for the operation on it.
  Result<std::string> KeyFor(FileOp op, const std::string& path) const;
  // A source and a target of one operation: their keys and the target's canonical path, or the
  // failure set for the operation on either.
  struct Pair {
    std::string source_key;
    std::string target_key;
    std::string target;
  };
  Result<Pair> KeysFor(FileOp op, const std::string& from, const std::string& to) const;
  Node* Find(const std::string& key);
  Status CheckParent(const std::string& key) const;
  Status Write(const std::string& path, std::string_view bytes, bool atomic);
  // A file that Windows' rules keep from being deleted, replaced or written.
  bool Running(const Node& node) const {
    return windows_in_use_rules_ && running_.count(node.content.get()) != 0;
  }
  class Replacement;
  class Lock;

  std::map<std::string, Node> nodes_;  // by folded path
  std::set<std::string> locked_here_;                          // by folded path
  std::map<std::string, std::function<void()>> locked_elsewhere_;  // by folded path
  std::map<std::pair<FileOp, std::string>, int> failures_;
  std::set<std::string> removed_before_delete_;  // by folded path
  FaultCountdown* countdown_ = nullptr;
  std::string current_directory_ = "C:\\";
  std::string wrong_bytes_key_;
  TimePoint write_time_;
  int atomic_writes_ = 0;
  bool windows_in_use_rules_ = false;
  std::vector<std::string> steps_;
  std::set<const std::string*> running_;  // by content: every name of the file
  int asides_ = 0;
};

class FakeProcesses : public Processes {
 public:
  explicit FakeProcesses(FakeClock& clock) : clock_(clock) {}

  struct StartedProgram {
    std::string program;
    std::string parameters;
    std::vector<std::string> arguments;  // SplitCommandLine(parameters)
  };

  // --- set-up ---
  void SetExecutablePath(std::string path) { executable_path_ = std::move(path); }
  void SetArguments(std::vector<std::string> arguments) { arguments_ = std::move(arguments); }
  void SetWindowsDirectory(std::string path) { windows_directory_ = std::move(path); }
  // Default C:\Users\usuario\AppData\Local\; empty: the user has none.
  void SetUserStateDirectory(std::string path) { user_state_directory_ = std::move(path); }
  void SetPlatformId(int id) { platform_id_ = id; }
  // Later starts fail with `code` (0: they succeed again). A failed start is not recorded.
  void FailStarts(int code) { start_failure_ = code; }
  // With a file system set (FakeOs does so), starting a program that is not a file there fails
  // with kErrorNotFound, and one without the owner's execute bit with kErrorAccessDenied, as on
  // a real system.
  void SetFileSystem(FakeFileSystem* files) { files_ = files; }
  void SetProcesses(std::vector<ProcessEntry> processes);
  // A process that List() shows until the clock's tick reaches `ends_at_tick` (if given).
  void AddProcess(ProcessEntry process, std::optional<std::uint64_t> ends_at_tick = std::nullopt);
  // A window of the class held by another process.
  void AddWindowClass(const std::string& class_name);
  void RemoveWindowClass(const std::string& class_name);

  // --- inspection ---
  const std::vector<StartedProgram>& Started() const { return started_; }
  const std::vector<std::uint32_t>& Sleeps() const { return sleeps_; }
  int ListCalls() const { return list_calls_; }

  // --- Processes ---
  std::string ExecutablePath() override { return executable_path_; }
  std::vector<std::string> Arguments() override { return arguments_; }
  std::string WindowsDirectory() override { return windows_directory_; }
  std::string UserStateDirectory() override { return user_state_directory_; }
  int PlatformId() override { return platform_id_; }
  Status Start(const std::string& program, const std::string& parameters) override;
  std::vector<ProcessEntry> List() override;
  bool WindowClassExists(const std::string& class_name) override;
  Result<std::unique_ptr<WindowClassRegistration>> RegisterWindowClass(
      const std::string& class_name) override;
  void Sleep(std::uint32_t milliseconds) override;
  std::uint64_t TickCount() override { return clock_.Tick(); }

 private:
  struct Running {
    ProcessEntry entry;
    std::optional<std::uint64_t> ends_at_tick;
  };
  class Registration;

  FakeClock& clock_;
  FakeFileSystem* files_ = nullptr;
  std::string executable_path_ = "C:\\App\\loader.exe";
  std::vector<std::string> arguments_;
  std::string windows_directory_ = "C:\\Windows";
  std::string user_state_directory_ = "C:\\Users\\usuario\\AppData\\Local\\";
  int platform_id_ = kPlatformNt;
  int start_failure_ = 0;
  std::vector<StartedProgram> started_;
  std::vector<Running> processes_;
  std::shared_ptr<std::map<std::string, int>> window_classes_ =
      std::make_shared<std::map<std::string, int>>();  // folded name -> holders
  std::vector<std::uint32_t> sleeps_;
  int list_calls_ = 0;
};

class FakeRegional : public Regional {
 public:
  explicit FakeRegional(FakeClock& clock) : clock_(clock) {}

  void SetDateSeparator(std::string s) { date_separator_ = std::move(s); }
  void SetTimeSeparator(std::string s) { time_separator_ = std::move(s); }
  void SetShortDatePattern(std::string s) { short_date_ = std::move(s); }
  void SetShortTimePattern(std::string s) { short_time_ = std::move(s); }

  std::string DateSeparator() override { return date_separator_; }
  std::string TimeSeparator() override { return time_separator_; }
  std::string ShortDatePattern() override { return short_date_; }
  std::string ShortTimePattern() override { return short_time_; }
  DateTime LocalNow() override { return clock_.Now(); }

 private:
  FakeClock& clock_;
  std::string date_separator_ = "/";
  std::string time_separator_ = ":";
  std::string short_date_ = "dd/MM/yyyy";
  std::string short_time_ = "HH:mm";
};

// The three fakes, filled into an os::Os. Other facets stay null unless the test sets them
// (Services().host = ...).
class FakeOs {
 public:
  FakeOs();
  FakeOs(const FakeOs&) = delete;
  FakeOs& operator=(const FakeOs&) = delete;

  os::Os& Services() { return services_; }

  FakeClock clock;
  FakeFileSystem files;
  FakeProcesses processes{clock};
  FakeRegional regional{clock};

 private:
  os::Os services_;
};

}  // namespace os::fake
