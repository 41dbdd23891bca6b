// FileSystem on Win32 wide calls. A logical path is a native path here: it is only checked and
// made absolute (os/windows/paths.h), then handed to the system, which matches names without
// regard to case itself.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cwchar>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "os/files.h"
#include "os/temporaries.h"
#include "os/windows/access.h"
#include "os/windows/paths.h"
#include "os/windows/win.h"

#include <aclapi.h>

namespace os::windows {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The attributes a replacement takes from its model (the ones SetFileAttributesW can set).
constexpr DWORD kCarriedAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                     FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_READONLY;
// 100-ns ticks from 1601-01-01 to 1970-01-01.
constexpr std::uint64_t kEpochTicks = 116444736000000000ULL;

// A FindFirstFileExW search.
struct FindHandleTraits {
  using Value = HANDLE;
  static Value Empty() { return INVALID_HANDLE_VALUE; }
  static bool Valid(Value h) { return h != INVALID_HANDLE_VALUE; }
  static void Close(Value h) { ::FindClose(h); }
};
using FindHandle = UniqueHandle<FindHandleTraits>;

// The path handed to the system (os/windows/paths.h).
std::wstring Native(const std::wstring& canonical) { return SystemPath(canonical); }

Result<std::wstring> NativePath(const std::string& logical) {
  Result<std::wstring> canonical = CanonicalPath(logical);
  if (!canonical) return canonical.Error();
  return Native(canonical.Value());
}

// The native paths of a source and a target.
Result<std::pair<std::wstring, std::wstring>> NativePaths(const std::string& from, const std::string& to) {
  Result<std::wstring> source = NativePath(from);
  if (!source) return source.Error();
  Result<std::wstring> target = NativePath(to);
  if (!target) return target.Error();
  return std::make_pair(source.Value(), target.Value());
}

// The last error, with the two codes Windows has for "the name exists" made one.
Status LastFileError() {
  const DWORD code = ::GetLastError();
  return Failure(code == ERROR_FILE_EXISTS ? ERROR_ALREADY_EXISTS : (code != 0 ? code : ERROR_GEN_FAILURE));
}

std::optional<DWORD> Attributes(const std::wstring& native) {
  const DWORD attributes = ::GetFileAttributesW(native.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  return attributes;
}

// The attributes of an existing file or directory, or the failure to find it.
Result<DWORD> ExistingAttributes(const std::wstring& native) {
  const DWORD attributes = ::GetFileAttributesW(native.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastFileError();
  return attributes;
}

bool IsDirectory(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
bool IsReadOnly(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_READONLY) != 0; }

TimePoint ToTimePoint(const FILETIME& time) {
  const std::uint64_t ticks = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  const long long seconds = static_cast<long long>(ticks / 10000000) - static_cast<long long>(kEpochTicks / 10000000);
  return FileTimeFromUnix(seconds, static_cast<long long>(ticks % 10000000) * 100);
}

FILETIME ToFileTime(TimePoint when) {
  const long long micros = when.time_since_epoch().count();
  const long long since_1601 = micros + static_cast<long long>(kEpochTicks / 10);
  const std::uint64_t ticks = since_1601 > 0 ? static_cast<std::uint64_t>(since_1601) * 10 : 0;
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(ticks);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return time;
}

// Fails when an existing target is a directory or read-only (what a write or a replace refuses).
Status CheckWritableTarget(const std::wstring& native) {
  const std::optional<DWORD> attributes = Attributes(native);
  if (!attributes) return {};
  if (IsDirectory(*attributes)) return Failure(static_cast<DWORD>(kErrorIsDirectory));
  if (IsReadOnly(*attributes)) return Failure(ERROR_ACCESS_DENIED);
  return {};
}

Status ReadAll(HANDLE file, void* buffer, std::size_t count, std::size_t& total) {
  char* p = static_cast<char*>(buffer);
  total = 0;
  while (total < count) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count - total, 1u << 30));
    DWORD n = 0;
    if (!::ReadFile(file, p + total, chunk, &n, nullptr)) return LastFileError();
    if (n == 0) break;
    total += n;
  }
  return {};
}

Status WriteAll(HANDLE file, const void* data, std::size_t count) {
  const char* p = static_cast<const char*>(data);
  while (count > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
    DWORD n = 0;
    if (!::WriteFile(file, p, chunk, &n, nullptr)) return LastFileError();
    if (n == 0) return Failure(ERROR_WRITE_FAULT);
    p += n;
    count -= n;
  }
  return {};
}

