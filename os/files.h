#pragma once
// FileSystem facet: files and directories addressed by LOGICAL WINDOWS PATHS (C:\App\vtCFG.ini).
//
// Paths
//   - "X:\a\b" (or with "/" separators) names drive X. The POSIX implementation maps drives as
//     Wine does (see os/posix/paths.h); a drive that is not mapped does not exist and every
//     call on it fails with ENOENT. On Windows a logical path is the native path.
//   - A path without a drive is relative to the current directory ("a\b"), or to the root of
//     the current drive when it starts with one backslash ("\a\b").
//   - "." and ".." components are resolved by text before anything is looked up.
//   - Names match without regard to case; a new file or directory takes the case given.
//   - A path holding a character that Windows refuses in names (" * ? < > | or a control
//     character) fails with EINVAL.
//   - On Windows a share path (\\server\share\a, or its long form \\?\UNC\server\share\a) works
//     as a drive path does, its root being \\server\share. The POSIX implementation has no
//     shares: such a path fails there with ENOENT.
//
// Errors
//   Calls return os::Status or os::Result<T> (os/status.h): the system's error code (errno on
//   POSIX, the Windows error code on Windows) and its SystemErrorMessage text. The errno names
//   below stand for the portable constants of os/status.h (ENOENT: kErrorNotFound, or
//   kErrorPathNotFound when a directory on the way is missing; EACCES: kErrorAccessDenied; EEXIST:
//   kErrorExists; EINVAL: kErrorInvalidName for a name, kErrorInvalidArgument otherwise; EISDIR:
//   kErrorIsDirectory; ENOTDIR: kErrorNotADirectory; EFBIG: kErrorTooLarge; EBADF:
//   kErrorBadHandle). Nothing here throws for a failure of the system.
//
// Windows semantics kept on every platform
//   - A read-only file (no write bit for the owner on POSIX) cannot be deleted, renamed over,
//     written or copied over: the call fails with EACCES, as it does on Windows. Clear the
//     attribute first (SetReadOnly(path, false)).
//   - Rename fails with EEXIST when the target exists (MoveFile without replace).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "os/datetime.h"
#include "os/status.h"

namespace os {

// Attribute bits, with the values of the Windows file attributes.
enum FileAttribute : std::uint32_t {
  kAttrReadOnly = 0x01,   // POSIX: the owner has no write permission
  kAttrHidden = 0x02,     // POSIX: the name begins with "."
  kAttrSystem = 0x04,     // never reported by POSIX; the fake can set it
  kAttrDirectory = 0x10,
  kAttrDevice = 0x40,     // POSIX: neither a regular file nor a directory (device, pipe, socket)
};

struct FileInfo {
  bool is_directory = false;
  std::uint64_t size = 0;            // bytes; 0 for a directory
  TimePoint last_write{};            // an instant; UtcDateTime() gives its UTC calendar form
  std::uint32_t attributes = 0;      // FileAttribute bits
};

struct DirectoryEntry {
  std::string name;                  // the name as stored (no directory part)
  bool is_directory = false;
};

// What a file made by CreateReplacement is, for the permissions it gets when it has no model.
enum class NewFile {
  kData,     // POSIX: owner read and write, and the folder's read and write for group and others
  kProgram,  // POSIX: as kData, with execute wherever there is read, so that it can be started
};

enum class OpenMode {
  kRead,        // existing file, reading
  kWrite,       // existing file, writing from the start, not truncated
  kReadWrite,   // existing file, reading and writing
  kCreate,      // create or truncate, writing
};

// An open file for streaming (large downloads, checksums of files above 4 GiB). Closing is
// done by the destructor when Close() was not called; call Close() to see a failure of the
// final flush.
class File {
 public:
  virtual ~File() = default;
  // Reads up to `count` bytes; 0 at the end of the file. Short reads happen only at the end.
  virtual Result<std::size_t> Read(void* buffer, std::size_t count) = 0;
  // Writes all `count` bytes or fails.
  virtual Status Write(const void* data, std::size_t count) = 0;
  virtual Result<std::uint64_t> Position() = 0;
  virtual Status Seek(std::uint64_t position) = 0;
  virtual Result<std::uint64_t> Size() = 0;
  // Flushes to the file (not to the disk) and closes; later calls fail with EBADF.
  virtual Status Close() = 0;
};

// A file written under a temporary name beside its target and put in the target's place by
// Commit() only when complete (the streaming form of WriteFileAtomic). Until then the target
// keeps its old content, or stays missing, also when the process is killed midway (which leaves
// the hidden temporary file behind). Close() or destruction without Commit() removes the
// temporary file. The content can be read back through the same handle (Seek, then Read), so
// that it can be checked before it takes the target's name.
class ReplacementFile : public File {
 public:
  // The last-write time the file gets when committed (default: the time it was written).
  virtual void SetLastWriteTime(TimePoint when) = 0;
  // The size and the last-write time the file has when committed (attributes: none). The time it
  // was written is kept from here on, unless SetLastWriteTime gives another.
  virtual Result<FileInfo> Stat() = 0;
  // Flushes the content and the last-write time to the disk now, so that a Commit() that follows
  // with nothing written meanwhile has nothing left to flush before its rename.
  virtual Status Flush() = 0;
  // Flushes the content to the disk and renames the file over the target; a read-only target
  // fails with EACCES, on Windows a target in use with EBUSY (as Replace). The file is closed
  // afterwards, whatever the outcome.
  virtual Status Commit() = 0;
};

// The exclusive lock of a file (FileSystem::TryLockFile), held until the object goes or its
// process ends, a killed one included.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // True when the path names an existing file (not a directory). Failures give false.
  virtual bool FileExists(const std::string& path) = 0;
  // True when the path names an existing directory. Failures give false.
  virtual bool DirectoryExists(const std::string& path) = 0;
  // Size, last-write time, attributes of a file or directory.
  virtual Result<FileInfo> Stat(const std::string& path) = 0;

