// What every FileSystem must do, run against the build's own platform backend and the fake, so
// that the fake cannot drift from the real ones. Failures are compared by the portable codes of
// os/status.h: POSIX and Windows differ only in their numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "os/fake/FakeOs.h"
#include "os/files.h"
#include "os/os.h"
#include "os/status.h"

namespace {

using os::FileSystem;
using os::kErrorAccessDenied;

// A backend with an empty scratch directory (a logical path) that is removed afterwards.
struct Backend {
  // Non-owning pointer to the backend under test: Platform() gives the process's default file
  // system, Fake() a pointer into the object that keep holds.
  FileSystem* files;
  // Logical path of the scratch directory; empty only when Platform() could not create one, which
  // makes SetUp fail and TearDown skip the removal.
  std::string root;
  // Because files points into the fake, any copy of Backend that holds keep keeps that pointer
  // valid; Platform() passes nullptr.
  std::shared_ptr<void> keep;  // what the backend's lifetime needs (the fake itself)
  // A replacement takes a read-only model's attribute (Windows), or is writable (POSIX, the fake).
  bool keeps_read_only = false;
};

#ifdef _WIN32
// Copied into Backend::keeps_read_only by Platform() only; Fake() leaves the field at false.
constexpr bool kPlatformKeepsReadOnly = true;
#else
constexpr bool kPlatformKeepsReadOnly = false;
#endif

// name is the suffix of each test's name and what PrintTo shows; make runs once per test in SetUp,
// so every test starts from a fresh, empty root.
struct BackendCase {
  std::string name;
  std::function<Backend()> make;
};

// The logical form of a native directory: a drive path as it is, a POSIX path on drive Z:.
std::string LogicalOf(const std::filesystem::path& native) {
  // u8string() gives UTF-8 code units, which the cast copies byte for byte into a plain
  // std::string.
  std::string text = reinterpret_cast<const char*>(native.u8string().c_str());
  if (!text.empty() && text[0] == '/') text = "Z:" + text;
  // Trace: "/tmp/" becomes "Z:/tmp/" and then "Z:\tmp\", and the loop below trims it to "Z:\tmp";
  // the size limit of 3 keeps a drive root such as "C:\" whole.
  std::replace(text.begin(), text.end(), '/', '\\');
  while (text.size() > 3 && text.back() == '\\') text.pop_back();
  return text;
}

// Tries random names under the system temporary directory until one is free, then creates it.
Backend Platform() {
  FileSystem* files = os::Os::Default().files;
  const std::string base = LogicalOf(std::filesystem::temp_directory_path());
  std::random_device random;
  for (;;) {
    // Two draws are joined to make the name longer and a clash less likely.
    const std::string root = base + "\\vt-contract-" + std::to_string(random()) + std::to_string(random());
    // A name taken by either a file or a directory is skipped, so a test never starts in a
    // directory that already has content.
    if (files->DirectoryExists(root) || files->FileExists(root)) continue;
    // An empty root marks the failure, and SetUp asserts on it.
    if (!files->CreateDirectories(root)) return Backend{files, "", nullptr};
    return Backend{files, root, nullptr, kPlatformKeepsReadOnly};
  }
}

// Each call builds a separate fake whose only directory is C:\work; the fake lasts until the last
// Backend copy holding keep is gone.
Backend Fake() {
  auto fake = std::make_shared<os::fake::FakeFileSystem>();
  fake->AddDirectory("C:\\work");
  return Backend{fake.get(), "C:\\work", fake};
}

// Removes a directory with everything below it, read-only entries too.
void RemoveTree(FileSystem& files, const std::string& directory) {
  // When the listing fails (missing, or not a directory), only the RemoveDirectory call below is
  // tried, and its result is ignored.
  auto entries = files.ListDirectory(directory);
  if (entries) {
    for (const auto& entry : entries.Value()) {
      const std::string path = directory + "\\" + entry.name;
      // The read-only flag is cleared before the delete, because a read-only file refuses deletion
      // (see ReadOnlyFileRefusesEveryChange).
      files.SetReadOnly(path, false);
      if (entry.is_directory) {
        // Depth-first: a subdirectory is emptied before its own RemoveDirectory call, so that call
        // finds it empty.
        RemoveTree(files, path);
      } else {
        files.DeleteFile(path);
      }
    }
  }
  // Runs after every entry has been removed; any failure here, such as kErrorNotEmpty, goes
  // unreported.
  files.RemoveDirectory(directory);
}

// gtest finds this overload by argument-dependent lookup and prints the backend's name in failure
// messages instead of raw bytes.
void PrintTo(const BackendCase& backend, std::ostream* out) { *out << backend.name; }

class FilesContract : public ::testing::TestWithParam<BackendCase> {
 protected:
  // An ASSERT failure here stops the test before its body runs.
  void SetUp() override {
    backend_ = GetParam().make();
    ASSERT_FALSE(backend_.root.empty()) << "no scratch directory";
  }
  // Runs after failed tests too; nothing is removed when SetUp found no root.
  void TearDown() override {
    if (!backend_.root.empty()) RemoveTree(files(), backend_.root);
  }