// Opens a regular file: a directory fails with kErrorIsDirectory, anything that is not on a disk
// (a device such as NUL or CON, a pipe) with kErrorInvalidArgument. Opening never blocks.
Result<Handle> OpenRegular(const std::wstring& native, DWORD access, DWORD disposition) {
  if (const std::optional<DWORD> attributes = Attributes(native); attributes && IsDirectory(*attributes))
    return Failure(static_cast<DWORD>(kErrorIsDirectory));
  Handle file(::CreateFileW(native.c_str(), access, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return LastFileError();
  if (::GetFileType(file.Get()) != FILE_TYPE_DISK)
    return Status::Failure(kErrorInvalidArgument, "not a regular file");
  return file;
}

class WinFile : public File {
 public:
  explicit WinFile(Handle file) : file_(std::move(file)) {}

  Result<std::size_t> Read(void* buffer, std::size_t count) override {
    if (!file_) return Failure(ERROR_INVALID_HANDLE);
    std::size_t total = 0;
    if (Status read = ReadAll(file_.Get(), buffer, count, total); !read) return read;
    return total;
  }
  Status Write(const void* data, std::size_t count) override {
    if (!file_) return Failure(ERROR_INVALID_HANDLE);
    return WriteAll(file_.Get(), data, count);
  }
  Result<std::uint64_t> Position() override {
    if (!file_) return Failure(ERROR_INVALID_HANDLE);
    LARGE_INTEGER at{};
    if (!::SetFilePointerEx(file_.Get(), LARGE_INTEGER{}, &at, FILE_CURRENT)) return LastFileError();
    return static_cast<std::uint64_t>(at.QuadPart);
  }
  Status Seek(std::uint64_t position) override {
    if (!file_) return Failure(ERROR_INVALID_HANDLE);
    if (position > static_cast<std::uint64_t>(INT64_MAX)) return Failure(ERROR_INVALID_PARAMETER);
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(position);
    if (!::SetFilePointerEx(file_.Get(), to, nullptr, FILE_BEGIN)) return LastFileError();
    return {};
  }
  Result<std::uint64_t> Size() override {
    if (!file_) return Failure(ERROR_INVALID_HANDLE);
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file_.Get(), &size)) return LastFileError();
    return static_cast<std::uint64_t>(size.QuadPart);
  }
  // WriteFile keeps nothing in the process: closing has nothing to flush.
  Status Close() override {
    if (!file_) return Failure(ERROR_INVALID_HANDLE);
    if (!::CloseHandle(file_.Release())) return LastFileError();
    return {};
  }
  HANDLE Get() const { return file_.Get(); }

 private:
  Handle file_;
};

std::wstring Parent(const std::wstring& canonical) {
  return canonical.substr(0, canonical.find_last_of(L'\\'));
}

std::wstring BaseName(const std::wstring& canonical) {
  return canonical.substr(canonical.find_last_of(L'\\') + 1);
}

// Process ids are those of one machine, every session of a terminal server included: its name
// tells its temporary files from those of other machines sharing a folder.
const std::string& WriterTag() {
  static const std::string tag = [] {
    wchar_t name[256] = {};
    DWORD size = 256;
    if (!::GetComputerNameExW(ComputerNamePhysicalDnsFullyQualified, name, &size)) {
      size = 256;
      if (!::GetComputerNameW(name, &size)) size = 0;
    }
    return os::WriterTagOf(Narrow(std::wstring_view(name, size)));
  }();
  return tag;
}

// Makes a new file under an unused name beside the canonical path `target`: `make(path)` creates
// it, false with the last error set when it cannot (a name taken is tried again with another).
template <typename Make>
Result<std::wstring> MakeBeside(const std::wstring& target, Make make) {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::wstring name = L"." + BaseName(target).substr(0, 128) + L".tmp-" + Wide(WriterTag()) + L"-" +
                              std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(counter++) + L"-" +
                              std::to_wstring(random() % 1000000);
    const std::wstring path = Native(Parent(target) + L"\\" + name);
    if (make(path)) return path;
    if (::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS) return LastFileError();
  }
  return Failure(ERROR_ALREADY_EXISTS);
}

// Removes a file that this process made (clearing a read-only attribute it may have copied).
void RemoveOwnFile(const std::wstring& native) {
  ::SetFileAttributesW(native.c_str(), FILE_ATTRIBUTE_NORMAL);
  ::DeleteFileW(native.c_str());
}

