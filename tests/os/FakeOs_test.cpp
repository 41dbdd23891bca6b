/*
 * Exercises the in-memory fake of the operating system: its file system, process table, clock and
 * regional settings, reached as the members files, processes, clock and regional of one FakeOs.
 * Paths are matched without regard to case after slashes, "." and ".." are resolved, while each
 * entry keeps the spelling it was first given. Failures are injected either per operation and path
 * with FailOn, or by a FaultCountdown that fails the n-th operation of any kind. Each test builds
 * its own FakeOs, and within a test the members share state: a program started through processes
 * must exist as a file in files, and sleeping advances the clock that regional reports.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/fake/FakeOs.h"
#include "os/files.h"
#include "os/os.h"

namespace {

using os::fake::FakeOs;
using os::fake::FileOp;

TEST(FakeFiles, PathsIgnoreCaseAndKeepTheirSpelling) {
  FakeOs fake;
  fake.files.AddFile("C:\\App\\vtCFG.ini", "[VTUPDATE]");
  EXPECT_TRUE(fake.files.FileExists("c:\\app\\VTCFG.INI"));
  // The "x\.." pair collapses even though no x directory exists, so the lookup lands on
  // C:\App\vtCFG.ini.
  EXPECT_TRUE(fake.files.FileExists("C:/App/./x/../vtCFG.ini"));
  EXPECT_TRUE(fake.files.DirectoryExists("C:\\APP\\"));
  EXPECT_FALSE(fake.files.FileExists("C:\\App"));
  // AddFile made the parent directory C:\App on its own, and both entries keep their added
  // spelling.
  EXPECT_EQ(fake.files.Paths(), (std::vector<std::string>{"C:\\App", "C:\\App\\vtCFG.ini"}));

  // A new file keeps the spelling it was written with, "New.TXT", even though its directory was
  // named in other case.
  ASSERT_TRUE(fake.files.WriteFile("c:\\APP\\New.TXT", "n").Ok());
  const auto listed = fake.files.ListDirectory("C:\\app");
  ASSERT_TRUE(listed.Ok());
  std::vector<std::string> names;
  for (const auto& entry : listed.Value()) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{"New.TXT", "vtCFG.ini"}));

  fake.files.SetCurrentDirectory("C:\\App");
  // A relative name resolves against the current directory set just before.
  EXPECT_EQ(fake.files.ReadFile("vtcfg.ini").Value(), "[VTUPDATE]");
  // A wildcard character in a name fails as an invalid name rather than as not found.
  EXPECT_EQ(fake.files.ReadFile("C:\\App\\a*.ini").Code(), os::kErrorInvalidName);
}

TEST(FakeFiles, LinkAndReplace) {
  FakeOs fake;
  auto& files = fake.files;
  files.AddFile("C:\\d\\a.txt", "A");
  files.AddFile("C:\\d\\b.txt", "B");
  // Link makes a second name for the same content, so the write through l.txt shows up under
  // a.txt.
  ASSERT_TRUE(files.Link("C:\\d\\A.txt", "C:\\d\\l.txt").Ok());
  ASSERT_TRUE(files.WriteFile("C:\\d\\l.txt", "shared").Ok());
  EXPECT_EQ(files.Content("C:\\d\\a.txt"), "shared");
  // B.TXT already exists as b.txt, so the link target counts as taken.
  EXPECT_EQ(files.Link("C:\\d\\a.txt", "C:\\d\\B.TXT").Code(), os::kErrorExists);
  EXPECT_EQ(files.Link("C:\\d\\missing.txt", "C:\\d\\m.txt").Code(), os::kErrorNotFound);
  // The injected failure is keyed on the target path, so only links to n.txt fail.
  files.FailOn(FileOp::kLink, "C:\\d\\n.txt", os::kErrorNotPermitted);
  EXPECT_EQ(files.Link("C:\\d\\a.txt", "C:\\d\\n.txt").Code(), os::kErrorNotPermitted);

  // Over a link of itself only the source name goes.
  ASSERT_TRUE(files.Replace("C:\\d\\l.txt", "C:\\d\\A.TXT").Ok());
  // After replacing a.txt with its own link, a.txt remains and l.txt is gone.
  EXPECT_EQ(files.Paths(), (std::vector<std::string>{"C:\\d", "C:\\d\\a.txt", "C:\\d\\b.txt"}));
  // Replacing a.txt with b.txt removes b.txt's name and gives a.txt b's content "B".
  ASSERT_TRUE(files.Replace("C:\\d\\b.txt", "C:\\d\\a.txt").Ok());
  EXPECT_EQ(files.Paths(), (std::vector<std::string>{"C:\\d", "C:\\d\\a.txt"}));
  EXPECT_EQ(files.Content("C:\\d\\a.txt"), "B");
  // A Replace onto a name that does not exist acts as a plain rename.
  ASSERT_TRUE(files.Replace("C:\\d\\a.txt", "C:\\d\\c.txt").Ok());
  EXPECT_EQ(files.Paths(), (std::vector<std::string>{"C:\\d", "C:\\d\\c.txt"}));

  files.AddFile("C:\\d\\d.txt", "D");
  ASSERT_TRUE(files.SetReadOnly("C:\\d\\c.txt", true).Ok());
  // A read-only target refuses to be replaced.
  EXPECT_EQ(files.Replace("C:\\d\\d.txt", "C:\\d\\c.txt").Code(), os::kErrorAccessDenied);
  files.FailOn(FileOp::kRename, "C:\\d\\e.txt", os::kErrorIo);
  EXPECT_EQ(files.Replace("C:\\d\\d.txt", "C:\\d\\e.txt").Code(), os::kErrorIo);
  // Neither failed Replace touched c.txt or d.txt.
  EXPECT_EQ(files.Content("C:\\d\\c.txt"), "B");
  EXPECT_EQ(files.Content("C:\\d\\d.txt"), "D");
}

TEST(FakeFiles, WindowsRulesForChanges) {
  FakeOs fake;
  fake.files.AddFile("C:\\d\\a.txt", "A");
  // AddFile takes an optional last-write time and attribute bits after the content.
  fake.files.AddFile("C:\\d\\b.txt", "B", std::nullopt, os::kAttrReadOnly);
  auto& files = fake.files;

  // Renaming onto a name that differs only in case still collides with b.txt.
  EXPECT_EQ(files.Rename("C:\\d\\a.txt", "C:\\d\\B.TXT").Code(), os::kErrorExists);
  EXPECT_EQ(files.DeleteFile("C:\\d\\b.txt").Code(), os::kErrorAccessDenied);
  EXPECT_EQ(files.WriteFile("C:\\d\\b.txt", "x").Code(), os::kErrorAccessDenied);
  // With the flag true the copy reaches the read-only target and is denied; with it false an
  // existing target is refused first.
  EXPECT_EQ(files.CopyFile("C:\\d\\a.txt", "C:\\d\\b.txt", true).Code(), os::kErrorAccessDenied);
  EXPECT_EQ(files.CopyFile("C:\\d\\a.txt", "C:\\d\\b.txt", false).Code(), os::kErrorExists);
  EXPECT_EQ(files.DeleteFile("C:\\d\\missing").Code(), os::kErrorNotFound);
  // The message of a failed Status is the system text for its code.
  EXPECT_EQ(files.DeleteFile("C:\\d\\missing").Message(), os::SystemErrorMessage(os::kErrorNotFound));
  // A missing parent directory gives kErrorPathNotFound, not kErrorNotFound.
  EXPECT_EQ(files.WriteFile("C:\\nodir\\x", "x").Code(), os::kErrorPathNotFound);
  EXPECT_EQ(files.RemoveDirectory("C:\\d").Code(), os::kErrorNotEmpty);

  // Clearing read-only, with the path given in other case, is what lets the delete below succeed.
  ASSERT_TRUE(files.SetReadOnly("C:\\D\\B.TXT", false).Ok());
  ASSERT_TRUE(files.DeleteFile("C:\\d\\b.txt").Ok());
  // Renaming a directory carries its children; Paths shows the new directory spelling and the
  // child's old one.
  ASSERT_TRUE(files.Rename("C:\\d", "C:\\Moved").Ok());
  EXPECT_EQ(files.Content("C:\\moved\\A.TXT"), "A");
  EXPECT_EQ(files.Paths(), (std::vector<std::string>{"C:\\Moved", "C:\\Moved\\a.txt"}));

  // The copy below must keep the source's last-write time and its attribute bits, read-only
  // included.
  const os::TimePoint when = os::FromUtcDateTime({2020, 5, 6, 7, 8, 9, 0});
  files.AddFile("C:\\s.bin", "S", when, os::kAttrReadOnly | os::kAttrHidden);
  ASSERT_TRUE(files.CopyFile("C:\\s.bin", "C:\\Moved\\t.bin", false).Ok());
  const auto copied = files.Stat("C:\\moved\\T.BIN");
  ASSERT_TRUE(copied.Ok());
  EXPECT_EQ(copied.Value().last_write, when);
  EXPECT_EQ(copied.Value().attributes, os::kAttrReadOnly | os::kAttrHidden);
  EXPECT_EQ(copied.Value().size, 1u);
}

TEST(FakeFiles, InjectedFailures) {
  FakeOs fake;
  fake.files.AddFile("C:\\App\\x.txt", "x");
  // The failure code is passed through as given and matched against the source path without regard
  // to case.
  fake.files.FailOn(FileOp::kRename, "c:\\app\\X.TXT", 5);
  const os::Status failed = fake.files.Rename("C:\\App\\x.txt", "C:\\App\\y.txt");
  EXPECT_EQ(failed.Code(), 5);
  EXPECT_EQ(failed.Message(), os::SystemErrorMessage(5));
  // The target side of a rename is matched too.
  fake.files.FailOn(FileOp::kRename, "C:\\App\\z.txt", 13);
  fake.files.AddFile("C:\\App\\w.txt");
  EXPECT_EQ(fake.files.Rename("C:\\App\\w.txt", "C:\\App\\z.txt").Code(), 13);
  // A failing Stat makes FileExists report false rather than an error.
  fake.files.FailOn(FileOp::kStat, "C:\\App\\w.txt", 5);
  EXPECT_FALSE(fake.files.FileExists("C:\\App\\w.txt"));
  EXPECT_EQ(fake.files.Stat("C:\\App\\w.txt").Code(), 5);
  // ClearFailures drops every injected failure, so the rename that failed before now succeeds.
  fake.files.ClearFailures();
  EXPECT_TRUE(fake.files.Rename("C:\\App\\x.txt", "C:\\App\\y.txt").Ok());
}

// The countdown fails the n-th operation once, whatever it is: a path looked at, or a read or
// write of an open file (a write fails as a full disk does).
TEST(FakeFiles, CountdownFailsTheNthOperationOnce) {
  FakeOs fake;
  os::fake::FaultCountdown countdown;
  fake.files.SetCountdown(&countdown);
  fake.files.AddFile("C:\\a.txt", "a");
  // FileExists is operation 1, the first ReadFile operation 2 and fails, the second read succeeds;
  // Count is then 3.
  countdown.FailAt(2);
  EXPECT_TRUE(fake.files.FileExists("C:\\a.txt"));
  EXPECT_EQ(fake.files.ReadFile("C:\\a.txt").Code(), os::kErrorIo);
  EXPECT_TRUE(fake.files.ReadFile("C:\\a.txt").Ok());
  EXPECT_EQ(countdown.Count(), 3);

  countdown.FailAt(2);
  // Open is operation 1 here, so the first Write is operation 2 and fails as a full disk.
  auto opened = fake.files.Open("C:\\b.txt", os::OpenMode::kCreate);
  ASSERT_TRUE(opened.Ok());
  EXPECT_EQ(opened.Value()->Write("b", 1).Code(), os::kErrorDiskFull);
  EXPECT_TRUE(opened.Value()->Write("b", 1).Ok());
  countdown.FailAt(1);
  EXPECT_EQ(fake.files.Rename("C:\\b.txt", "C:\\c.txt").Code(), os::kErrorIo);
  // FailAt(0) arms nothing, so this rename goes through.
  countdown.FailAt(0);
  EXPECT_TRUE(fake.files.Rename("C:\\b.txt", "C:\\c.txt").Ok());
  // Only the one successful write reached the file.
  EXPECT_EQ(fake.files.Content("C:\\c.txt"), "b");
}

// Permission bits: a file the test adds is installed (0755), one the facet makes is new (0644,
// or 0755 for a new program), a replacement takes its model's with the owner's write bit (and a
// program the owner's execute bit, so that a model that lost it passes nothing on), a copy its
// source's; a program without the owner's execute bit does not start.
TEST(FakeFiles, PermissionBitsAndTheStartOfAProgram) {
  FakeOs fake;
  fake.files.AddFile("C:\\App\\added.exe");
  ASSERT_TRUE(fake.files.WriteFile("C:\\App\\written.exe", "w").Ok());
  fake.files.AddFile("C:\\App\\model.exe");
  // Worked modes: model.exe 0550 gives a data replacement 0550|0200 = 0750; unstartable.exe 0640
  // gives 0640 as data and 0640|0200|0100 = 0740 as a program.
  fake.files.SetMode("C:\\App\\model.exe", 0550);
  fake.files.AddFile("C:\\App\\unstartable.exe");
  fake.files.SetMode("C:\\App\\unstartable.exe", 0640);
  const struct {
    const char* name;
    const char* model;
    os::NewFile kind;
  } replacements[] = {{"data.exe", "", os::NewFile::kData},
                      {"program.exe", "", os::NewFile::kProgram},
                      {"modelled.exe", "C:\\App\\model.exe", os::NewFile::kData},
                      {"modelled.dat", "C:\\App\\unstartable.exe", os::NewFile::kData},
                      {"repaired.exe", "C:\\App\\unstartable.exe", os::NewFile::kProgram}};
  for (const auto& r : replacements) {
    auto made = fake.files.CreateReplacement(std::string("C:\\App\\") + r.name, r.model, r.kind);
    ASSERT_TRUE(made.Ok());
    // Nothing is written, so Commit puts an empty file in place with the mode worked out from
    // model and kind.
    ASSERT_TRUE(made.Value()->Commit().Ok());
  }
  // A copy takes its source's mode unchanged, 0550, without the owner's write bit.
  ASSERT_TRUE(fake.files.CopyFile("C:\\App\\model.exe", "C:\\App\\copied.exe", false).Ok());
  const struct {
    const char* name;
    std::uint32_t mode;
  } expected[] = {{"added.exe", 0755},    {"written.exe", 0644},  {"data.exe", 0644},
                  {"program.exe", 0755},  {"modelled.exe", 0750}, {"copied.exe", 0550},
                  {"modelled.dat", 0640}, {"repaired.exe", 0740}};
  for (const auto& e : expected) {
    const std::string path = std::string("C:\\App\\") + e.name;
    EXPECT_EQ(fake.files.Mode(path), e.mode) << e.name;
    // Start succeeds exactly when the owner's execute bit 0100 is set.
    EXPECT_EQ(fake.processes.Start(path, "").Ok(), (e.mode & 0100) != 0) << e.name;
  }
  // A program without that bit fails with kErrorAccessDenied.
  EXPECT_EQ(fake.processes.Start("C:\\App\\data.exe", "").Code(), os::kErrorAccessDenied);
  // Directories carry no mode.
  EXPECT_EQ(fake.files.Mode("C:\\App"), std::nullopt);
}

// Under the wrong-bytes fault only a write into a replacement of the named file changes: it
// succeeds with other bytes, and the countdown says so.
TEST(FakeFiles, WrongBytesReachOnlyTheNamedReplacement) {
  FakeOs fake;
  os::fake::FaultCountdown countdown;
  fake.files.SetCountdown(&countdown);
  fake.files.AddDirectory("C:\\App");
  fake.files.DeliverWrongBytesTo("C:\\App\\vtExec.exe");
  // VTEXEC.EXE matches the named vtExec.exe without regard to case, while other.exe is never
  // named.
  for (const char* name : {"C:\\App\\other.exe", "C:\\App\\VTEXEC.EXE"}) {
    countdown.FailAt(2, os::fake::Fault::kWrongBytes);
    auto made = fake.files.CreateReplacement(name, "");
    ASSERT_TRUE(made.Ok());
    ASSERT_TRUE(made.Value()->Write("abc", 3).Ok());
    ASSERT_TRUE(made.Value()->Commit().Ok());
    const bool named = std::string(name) == "C:\\App\\VTEXEC.EXE";
    EXPECT_EQ(countdown.WrongBytesDelivered(), named) << name;
    EXPECT_EQ(fake.files.Content(name) == "abc", !named) << name;
    // Even the wrong bytes are as many as were written, three.
    EXPECT_EQ(fake.files.Content(name)->size(), 3u) << name;
  }
  // A read at the armed step delivers no wrong bytes and succeeds.
  countdown.FailAt(1, os::fake::Fault::kWrongBytes);
  EXPECT_TRUE(fake.files.ReadFile("C:\\App\\other.exe").Ok());
  EXPECT_FALSE(countdown.WrongBytesDelivered());
}

TEST(FakeFiles, StreamsAndAtomicWrites) {
  FakeOs fake;
  auto opened = fake.files.Open("C:\\big.dat", os::OpenMode::kCreate);
  ASSERT_TRUE(opened.Ok());
  ASSERT_TRUE(opened.Value()->Write("abc", 3).Ok());
  ASSERT_TRUE(opened.Value()->Close().Ok());
  EXPECT_EQ(fake.files.Content("C:\\BIG.DAT"), "abc");

  auto reader = fake.files.Open("C:\\big.dat", os::OpenMode::kRead);
  ASSERT_TRUE(reader.Ok());
  // The atomic write replaces the file while a reader still holds it open, and AtomicWrites counts
  // it.
  ASSERT_TRUE(fake.files.WriteFileAtomic("C:\\big.dat", "new").Ok());
  EXPECT_EQ(fake.files.AtomicWrites(), 1);
  char buffer[8];
  // The reader still sees the old bytes "abc", while new opens see "new".
  EXPECT_EQ(reader.Value()->Read(buffer, 8).Value(), 3u);  // the replaced file stays readable
  EXPECT_EQ(std::string(buffer, 3), "abc");
  EXPECT_EQ(fake.files.Content("C:\\big.dat"), "new");
}

TEST(FakeProcesses, ExecutableStartsAndWindows) {
  FakeOs fake;
  fake.processes.SetExecutablePath("C:\\App\\loader.exe");
  fake.processes.SetWindowsDirectory("C:\\Windows");
  // The executable directory is the path up to and including its last backslash.
  EXPECT_EQ(fake.processes.ExecutableDirectory(), "C:\\App\\");
  EXPECT_EQ(fake.processes.WindowsDirectory(), "C:\\Windows");
  EXPECT_EQ(fake.processes.PlatformId(), os::kPlatformNt);

  // Starting needs the program to be a file.
  EXPECT_EQ(fake.processes.Start("C:\\App\\vtExec.exe", "x").Code(), os::kErrorNotFound);
  fake.files.AddFile("C:\\App\\vtExec.exe");
  // The program is found without regard to case, and the quoted parameter text is recorded split
  // and unquoted.
  ASSERT_TRUE(fake.processes.Start("c:\\app\\VTEXEC.EXE", R"("C:\App\XYZAPP.exe" "-v" "a b")").Ok());
  ASSERT_EQ(fake.processes.Started().size(), 1u);
  // The program is recorded as spelled in the call, not as the file was added.
  EXPECT_EQ(fake.processes.Started()[0].program, "c:\\app\\VTEXEC.EXE");
  EXPECT_EQ(fake.processes.Started()[0].arguments,
            (std::vector<std::string>{"C:\\App\\XYZAPP.exe", "-v", "a b"}));
  // After FailStarts every start returns the given code and is not added to Started.
  fake.processes.FailStarts(5);
  EXPECT_EQ(fake.processes.Start("C:\\App\\vtExec.exe", "").Code(), 5);
  EXPECT_EQ(fake.processes.Started().size(), 1u);

  EXPECT_FALSE(fake.processes.WindowClassExists("TfvtUpdExecStatus"));
  fake.processes.AddWindowClass("TfvtUpdExecStatus");
  // Window classes are compared without regard to case.
  EXPECT_TRUE(fake.processes.WindowClassExists("TFVTUPDEXECSTATUS"));
  {
    auto mine = fake.processes.RegisterWindowClass("TfvtUpdLoaderStatus");
    ASSERT_TRUE(mine.Ok());
    EXPECT_TRUE(fake.processes.WindowClassExists("TfvtUpdLoaderStatus"));
    // While mine holds the class, registering it again in any case fails with kErrorClassHeld.
    EXPECT_EQ(fake.processes.RegisterWindowClass("tfvtupdloaderstatus").Code(), os::kErrorClassHeld);
  }
  // Leaving the scope releases the registration held by mine.
  EXPECT_FALSE(fake.processes.WindowClassExists("TfvtUpdLoaderStatus"));
}

TEST(FakeProcesses, ClockAndProcessesThatEnd) {
  FakeOs fake;
  fake.clock.SetNow({2024, 2, 1, 7, 8, 9, 900});
  // The second argument is a lifetime in milliseconds; a process added without one, like pid 11,
  // stays listed.
  fake.processes.AddProcess({10, "C:\\App\\XYZAPP.exe"}, 1000);
  fake.processes.AddProcess({11, "C:\\Other.exe"});
  EXPECT_EQ(fake.processes.List().size(), 2u);
  for (int i = 0; i < 3; ++i) fake.processes.Sleep(300);
  EXPECT_EQ(fake.processes.List().size(), 2u);  // tick 900
  // The tick reaches 1200, past the 1000 lifetime, so pid 10 has ended.
  fake.processes.Sleep(300);
  ASSERT_EQ(fake.processes.List().size(), 1u);  // tick 1200
  EXPECT_EQ(fake.processes.List()[0].pid, 11);
  EXPECT_EQ(fake.processes.Sleeps(), (std::vector<std::uint32_t>{300, 300, 300, 300}));
  EXPECT_EQ(fake.processes.TickCount(), 1200u);
  // Sleeping moves the clock too: 07:08:09.900 plus 1200 ms is 07:08:11.100.
  EXPECT_EQ(fake.regional.LocalNow(), (os::DateTime{2024, 2, 1, 7, 8, 11, 100}));
}

TEST(FakeOs, InstallsItselfAsTheCurrentServices) {
  FakeOs fake;
  fake.regional.SetDateSeparator(".");
  {
    // While scoped lives the fake's services are the current ones; afterwards the previous ones
    // return.
    os::ScopedOs scoped(fake.Services());
    EXPECT_EQ(&os::Current().Files(), &fake.files);
    EXPECT_EQ(os::Current().Region().DateSeparator(), ".");
    // A fresh fake's tick count starts at 0.
    EXPECT_EQ(os::Current().Process().TickCount(), 0u);
  }
  EXPECT_NE(&os::Current().Files(), static_cast<os::FileSystem*>(&fake.files));
}

}  // namespace
