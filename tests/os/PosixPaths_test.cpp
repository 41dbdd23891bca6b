/*
 * Checks how logical paths, written with drive letters and backslashes, map to native POSIX paths
 * and back, through ToNativePath, ToLogicalPath and the FileSystem from os::posix::Files(). Drive
 * Z: is the native root; other drives are the links named "<letter>:" in the dosdevices folder of
 * the Wine prefix, which comes from WINEPREFIX or else HOME, so tests that need a prefix set those
 * variables with ScopedEnv. Existing components are matched without regard to case, new ones keep
 * the case given, and a PathOrigin lets another process's prefix and current directory stand in
 * for this process's.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "os/files.h"
#include "os/posix/paths.h"
#include "os/posix/posix.h"
#include "tests/os/TempDir.h"

namespace fs = std::filesystem;
using os::posix::ToLogicalPath;
using os::posix::ToNativePath;

namespace {

// Sets an environment variable for the test's lifetime.
class ScopedEnv {
 public:
  // Sets the variable when value holds a string and removes it when value is nullopt, after saving
  // whatever was there so the destructor can undo it.
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    // The old value is copied into a string at once, because the setenv or unsetenv below may
    // change the storage that getenv's pointer refers to.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  // An empty old_ means the variable was absent before, so it is removed rather than set to an
  // empty string.
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name passed in must outlive this object; every caller here
  // passes a literal.
  const char* name_;
  std::optional<std::string> old_;
};

void Touch(const fs::path& path) {
  // The parent folders are made first so the stream can open the file; the temporary stream writes
  // one byte and closes at the end of the statement.
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

std::string Native(const std::string& logical) {
  os::Result<std::string> native = ToNativePath(logical);
  // A failed conversion is recorded as a non-fatal failure naming the logical path and its
  // message, so the rest of the test still runs.
  EXPECT_TRUE(native.Ok()) << logical << ": " << native.Message();
  return native.Value();
}

TEST(PosixPaths, NativeToLogical) {
  EXPECT_EQ(ToLogicalPath("/opt/app/"), "Z:\\opt\\app\\");
  EXPECT_EQ(ToLogicalPath("/opt/app/loader"), "Z:\\opt\\app\\loader");
  EXPECT_EQ(ToLogicalPath("/"), "Z:\\");
  // Runs of slashes collapse into one backslash.
  EXPECT_EQ(ToLogicalPath("//a///b"), "Z:\\a\\b");
  const std::string cwd = fs::current_path().string();
  // A relative native path is taken from the current directory, so it maps like its absolute form.
  EXPECT_EQ(ToLogicalPath("rel/x"), ToLogicalPath(cwd + "/rel/x"));
}

TEST(PosixPaths, DriveZIsTheRoot) {
  EXPECT_EQ(Native("Z:\\"), "/");
  EXPECT_EQ(Native("z:"), "/");
  EXPECT_EQ(Native("Z:\\tmp"), "/tmp");
  EXPECT_EQ(Native("z:/tmp/"), "/tmp");
  EXPECT_EQ(Native("\\tmp"), "/tmp");  // the root of the current drive
  // "." is dropped, ".." at the drive root stays at the root, and the trailing separator is
  // dropped.
  EXPECT_EQ(Native("Z:\\..\\..\\tmp\\.\\"), "/tmp");
}

TEST(PosixPaths, RoundTripsThroughTheLogicalForm) {
  os::testing::TempDir dir;
  Touch(dir.Native() / "Sub" / "file.txt");
  const std::string native = (dir.Native() / "Sub" / "file.txt").string();
  // The file exists, so the lookup finds the same components and the round trip must give back the
  // exact native text.
  EXPECT_EQ(Native(ToLogicalPath(native)), native);
}

TEST(PosixPaths, ExistingComponentsAreFoundWithoutRegardToCase) {
  os::testing::TempDir dir;
  Touch(dir.Native() / "Data" / "Sub" / "File.TXT");
  EXPECT_EQ(Native(dir.Logical("DATA\\sub\\file.txt")), dir.Native("Data/Sub/File.TXT"));
  EXPECT_EQ(Native(dir.Logical("data\\SUB")), dir.Native("Data/Sub"));
  // "." and ".." are resolved by text before the lookup.
  EXPECT_EQ(Native(dir.Logical("data\\.\\x\\..\\sub\\FILE.txt")), dir.Native("Data/Sub/File.TXT"));
  // Non-ASCII letters fold too.
  Touch(dir.Native() / "\xC3\x81rvore.txt");  // Árvore
  EXPECT_EQ(Native(dir.Logical("\xC3\xA1RVORE.TXT")), dir.Native("\xC3\x81rvore.txt"));
}

TEST(PosixPaths, ExactNameWinsOverOtherCases) {
  os::testing::TempDir dir;
  Touch(dir.Native() / "a.txt");
  Touch(dir.Native() / "A.txt");
  EXPECT_EQ(Native(dir.Logical("a.txt")), dir.Native("a.txt"));
  EXPECT_EQ(Native(dir.Logical("A.txt")), dir.Native("A.txt"));
  // Neither matches exactly: the choice is stable (smallest by byte order).
  EXPECT_EQ(Native(dir.Logical("A.TXT")), dir.Native("A.txt"));
}

TEST(PosixPaths, NewNamesKeepTheCaseGiven) {
  os::testing::TempDir dir;
  fs::create_directories(dir.Native() / "Data");
  // "DATA" finds the existing Data, while NewDir and Name.Txt exist nowhere and so are kept in the
  // case written.
  EXPECT_EQ(Native(dir.Logical("DATA\\NewDir\\Name.Txt")), dir.Native("Data/NewDir/Name.Txt"));

  os::FileSystem& files = *os::posix::Files();
  ASSERT_TRUE(files.CreateDirectories(dir.Logical("DATA\\NewDir\\Deeper")).Ok());
  // "data\\newdir" finds the NewDir made on the line before instead of creating a second folder.
  ASSERT_TRUE(files.WriteFile(dir.Logical("data\\newdir\\Name.Txt"), "x").Ok());
  EXPECT_TRUE(fs::is_directory(dir.Native() / "Data" / "NewDir" / "Deeper"));
  EXPECT_TRUE(fs::is_regular_file(dir.Native() / "Data" / "NewDir" / "Name.Txt"));
  // Had the first component not been matched to Data, a folder named DATA would have been created
  // here.
  EXPECT_FALSE(fs::exists(dir.Native() / "DATA"));
}

TEST(PosixPaths, RelativePathsStartAtTheCurrentDirectory) {
  os::testing::TempDir dir;
  Touch(dir.Native() / "Rel" / "x.txt");
  const fs::path previous = fs::current_path();
  fs::current_path(dir.Native());
  const std::string native = Native("rel\\X.TXT");
  const std::string parent = Native("..");
  // The directory is restored right after the two conversions and before the checks, so later
  // tests start from the old current directory.
  fs::current_path(previous);
  EXPECT_EQ(native, dir.Native("Rel/x.txt"));
  // ".." taken from the temporary folder gives its parent.
  EXPECT_EQ(parent, dir.Native().parent_path().string());
}

TEST(PosixPaths, DrivesComeFromTheWinePrefix) {
  os::testing::TempDir dir;
  fs::create_directories(dir.Native() / "prefix" / "dosdevices");
  fs::create_directories(dir.Native() / "prefix" / "drive_c" / "Windows");
  fs::create_directories(dir.Native() / "elsewhere");
  // The relative target is taken from the dosdevices folder, so C: leads to prefix/drive_c; E:
  // below uses an absolute target.
  fs::create_directory_symlink("../drive_c", dir.Native() / "prefix" / "dosdevices" / "c:");
  fs::create_directory_symlink(dir.Native() / "elsewhere", dir.Native() / "prefix" / "dosdevices" / "e:");
  ScopedEnv prefix("WINEPREFIX", dir.Native("prefix"));

  EXPECT_EQ(os::posix::WinePrefix(), dir.Native("prefix"));
  EXPECT_EQ(Native("C:\\"), dir.Native("prefix/drive_c"));
  EXPECT_EQ(Native("c:\\windows\\win.ini"), dir.Native("prefix/drive_c/Windows/win.ini"));
  // Two ".." from E:\a reach the drive root and stop there, so the result stays under elsewhere.
  EXPECT_EQ(Native("E:\\a\\..\\..\\b"), dir.Native("elsewhere/b"));  // ".." stops at the drive

  os::FileSystem& files = *os::posix::Files();
  // "WINDOWS" finds the existing Windows folder, so the file is written there and not into a new
  // folder.
  ASSERT_TRUE(files.WriteFile("C:\\WINDOWS\\win.ini", "[x]").Ok());
  EXPECT_TRUE(fs::exists(dir.Native() / "prefix" / "drive_c" / "Windows" / "win.ini"));
  EXPECT_TRUE(files.DirectoryExists("C:\\Windows"));
}

TEST(PosixPaths, DefaultPrefixIsDotWineInHome) {
  os::testing::TempDir dir;
  fs::create_directories(dir.Native() / ".wine" / "dosdevices");
  fs::create_directories(dir.Native() / "d");
  fs::create_directory_symlink(dir.Native() / "d", dir.Native() / ".wine" / "dosdevices" / "d:");
  // With WINEPREFIX removed, the prefix falls back to .wine under HOME; both guards restore their
  // variables when the test ends.
  ScopedEnv prefix("WINEPREFIX", std::nullopt);
  ScopedEnv home("HOME", dir.Native().string());
  EXPECT_EQ(os::posix::WinePrefix(), dir.Native(".wine"));
  EXPECT_EQ(Native("D:\\x"), dir.Native("d/x"));
}

// Another process's paths are taken from its prefix and its current directory, not this process's.
TEST(PosixPaths, AnotherProcesssOriginMapsItsPaths) {
  os::testing::TempDir dir;
  fs::create_directories(dir.Native() / "theirs" / "dosdevices");
  fs::create_directories(dir.Native() / "theirs" / "drive_c" / "App");
  fs::create_directory_symlink("../drive_c", dir.Native() / "theirs" / "dosdevices" / "c:");
  fs::create_directories(dir.Native() / "mine" / "dosdevices");
  fs::create_directories(dir.Native() / "mine" / "drive_c" / "App");
  fs::create_directory_symlink("../drive_c", dir.Native() / "mine" / "dosdevices" / "c:");
  Touch(dir.Native() / "work" / "App.exe");
  ScopedEnv prefix("WINEPREFIX", dir.Native("mine"));
  os::posix::PathOrigin origin;
  origin.wine_prefix = dir.Native("theirs");
  origin.current_directory = dir.Native("work");

  // Errors are turned into "error <code>" text so that one comparison checks both the path and the
  // error code.
  const auto native = [&](const std::string& logical) {
    os::Result<std::string> result = ToNativePath(logical, origin);
    return result.Ok() ? result.Value() : "error " + std::to_string(result.Code());
  };
  EXPECT_EQ(native("C:\\app\\x.exe"), dir.Native("theirs/drive_c/App/x.exe"));
  // A relative path is taken from origin.current_directory, not from this process's, and "app.EXE"
  // matches the existing App.exe.
  EXPECT_EQ(native("app.EXE"), dir.Native("work/App.exe"));
  EXPECT_EQ(native("..\\work\\App.exe"), dir.Native("work/App.exe"));
  EXPECT_EQ(native("Z:\\x"), "/x");
  // With the prefix empty, no link is consulted, so C: fails with ENOENT while Z: still maps to
  // the root.
  origin.wine_prefix = "";  // none known: no drive but Z:
  EXPECT_EQ(native("C:\\app\\x.exe"), "error " + std::to_string(ENOENT));
  EXPECT_EQ(native("Z:\\x"), "/x");
}

TEST(PosixPaths, UnmappedDriveDoesNotExist) {
  os::testing::TempDir dir;
  fs::create_directories(dir.Native() / "prefix" / "dosdevices");
  // A link to nowhere is no drive either.
  fs::create_directory_symlink(dir.Native() / "missing", dir.Native() / "prefix" / "dosdevices" / "q:");
  ScopedEnv prefix("WINEPREFIX", dir.Native("prefix"));

  // C: has no link in dosdevices and q: links to a folder that was never made; both count as
  // missing drives.
  for (const char* path : {"C:\\App\\vtCFG.ini", "q:\\x"}) {
    os::Result<std::string> native = ToNativePath(path);
    EXPECT_FALSE(native.Ok()) << path;
    EXPECT_EQ(native.Code(), ENOENT) << path;
  }
  os::FileSystem& files = *os::posix::Files();
  EXPECT_FALSE(files.FileExists("C:\\App\\vtCFG.ini"));
  EXPECT_FALSE(files.DirectoryExists("C:\\"));
  const os::Result<std::string> read = files.ReadFile("C:\\App\\vtCFG.ini");
  EXPECT_EQ(read.Code(), ENOENT);
  // The message for a missing drive is the system's text for ENOENT.
  EXPECT_EQ(read.Message(), os::SystemErrorMessage(ENOENT));
  EXPECT_EQ(files.WriteFile("C:\\App\\x.txt", "x").Code(), ENOENT);
  EXPECT_EQ(files.CreateDirectories("C:\\App").Code(), ENOENT);
}

// Paths holding *, ?, a quote, | or a newline, and the empty path, give EINVAL; server-share
// paths, written with backslashes or with slashes, give ENOENT.
TEST(PosixPaths, RefusedPaths) {
  const struct {
    const char* path;
    int code;
  } cases[] = {
      {"", EINVAL},
      {"Z:\\tmp\\a*b", EINVAL},
      {"Z:\\tmp\\a?b", EINVAL},
      {"\"Z:\\tmp\\a\"", EINVAL},
      {"Z:\\tmp\\a|b", EINVAL},
      {"Z:\\tmp\\a\nb", EINVAL},
      {"\\\\server\\share\\x", ENOENT},
      {"//server/share/x", ENOENT},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToNativePath(c.path).Code(), c.code) << c.path;
  }
}

}  // namespace