// Deletes a temporary file left beside its target; one that is still in use (a program running
// under the name it was set aside with) keeps its attributes, hidden, until a later attempt.
void RemoveSetAside(const std::wstring& native) {
  if (::DeleteFileW(native.c_str())) return;
  const DWORD attributes = ::GetFileAttributesW(native.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0) return;
  ::SetFileAttributesW(native.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  if (!::DeleteFileW(native.c_str())) ::SetFileAttributesW(native.c_str(), attributes);
}

// A refusal to replace or delete a file that is in use, named as such: Windows answers "access
// denied" for a running program, whose file cannot be opened for writing while it runs.
Status NamingInUse(Status failed, const std::wstring& native) {
  if (failed.Code() != ERROR_ACCESS_DENIED) return failed;
  const std::optional<DWORD> attributes = Attributes(native);
  if (!attributes || IsDirectory(*attributes) || IsReadOnly(*attributes)) return failed;
  const Handle file(::CreateFileW(native.c_str(), FILE_WRITE_DATA, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
  const DWORD opened = file ? ERROR_SUCCESS : ::GetLastError();
  return opened == ERROR_SHARING_VIOLATION ? Failure(ERROR_SHARING_VIOLATION) : failed;
}

// Renames over the target in one step; the target names its old file until it names the new one.
Status MoveOver(const std::wstring& from, const std::wstring& to) {
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return NamingInUse(LastFileError(), to);
  return {};
}

class WinReplacement : public ReplacementFile {
 public:
  WinReplacement(Handle file, std::wstring temporary, std::wstring target, DWORD attributes)
      : file_(std::move(file)), temporary_(std::move(temporary)), target_(std::move(target)), attributes_(attributes) {}
  ~WinReplacement() override { Abandon(); }

  Result<std::size_t> Read(void* buffer, std::size_t count) override { return file_.Read(buffer, count); }
  Status Write(const void* data, std::size_t count) override {
    unflushed_ = true;
    return file_.Write(data, count);
  }
  Result<std::uint64_t> Position() override { return file_.Position(); }
  Status Seek(std::uint64_t position) override { return file_.Seek(position); }
  Result<std::uint64_t> Size() override { return file_.Size(); }
  Status Close() override {
    if (file_.Get() == nullptr) return Failure(ERROR_INVALID_HANDLE);
    Abandon();
    return {};
  }
  void SetLastWriteTime(TimePoint when) override {
    last_write_ = when;
    unflushed_ = true;
  }
  Result<FileInfo> Stat() override {
    if (file_.Get() == nullptr) return Failure(ERROR_INVALID_HANDLE);
    Result<std::uint64_t> size = file_.Size();
    if (!size) return size.Error();
    if (!last_write_) {
      FILETIME written{};
      if (!::GetFileTime(file_.Get(), nullptr, nullptr, &written)) return LastFileError();
      last_write_ = ToTimePoint(written);
    }
    FileInfo info;
    info.size = size.Value();
    info.last_write = *last_write_;
    return info;
  }

  // A flush of a whole program takes milliseconds: the earlier file is set aside (Discard) only
  // after it, so that the name is missing just between the two renames.
  Status Flush() override {
    if (file_.Get() == nullptr) return Failure(ERROR_INVALID_HANDLE);
    if (!unflushed_) return {};
    if (last_write_) {
      const FILETIME time = ToFileTime(*last_write_);
      if (!::SetFileTime(file_.Get(), nullptr, nullptr, &time)) return LastFileError();
    }
    if (!::FlushFileBuffers(file_.Get())) return LastFileError();
    unflushed_ = false;
    return {};
  }

  Status Commit() override {
    if (file_.Get() == nullptr) return Failure(ERROR_INVALID_HANDLE);
    Status status = Flush();
    if (status) status = file_.Close();
    if (status) status = CheckWritableTarget(target_);
    // The hidden attribute goes only now, so that a file left by a crash stays hidden.
    if (status && !::SetFileAttributesW(temporary_.c_str(), attributes_)) status = LastFileError();
    if (status) status = MoveOver(temporary_, target_);
    if (!status) {
      Abandon();
      return status;
    }
    temporary_.clear();
    return {};
  }

 private:
  void Abandon() {
    if (file_.Get() != nullptr) file_.Close();
    if (!temporary_.empty()) RemoveOwnFile(temporary_);
    temporary_.clear();
  }

  WinFile file_;
  std::wstring temporary_;  // empty once renamed or removed
  std::wstring target_;
  DWORD attributes_;
  std::optional<TimePoint> last_write_;
  bool unflushed_ = true;  // written, or given a time, since the last flush
};

// The attributes a replacement gets: those of the regular file `model`, or those of a new file.
// A read-only target refuses the replacement; a read-only model that is not the target (the
// backup of a program being refreshed) passes the attribute on.
DWORD ReplacementAttributes(const std::optional<std::wstring>& model) {
  if (model) {
    if (const std::optional<DWORD> attributes = Attributes(*model); attributes && !IsDirectory(*attributes)) {
      const DWORD carried = *attributes & kCarriedAttributes;
      return carried != 0 ? carried : FILE_ATTRIBUTE_NORMAL;
    }
  }
  return FILE_ATTRIBUTE_ARCHIVE;
}

Result<std::unique_ptr<WinReplacement>> StartReplacement(const std::wstring& canonical,
                                                         const std::optional<std::wstring>& model) {
  const std::wstring target = Native(canonical);
  if (Status writable = CheckWritableTarget(target); !writable) return writable;
  Handle file;
  Result<std::wstring> temporary = MakeBeside(canonical, [&](const std::wstring& path) {
    file = Handle(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr));
    return static_cast<bool>(file);
  });
  if (!temporary) return temporary.Error();
  return std::make_unique<WinReplacement>(std::move(file), temporary.Value(), target, ReplacementAttributes(model));
}

// Why others may access the open file (see OthersMayAccess), or nothing.
std::optional<std::string> OthersMayAccessFile(HANDLE file) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return "its permissions cannot be read";
  }
  const std::unique_ptr<void, LocalFreer> held(descriptor);
  return OthersMayAccess(descriptor);
}