  // Sets or clears the read-only attribute of a file or directory.
  virtual Status SetReadOnly(const std::string& path, bool read_only) = 0;
  // Copies a file with its attributes and last-write time. Without `overwrite` an existing
  // target fails with EEXIST; with it, a read-only target fails with EACCES.
  virtual Status CopyFile(const std::string& from, const std::string& to, bool overwrite) = 0;
  // Renames or moves a file or directory. An existing target fails with EEXIST.
  virtual Status Rename(const std::string& from, const std::string& to) = 0;
  // Renames the file `from` over the file `to` in one step: `to` names its old file until it
  // names the new one, never nothing. When both already name the same file (a link), `from` is
  // removed. A read-only or directory `to` fails (EACCES, EISDIR); on Windows so does a `to` in
  // use (EBUSY: a running program, or a file another handle holds open).
  virtual Status Replace(const std::string& from, const std::string& to) = 0;
  // Gives the file `existing` a second name `link` (a hard link): both names are the same file,
  // its content and attributes shared. An existing `link` fails with EEXIST; a file system
  // without links fails (POSIX: EPERM, EMLINK, ENOTSUP).
  virtual Status Link(const std::string& existing, const std::string& link) = 0;
  // Deletes a file (not a directory). A read-only file fails with EACCES; on Windows a file in
  // use with EBUSY (a running program, or a file another handle holds open).
  virtual Status DeleteFile(const std::string& path) = 0;
  // Whether a file in use, a running program included, can be replaced by renaming another file
  // over it (POSIX). Windows neither replaces nor deletes a running program (EBUSY) but lets it
  // be renamed: there a file that may be running is renamed away before its successor takes its
  // name, and removed with Discard.
  virtual bool ReplacesFilesInUse() const { return true; }
  // Deletes a file whose name must be free now, though the file itself may still be in use. One
  // that the system cannot delete yet (Windows: a running program) is renamed to a hidden
  // temporary name beside it, which RemoveStaleReplacements(path) removes once nothing uses it.
  // Fails otherwise as DeleteFile does.
  virtual Status Discard(const std::string& path) { return DeleteFile(path); }
  // Removes an empty directory.
  virtual Status RemoveDirectory(const std::string& path) = 0;
  // Creates a directory with every missing parent; an existing directory is success. POSIX: a
  // new folder gets owner access and its parent's access for group and others (and its setgid),
  // whatever the umask; a parent with the sticky bit leaves it to the umask. New files
  // (WriteFile, Open kCreate, replacements of a missing file, lock files) follow the same rule.
  virtual Status CreateDirectories(const std::string& path) = 0;
  // Names in a directory, without "." and "..", in no particular order.
  virtual Result<std::vector<DirectoryEntry>> ListDirectory(const std::string& path) = 0;