  FileSystem& files() { return *backend_.files; }
  // relative may hold several levels: At("d\\moved.txt") gives root + "\d\moved.txt".
  std::string At(const std::string& relative) const { return backend_.root + "\\" + relative; }

  std::string Read(const std::string& relative) {
    auto content = files().ReadFile(At(relative));
    // A failure becomes its message in angle brackets, so an EXPECT_EQ on content shows why the
    // read failed.
    return content ? content.Value() : "<" + content.Message() + ">";
  }
  void Write(const std::string& relative, const std::string& content) {
    // The relative name goes into the failure message; the ASSERT returns from this helper only.
    ASSERT_TRUE(files().WriteFile(At(relative), content)) << relative;
  }
  // The names in a directory with "/" after each directory, sorted.
  std::vector<std::string> Names(const std::string& relative) {
    // An empty relative lists the root itself instead of root + "\".
    auto entries = files().ListDirectory(relative.empty() ? backend_.root : At(relative));
    std::vector<std::string> names;
    // A failed listing turns into a single "<message>" entry, which matches no expected list and
    // shows the reason.
    if (!entries) return {"<" + entries.Message() + ">"};
    // The sort is by byte, so upper case comes first: "A.TXT" sorts before "b.txt", and "Sub/"
    // after "One.txt".
    for (const auto& entry : entries.Value()) names.push_back(entry.name + (entry.is_directory ? "/" : ""));
    std::sort(names.begin(), names.end());
    return names;
  }