// Removes the temporary files of replacements of the canonical path `target` that `remove`
// accepts (given the writer part, what follows the prefix, and the file's directory entry); best
// effort. A program running under such a name stays, hidden.
template <typename Accept>
void RemoveReplacementsBeside(const std::wstring& target, Accept remove) {
  const std::wstring prefix = L"." + BaseName(target).substr(0, 128) + L".tmp-";
  const std::wstring directory = Parent(target);
  WIN32_FIND_DATAW data{};
  FindHandle find(::FindFirstFileExW(Native(directory + L"\\" + prefix + L"*").c_str(), FindExInfoBasic, &data,
                                     FindExSearchNameMatch, nullptr, 0));
  if (find.Get() == INVALID_HANDLE_VALUE) return;
  std::vector<std::wstring> found;
  do {
    const std::wstring name(data.cFileName);
    if (remove(Narrow(name.substr(prefix.size())), data)) found.push_back(Native(directory + L"\\" + name));
  } while (::FindNextFileW(find.Get(), &data));
  for (const std::wstring& file : found) RemoveSetAside(file);
}

// Whether a writer of this machine (os::WriterProcessOn) has surely ended: its process has exited,
// or no process has its id.
bool WriterHereHasEnded(const std::string& writer) {
  const std::optional<long long> pid = os::WriterProcessOn(writer, WriterTag());
  if (!pid || *pid <= 0 || *pid > 0xFFFFFFFFLL || *pid == ::GetCurrentProcessId()) return false;
  Handle process(::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(*pid)));
  return process.Get() != nullptr ? ::WaitForSingleObject(process.Get(), 0) == WAIT_OBJECT_0
                                  : ::GetLastError() == ERROR_INVALID_PARAMETER;
}

// Whether the writer of a temporary file has ended: one of this machine whose process no longer
// runs. Any other counts as ended once the file has gone a day without a write: another
// machine's, one of unknown origin, and one whose process id a later process has taken (ids are
// reused), which no save lasts.
bool WriterHasEnded(const std::string& writer, const WIN32_FIND_DATAW& entry) {
  if (WriterHereHasEnded(writer)) return true;
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  const auto ticks = [](const FILETIME& t) { return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; };
  const std::uint64_t written = ticks(entry.ftLastWriteTime);
  return ticks(now) > written && (ticks(now) - written) / 10000000 > std::uint64_t{os::kForeignTemporaryAgeSeconds};
}

// What replacements of the canonical path `target` left behind in processes that have ended.
void RemoveStaleBeside(const std::wstring& target) { RemoveReplacementsBeside(target, WriterHasEnded); }

class WinFileSystem : public FileSystem {
 public:
  bool FileExists(const std::string& path) override {
    const std::optional<DWORD> attributes = AttributesOf(path);
    return attributes && !IsDirectory(*attributes);
  }