  // The whole content of a file (bytes, held in a std::string).
  virtual Result<std::string> ReadFile(const std::string& path) = 0;
  // The content of a file that holds a secret (a shared password): read only when it is a
  // regular file that no one but its owner may access (POSIX: no group or other permission
  // bits; Windows: no allowing entry of its DACL for anyone but the owner, SYSTEM and the
  // Administrators) and at most `max_size` bytes long. EACCES when others have access or it is not a
  // regular file, EFBIG when it is larger. The implementation wipes its own buffers.
  virtual Result<std::string> ReadOwnerOnlyFile(const std::string& path, std::size_t max_size) = 0;
  // Creates or truncates the file and writes the bytes.
  virtual Status WriteFile(const std::string& path, std::string_view bytes) = 0;
  // Replaces the file as one step: the bytes go to a temporary file beside it, are flushed to
  // the disk and the temporary file is renamed over the target. A crash leaves either the old
  // or the new content, never a truncated file. A read-only target fails with EACCES. The
  // temporary files that earlier writes of the target left behind when killed go first
  // (RemoveStaleReplacements).
  virtual Status WriteFileAtomic(const std::string& path, std::string_view bytes) = 0;
  // Opens a regular file for streaming; anything else fails (a directory with EISDIR, a device,
  // a pipe or a socket with EINVAL) without blocking.
  virtual Result<std::unique_ptr<File>> Open(const std::string& path, OpenMode mode) = 0;
  // Starts a replacement of `path` (ReplacementFile). It takes the permissions of the file
  // `permissions_of` when that exists (POSIX: its permission bits, with the owner's write bit
  // so that it is never read-only, and for a kProgram execute wherever there is read so that
  // whoever can read it can start it; Windows: its attributes, the read-only one included, which
  // an administrator sets on a program to keep it), else those of a new file of the kind
  // `new_file`. A read-only or directory target fails at once (EACCES, EISDIR), as does a
  // missing directory. For a kData file the temporary
  // files that earlier replacements left behind when killed go first (RemoveStaleReplacements);
  // a kProgram's caller removes them itself, when it is the only one replacing the file.
  virtual Result<std::unique_ptr<ReplacementFile>> CreateReplacement(const std::string& path,
                                                                     const std::string& permissions_of,
                                                                     NewFile new_file = NewFile::kData) = 0;
  // Removes the temporary files that replacements of `path` (CreateReplacement, WriteFileAtomic)
  // left behind in processes that have ended (killed midway); those of running processes stay.
  // Best effort: failures are ignored. A file system without such files has nothing to do.
  virtual void RemoveStaleReplacements(const std::string& /*path*/) {}
  // Removes every temporary file that replacements of `path` left behind, whoever wrote them: for
  // a caller that holds the lock every writer of `path` takes (TryLockFile), so that none is at
  // work, on this machine or another one sharing the folder. A file that cannot be removed
  // (Windows: a program still running under the name it was set aside with) stays. Best effort.
  virtual void RemoveAllReplacements(const std::string& /*path*/) {}

  // Takes the exclusive lock of the file `path`, made empty when missing, without waiting; it
  // fails with kErrorInUse while another holder has it (another process, or another lock of this
  // one), with kErrorNoLocks on a file system that takes no locks at all, and otherwise with the
  // reason (a directory, a link or a FIFO under the name, a file that cannot be opened).
  // POSIX: an open-file-description record lock (F_OFD_SETLK) through a descriptor open for
  // writing, which also excludes other programs' record locks (Samba, NFS, Wine); Windows:
  // LockFileEx, which also holds across the clients of a share.
  virtual Result<std::unique_ptr<FileLock>> TryLockFile(const std::string& path) = 0;
};

}  // namespace os