  Backend backend_;
};

TEST_P(FilesContract, PathsResolveDotsSeparatorsAndCase) {
  ASSERT_TRUE(files().CreateDirectories(At("Dir\\Sub")));
  // Forward slashes, "." and ".." resolve as text: "dir/./x/../Sub/New.Txt" reaches
  // Dir\Sub\New.Txt although x does not exist.
  ASSERT_TRUE(files().WriteFile(backend_.root + "/dir/./x/../Sub/New.Txt", "one"));
  EXPECT_EQ(Read("DIR\\SUB\\NEW.TXT"), "one");
  EXPECT_TRUE(files().FileExists(At("dir\\sub\\..\\Sub\\new.txt")));
  EXPECT_TRUE(files().DirectoryExists(At("DIR\\sub\\")));
  EXPECT_EQ(Names("Dir\\Sub"), std::vector<std::string>{"New.Txt"});  // the case given
  // Names beyond ASCII match without regard to case too.
  Write("Ação.txt", "dois");
  EXPECT_EQ(Read("AÇÃO.TXT"), "dois");
  EXPECT_TRUE(files().FileExists(At("ação.TXT")));
}

TEST_P(FilesContract, RefusedCharactersAndSharesFail) {
  // The literal is split after "\x01" because "\x01b" would read as the single hex escape 0x1b.
  for (const char* name : {"a\"b", "a*b", "a?b", "a<b", "a>b", "a|b", "a\tb", "a\x01" "b"}) {
    // PrintToString escapes the control characters, so the trace shows which name failed.
    SCOPED_TRACE(testing::PrintToString(name));
    EXPECT_EQ(files().WriteFile(At(name), "x").Code(), os::kErrorInvalidName);
    EXPECT_EQ(files().Stat(At(name)).Code(), os::kErrorInvalidName);
    EXPECT_FALSE(files().FileExists(At(name)));
  }
  // An empty path is an invalid name, not a missing file.
  EXPECT_EQ(files().Stat("").Code(), os::kErrorInvalidName);
  // A network share path is checked with IsNotFound and not with one fixed code.
  EXPECT_TRUE(os::IsNotFound(files().Stat("\\\\server\\share\\file.txt").Code()));
  EXPECT_TRUE(os::IsNotFound(files().WriteFile("\\\\server\\share\\file.txt", "x").Code()));
  // None of the refused calls left an entry in the root.
  EXPECT_EQ(Names(""), std::vector<std::string>{});
}

TEST_P(FilesContract, MissingFileFailsAsNotFound) {
  EXPECT_FALSE(files().FileExists(At("none.txt")));
  EXPECT_FALSE(files().DirectoryExists(At("none")));
  EXPECT_EQ(files().Stat(At("none.txt")).Code(), os::kErrorNotFound);
  EXPECT_EQ(files().ReadFile(At("none.txt")).Code(), os::kErrorNotFound);
  EXPECT_EQ(files().Open(At("none.txt"), os::OpenMode::kRead).Code(), os::kErrorNotFound);
  // kWrite opens only an existing file; kCreate is the mode that creates one (see
  // OpenStreamsAndRefusesAfterClose).
  EXPECT_EQ(files().Open(At("none.txt"), os::OpenMode::kWrite).Code(), os::kErrorNotFound);
  EXPECT_EQ(files().DeleteFile(At("none.txt")).Code(), os::kErrorNotFound);
  EXPECT_EQ(files().Rename(At("none.txt"), At("other.txt")).Code(), os::kErrorNotFound);
  EXPECT_EQ(files().Replace(At("none.txt"), At("other.txt")).Code(), os::kErrorNotFound);
  EXPECT_EQ(files().CopyFile(At("none.txt"), At("other.txt"), true).Code(), os::kErrorNotFound);
  EXPECT_EQ(files().ReadOwnerOnlyFile(At("none.txt"), 100).Code(), os::kErrorNotFound);
  // A directory on the way is missing.
  EXPECT_EQ(files().WriteFile(At("none\\a.txt"), "x").Code(), os::kErrorPathNotFound);
  // A missing parent directory fails at creation time with kErrorPathNotFound, a different code
  // from the kErrorNotFound of a missing file.
  EXPECT_EQ(files().CreateReplacement(At("none\\a.txt"), "").Code(), os::kErrorPathNotFound);
  EXPECT_TRUE(os::IsNotFound(files().Stat(At("none\\a.txt")).Code()));
  EXPECT_TRUE(os::IsNotFound(files().ListDirectory(At("none")).Code()));
  // None of the failing calls created an entry.
  EXPECT_EQ(Names(""), std::vector<std::string>{});
}

TEST_P(FilesContract, ReadOnlyFileRefusesEveryChange) {
  Write("ro.txt", "kept");
  Write("other.txt", "new");
  ASSERT_TRUE(files().SetReadOnly(At("ro.txt"), true));
  auto info = files().Stat(At("ro.txt"));
  ASSERT_TRUE(info);
  // attributes is a bit mask, and only the read-only bit is tested.
  EXPECT_NE(info.Value().attributes & os::kAttrReadOnly, 0u);

  EXPECT_EQ(files().DeleteFile(At("ro.txt")).Code(), kErrorAccessDenied);
  EXPECT_EQ(files().WriteFile(At("ro.txt"), "x").Code(), kErrorAccessDenied);
  EXPECT_EQ(files().WriteFileAtomic(At("ro.txt"), "x").Code(), kErrorAccessDenied);
  // A read-only target also refuses being replaced, while Replace onto a missing target works as a
  // rename.
  EXPECT_EQ(files().Replace(At("other.txt"), At("ro.txt")).Code(), kErrorAccessDenied);
  EXPECT_EQ(files().CopyFile(At("other.txt"), At("ro.txt"), true).Code(), kErrorAccessDenied);
  EXPECT_EQ(files().Open(At("ro.txt"), os::OpenMode::kWrite).Code(), kErrorAccessDenied);
  EXPECT_EQ(files().Open(At("ro.txt"), os::OpenMode::kCreate).Code(), kErrorAccessDenied);
  // The refusal comes when the replacement is created, not at Commit.
  EXPECT_EQ(files().CreateReplacement(At("ro.txt"), "").Code(), kErrorAccessDenied);
  EXPECT_EQ(Read("ro.txt"), "kept");
  EXPECT_EQ(Read("other.txt"), "new");
  EXPECT_EQ(Names(""), (std::vector<std::string>{"other.txt", "ro.txt"}));  // no temporary left

  // This must be cleared before the DeleteFile below can succeed.
  ASSERT_TRUE(files().SetReadOnly(At("ro.txt"), false));
  EXPECT_EQ(files().Stat(At("ro.txt")).Value().attributes & os::kAttrReadOnly, 0u);
  EXPECT_TRUE(files().DeleteFile(At("ro.txt")));
}

TEST_P(FilesContract, RenameRefusesAnExistingTargetAndChangesCase) {
  Write("a.txt", "a");
  Write("b.txt", "b");
  // "B.TXT" names the existing b.txt, because names match without regard to case, so the rename is
  // refused as kErrorExists.
  EXPECT_EQ(files().Rename(At("a.txt"), At("B.TXT")).Code(), os::kErrorExists);
  EXPECT_EQ(Read("a.txt"), "a");
  EXPECT_EQ(Read("b.txt"), "b");
  // Renaming onto its own name in another case is allowed, and the listing then shows the new
  // spelling.
  ASSERT_TRUE(files().Rename(At("a.txt"), At("A.TXT")));
  EXPECT_EQ(Names(""), (std::vector<std::string>{"A.TXT", "b.txt"}));
  ASSERT_TRUE(files().CreateDirectories(At("d")));
  ASSERT_TRUE(files().Rename(At("A.TXT"), At("d\\moved.txt")));
  EXPECT_EQ(Read("d\\moved.txt"), "a");
  // A directory is renamed together with its content.
  ASSERT_TRUE(files().Rename(At("d"), At("e")));
  EXPECT_EQ(Names(""), (std::vector<std::string>{"b.txt", "e/"}));
}

TEST_P(FilesContract, ReplaceKeepsTheTargetUntilTheNewOneIsThere) {
  Write("target.txt", "old");
  Write("source.txt", "new");
  ASSERT_TRUE(files().Replace(At("source.txt"), At("target.txt")));
  EXPECT_EQ(Read("target.txt"), "new");
  EXPECT_FALSE(files().FileExists(At("source.txt")));
  EXPECT_TRUE(files().Replace(At("target.txt"), At("TARGET.TXT")));  // onto itself: nothing
  EXPECT_EQ(Read("target.txt"), "new");

  // Onto a missing target it is a rename; onto a directory it fails.
  Write("other.txt", "x");
  ASSERT_TRUE(files().Replace(At("other.txt"), At("fresh.txt")));
  EXPECT_EQ(Read("fresh.txt"), "x");
  ASSERT_TRUE(files().CreateDirectories(At("dir")));
  // Replacing a directory fails, and the source file stays.
  EXPECT_EQ(files().Replace(At("fresh.txt"), At("dir")).Code(), os::kErrorIsDirectory);
  EXPECT_EQ(Read("fresh.txt"), "x");
  // The replaced source names are gone, and no temporary entry is left.
  EXPECT_EQ(Names(""), (std::vector<std::string>{"dir/", "fresh.txt", "target.txt"}));
}

TEST_P(FilesContract, LinkNamesTheSameFile) {
  Write("first.txt", "one");
  ASSERT_TRUE(files().Link(At("first.txt"), At("second.txt")));
  EXPECT_EQ(Read("second.txt"), "one");
  // The new content shows through the other name, so WriteFile writes into the existing file
  // instead of putting a new one in its place.
  ASSERT_TRUE(files().WriteFile(At("first.txt"), "changed"));
  EXPECT_EQ(Read("second.txt"), "changed");
  // Linking to a name that already exists fails, even when both names are the same file.
  EXPECT_EQ(files().Link(At("first.txt"), At("second.txt")).Code(), os::kErrorExists);
  // Replacing one name by the other leaves one name of the file.
  ASSERT_TRUE(files().Replace(At("second.txt"), At("first.txt")));
  EXPECT_EQ(Names(""), std::vector<std::string>{"first.txt"});
  EXPECT_EQ(Read("first.txt"), "changed");
}

TEST_P(FilesContract, ReplacementCommitsOrLeavesTheTargetAlone) {
  Write("target.txt", "old");
  // The 789 milliseconds check that sub-second precision of the time survives.
  const os::TimePoint stamp = os::FromUtcDateTime(os::DateTime{2001, 2, 3, 4, 5, 6, 789});
  {
    // The target also serves as its own model.
    auto replacement = files().CreateReplacement(At("target.txt"), At("target.txt"));
    ASSERT_TRUE(replacement) << replacement.Message();
    ASSERT_TRUE(replacement.Value()->Write("new", 3));
    // Before Commit the target still has its old content.
    EXPECT_EQ(Read("target.txt"), "old");
    replacement.Value()->SetLastWriteTime(stamp);
    // The time set before Commit is the one Stat reports after it.
    ASSERT_TRUE(replacement.Value()->Commit());
  }
  EXPECT_EQ(Read("target.txt"), "new");
  EXPECT_EQ(files().Stat(At("target.txt")).Value().last_write, stamp);
  {
    // Abandoned by Close(), then by the destructor.
    auto closed = files().CreateReplacement(At("target.txt"), "");
    ASSERT_TRUE(closed);
    ASSERT_TRUE(closed.Value()->Write("lost", 4));
    EXPECT_TRUE(closed.Value()->Close());
    // Once Close has abandoned the replacement, a later Commit fails with kErrorBadHandle.
    EXPECT_EQ(closed.Value()->Commit().Code(), os::kErrorBadHandle);
    // This replacement is destroyed at the closing brace without a Commit.
    auto dropped = files().CreateReplacement(At("target.txt"), "");
    ASSERT_TRUE(dropped);
    ASSERT_TRUE(dropped.Value()->Write("lost", 4));
  }
  EXPECT_EQ(Read("target.txt"), "new");
  // Both abandoned replacements left neither content nor a temporary file behind.
  EXPECT_EQ(Names(""), std::vector<std::string>{"target.txt"});

  // A read-only model gives its attribute on Windows, a writable file elsewhere; a missing target
  // is created.
  Write("model.txt", "m");
  ASSERT_TRUE(files().SetReadOnly(At("model.txt"), true));
  auto created = files().CreateReplacement(At("created.txt"), At("model.txt"));
  ASSERT_TRUE(created);
  ASSERT_TRUE(created.Value()->Write("c", 1));
  ASSERT_TRUE(created.Value()->Commit());
  EXPECT_EQ(Read("created.txt"), "c");
  // Compares the created file's read-only bit against what this backend promises for a read-only
  // model.
  EXPECT_EQ((files().Stat(At("created.txt")).Value().attributes & os::kAttrReadOnly) != 0, backend_.keeps_read_only);
  ASSERT_TRUE(files().CreateDirectories(At("dir")));
  EXPECT_EQ(files().CreateReplacement(At("dir"), "").Code(), os::kErrorIsDirectory);
  // WriteFileAtomic creates a missing file.
  EXPECT_TRUE(files().WriteFileAtomic(At("atomic.txt"), "a"));
  EXPECT_EQ(Read("atomic.txt"), "a");
}

TEST_P(FilesContract, ListDirectoryNamesFilesAndDirectories) {
  Write("One.txt", "1");
  ASSERT_TRUE(files().CreateDirectories(At("Sub\\Deeper")));
  Write("Sub\\two.bin", "22");
  EXPECT_EQ(Names(""), (std::vector<std::string>{"One.txt", "Sub/"}));
  // Lowercase "sub" finds "Sub", and the listing shows the names as they were created.
  EXPECT_EQ(Names("sub"), (std::vector<std::string>{"Deeper/", "two.bin"}));
  EXPECT_EQ(Names("Sub\\Deeper"), std::vector<std::string>{});
  // Listing a file fails as kErrorNotADirectory.
  EXPECT_EQ(files().ListDirectory(At("One.txt")).Code(), os::kErrorNotADirectory);
}

TEST_P(FilesContract, DirectoriesAndFilesRefuseTheOtherKindsCalls) {
  ASSERT_TRUE(files().CreateDirectories(At("a\\b\\c")));
  EXPECT_TRUE(files().CreateDirectories(At("a\\b")));  // existing: success
  Write("file.txt", "f");
  // A file along the path blocks directory creation.
  EXPECT_EQ(files().CreateDirectories(At("file.txt\\sub")).Code(), os::kErrorNotADirectory);
  // a still holds b, so it cannot be removed.
  EXPECT_EQ(files().RemoveDirectory(At("a")).Code(), os::kErrorNotEmpty);
  EXPECT_EQ(files().RemoveDirectory(At("file.txt")).Code(), os::kErrorNotADirectory);
  EXPECT_EQ(files().DeleteFile(At("a")).Code(), os::kErrorIsDirectory);
  EXPECT_EQ(files().ReadFile(At("a")).Code(), os::kErrorIsDirectory);
  EXPECT_EQ(files().Open(At("a"), os::OpenMode::kRead).Code(), os::kErrorIsDirectory);
  EXPECT_EQ(files().CopyFile(At("a"), At("copy"), false).Code(), os::kErrorIsDirectory);
  auto info = files().Stat(At("a"));
  ASSERT_TRUE(info);
  EXPECT_TRUE(info.Value().is_directory);
  EXPECT_NE(info.Value().attributes & os::kAttrDirectory, 0u);
  // A directory reports size 0.
  EXPECT_EQ(info.Value().size, 0u);
  // Only the leaf c is removed; a and a\b are left for TearDown.
  ASSERT_TRUE(files().RemoveDirectory(At("a\\b\\c")));
  EXPECT_FALSE(files().DirectoryExists(At("a\\b\\c")));
}

TEST_P(FilesContract, CopyKeepsContentAttributesAndTimes) {
  const os::TimePoint stamp = os::FromUtcDateTime(os::DateTime{1999, 12, 31, 23, 59, 58, 500});
  // The source is written through CreateReplacement, which is the shown way to set its last-write
  // time before it is committed.
  auto source = files().CreateReplacement(At("source.bin"), "");
  ASSERT_TRUE(source);
  // The length argument keeps the embedded NUL, so all 4 bytes are written.
  const std::string bytes("a\0b\xff", 4);
  ASSERT_TRUE(source.Value()->Write(bytes.data(), bytes.size()));
  source.Value()->SetLastWriteTime(stamp);
  ASSERT_TRUE(source.Value()->Commit());
  ASSERT_TRUE(files().SetReadOnly(At("source.bin"), true));

  ASSERT_TRUE(files().CopyFile(At("source.bin"), At("copy.bin"), false));
  EXPECT_EQ(Read("copy.bin"), bytes);
  auto info = files().Stat(At("copy.bin"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info.Value().size, 4u);
  EXPECT_EQ(info.Value().last_write, stamp);
  // The copy takes over the source's read-only attribute.
  EXPECT_NE(info.Value().attributes & os::kAttrReadOnly, 0u);

  Write("plain.txt", "p");
  EXPECT_EQ(files().CopyFile(At("plain.txt"), At("copy.bin"), false).Code(), os::kErrorExists);
  // Needed first: with the read-only bit set, the overwrite below would fail with
  // kErrorAccessDenied.
  ASSERT_TRUE(files().SetReadOnly(At("copy.bin"), false));
  ASSERT_TRUE(files().CopyFile(At("plain.txt"), At("copy.bin"), true));
  EXPECT_EQ(Read("copy.bin"), "p");
  // Copying a file onto itself under another case fails as kErrorInUse, and the file is left
  // alone.
  EXPECT_EQ(files().CopyFile(At("plain.txt"), At("PLAIN.TXT"), true).Code(), os::kErrorInUse);
  EXPECT_EQ(Names(""), (std::vector<std::string>{"copy.bin", "plain.txt", "source.bin"}));
}

TEST_P(FilesContract, OpenStreamsAndRefusesAfterClose) {
  auto created = files().Open(At("stream.bin"), os::OpenMode::kCreate);
  ASSERT_TRUE(created) << created.Message();
  ASSERT_TRUE(created.Value()->Write("0123456789", 10));
  // Trace: 10 bytes are written, then "ab" overwrites offsets 2 and 3, so the position is 4 and
  // the size stays 10.
  ASSERT_TRUE(created.Value()->Seek(2));
  ASSERT_TRUE(created.Value()->Write("ab", 2));
  EXPECT_EQ(created.Value()->Position().Value(), 4u);
  EXPECT_EQ(created.Value()->Size().Value(), 10u);
  ASSERT_TRUE(created.Value()->Close());
  // A closed stream refuses writes with kErrorBadHandle.
  EXPECT_EQ(created.Value()->Write("x", 1).Code(), os::kErrorBadHandle);
  EXPECT_EQ(Read("stream.bin"), "01ab456789");

  auto both = files().Open(At("STREAM.BIN"), os::OpenMode::kReadWrite);
  ASSERT_TRUE(both);
  char buffer[16] = {};
  // Reads "01ab", leaving the position at 4. "XY" then goes to offsets 4 and 5, and the next read
  // gets the 4 bytes "6789".
  EXPECT_EQ(both.Value()->Read(buffer, 4).Value(), 4u);
  ASSERT_TRUE(both.Value()->Write("XY", 2));
  EXPECT_EQ(both.Value()->Read(buffer, sizeof buffer).Value(), 4u);  // short only at the end
  EXPECT_EQ(both.Value()->Read(buffer, sizeof buffer).Value(), 0u);
  ASSERT_TRUE(both.Value()->Close());
  EXPECT_EQ(Read("stream.bin"), "01abXY6789");
  // Creating truncates.
  ASSERT_TRUE(files().Open(At("stream.bin"), os::OpenMode::kCreate));
  EXPECT_EQ(files().Stat(At("stream.bin")).Value().size, 0u);
}

// A lock is exclusive, also between two holders of one process, under any spelling of its name,
// until its holder goes; its file is made, empty, when missing, and stays afterwards.
TEST_P(FilesContract, LockIsExclusiveUntilItsHolderGoes) {
  auto first = files().TryLockFile(At(".vtExec.exe.lock"));
  ASSERT_TRUE(first) << first.Message();
  // The lock file is created empty.
  EXPECT_EQ(Read(".vtExec.exe.lock"), "");
  // The lock file gets the hidden attribute.
  EXPECT_NE(files().Stat(At(".vtExec.exe.lock")).Value().attributes & os::kAttrHidden, 0u);
  // A second holder in the same process is refused, even under another case of the name.
  EXPECT_EQ(files().TryLockFile(At(".VTEXEC.EXE.LOCK")).Code(), os::kErrorInUse);
  auto other = files().TryLockFile(At(".outro.lock"));
  EXPECT_TRUE(other) << "another file's lock is another lock";
  // Dropping the holder releases the lock, so the next attempt succeeds.
  first.Value().reset();
  auto second = files().TryLockFile(At(".vtExec.exe.lock"));
  EXPECT_TRUE(second) << second.Message();
  EXPECT_EQ(files().TryLockFile(At("no\\dir\\.x.lock")).Code(), os::kErrorPathNotFound);
  // A directory under the name is no lock: neither held nor a folder without locks.
  ASSERT_TRUE(files().CreateDirectories(At(".pasta.lock")));
  // Only the code is kept; it has to be a failure that reports neither a held lock nor a lack of
  // locks.
  const int directory = files().TryLockFile(At(".pasta.lock")).Code();
  EXPECT_NE(directory, 0);
  EXPECT_NE(directory, os::kErrorInUse);
  EXPECT_NE(directory, os::kErrorNoLocks);
  // The directory is left in place.
  EXPECT_TRUE(files().DirectoryExists(At(".pasta.lock")));
  second.Value().reset();
  other.Value().reset();
  // Releasing every lock leaves the lock file on disk.
  EXPECT_TRUE(files().FileExists(At(".vtExec.exe.lock")));
}

// Each TEST_P runs once per backend, and the name generator turns the case names into the suffixes
// "Platform" and "Fake".
INSTANTIATE_TEST_SUITE_P(Backends, FilesContract,
                         ::testing::Values(BackendCase{"Platform", Platform}, BackendCase{"Fake", Fake}),
                         [](const ::testing::TestParamInfo<BackendCase>& info) { return info.param.name; });

}  // namespace
