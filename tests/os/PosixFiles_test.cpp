#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "os/files.h"
#include "os/status.h"
#include "os/temporaries.h"
#include "os/posix/paths.h"
#include "os/posix/posix.h"
#include "tests/os/TempDir.h"

namespace fs = std::filesystem;

namespace {

class PosixFiles : public ::testing::Test {
 protected:
  void Put(const std::string& relative, const std::string& content) {
    fs::create_directories((dir_.Native() / relative).parent_path());
    std::ofstream(dir_.Native() / relative, std::ios::binary) << content;
  }
  std::string Get(const std::string& relative) {
    std::ifstream in(dir_.Native() / relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void SetMTime(const std::string& relative, os::TimePoint when) {
    fs::last_write_time(dir_.Native() / relative, std::chrono::file_clock::from_sys(when));
  }
  std::vector<std::string> NamesIn(const std::string& relative = "") {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.Native() / relative)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string L(const std::string& relative) { return dir_.Logical(relative); }
  // The writer part of a temporary name that a process of this machine gives.
  static std::string Here(pid_t pid) {
    return os::ThisMachineWriterTag() + "-" + std::to_string(pid);
  }

  os::testing::TempDir dir_;
  os::FileSystem& files_ = *os::posix::Files();
};

// The helper os_replacement_writer run by `unshare --pid --fork`: a writer in a process-id
// namespace of its own, holding a replacement of `path` open until this object goes.
class WriterInNamespace {
 public:
  WriterInNamespace(const std::string& path, int burn) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string count = std::to_string(burn);
    const char* argv[] = {"unshare", "--pid", "--fork", VT_REPLACEMENT_WRITER, path.c_str(), count.c_str(), nullptr};
    if (::posix_spawnp(&child_, "unshare", &actions, nullptr, const_cast<char* const*>(argv), environ) != 0) child_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    std::string line;
    char c;
    while (child_ > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (!line.empty()) pid_ = static_cast<pid_t>(std::stol(line));
  }
  ~WriterInNamespace() {
    ::close(input_);
    if (child_ > 0) ::waitpid(child_, nullptr, 0);
  }
  bool Started() const { return pid_ > 0; }
  // Its process id in its own namespace.
  pid_t Pid() const { return pid_; }

 private:
  pid_t child_ = -1;
  pid_t pid_ = 0;
  int input_ = -1;
};

TEST(PosixErrorText, IsTheCLibraryText) {
  EXPECT_EQ(os::SystemErrorMessage(ENOENT), std::string(std::strerror(ENOENT)) + " (2)");
}

TEST_F(PosixFiles, ExistenceSizeAndTime) {
  Put("a.txt", "hello");
  fs::create_directory(dir_.Native() / "Sub");
  const os::TimePoint when = os::FromUtcDateTime({2024, 12, 9, 14, 5, 3, 750});
  SetMTime("a.txt", when);

  EXPECT_TRUE(files_.FileExists(L("A.TXT")));
  EXPECT_FALSE(files_.DirectoryExists(L("a.txt")));
  EXPECT_TRUE(files_.DirectoryExists(L("sub")));
  EXPECT_FALSE(files_.FileExists(L("sub")));
  EXPECT_FALSE(files_.FileExists(L("missing.txt")));

  const os::Result<os::FileInfo> info = files_.Stat(L("a.txt"));
  ASSERT_TRUE(info.Ok()) << info.Message();
  EXPECT_EQ(info.Value().size, 5u);
  EXPECT_FALSE(info.Value().is_directory);
  EXPECT_EQ(os::UtcDateTime(info.Value().last_write), (os::DateTime{2024, 12, 9, 14, 5, 3, 750}));

  const os::Result<os::FileInfo> sub = files_.Stat(L("SUB"));
  ASSERT_TRUE(sub.Ok());
  EXPECT_TRUE(sub.Value().is_directory);
  EXPECT_EQ(sub.Value().attributes & os::kAttrDirectory, os::kAttrDirectory);

  EXPECT_EQ(files_.Stat(L("missing.txt")).Code(), ENOENT);
}

TEST_F(PosixFiles, ReadOnlyAndHiddenAttributes) {
  Put("plain.txt", "p");
  Put(".hidden", "h");
  Put("ro.txt", "r");
  fs::permissions(dir_.Native() / "ro.txt", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);

  auto attributes = [&](const std::string& name) { return files_.Stat(L(name)).Value().attributes; };
  EXPECT_EQ(attributes("plain.txt"), 0u);
  EXPECT_EQ(attributes(".hidden"), os::kAttrHidden);
  EXPECT_EQ(attributes("ro.txt"), os::kAttrReadOnly);

  ASSERT_TRUE(files_.SetReadOnly(L("RO.TXT"), false).Ok());
  EXPECT_EQ(attributes("ro.txt"), 0u);
  EXPECT_NE(fs::status(dir_.Native() / "ro.txt").permissions() & fs::perms::owner_write, fs::perms::none);

  ASSERT_TRUE(files_.SetReadOnly(L("plain.txt"), true).Ok());
  EXPECT_EQ(attributes("plain.txt"), os::kAttrReadOnly);
  const fs::perms perms = fs::status(dir_.Native() / "plain.txt").permissions();
  EXPECT_EQ(perms & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write), fs::perms::none);
  EXPECT_NE(perms & fs::perms::owner_read, fs::perms::none);

  EXPECT_EQ(files_.SetReadOnly(L("missing"), false).Code(), ENOENT);
}

TEST_F(PosixFiles, ReadOnlyFilesRefuseChangesLikeWindows) {
  Put("ro.txt", "keep");
  Put("src.txt", "new");
  ASSERT_TRUE(files_.SetReadOnly(L("ro.txt"), true).Ok());

  EXPECT_EQ(files_.DeleteFile(L("ro.txt")).Code(), EACCES);
  EXPECT_EQ(files_.WriteFile(L("ro.txt"), "x").Code(), EACCES);
  EXPECT_EQ(files_.WriteFileAtomic(L("ro.txt"), "x").Code(), EACCES);
  EXPECT_EQ(files_.CopyFile(L("src.txt"), L("ro.txt"), true).Code(), EACCES);
  EXPECT_EQ(files_.Open(L("ro.txt"), os::OpenMode::kWrite).Code(), EACCES);
  EXPECT_EQ(files_.Open(L("ro.txt"), os::OpenMode::kCreate).Code(), EACCES);
  EXPECT_EQ(Get("ro.txt"), "keep");
  EXPECT_TRUE(files_.Open(L("ro.txt"), os::OpenMode::kRead).Ok());

  ASSERT_TRUE(files_.SetReadOnly(L("ro.txt"), false).Ok());
  EXPECT_TRUE(files_.DeleteFile(L("ro.txt")).Ok());
  EXPECT_FALSE(fs::exists(dir_.Native() / "ro.txt"));
}

TEST_F(PosixFiles, FailingCallsGiveCodeAndSystemText) {
  const os::Status deleted = files_.DeleteFile(L("missing.txt"));
  EXPECT_EQ(deleted.Code(), 2);
  EXPECT_EQ(deleted.Message(), std::string(std::strerror(ENOENT)) + " (2)");

  fs::create_directories(dir_.Native() / "d" / "inner");
  EXPECT_EQ(files_.DeleteFile(L("d")).Code(), EISDIR);
  EXPECT_EQ(files_.RemoveDirectory(L("d")).Code(), ENOTEMPTY);
  EXPECT_EQ(files_.RemoveDirectory(L("missing")).Code(), ENOENT);
  EXPECT_EQ(files_.ReadFile(L("d")).Code(), EISDIR);
  EXPECT_EQ(files_.ReadFile(L("missing")).Code(), ENOENT);
  EXPECT_EQ(files_.ListDirectory(L("missing")).Code(), ENOENT);
  EXPECT_EQ(files_.WriteFile(L("no\\such\\dir\\x.txt"), "x").Code(), ENOENT);
  EXPECT_EQ(files_.WriteFileAtomic(L("no\\such\\dir\\x.txt"), "x").Code(), ENOENT);
  EXPECT_EQ(files_.Open(L("missing"), os::OpenMode::kRead).Code(), ENOENT);
  EXPECT_EQ(files_.Open(L("d"), os::OpenMode::kRead).Code(), EISDIR);

  EXPECT_TRUE(files_.RemoveDirectory(L("D\\INNER")).Ok());
  EXPECT_TRUE(files_.RemoveDirectory(L("d")).Ok());
  EXPECT_FALSE(fs::exists(dir_.Native() / "d"));
}

// A device or a pipe is never streamed: the open fails at once instead of blocking (a FIFO with
// no writer) or reading forever (/dev/zero).
TEST_F(PosixFiles, OnlyRegularFilesAreOpened) {
  ASSERT_EQ(::mkfifo((dir_.Native() / "pipe").c_str(), 0600), 0) << std::strerror(errno);
  for (const std::string& path : {L("pipe"), os::posix::ToLogicalPath("/dev/zero")}) {
    for (const os::OpenMode mode : {os::OpenMode::kRead, os::OpenMode::kReadWrite, os::OpenMode::kWrite}) {
      SCOPED_TRACE(path + " mode " + std::to_string(static_cast<int>(mode)));
      const auto opened = files_.Open(path, mode);
      EXPECT_FALSE(opened.Ok());  // a FIFO without a reader refuses writing with ENXIO already
      if (mode == os::OpenMode::kRead) {
        EXPECT_EQ(opened.Code(), EINVAL);
        EXPECT_EQ(opened.Message(), "not a regular file");
      }
    }
    const auto info = files_.Stat(path);
    ASSERT_TRUE(info.Ok()) << path;
    EXPECT_EQ(info.Value().attributes & os::kAttrDevice, os::kAttrDevice) << path;
  }
  Put("plain.txt", "x");
  EXPECT_EQ(files_.Stat(L("plain.txt")).Value().attributes & os::kAttrDevice, 0u);
  EXPECT_TRUE(files_.Open(L("plain.txt"), os::OpenMode::kRead).Ok());
}

TEST_F(PosixFiles, RenameNeverReplaces) {
  Put("a.txt", "A");
  Put("b.txt", "B");
  const os::Status clash = files_.Rename(L("a.txt"), L("B.TXT"));
  EXPECT_EQ(clash.Code(), EEXIST);
  EXPECT_EQ(Get("a.txt"), "A");
  EXPECT_EQ(Get("b.txt"), "B");

  EXPECT_EQ(files_.Rename(L("missing.txt"), L("c.txt")).Code(), ENOENT);

  ASSERT_TRUE(files_.Rename(L("A.TXT"), L("c.txt")).Ok());
  EXPECT_EQ(NamesIn(), (std::vector<std::string>{"b.txt", "c.txt"}));
  EXPECT_EQ(Get("c.txt"), "A");

  // A change of letter case only is a rename of the entry onto its new name.
  ASSERT_TRUE(files_.Rename(L("c.txt"), L("C.Txt")).Ok());
  EXPECT_EQ(NamesIn(), (std::vector<std::string>{"C.Txt", "b.txt"}));

  // Directories move with their content; the new name keeps the case given.
  Put("dir/inner.txt", "I");
  ASSERT_TRUE(files_.Rename(L("DIR"), L("Moved")).Ok());
  EXPECT_EQ(Get("Moved/inner.txt"), "I");
}

// Replace puts a file in the target's place in one step; a link is a second name of a file.
TEST_F(PosixFiles, LinkAndReplace) {
  Put("a.txt", "A");
  Put("b.txt", "B");
  ASSERT_TRUE(files_.Link(L("A.txt"), L("l.txt")).Ok());
  EXPECT_EQ(Get("l.txt"), "A");
  EXPECT_EQ(fs::hard_link_count(dir_.Native() / "a.txt"), 2u);
  EXPECT_EQ(files_.Link(L("a.txt"), L("B.TXT")).Code(), EEXIST);
  EXPECT_EQ(files_.Link(L("missing.txt"), L("m.txt")).Code(), ENOENT);

  // Over a link of itself only the source name goes.
  ASSERT_TRUE(files_.Replace(L("l.txt"), L("A.TXT")).Ok());
  EXPECT_EQ(NamesIn(), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(Get("a.txt"), "A");
  ASSERT_TRUE(files_.Replace(L("b.txt"), L("a.txt")).Ok());
  EXPECT_EQ(NamesIn(), (std::vector<std::string>{"a.txt"}));
  EXPECT_EQ(Get("a.txt"), "B");
  ASSERT_TRUE(files_.Replace(L("a.txt"), L("c.txt")).Ok());
  EXPECT_EQ(NamesIn(), (std::vector<std::string>{"c.txt"}));

  EXPECT_EQ(files_.Replace(L("missing.txt"), L("c.txt")).Code(), ENOENT);
  Put("d.txt", "D");
  ASSERT_TRUE(files_.SetReadOnly(L("c.txt"), true).Ok());
  EXPECT_EQ(files_.Replace(L("d.txt"), L("c.txt")).Code(), EACCES);
  EXPECT_EQ(Get("c.txt"), "B");
  EXPECT_EQ(Get("d.txt"), "D");
}

TEST_F(PosixFiles, DeleteAndCreateDirectories) {
  Put("x.txt", "x");
  ASSERT_TRUE(files_.DeleteFile(L("X.txt")).Ok());
  EXPECT_FALSE(fs::exists(dir_.Native() / "x.txt"));

  ASSERT_TRUE(files_.CreateDirectories(L("one\\Two\\three")).Ok());
  EXPECT_TRUE(fs::is_directory(dir_.Native() / "one" / "Two" / "three"));
  EXPECT_TRUE(files_.CreateDirectories(L("ONE\\two")).Ok());  // exists: success
  EXPECT_EQ(NamesIn("one"), (std::vector<std::string>{"Two"}));

  Put("file", "f");
  EXPECT_EQ(files_.CreateDirectories(L("file\\sub")).Code(), ENOTDIR);
}

TEST_F(PosixFiles, ListDirectory) {
  Put("b.txt", "");
  Put(".h", "");
  fs::create_directory(dir_.Native() / "Sub");
  const auto listed = files_.ListDirectory(L("."));
  ASSERT_TRUE(listed.Ok());
  std::vector<std::pair<std::string, bool>> got;
  for (const auto& entry : listed.Value()) got.emplace_back(entry.name, entry.is_directory);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::pair<std::string, bool>>{{".h", false}, {"Sub", true}, {"b.txt", false}}));
}

TEST_F(PosixFiles, CopyTakesAttributesAndTimes) {
  Put("src.bin", std::string("a\0b", 3));
  const os::TimePoint when = os::FromUtcDateTime({2020, 1, 2, 3, 4, 5, 678});
  SetMTime("src.bin", when);
  fs::permissions(dir_.Native() / "src.bin", fs::perms::owner_write, fs::perm_options::remove);

  ASSERT_TRUE(files_.CopyFile(L("SRC.BIN"), L("New.bin"), false).Ok());
  EXPECT_EQ(Get("New.bin"), std::string("a\0b", 3));
  const auto info = files_.Stat(L("new.bin"));
  ASSERT_TRUE(info.Ok());
  EXPECT_EQ(info.Value().last_write, files_.Stat(L("src.bin")).Value().last_write);
  EXPECT_EQ(os::UtcDateTime(info.Value().last_write), (os::DateTime{2020, 1, 2, 3, 4, 5, 678}));
  EXPECT_EQ(info.Value().attributes & os::kAttrReadOnly, os::kAttrReadOnly);
  EXPECT_EQ(NamesIn(), (std::vector<std::string>{"New.bin", "src.bin"}));  // no temporary left
}

TEST_F(PosixFiles, CopyOverwriteFlag) {
  Put("src.txt", "new");
  Put("dst.txt", "old");
  EXPECT_EQ(files_.CopyFile(L("src.txt"), L("dst.txt"), false).Code(), EEXIST);
  EXPECT_EQ(Get("dst.txt"), "old");
  ASSERT_TRUE(files_.CopyFile(L("src.txt"), L("DST.TXT"), true).Ok());
  EXPECT_EQ(Get("dst.txt"), "new");
  EXPECT_EQ(NamesIn(), (std::vector<std::string>{"dst.txt", "src.txt"}));

  EXPECT_EQ(files_.CopyFile(L("missing"), L("x"), true).Code(), ENOENT);
  EXPECT_EQ(files_.CopyFile(L("src.txt"), L("no\\dir\\x"), true).Code(), ENOENT);
  EXPECT_FALSE(files_.CopyFile(L("src.txt"), L("SRC.txt"), true).Ok());  // onto itself
  EXPECT_EQ(Get("src.txt"), "new");
}

TEST_F(PosixFiles, AtomicWriteReplacesAnExistingFile) {
  Put("table.hst", "old content that is longer");
  fs::permissions(dir_.Native() / "table.hst", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(files_.WriteFileAtomic(L("TABLE.HST"), "new").Ok());
  EXPECT_EQ(Get("table.hst"), "new");
  EXPECT_EQ(fs::status(dir_.Native() / "table.hst").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(NamesIn(), (std::vector<std::string>{"table.hst"}));

  ASSERT_TRUE(files_.WriteFileAtomic(L("Fresh.txt"), std::string(100000, 'z')).Ok());
  EXPECT_EQ(Get("Fresh.txt"), std::string(100000, 'z'));
  const std::string longest(255, 'n');  // the temporary name must still fit
  ASSERT_TRUE(files_.WriteFileAtomic(L(longest), "long").Ok());
  EXPECT_EQ(Get(longest), "long");
  ASSERT_TRUE(files_.DeleteFile(L(longest)).Ok());

  fs::create_directory(dir_.Native() / "dir");
  EXPECT_EQ(files_.WriteFileAtomic(L("dir"), "x").Code(), EISDIR);
  EXPECT_EQ(NamesIn(), (std::vector<std::string>{"Fresh.txt", "dir", "table.hst"}));
}

TEST_F(PosixFiles, ReplacementTakesThePlaceOfTheTargetOnlyWhenCommitted) {
  Put("vtExec.exe", "old");
  Put("_vtExec.exe", "model");
  fs::permissions(dir_.Native() / "_vtExec.exe", fs::perms::owner_all | fs::perms::group_read);
  {
    auto r = files_.CreateReplacement(L("vtExec.exe"), L("_vtExec.exe"));
    ASSERT_TRUE(r.Ok()) << r.Message();
    ASSERT_TRUE(r.Value()->Write("new", 3).Ok());
    EXPECT_EQ(Get("vtExec.exe"), "old");  // a hidden temporary file holds it meanwhile
    EXPECT_EQ(NamesIn().size(), 3u);
    const os::TimePoint when = os::FromUtcDateTime({2024, 12, 9, 14, 5, 3, 0});
    r.Value()->SetLastWriteTime(when);
    ASSERT_TRUE(r.Value()->Commit().Ok());
    EXPECT_EQ(files_.Stat(L("vtExec.exe")).Value().last_write, when);
    EXPECT_FALSE(r.Value()->Commit().Ok());
  }
  EXPECT_EQ(Get("vtExec.exe"), "new");
  EXPECT_EQ(fs::status(dir_.Native() / "vtExec.exe").permissions(), fs::perms::owner_all | fs::perms::group_read);
  EXPECT_EQ(NamesIn(), (std::vector<std::string>{"_vtExec.exe", "vtExec.exe"}));
  // Abandoned (closed or destroyed without a commit): the target stays, the temporary goes.
  for (bool close : {true, false}) {
    auto r = files_.CreateReplacement(L("vtExec.exe"), "");
    ASSERT_TRUE(r.Ok());
    ASSERT_TRUE(r.Value()->Write("partial", 7).Ok());
    if (close) {
      EXPECT_TRUE(r.Value()->Close().Ok());
    }
    r.Value().reset();
    EXPECT_EQ(Get("vtExec.exe"), "new");
    EXPECT_EQ(NamesIn(), (std::vector<std::string>{"_vtExec.exe", "vtExec.exe"}));
  }
  // A read-only model gives a writable file; a read-only target or a missing folder fails at once.
  fs::permissions(dir_.Native() / "_vtExec.exe", fs::perms::owner_read | fs::perms::owner_exec);
  auto fresh = files_.CreateReplacement(L("fresh.exe"), L("_vtExec.exe"));
  ASSERT_TRUE(fresh.Ok());
  ASSERT_TRUE(fresh.Value()->Commit().Ok());
  EXPECT_EQ(fs::status(dir_.Native() / "fresh.exe").permissions(), fs::perms::owner_all);
  // Without a model: a new file of its kind, with the folder's access whatever the umask.
  fs::permissions(dir_.Native(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  const mode_t umask = ::umask(077);
  for (const auto& [name, kind, perms] :
       {std::tuple{"data.txt", os::NewFile::kData, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read},
        std::tuple{"program.exe", os::NewFile::kProgram,
                   fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec}}) {
    auto made = files_.CreateReplacement(L(name), "", kind);
    ASSERT_TRUE(made.Ok());
    ASSERT_TRUE(made.Value()->Commit().Ok());
    EXPECT_EQ(fs::status(dir_.Native() / name).permissions(), perms) << name;
  }
  ::umask(umask);
  EXPECT_EQ(files_.CreateReplacement(L("_vtExec.exe"), "").Code(), EACCES);
  EXPECT_EQ(files_.CreateReplacement(L("no\\dir\\x"), "").Code(), ENOENT);
}

// A program replacing a model gets execute wherever the model has read: whoever could read it can
// start it; data keeps its model's bits as they are.
TEST_F(PosixFiles, ProgramReplacementIsStartableWhateverItsModel) {
  const struct {
    const char* name;
    fs::perms model;
    os::NewFile kind;
    fs::perms made;
  } cases[] = {
      {"data.hst", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read, os::NewFile::kData,
       fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read},
      {"lost.exe", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read, os::NewFile::kProgram,
       fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec},
      {"shared.exe", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write |
                         fs::perms::others_read,
       os::NewFile::kProgram, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read | fs::perms::others_exec},
      {"readonly.exe", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, os::NewFile::kProgram,
       fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
           fs::perms::others_exec},
      {"group.exe", fs::perms::owner_read | fs::perms::group_read | fs::perms::group_exec, os::NewFile::kProgram,
       fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec},
  };
  for (const auto& c : cases) {
    Put(c.name, "old");
    fs::permissions(dir_.Native() / c.name, c.model);
    // The model's write bit may be missing: the target is replaced as the earlier copy's successor.
    fs::permissions(dir_.Native() / c.name, fs::perms::owner_write, fs::perm_options::add);
    auto made = files_.CreateReplacement(L(c.name), L(c.name), c.kind);
    ASSERT_TRUE(made.Ok()) << c.name << ": " << made.Message();
    ASSERT_TRUE(made.Value()->Commit().Ok()) << c.name;
    EXPECT_EQ(fs::status(dir_.Native() / c.name).permissions(), c.made | fs::perms::owner_write) << c.name;
  }
}

// A write of a data file (as one step or streamed) first removes what killed writes of that file
// left; those of running processes and of other files stay. A program's replacement leaves them
// to its caller.
TEST_F(PosixFiles, DataFileSavesRemoveWhatKilledSavesOfItLeft) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string ended = Here(child);
  const std::string running = Here(::getppid());
  const struct {
    const char* name;
    std::function<os::Status(os::FileSystem&, const std::string&)> save;
    bool removes;
  } cases[] = {
      {"atomic.hst", [](os::FileSystem& f, const std::string& p) { return f.WriteFileAtomic(p, "new"); }, true},
      {"streamed.log",
       [](os::FileSystem& f, const std::string& p) {
         auto made = f.CreateReplacement(p, p);
         return made ? made.Value()->Commit() : made.Error();
       },
       true},
      {"program.exe",
       [](os::FileSystem& f, const std::string& p) {
         auto made = f.CreateReplacement(p, p, os::NewFile::kProgram);
         return made ? made.Value()->Commit() : made.Error();
       },
       false},
  };
  for (const auto& c : cases) {
    const std::string name = c.name;
    // A folder of each case's own.
    const std::string folder = name + ".d/";
    fs::create_directories(dir_.Native() / folder);
    const std::vector<std::string> stale = {"." + name + ".tmp-" + ended + "-0-1", "." + name + ".tmp-" + ended + "-7-2"};
    const std::vector<std::string> kept = {"." + name + ".tmp-" + running + "-0-3", ".other.ini.tmp-" + ended + "-0-4",
                                           name};
    for (const std::string& file : stale) Put(folder + file, "partial");
    for (const std::string& file : kept) Put(folder + file, "x");
    ASSERT_TRUE(c.save(files_, L(folder + name)).Ok()) << name;
    std::vector<std::string> expected = kept;
    if (!c.removes) expected.insert(expected.end(), stale.begin(), stale.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(NamesIn(folder), expected) << name;
  }
}

// The temporary files of replacements of one target that ended processes left are removed; those
// of running processes (this one, its parent), of other targets and other names stay.
TEST_F(PosixFiles, StaleReplacementsOfTheTargetAreRemoved) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string ended = Here(child);
  const std::vector<std::string> kept = {".vtExec.exe.tmp-" + Here(::getpid()) + "-0-1",
                                         ".vtExec.exe.tmp-" + Here(::getppid()) + "-0-2",
                                         ".vtCFG.ini.tmp-" + ended + "-0-3",
                                         ".vtExec.exe.tmp-x" + ended + "-0-4",
                                         "vtExec.exe.tmp-" + ended + "-0-5"};
  for (const std::string& name : kept) Put(name, "x");
  Put(".vtExec.exe.tmp-" + ended + "-3-123456", "partial");
  Put(".VTEXEC.EXE.tmp-" + os::ThisMachineWriterTag() + "-" + std::to_string(child) + "-4-7", "");
  files_.RemoveStaleReplacements(L("VTEXEC.EXE"));  // a name that does not exist yet, in another case
  std::vector<std::string> expected = kept;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(NamesIn(), expected);
}

// A shared folder holds the temporary files of other machines, whose process ids say nothing
// here: a save removes one of those, or one whose writer cannot be told (a name without a machine
// tag, or one that cannot be read), only once it has gone a day without a write. This machine's
// ended writers' go at once; one whose process id a live process has (its writer's, or a later
// process's: ids are reused) stays only until it has gone a day without a write.
struct WriterCase {
  const char* name;
  std::string writer;  // what follows ".hist.hst.tmp-"
  int hours_old;
  bool removed;
};

void PrintTo(const WriterCase& c, std::ostream* out) { *out << c.name; }

class TemporaryOfAnotherWriter : public PosixFiles, public ::testing::WithParamInterface<WriterCase> {};

TEST_P(TemporaryOfAnotherWriter, GoesWhenItsWriterHereHasEndedOrADayAfterItsLastWrite) {
  const WriterCase& c = GetParam();
  const std::string temporary = ".hist.hst.tmp-" + c.writer;
  Put(temporary, "partial");
  SetMTime(temporary, std::chrono::time_point_cast<os::TimePoint::duration>(std::chrono::system_clock::now()) -
                          std::chrono::hours(c.hours_old));
  ASSERT_TRUE(files_.WriteFileAtomic(L("hist.hst"), "saved"));
  EXPECT_EQ(fs::exists(dir_.Native() / temporary), !c.removed) << temporary;
  EXPECT_EQ(Get("hist.hst"), "saved");
}

// A process id above the system's largest: a writer that has surely ended.
std::string EndedPid() {
  std::ifstream in("/proc/sys/kernel/pid_max");
  long pid_max = 0;
  in >> pid_max;
  return std::to_string(pid_max + 1);
}

const std::string kForeign = os::WriterTagOf("another machine");

INSTANTIATE_TEST_SUITE_P(
    Writers, TemporaryOfAnotherWriter,
    ::testing::Values(
        WriterCase{"AnotherMachinesFreshOne", kForeign + "-" + EndedPid() + "-0-1", 0, false},
        WriterCase{"AnotherMachinesOneOfAlmostADay", kForeign + "-" + EndedPid() + "-0-1", 23, false},
        WriterCase{"AnotherMachinesOneOfMoreThanADay", kForeign + "-" + EndedPid() + "-0-1", 25, true},
        WriterCase{"UntaggedFreshOne", EndedPid() + "-0-1", 0, false},
        WriterCase{"UntaggedOneOfMoreThanADay", EndedPid() + "-0-1", 25, true},
        WriterCase{"UnreadableFreshOne", "x-y", 0, false},
        WriterCase{"UnreadableOneOfMoreThanADay", "x-y", 25, true},
        WriterCase{"AnEndedWriterHeresFreshOne", os::ThisMachineWriterTag() + "-" + EndedPid() + "-0-1", 0, true},
        WriterCase{"ALiveWriterHeresFreshOne", os::ThisMachineWriterTag() + "-" + std::to_string(::getpid()) + "-0-1",
                   0, false},
        WriterCase{"ALiveWriterHeresOneOfAlmostADay", os::ThisMachineWriterTag() + "-1-0-1", 23, false},
        WriterCase{"AnIdInUseAgainHeresOneOfMoreThanADay", os::ThisMachineWriterTag() + "-1-0-1", 25, true}),
    [](const ::testing::TestParamInfo<WriterCase>& info) { return std::string(info.param.name); });

// A writer of the same machine in a process-id namespace of its own (a container): its process id
// names no process here, and a save outside its namespace must leave its temporary alone.
TEST_F(PosixFiles, ASaveKeepsTheLiveTemporaryOfAWriterInAnotherPidNamespace) {
  ASSERT_EQ(::geteuid(), 0u) << "a process-id namespace of its own needs root (unshare --pid)";
  // The writer's id in its namespace must name no process here, or the test shows nothing: it
  // uses up process ids in there until it does.
  for (const int burn : {0, 300, 3000, 30000}) {
    WriterInNamespace writer(L("shared.ini"), burn);
    ASSERT_TRUE(writer.Started()) << "the writer did not start in a namespace of its own";
    if (::kill(writer.Pid(), 0) == 0 || errno != ESRCH) continue;
    std::vector<std::string> temporaries;
    for (const std::string& name : NamesIn())
      if (name.rfind(".shared.ini.tmp-", 0) == 0) temporaries.push_back(name);
    ASSERT_EQ(temporaries.size(), 1u);
    EXPECT_EQ(temporaries[0].find(".shared.ini.tmp-" + os::ThisMachineWriterTag()), std::string::npos)
        << "a writer in another namespace gives another tag";
    ASSERT_TRUE(files_.WriteFileAtomic(L("shared.ini"), "saved outside"));
    EXPECT_TRUE(fs::exists(dir_.Native() / temporaries[0])) << temporaries[0];
    EXPECT_EQ(Get("shared.ini"), "saved outside");
    return;
  }
  FAIL() << "no process id in the namespace that is free outside it";
}

// Under the lock every writer of the target takes, its temporary files go whoever wrote them,
// running processes included; those of other targets and other names stay.
TEST_F(PosixFiles, AllReplacementsOfTheTargetAreRemoved) {
  const std::vector<std::string> kept = {".vtCFG.ini.tmp-1-0-3", ".vtExec.exe.tmp", "vtExec.exe.tmp-1-0-5",
                                         ".vtExec.exe.lock"};
  for (const std::string& name : kept) Put(name, "x");
  Put(".vtExec.exe.tmp-" + std::to_string(::getpid()) + "-0-1", "this process");
  Put(".VTEXEC.EXE.tmp-" + std::to_string(::getppid()) + "-0-2", "its parent");
  Put(".vtExec.exe.tmp-aside", "");
  files_.RemoveAllReplacements(L("vtexec.exe"));
  std::vector<std::string> expected = kept;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(NamesIn(), expected);
}

// The lock of a file holds across processes and goes with its holder, a killed one included.
TEST_F(PosixFiles, LockHeldByAnotherProcessUntilItEnds) {
  int to_parent[2];
  int to_child[2];
  ASSERT_EQ(::pipe(to_parent), 0);
  ASSERT_EQ(::pipe(to_child), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto lock = files_.TryLockFile(L(".vtExec.exe.lock"));
    const char held = lock ? 'y' : 'n';
    (void)!::write(to_parent[1], &held, 1);
    char wait_for_kill;
    (void)!::read(to_child[0], &wait_for_kill, 1);
    ::_exit(0);
  }
  char held = 0;
  ASSERT_EQ(::read(to_parent[0], &held, 1), 1);
  ASSERT_EQ(held, 'y');
  EXPECT_EQ(files_.TryLockFile(L(".VTEXEC.EXE.LOCK")).Code(), EBUSY);
  ::kill(child, SIGKILL);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_TRUE(files_.TryLockFile(L(".vtExec.exe.lock")).Ok());
  for (const int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]}) ::close(fd);
}

// Runs `hold` in a child process that then waits until the parent lets it end; `hold` answers
// whether it took what it was to take.
class Holder {
 public:
  explicit Holder(const std::function<bool()>& hold) {
    if (::pipe(to_parent_) != 0 || ::pipe(to_child_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      const char held = hold() ? 'y' : 'n';
      (void)!::write(to_parent_[1], &held, 1);
      char end;
      (void)!::read(to_child_[0], &end, 1);
      ::_exit(0);
    }
    if (pid_ > 0 && ::read(to_parent_[0], &held_, 1) != 1) held_ = 0;
  }
  ~Holder() {
    if (pid_ > 0) {
      (void)!::write(to_child_[1], "x", 1);
      ::waitpid(pid_, nullptr, 0);
    }
    for (const int fd : {to_parent_[0], to_parent_[1], to_child_[0], to_child_[1]}) ::close(fd);
  }
  bool Held() const { return held_ == 'y'; }

 private:
  int to_parent_[2] = {-1, -1};
  int to_child_[2] = {-1, -1};
  pid_t pid_ = -1;
  char held_ = 0;
};

// A classic POSIX record lock on the whole file, as Samba, an NFS server's lock manager and Wine
// take them, through a descriptor of the child's own.
bool RecordLock(const std::string& native) {
  const int fd = ::open(native.c_str(), O_RDWR | O_CREAT, 0666);
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  return fd >= 0 && ::fcntl(fd, F_SETLK, &whole) == 0;
}

// The lock and other programs' record locks exclude each other, either way round.
TEST_F(PosixFiles, LockAndRecordLocksOfOtherProcessesExcludeEachOther) {
  const std::string native = dir_.Native(".vtExec.exe.lock");
  {
    Holder samba([&] { return RecordLock(native); });
    ASSERT_TRUE(samba.Held());
    EXPECT_EQ(files_.TryLockFile(L(".vtExec.exe.lock")).Code(), os::kErrorInUse);
  }
  EXPECT_TRUE(files_.TryLockFile(L(".vtExec.exe.lock")).Ok());
  auto lock = files_.TryLockFile(L(".vtExec.exe.lock"));
  ASSERT_TRUE(lock.Ok()) << lock.Message();
  Holder samba([&] { return RecordLock(native); });
  EXPECT_FALSE(samba.Held());
}

// What is under the lock's name and is no lock file fails at once with its reason (neither
// "held" nor "no locks"), is left as it was, and a link is not followed.
TEST_F(PosixFiles, LockRefusesWhatIsNoPlainFile) {
  Put("target", "");
  const struct {
    const char* name;
    std::function<void(const fs::path&)> plant;
    int code;
  } cases[] = {
      {"directory", [](const fs::path& p) { fs::create_directory(p); }, EISDIR},
      {"link to a file", [&](const fs::path& p) { fs::create_symlink(dir_.Native() / "target", p); }, ELOOP},
      {"dangling link", [&](const fs::path& p) { fs::create_symlink(dir_.Native() / "elsewhere", p); }, ELOOP},
      {"FIFO", [](const fs::path& p) { ::mkfifo(p.c_str(), 0666); }, EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir_.Native() / (std::string(".") + c.name + ".lock");
    c.plant(path);
    const fs::file_status before = fs::symlink_status(path);
    auto lock = files_.TryLockFile(L(path.filename().string()));
    EXPECT_EQ(lock.Code(), c.code) << lock.Message();
    EXPECT_EQ(fs::symlink_status(path).type(), before.type());
  }
  EXPECT_FALSE(fs::exists(dir_.Native() / "elsewhere"));
  EXPECT_EQ(Get("target"), "");
}

// What the loader creates in a folder gets the folder's access for group and others whatever
// the umask (read and write; search for folders; execute where a program has read), as a
// Windows folder's new files take its rights. The lock file always does, so that every user who
// may write the folder can take it. A folder with the sticky bit (a scratch folder) leaves new
// entries to the umask.
TEST_F(PosixFiles, NewEntriesTakeTheirFoldersAccess) {
  struct Made {
    mode_t file, program, folder, lock;
  };
  const struct {
    const char* name;
    mode_t folder;
    Made made;
  } cases[] = {
      {"owner only", 0700, {0600, 0700, 0700, 0600}},
      {"group reads", 0750, {0640, 0750, 0750, 0640}},
      {"group writes", 0770, {0660, 0770, 0770, 0660}},
      {"setgid group", 02775, {0664, 0775, 02775, 0664}},
      {"everyone", 0777, {0666, 0777, 0777, 0666}},
      {"sticky scratch", 01777, {0600, 0700, 0700, 0666}},
  };
  const mode_t umask = ::umask(077);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = std::string(c.name);
    fs::create_directory(dir_.Native() / folder);
    ASSERT_EQ(::chmod((dir_.Native() / folder).c_str(), c.folder), 0);
    const auto mode = [&](const std::string& name) {
      struct stat st {};
      ::stat((dir_.Native() / folder / name).c_str(), &st);
      return st.st_mode & 07777;
    };
    const auto in = [&](const std::string& name) { return L(folder + "\\" + name); };
    ASSERT_TRUE(files_.WriteFile(in("plain.txt"), "x").Ok());
    ASSERT_TRUE(files_.WriteFileAtomic(in("vtExec.hst"), "x").Ok());
    ASSERT_TRUE(files_.Open(in("stream.txt"), os::OpenMode::kCreate).Ok());
    auto program = files_.CreateReplacement(in("vtExec.exe"), "", os::NewFile::kProgram);
    ASSERT_TRUE(program.Ok());
    ASSERT_TRUE(program.Value()->Commit().Ok());
    ASSERT_TRUE(files_.CreateDirectories(in("log\\sub")).Ok());
    ASSERT_TRUE(files_.TryLockFile(in(".vtExec.exe.lock")).Ok());
    for (const char* name : {"plain.txt", "vtExec.hst", "stream.txt"}) EXPECT_EQ(mode(name), c.made.file) << name;
    EXPECT_EQ(mode("vtExec.exe"), c.made.program);
    EXPECT_EQ(mode("log"), c.made.folder);
    // Below a new folder its own access decides, which is the installation's.
    EXPECT_EQ(mode("log/sub"), c.made.folder);
    EXPECT_EQ(mode(".vtExec.exe.lock"), c.made.lock);
    // The lock file takes its name only with its mode set: what it was made as is gone.
    std::set<std::string> entries;
    for (const auto& entry : fs::directory_iterator(dir_.Native() / folder)) entries.insert(entry.path().filename());
    EXPECT_EQ(entries, (std::set<std::string>{".vtExec.exe.lock", "log", "plain.txt", "stream.txt", "vtExec.exe",
                                              "vtExec.hst"}));
    // A file that is there keeps its own.
    ASSERT_EQ(::chmod((dir_.Native() / folder / "plain.txt").c_str(), 0604), 0);
    ASSERT_TRUE(files_.WriteFileAtomic(in("plain.txt"), "y").Ok());
    ASSERT_TRUE(files_.WriteFile(in("plain.txt"), "z").Ok());
    EXPECT_EQ(mode("plain.txt"), 0604u);
  }
  ::umask(umask);
}

// The helper os_lock_taker with lock_race.c in front of it, set to work by the variables `race`:
// takes the lock of `path` under the umask 077 and holds it until End, or until this object goes
// (then killed).
class LockTaker {
 public:
  LockTaker(const std::string& path, const std::vector<std::string>& race) {
    std::vector<std::string> variables;
    for (char** v = environ; *v != nullptr; ++v) {
      const std::string variable = *v;
      if (variable.rfind("LD_PRELOAD=", 0) != 0 && variable.rfind("ASAN_OPTIONS=", 0) != 0) {
        variables.push_back(variable);
      }
    }
    const char* asan = std::getenv("ASAN_OPTIONS");
    // The preloaded library comes before the sanitizer's run-time in a sanitizer build.
    variables.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":verify_asan_link_order=0");
    variables.push_back(std::string("LD_PRELOAD=") + VT_LOCK_RACE);
    variables.insert(variables.end(), race.begin(), race.end());
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    const char* argv[] = {VT_LOCK_TAKER, path.c_str(), nullptr};
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      for (const int fd : in) ::close(fd);
      return;
    }
    // Forked rather than spawned: the umask is the child's own.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::umask(077);
      ::execve(VT_LOCK_TAKER, const_cast<char* const*>(argv), envp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
    if (pid_ < 0) pid_ = 0;
  }
  ~LockTaker() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(input_);
    ::close(output_);
  }
  LockTaker(const LockTaker&) = delete;
  LockTaker& operator=(const LockTaker&) = delete;

  // Waits until the taker stops (SIGSTOP); false when it ended instead.
  bool WaitForStop() {
    if (pid_ <= 0) return false;
    int status = 0;
    pid_t waited;
    do waited = ::waitpid(pid_, &status, WUNTRACED);
    while (waited < 0 && errno == EINTR);
    if (waited == pid_ && WIFSTOPPED(status)) return true;
    if (waited == pid_) pid_ = 0;
    return false;
  }
  void Continue() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
  }
  // The line it printed: "held", or the failure's code and message; empty when it ended first.
  std::string Line() {
    std::string line;
    char c;
    while (::read(output_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  // Ends its input and waits for its end: its exit status, or 128 and the signal that ended it.
  int End() {
    ::close(input_);
    input_ = -1;
    if (pid_ <= 0) return -1;
    int status = 0;
    pid_t waited;
    do waited = ::waitpid(pid_, &status, 0);
    while (waited < 0 && errno == EINTR);
    if (waited != pid_) return -1;
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = 0;  // none
  int input_ = -1;
  int output_ = -1;
};

// A new lock file takes its name only with its folder's access: a second user's loader that
// opens it the moment it is there must not find it made as its creator's umask (077) would.
TEST_F(PosixFiles, ANewLockFileIsNamedOnlyWithItsFoldersAccess) {
  const struct {
    const char* name;
    mode_t folder;
    mode_t lock;
  } cases[] = {
      {"everyone", 0777, 0666},
      {"setgid group", 02775, 0664},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = c.name;
    fs::create_directory(dir_.Native() / folder);
    ASSERT_EQ(::chmod((dir_.Native() / folder).c_str(), c.folder), 0);
    const auto mode = [&](const std::string& name) {
      struct stat st {};
      ::lstat((dir_.Native() / folder / name).c_str(), &st);
      return st.st_mode & 07777;
    };
    LockTaker taker(L(folder + "\\.vtExec.exe.lock"), {"VT_STOP_AT_FCHMOD=1"});
    ASSERT_TRUE(taker.WaitForStop()) << "no fchmod: " << taker.Line();
    // Stopped before it gives the file being made its mode: the folder holds that file alone.
    const std::vector<std::string> made = NamesIn(folder);
    ASSERT_EQ(made.size(), 1u);
    ASSERT_EQ(mode(made[0]), 0600u) << made[0];
    EXPECT_NE(made[0], ".vtExec.exe.lock") << "named while only its owner may open it";
    taker.Continue();
    ASSERT_EQ(taker.Line(), "held");
    EXPECT_EQ(NamesIn(folder), std::vector<std::string>{".vtExec.exe.lock"});
    EXPECT_EQ(mode(".vtExec.exe.lock"), c.lock);
    EXPECT_EQ(taker.End(), 0);
  }
}

// A lock file replaced between its open and its lock (deleted and made again, by hand or by
// another loader) excludes no one: the lock is taken again on the file the name now gives, so
// that the next taker of the name finds it held. Whether the file was there or the taker made it.
TEST_F(PosixFiles, ALockFileReplacedBeforeItsLockIsLockedUnderItsName) {
  const struct {
    const char* name;
    bool there;
  } cases[] = {
      {"made by the taker", false},
      {"there before", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = c.name;
    fs::create_directory(dir_.Native() / folder);
    const std::string lock = folder + "/.vtExec.exe.lock";
    if (c.there) Put(lock, "");
    LockTaker taker(L(folder + "\\.vtExec.exe.lock"), {"VT_REPLACE_AT_LOCK=" + dir_.Native(lock)});
    ASSERT_EQ(taker.Line(), "held");
    ASSERT_EQ(Get(lock), "replaced\n") << "the name was not replaced before the lock";
    {
      auto second = files_.TryLockFile(L(folder + "\\.vtExec.exe.lock"));
      EXPECT_EQ(second.Code(), os::kErrorInUse) << (second ? "taken while the taker holds it" : second.Message());
    }
    EXPECT_EQ(NamesIn(folder), std::vector<std::string>{".vtExec.exe.lock"});
    EXPECT_EQ(taker.End(), 0);
    // Its holder gone, the lock is free.
    EXPECT_TRUE(files_.TryLockFile(L(folder + "\\.vtExec.exe.lock")).Ok());
  }
}

TEST_F(PosixFiles, WholeFileReadAndWrite) {
  const std::string bytes("\x00\xff\r\n\x7f", 5);
  ASSERT_TRUE(files_.WriteFile(L("b.bin"), bytes).Ok());
  EXPECT_EQ(Get("b.bin"), bytes);
  ASSERT_TRUE(files_.WriteFile(L("B.BIN"), "x").Ok());  // truncates
  const auto read = files_.ReadFile(L("b.bin"));
  ASSERT_TRUE(read.Ok());
  EXPECT_EQ(read.Value(), "x");
  const std::string big(300000, 'q');
  ASSERT_TRUE(files_.WriteFile(L("big"), big).Ok());
  EXPECT_EQ(files_.ReadFile(L("big")).Value(), big);
}

TEST_F(PosixFiles, StreamingBeyondFourGiB) {
  const std::uint64_t far = (5ull << 30) + 3;  // a sparse file: no disk space is used
  auto created = files_.Open(L("Big.dat"), os::OpenMode::kCreate);
  ASSERT_TRUE(created.Ok()) << created.Message();
  os::File& out = *created.Value();
  ASSERT_TRUE(out.Write("head", 4).Ok());
  ASSERT_TRUE(out.Seek(far).Ok());
  ASSERT_TRUE(out.Write("tail", 4).Ok());
  EXPECT_EQ(out.Position().Value(), far + 4);
  ASSERT_TRUE(out.Close().Ok());
  EXPECT_EQ(out.Write("x", 1).Code(), EBADF);

  EXPECT_EQ(files_.Stat(L("big.dat")).Value().size, far + 4);
  auto opened = files_.Open(L("BIG.DAT"), os::OpenMode::kRead);
  ASSERT_TRUE(opened.Ok());
  os::File& in = *opened.Value();
  EXPECT_EQ(in.Size().Value(), far + 4);
  char buffer[8] = {};
  EXPECT_EQ(in.Read(buffer, 4).Value(), 4u);
  EXPECT_EQ(std::string(buffer, 4), "head");
  ASSERT_TRUE(in.Seek(far - 2).Ok());
  EXPECT_EQ(in.Read(buffer, 8).Value(), 6u);  // short only at the end
  EXPECT_EQ(std::string(buffer, 6), std::string("\0\0tail", 6));
  EXPECT_EQ(in.Read(buffer, 8).Value(), 0u);
  EXPECT_EQ(in.Write("x", 1).Code(), EBADF);  // opened for reading
}

TEST_F(PosixFiles, OpenModes) {
  Put("f.txt", "abcdef");
  {
    auto rw = files_.Open(L("F.TXT"), os::OpenMode::kReadWrite);
    ASSERT_TRUE(rw.Ok());
    char two[2];
    ASSERT_EQ(rw.Value()->Read(two, 2).Value(), 2u);
    ASSERT_TRUE(rw.Value()->Write("XY", 2).Ok());
  }  // closed by the destructor
  EXPECT_EQ(Get("f.txt"), "abXYef");
  {
    auto w = files_.Open(L("f.txt"), os::OpenMode::kWrite);
    ASSERT_TRUE(w.Ok());
    ASSERT_TRUE(w.Value()->Write("1", 1).Ok());
    ASSERT_TRUE(w.Value()->Close().Ok());
  }
  EXPECT_EQ(Get("f.txt"), "1bXYef");  // not truncated
  EXPECT_EQ(files_.Open(L("new.txt"), os::OpenMode::kWrite).Code(), ENOENT);
  EXPECT_EQ(files_.Open(L("new.txt"), os::OpenMode::kReadWrite).Code(), ENOENT);
}

// Reading, Stat and FileExists try the name as spelled before looking for one differing in case:
// they must pick exactly the entry the full resolution picks, and fail the same way.
TEST_F(PosixFiles, ReadsFindTheEntryTheCaseResolutionFinds) {
  Put("Dir/Same.txt", "exact");
  Put("Dir/SAME.TXT", "upper");     // both spellings exist: each is read under its own name
  Put("Dir/other.txt", "only lower");
  ASSERT_EQ(::symlink("nowhere", (dir_.Native() / "Dir/link.txt").c_str()), 0);
  Put("Dir/LINK.TXT", "beside a dangling link");
  struct Case {
    const char* asked;
    const char* content;  // nullptr: the read fails with ENOENT
  };
  const Case cases[] = {
      {"Dir/Same.txt", "exact"},
      {"Dir/SAME.TXT", "upper"},
      {"dir/same.txt", "upper"},  // no exact match: the smallest by byte order, as resolving picks
      {"DIR/OTHER.TXT", "only lower"},
      {"Dir/link.txt", nullptr},  // the name exists (a link to nothing): no other entry is taken
      {"Dir/missing.txt", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    auto opened = files_.Open(L(c.asked), os::OpenMode::kRead);
    const os::Result<os::FileInfo> info = files_.Stat(L(c.asked));
    if (c.content == nullptr) {
      EXPECT_EQ(opened.Code(), ENOENT);
      EXPECT_EQ(info.Code(), ENOENT);
      EXPECT_FALSE(files_.FileExists(L(c.asked)));
      continue;
    }
    ASSERT_TRUE(opened.Ok()) << opened.Message();
    char buffer[64];
    const os::Result<size_t> n = opened.Value()->Read(buffer, sizeof buffer);
    ASSERT_TRUE(n.Ok());
    EXPECT_EQ(std::string(buffer, n.Value()), c.content);
    ASSERT_TRUE(info.Ok()) << info.Message();
    EXPECT_EQ(info.Value().size, std::strlen(c.content));
    EXPECT_TRUE(files_.FileExists(L(c.asked)));
  }
}

}  // namespace

namespace {

class PosixOwnerOnlyFiles : public PosixFiles {
 protected:
  std::string Secret(const std::string& name, const std::string& content, fs::perms perms) {
    Put(name, content);
    fs::permissions(dir_.Native() / name, perms, fs::perm_options::replace);
    return L(name);
  }
};

TEST_F(PosixOwnerOnlyFiles, ReadWhenOnlyTheOwnerHasAccess) {
  for (fs::perms perms : {fs::perms::owner_read, fs::perms::owner_read | fs::perms::owner_write,
                          fs::perms::owner_all}) {
    const os::Result<std::string> file = files_.ReadOwnerOnlyFile(Secret("secret", "pass\nword", perms), 100);
    ASSERT_TRUE(file.Ok()) << file.Message();
    EXPECT_EQ(file.Value(), "pass\nword");
  }
  const os::Result<std::string> exact = files_.ReadOwnerOnlyFile(Secret("exact", std::string(100, 'x'), fs::perms::owner_read), 100);
  EXPECT_EQ(exact.Value().size(), 100u);
  const os::Result<std::string> empty = files_.ReadOwnerOnlyFile(Secret("empty", "", fs::perms::owner_read), 100);
  ASSERT_TRUE(empty.Ok());
  EXPECT_EQ(empty.Value(), "");
}

TEST_F(PosixOwnerOnlyFiles, AnyAccessForGroupOrOthersIsRefused) {
  const fs::perms owner = fs::perms::owner_read | fs::perms::owner_write;
  for (fs::perms extra : {fs::perms::group_read, fs::perms::others_read, fs::perms::group_write,
                          fs::perms::others_exec, fs::perms::group_read | fs::perms::others_read}) {
    const os::Result<std::string> file = files_.ReadOwnerOnlyFile(Secret("secret", "password", owner | extra), 100);
    EXPECT_EQ(file.Code(), EACCES);
    EXPECT_NE(file.Message().find("group or others"), std::string::npos) << file.Message();
  }
}

TEST_F(PosixOwnerOnlyFiles, MissingFolderAndOversize) {
  EXPECT_EQ(files_.ReadOwnerOnlyFile(L("none"), 100).Code(), ENOENT);
  fs::create_directory(dir_.Native() / "folder");
  fs::permissions(dir_.Native() / "folder", fs::perms::owner_all, fs::perm_options::replace);
  EXPECT_EQ(files_.ReadOwnerOnlyFile(L("folder"), 100).Code(), EACCES);
  EXPECT_EQ(files_.ReadOwnerOnlyFile(Secret("big", std::string(101, 'x'), fs::perms::owner_read), 100).Code(), EFBIG);
}

}  // namespace