  bool DirectoryExists(const std::string& path) override {
    const std::optional<DWORD> attributes = AttributesOf(path);
    return attributes && IsDirectory(*attributes);
  }

  Result<FileInfo> Stat(const std::string& path) override {
    Result<std::wstring> native = NativePath(path);
    if (!native) return native.Error();
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(native.Value().c_str(), GetFileExInfoStandard, &data)) return LastFileError();
    FileInfo info;
    info.is_directory = IsDirectory(data.dwFileAttributes);
    if (!info.is_directory)
      info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    info.last_write = ToTimePoint(data.ftLastWriteTime);
    info.attributes =
        data.dwFileAttributes & (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrDirectory | kAttrDevice);
    return info;
  }

  Status SetReadOnly(const std::string& path, bool read_only) override {
    Result<std::wstring> native = NativePath(path);
    if (!native) return native.Error();
    const Result<DWORD> attributes = ExistingAttributes(native.Value());
    if (!attributes) return attributes.Error();
    const DWORD old = attributes.Value();
    const DWORD bit = FILE_ATTRIBUTE_READONLY;
    const DWORD changed = read_only ? (old | bit) : (old & ~bit);
    if (changed == old) return {};
    if (!::SetFileAttributesW(native.Value().c_str(), changed == 0 ? FILE_ATTRIBUTE_NORMAL : changed))
      return LastFileError();
    return {};
  }

  Status CopyFile(const std::string& from, const std::string& to, bool overwrite) override {
    Result<std::wstring> source = NativePath(from);
    if (!source) return source.Error();
    Result<std::wstring> target_path = CanonicalPath(to);
    if (!target_path) return target_path.Error();
    const std::wstring target = Native(target_path.Value());
    const Result<DWORD> attributes = ExistingAttributes(source.Value());
    if (!attributes) return attributes.Error();
    if (IsDirectory(attributes.Value())) return Failure(static_cast<DWORD>(kErrorIsDirectory));
    if (const std::optional<DWORD> existing = Attributes(target)) {
      if (!overwrite) return Failure(ERROR_ALREADY_EXISTS);
      if (SameFile(source.Value(), target)) return Failure(ERROR_SHARING_VIOLATION);  // onto itself
      if (Status writable = CheckWritableTarget(target); !writable) return writable;
    }
    // CopyFileW keeps the attributes and times. The copy is made beside the target and renamed
    // over it, so that a failure midway never leaves a truncated target.
    Result<std::wstring> temporary = MakeBeside(target_path.Value(), [&](const std::wstring& path) {
      return ::CopyFileW(source.Value().c_str(), path.c_str(), TRUE) != FALSE;
    });
    if (!temporary) return temporary.Error();
    const std::wstring& copy = temporary.Value();
    Status status;
    if (overwrite) status = MoveOver(copy, target);
    if (status && !overwrite && !::MoveFileExW(copy.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH))
      status = LastFileError();
    if (!status) RemoveOwnFile(copy);
    return status;
  }

  Status Rename(const std::string& from, const std::string& to) override {
    Result<std::pair<std::wstring, std::wstring>> paths = NativePaths(from, to);
    if (!paths) return paths.Error();
    const auto& [source, target] = paths.Value();
    if (!::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_COPY_ALLOWED)) return LastFileError();
    if (SameName(source, target)) return ChangeCase(target);
    return {};
  }

  Status Replace(const std::string& from, const std::string& to) override {
    Result<std::pair<std::wstring, std::wstring>> paths = NativePaths(from, to);
    if (!paths) return paths.Error();
    const auto& [source, target] = paths.Value();
    const Result<DWORD> attributes = ExistingAttributes(source);
    if (!attributes) return attributes.Error();
    if (IsDirectory(attributes.Value())) return Failure(static_cast<DWORD>(kErrorIsDirectory));
    if (SameName(source, target)) return {};
    if (Status writable = CheckWritableTarget(target); !writable) return writable;
    if (Status moved = MoveOver(source, target); !moved) return moved;
    // Two links of one file: a rename between them may leave both (as POSIX rename() does).
    if (Attributes(source) && !::DeleteFileW(source.c_str())) return NamingInUse(LastFileError(), source);
    return {};
  }

  Status Link(const std::string& existing, const std::string& link) override {
    Result<std::pair<std::wstring, std::wstring>> paths = NativePaths(existing, link);
    if (!paths) return paths.Error();
    const auto& [source, target] = paths.Value();
    if (!::CreateHardLinkW(target.c_str(), source.c_str(), nullptr)) return LastFileError();
    return {};
  }

  Status DeleteFile(const std::string& path) override {
    Result<std::wstring> native = NativePath(path);
    if (!native) return native.Error();
    const Result<DWORD> attributes = ExistingAttributes(native.Value());
    if (!attributes) return attributes.Error();
    if (IsDirectory(attributes.Value())) return Failure(static_cast<DWORD>(kErrorIsDirectory));
    if (IsReadOnly(attributes.Value())) return Failure(ERROR_ACCESS_DENIED);
    if (!::DeleteFileW(native.Value().c_str())) return NamingInUse(LastFileError(), native.Value());
    return {};
  }

  bool ReplacesFilesInUse() const override { return false; }

  Status Discard(const std::string& path) override {
    const Status deleted = DeleteFile(path);
    if (deleted || deleted.Code() != ERROR_SHARING_VIOLATION) return deleted;
    // A running program, which can be renamed: its name is freed now (or the file is held open
    // without shared deletion, which refuses the rename too).
    Result<std::wstring> canonical = CanonicalPath(path);
    if (!canonical) return deleted;
    const std::wstring native = Native(canonical.Value());
    Result<std::wstring> aside = MakeBeside(canonical.Value(), [&](const std::wstring& to) {
      return ::MoveFileExW(native.c_str(), to.c_str(), 0) != FALSE;
    });
    if (!aside) return deleted;
    ::SetFileAttributesW(aside.Value().c_str(), FILE_ATTRIBUTE_HIDDEN);
    return {};
  }

  Status RemoveDirectory(const std::string& path) override {
    Result<std::wstring> native = NativePath(path);
    if (!native) return native.Error();
    const Result<DWORD> attributes = ExistingAttributes(native.Value());
    if (!attributes) return attributes.Error();
    if (!IsDirectory(attributes.Value())) return Failure(ERROR_DIRECTORY);
    if (!::RemoveDirectoryW(native.Value().c_str())) return LastFileError();
    return {};
  }

  Status CreateDirectories(const std::string& path) override {
    Result<std::wstring> canonical = CanonicalPath(path);
    if (!canonical) return canonical.Error();
    const std::wstring& full = canonical.Value();
    for (std::size_t slash = RootLength(full);; slash = full.find(L'\\', slash + 1)) {
      const std::wstring prefix = Native(full.substr(0, slash));
      if (const std::optional<DWORD> attributes = Attributes(prefix)) {
        if (!IsDirectory(*attributes)) return Failure(ERROR_DIRECTORY);
      } else if (::GetLastError() != ERROR_FILE_NOT_FOUND && ::GetLastError() != ERROR_PATH_NOT_FOUND) {
        return LastFileError();
      } else if (!::CreateDirectoryW(prefix.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        return LastFileError();
      } else if (const std::optional<DWORD> made = Attributes(prefix); !made || !IsDirectory(*made)) {
        return Failure(ERROR_DIRECTORY);
      }
      if (slash == std::wstring::npos) return {};
    }
  }

  Result<std::vector<DirectoryEntry>> ListDirectory(const std::string& path) override {
    Result<std::wstring> canonical = CanonicalPath(path);
    if (!canonical) return canonical.Error();
    const Result<DWORD> attributes = ExistingAttributes(Native(canonical.Value()));
    if (!attributes) return attributes.Error();
    if (!IsDirectory(attributes.Value())) return Failure(ERROR_DIRECTORY);
    const std::wstring pattern = Native(canonical.Value() + L"\\*");
    WIN32_FIND_DATAW data{};
    FindHandle find(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0));
    std::vector<DirectoryEntry> entries;
    if (find.Get() == INVALID_HANDLE_VALUE) {
      // A drive's root has no "." entry: an empty one finds nothing.
      if (::GetLastError() == ERROR_FILE_NOT_FOUND) return entries;
      return LastFileError();
    }
    do {
      const std::wstring_view name(data.cFileName);
      if (name == L"." || name == L"..") continue;
      entries.push_back(DirectoryEntry{Narrow(name), IsDirectory(data.dwFileAttributes)});
    } while (::FindNextFileW(find.Get(), &data));
    if (::GetLastError() != ERROR_NO_MORE_FILES) return LastFileError();
    return entries;
  }

  Result<std::string> ReadFile(const std::string& path) override {
    Result<std::wstring> native = NativePath(path);
    if (!native) return native.Error();
    Result<Handle> file = OpenRegular(native.Value(), GENERIC_READ, OPEN_EXISTING);
    if (!file) return file.Error();
    std::string content;
    char buffer[65536];
    for (;;) {
      std::size_t n = 0;
      if (Status read = ReadAll(file.Value().Get(), buffer, sizeof buffer, n); !read) return read;
      content.append(buffer, n);
      if (n < sizeof buffer) return content;
    }
  }

  Result<std::string> ReadOwnerOnlyFile(const std::string& path, std::size_t max_size) override {
    Result<std::wstring> native = NativePath(path);
    if (!native) return native.Error();
    Result<Handle> file = OpenRegular(native.Value(), GENERIC_READ, OPEN_EXISTING);
    if (!file) {
      if (file.Code() == kErrorIsDirectory || file.Code() == kErrorInvalidArgument)
        return Status::Failure(kErrorAccessDenied, "not a regular file");
      return file.Error();
    }
    if (std::optional<std::string> reason = OthersMayAccessFile(file.Value().Get()))
      return Status::Failure(kErrorAccessDenied, *reason);
    const auto too_large = [&] {
      return Status::Failure(kErrorTooLarge, "larger than " + std::to_string(max_size) + " bytes");
    };
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.Value().Get(), &size)) return LastFileError();
    if (static_cast<unsigned long long>(size.QuadPart) > max_size) return too_large();
    std::string content(max_size + 1, '\0');
    std::size_t used = 0;
    const Status read = ReadAll(file.Value().Get(), content.data(), content.size(), used);
    std::string result = read && used <= max_size ? content.substr(0, used) : std::string();
    ::SecureZeroMemory(content.data(), content.size());
    if (!read) return read;
    if (used > max_size) return too_large();
    return result;
  }

  Status WriteFile(const std::string& path, std::string_view bytes) override {
    Result<std::unique_ptr<File>> file = Open(path, OpenMode::kCreate);
    if (!file) return file.Error();
    if (Status written = file.Value()->Write(bytes.data(), bytes.size()); !written) return written;
    return file.Value()->Close();
  }

  Status WriteFileAtomic(const std::string& path, std::string_view bytes) override {
    Result<std::wstring> canonical = CanonicalPath(path);
    if (!canonical) return canonical.Error();
    RemoveStaleBeside(canonical.Value());
    // The replaced file's attributes carry over to its successor.
    auto replacement = StartReplacement(canonical.Value(), Native(canonical.Value()));
    if (!replacement) return replacement.Error();
    if (Status written = replacement.Value()->Write(bytes.data(), bytes.size()); !written) return written;
    return replacement.Value()->Commit();
  }

  Result<std::unique_ptr<File>> Open(const std::string& path, OpenMode mode) override {
    Result<std::wstring> native = NativePath(path);
    if (!native) return native.Error();
    DWORD access = GENERIC_READ;
    DWORD disposition = OPEN_EXISTING;
    switch (mode) {
      case OpenMode::kRead: break;
      case OpenMode::kWrite: access = GENERIC_WRITE; break;
      case OpenMode::kReadWrite: access = GENERIC_READ | GENERIC_WRITE; break;
      // OPEN_ALWAYS and a truncation, not CREATE_ALWAYS, which refuses a hidden or system file.
      case OpenMode::kCreate: access = GENERIC_WRITE; disposition = OPEN_ALWAYS; break;
    }
    if (mode != OpenMode::kRead) {
      if (Status writable = CheckWritableTarget(native.Value()); !writable) return writable;
    }
    Result<Handle> file = OpenRegular(native.Value(), access, disposition);
    if (!file) return file.Error();
    if (mode == OpenMode::kCreate && !::SetEndOfFile(file.Value().Get())) return LastFileError();
    return std::unique_ptr<File>(std::make_unique<WinFile>(std::move(file.Value())));
  }

  Result<std::unique_ptr<ReplacementFile>> CreateReplacement(const std::string& path,
                                                             const std::string& permissions_of,
                                                             // Windows starts any file: the kind changes
                                                             // no attribute.
                                                             NewFile new_file = NewFile::kData) override {
    Result<std::wstring> canonical = CanonicalPath(path);
    if (!canonical) return canonical.Error();
    std::optional<std::wstring> model;
    if (!permissions_of.empty()) {
      if (Result<std::wstring> native_model = NativePath(permissions_of)) model = native_model.Value();
    }
    // What killed saves of a data file left goes with its next save. A program's fetch removes
    // its own, at a moment of its choosing.
    if (new_file == NewFile::kData) RemoveStaleBeside(canonical.Value());
    auto replacement = StartReplacement(canonical.Value(), model);
    if (!replacement) return replacement.Error();
    return std::unique_ptr<ReplacementFile>(std::move(replacement.Value()));
  }

  void RemoveStaleReplacements(const std::string& path) override {
    if (Result<std::wstring> canonical = CanonicalPath(path)) RemoveStaleBeside(canonical.Value());
  }

  void RemoveAllReplacements(const std::string& path) override {
    if (Result<std::wstring> canonical = CanonicalPath(path)) {
      RemoveReplacementsBeside(canonical.Value(), [](const std::string&, const WIN32_FIND_DATAW&) { return true; });
    }
  }

  Result<std::unique_ptr<FileLock>> TryLockFile(const std::string& path) override {
    Result<std::wstring> native = NativePath(path);
    if (!native) return native.Error();
    const auto open = [&](DWORD access) {
      return Handle(::CreateFileW(native.Value().c_str(), access, kShareAll, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_HIDDEN, nullptr));
    };
    Handle file = open(GENERIC_READ | GENERIC_WRITE);
    // Another user's lock file on a share may be readable only; the lock needs no more.
    if (!file && ::GetLastError() == ERROR_ACCESS_DENIED) file = open(GENERIC_READ);
    if (!file) return LastFileError();
    OVERLAPPED first_byte{};
    if (!::LockFileEx(file.Get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &first_byte)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
        return Status::Failure(kErrorInUse, "held by another process");
      }
      if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) return Status::Failure(kErrorNoLocks);
      return Status::Failure(static_cast<int>(error));
    }
    return std::unique_ptr<FileLock>(std::make_unique<WinFileLock>(std::move(file)));
  }

 private:
  // Unlocked before the handle closes: the system frees the lock of a closed handle only later.
  class WinFileLock : public FileLock {
   public:
    explicit WinFileLock(Handle file) : file_(std::move(file)) {}
    ~WinFileLock() override {
      OVERLAPPED first_byte{};
      ::UnlockFileEx(file_.Get(), 0, 1, 0, &first_byte);
    }

   private:
    Handle file_;
  };

  static std::optional<DWORD> AttributesOf(const std::string& path) {
    Result<std::wstring> native = NativePath(path);
    if (!native) return std::nullopt;
    return Attributes(native.Value());
  }

  // Two native paths that spell one name (the system compares names without regard to case).
  static bool SameName(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                  TRUE) == CSTR_EQUAL;
  }

  // Gives the entry the letter case of `target` when renaming it onto itself kept the old case
  // (Wine does; Windows changes it): through a temporary name beside it.
  static Status ChangeCase(const std::wstring& target) {
    WIN32_FIND_DATAW data{};
    FindHandle find(::FindFirstFileExW(target.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0));
    if (find.Get() == INVALID_HANDLE_VALUE || BaseName(target) == data.cFileName) return {};
    const std::wstring stored = target.substr(0, target.find_last_of(L'\\') + 1) + data.cFileName;
    Result<std::wstring> temporary = MakeBeside(target, [&](const std::wstring& path) {
      return ::MoveFileExW(stored.c_str(), path.c_str(), 0) != FALSE;
    });
    if (!temporary) return temporary.Error();
    if (!::MoveFileExW(temporary.Value().c_str(), target.c_str(), 0)) {
      const Status failed = LastFileError();
      ::MoveFileExW(temporary.Value().c_str(), stored.c_str(), 0);
      return failed;
    }
    return {};
  }

  // Two names of one file (the same name, or two hard links of it).
  static bool SameFile(const std::wstring& a, const std::wstring& b) {
    if (SameName(a, b)) return true;
    const auto identity = [](const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
      Handle file(
          ::CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
      return file && ::GetFileInformationByHandle(file.Get(), &info);
    };
    BY_HANDLE_FILE_INFORMATION first{};
    BY_HANDLE_FILE_INFORMATION second{};
    return identity(a, first) && identity(b, second) && first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
  }
};

}  // namespace

os::FileSystem* Files() {
  static WinFileSystem files;
  return &files;
}

}  // namespace os::windows

namespace os {

const std::string& ThisMachineWriterTag() { return windows::WriterTag(); }

}  // namespace os
