// The Windows file system backend where Windows differs from the contract every backend meets
// (tests/os/FilesContract_test.cpp): drive letters, the attribute bits, devices, access lists.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "os/files.h"
#include "os/names.h"
#include "os/os.h"
#include "os/status.h"
#include "os/temporaries.h"
#include "os/windows/access.h"

namespace {

std::wstring Wide(const std::string& utf8) {
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

class WindowsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    dir_ = std::filesystem::temp_directory_path() / ("vt-winfiles-" + std::to_string(random()));
    std::filesystem::create_directories(dir_);
    root_ = dir_.string();
  }
  void TearDown() override {
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(dir_, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      ::SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    std::filesystem::remove_all(dir_, error);
  }
  std::string At(const std::string& name) const { return root_ + "\\" + name; }
  std::wstring Native(const std::string& name) const { return Wide(At(name)); }
  // The writer part of a temporary name that a process of this machine gives.
  static std::string Here(DWORD pid) { return os::ThisMachineWriterTag() + "-" + std::to_string(pid); }

  os::FileSystem& files = *os::Os::Default().files;
  std::filesystem::path dir_;
  std::string root_;
};

TEST_F(WindowsFiles, DriveLetterPathsAreNativePaths) {
  ASSERT_GE(root_.size(), 3u);
  ASSERT_EQ(root_[1], ':') << root_;
  ASSERT_TRUE(files.WriteFile(At("a.txt"), "a"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "a.txt"));
  // "\x" is taken from the root of the current drive, "x" from the current directory, and
  // "C:x" from the root of drive C:.
  const std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  EXPECT_TRUE(files.FileExists("a.txt"));
  EXPECT_TRUE(files.FileExists(".\\sub\\..\\a.txt"));
  EXPECT_TRUE(files.FileExists(root_.substr(2) + "\\a.txt"));
  EXPECT_TRUE(files.FileExists(root_.substr(0, 2) + root_.substr(3) + "\\a.txt"));
  std::filesystem::current_path(saved);
  // A path beyond MAX_PATH still works.
  std::string deep = At(std::string(120, 'd'));
  ASSERT_TRUE(files.CreateDirectories(deep + "\\" + std::string(120, 'e') + "\\" + std::string(60, 'f')));
  const std::string file = deep + "\\" + std::string(120, 'e') + "\\" + std::string(60, 'f') + "\\long.txt";
  ASSERT_GT(file.size(), static_cast<std::size_t>(MAX_PATH));
  ASSERT_TRUE(files.WriteFileAtomic(file, "long"));
  EXPECT_EQ(files.ReadFile(file).Value(), "long");
}

TEST_F(WindowsFiles, AttributesComeFromTheAttributeBits) {
  ASSERT_TRUE(files.WriteFile(At("plain.txt"), "x"));
  ASSERT_TRUE(files.WriteFile(At("hidden.txt"), "x"));
  ASSERT_TRUE(::SetFileAttributesW(Native("hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  EXPECT_EQ(files.Stat(At("plain.txt")).Value().attributes & (os::kAttrHidden | os::kAttrSystem), 0u);
  const std::uint32_t hidden = files.Stat(At("hidden.txt")).Value().attributes;
  EXPECT_EQ(hidden & (os::kAttrHidden | os::kAttrSystem), os::kAttrHidden | os::kAttrSystem);
  // A hidden file is written over in place (CREATE_ALWAYS would refuse it) and keeps its bits.
  ASSERT_TRUE(files.WriteFile(At("hidden.txt"), "new"));
  EXPECT_EQ(files.Stat(At("hidden.txt")).Value().attributes & os::kAttrHidden, os::kAttrHidden);
  // An atomic write takes the attributes of the file it replaces.
  ASSERT_TRUE(files.WriteFileAtomic(At("hidden.txt"), "newer"));
  EXPECT_EQ(files.ReadFile(At("hidden.txt")).Value(), "newer");
  EXPECT_EQ(files.Stat(At("hidden.txt")).Value().attributes & os::kAttrHidden, os::kAttrHidden);
}

TEST_F(WindowsFiles, ReplacementIsHiddenUntilCommitted) {
  auto replacement = files.CreateReplacement(At("target.txt"), "");
  ASSERT_TRUE(replacement) << replacement.Message();
  ASSERT_TRUE(replacement.Value()->Write("t", 1));
  auto entries = files.ListDirectory(root_);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries.Value().size(), 1u);
  const std::string temporary = entries.Value()[0].name;
  EXPECT_NE(files.Stat(At(temporary)).Value().attributes & os::kAttrHidden, 0u) << temporary;
  ASSERT_TRUE(replacement.Value()->Commit());
  EXPECT_FALSE(files.FileExists(At(temporary)));
  EXPECT_EQ(files.Stat(At("target.txt")).Value().attributes & os::kAttrHidden, 0u);
}

// The temporary files of replacements of one target that ended processes left are removed; this
// process's own (still being written) and another target's stay.
TEST_F(WindowsFiles, StaleReplacementsOfTheTargetAreRemoved) {
  auto live = files.CreateReplacement(At("vtExec.exe"), "");
  ASSERT_TRUE(live) << live.Message();
  const std::string ended = Here(0xFFFFFFF0u);  // no process has this id
  ASSERT_TRUE(files.WriteFile(At(".vtExec.exe.tmp-" + ended + "-0-1"), "x"));
  ASSERT_TRUE(files.WriteFile(At(".vtCFG.ini.tmp-" + ended + "-0-2"), "x"));
  files.RemoveStaleReplacements(At("VTEXEC.EXE"));
  auto entries = files.ListDirectory(root_);
  ASSERT_TRUE(entries);
  std::vector<std::string> names;
  for (const auto& entry : entries.Value()) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], ".vtCFG.ini.tmp-" + ended + "-0-2");
  EXPECT_EQ(names[1].rfind(".vtExec.exe.tmp-" + Here(::GetCurrentProcessId()) + "-", 0), 0u) << names[1];
}

// Two holders of one folder's lock: the second waits for the first to let go (LockFileEx, which
// holds between handles as between processes and clients of a share); the lock file is hidden.
TEST_F(WindowsFiles, LockHasOneHolderAtATime) {
  auto first = files.TryLockFile(At(".vtExec.exe.lock"));
  ASSERT_TRUE(first) << first.Message();
  EXPECT_NE(::GetFileAttributesW(Native(".vtExec.exe.lock").c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(files.TryLockFile(At(".VTEXEC.EXE.LOCK")).Code(), os::kErrorInUse);
  first.Value().reset();
  auto second = files.TryLockFile(At(".vtExec.exe.lock"));
  EXPECT_TRUE(second) << second.Message();
}

// Under the lock every temporary file of the target goes, this process's own included; one still
// in use stays, and so does another target's.
TEST_F(WindowsFiles, AllReplacementsOfTheTargetAreRemoved) {
  const std::string own = ".vtExec.exe.tmp-" + std::to_string(::GetCurrentProcessId()) + "-0-1";
  ASSERT_TRUE(files.WriteFile(At(own), "x"));
  ASSERT_TRUE(files.WriteFile(At(".vtExec.exe.tmp-1-0-2"), "x"));
  ASSERT_TRUE(files.WriteFile(At(".vtExec.exe.tmp-1-0-3"), "em uso"));
  ASSERT_TRUE(files.WriteFile(At(".vtCFG.ini.tmp-1-0-4"), "x"));
  const HANDLE in_use = ::CreateFileW(Native(".vtExec.exe.tmp-1-0-3").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(in_use, INVALID_HANDLE_VALUE);
  files.RemoveAllReplacements(At("VTEXEC.EXE"));
  ::CloseHandle(in_use);
  auto entries = files.ListDirectory(root_);
  ASSERT_TRUE(entries);
  std::vector<std::string> names;
  for (const auto& entry : entries.Value()) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".vtCFG.ini.tmp-1-0-4", ".vtExec.exe.tmp-1-0-3"}));
}

// A save of a data file (as one step or streamed) first removes what killed saves of that file
// left; those of running processes and of other files stay, and a program's replacement leaves
// them to its caller.
TEST_F(WindowsFiles, DataFileSavesRemoveWhatKilledSavesOfItLeft) {
  const std::string ended = Here(0xFFFFFFF0u);  // no process has this id
  const std::string running = Here(::GetCurrentProcessId());
  const struct {
    const char* name;
    std::function<os::Status(const std::string&)> save;
    bool removes;
  } cases[] = {
      {"vtExec.hst", [&](const std::string& p) { return files.WriteFileAtomic(p, "new"); }, true},
      {"vtVerify.log",
       [&](const std::string& p) {
         auto made = files.CreateReplacement(p, p);
         return made ? made.Value()->Commit() : made.Error();
       },
       true},
      {"vtExec.exe",
       [&](const std::string& p) {
         auto made = files.CreateReplacement(p, p, os::NewFile::kProgram);
         return made ? made.Value()->Commit() : made.Error();
       },
       false},
  };
  for (const auto& c : cases) {
    const std::string name = c.name;
    // A folder of each case's own.
    const std::string folder = name + ".d\\";
    ASSERT_TRUE(files.CreateDirectories(At(folder)));
    const std::string stale = folder + "." + name + ".tmp-" + ended + "-0-1";
    const std::vector<std::string> kept = {folder + "." + name + ".tmp-" + running + "-9-2",
                                           folder + ".other.ini.tmp-" + ended + "-0-3"};
    for (const std::string& file : kept) ASSERT_TRUE(files.WriteFile(At(file), "x"));
    ASSERT_TRUE(files.WriteFile(At(stale), "partial"));
    ASSERT_TRUE(c.save(At(folder + name))) << name;
    EXPECT_EQ(files.FileExists(At(stale)), !c.removes) << name;
    for (const std::string& file : kept) EXPECT_TRUE(files.FileExists(At(file))) << file;
  }
}

// A shared folder holds the temporary files of other machines, whose process ids say nothing
// here: a save removes one of those, or one without a machine tag, only once it has gone a day
// without a write; this machine's ended writers' go at once.
TEST_F(WindowsFiles, ASaveRemovesAnotherMachinesTemporaryOnlyOnceItIsADayOld) {
  // Another machine's, with an id that names a live process here: the id is not asked.
  const std::string foreign = os::WriterTagOf("another workstation") + "-" + std::to_string(::GetCurrentProcessId());
  const struct {
    const char* name;
    std::string writer;
    int hours_old;
    bool removed;
  } cases[] = {{"another machine's, fresh", foreign, 0, false},
               {"another machine's, a day old", foreign, 25, true},
               {"untagged, fresh", "4242", 0, false},
               {"untagged, a day old", "4242", 25, true},
               {"an ended writer's of this machine", Here(0xFFFFFFF0u), 0, true},
               {"this machine's of a live process, fresh", Here(::GetCurrentProcessId()), 0, false},
               // Ids are reused: a live process with the id says nothing of a day-old file.
               {"this machine's of a live process, a day old", Here(::GetCurrentProcessId()), 25, true}};
  for (const auto& c : cases) {
    const std::string temporary = ".hist.hst.tmp-" + c.writer + "-0-1";
    ASSERT_TRUE(files.WriteFile(At(temporary), "partial"));
    const HANDLE file = ::CreateFileW(Native(temporary).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER when{};
    when.LowPart = now.dwLowDateTime;
    when.HighPart = now.dwHighDateTime;
    when.QuadPart -= static_cast<ULONGLONG>(c.hours_old) * 3600ULL * 10000000ULL;
    const FILETIME written{when.LowPart, when.HighPart};
    ASSERT_TRUE(::SetFileTime(file, nullptr, nullptr, &written));
    ::CloseHandle(file);
    ASSERT_TRUE(files.WriteFileAtomic(At("hist.hst"), "saved"));
    EXPECT_EQ(files.FileExists(At(temporary)), !c.removed) << c.name;
    ::DeleteFileW(Native(temporary).c_str());
  }
}

// Unlike POSIX, a file held open cannot be replaced; nothing changes then.
TEST_F(WindowsFiles, ReplaceOfAnOpenTargetFailsAndKeepsBoth) {
  ASSERT_TRUE(files.WriteFile(At("target.txt"), "old"));
  ASSERT_TRUE(files.WriteFile(At("source.txt"), "new"));
  auto reader = files.Open(At("target.txt"), os::OpenMode::kRead);
  ASSERT_TRUE(reader);
  EXPECT_EQ(files.Replace(At("source.txt"), At("target.txt")).Code(), os::kErrorAccessDenied);
  ASSERT_TRUE(reader.Value()->Close());
  EXPECT_EQ(files.ReadFile(At("target.txt")).Value(), "old");
  EXPECT_EQ(files.ReadFile(At("source.txt")).Value(), "new");
  ASSERT_TRUE(files.Replace(At("source.txt"), At("target.txt")));
  EXPECT_EQ(files.ReadFile(At("target.txt")).Value(), "new");
}

TEST_F(WindowsFiles, DevicesAreRefusedByFileType) {
  for (const char* device : {"NUL", "nul.txt"}) {
    SCOPED_TRACE(device);
    EXPECT_EQ(files.Open(At(device), os::OpenMode::kRead).Code(), os::kErrorInvalidArgument);
    EXPECT_EQ(files.ReadOwnerOnlyFile(At(device), 100).Code(), os::kErrorAccessDenied);
  }
  // A pipe can only be named by a device path, which is no file path here.
  EXPECT_TRUE(os::IsNotFound(files.Open("\\\\.\\pipe\\vt-none", os::OpenMode::kRead).Code()));
}

// Gives the file an access list of its own, written in SDDL.
void SetAccess(const std::wstring& path, const std::wstring& sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                                     nullptr));
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  const DWORD set = ::SetNamedSecurityInfoW(const_cast<LPWSTR>(path.c_str()), SE_FILE_OBJECT,
                                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                            nullptr, nullptr, dacl, nullptr);
  ::LocalFree(descriptor);
  ASSERT_EQ(set, static_cast<DWORD>(ERROR_SUCCESS));
}

std::wstring UserSid() {
  HANDLE token = nullptr;
  ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
  char buffer[256];
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
  ::CloseHandle(token);
  wchar_t* text = nullptr;
  ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text);
  std::wstring sid = text != nullptr ? text : L"";
  ::LocalFree(text);
  return sid;
}

struct AccessCase {
  const char* name;
  const wchar_t* dacl;  // SDDL; "$" stands for the calling user's SID; nullptr: no DACL at all
  const char* refusal;  // the start of the reason, or nullptr when only the owner has access
  BYTE last_entry_type = 0;  // when not 0, the type the last entry is given (kinds SDDL lacks)
};

void PrintTo(const AccessCase& access, std::ostream* out) { *out << access.name; }

class OwnerOnlyAccess : public ::testing::TestWithParam<AccessCase> {};

TEST_P(OwnerOnlyAccess, IsJudgedByTheAccessList) {
  const AccessCase& access = GetParam();
  const std::wstring user = UserSid();
  ASSERT_FALSE(user.empty());
  std::wstring sddl = L"O:" + user + (access.dacl != nullptr ? L"D:P" : L"");
  for (const wchar_t* c = access.dacl; c != nullptr && *c != 0; ++c) sddl += *c == L'$' ? user : std::wstring(1, *c);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                                     nullptr));
  std::vector<BYTE> absolute;
  if (access.dacl == nullptr) {
    // A DACL that is present but null: everyone may do everything.
    SECURITY_DESCRIPTOR open{};
    ASSERT_TRUE(::InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION));
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    ASSERT_TRUE(::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted));
    ASSERT_TRUE(::SetSecurityDescriptorOwner(&open, owner, FALSE));
    ASSERT_TRUE(::SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE));
    absolute.assign(reinterpret_cast<BYTE*>(&open), reinterpret_cast<BYTE*>(&open) + sizeof open);
  } else if (access.last_entry_type != 0) {
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
    void* entry = nullptr;
    ASSERT_TRUE(::GetAce(dacl, dacl->AceCount - 1, &entry));
    static_cast<ACE_HEADER*>(entry)->AceType = access.last_entry_type;
  }
  const std::optional<std::string> reason =
      os::windows::OthersMayAccess(absolute.empty() ? descriptor : absolute.data());
  ::LocalFree(descriptor);
  if (access.refusal == nullptr) {
    EXPECT_FALSE(reason) << *reason;
  } else {
    ASSERT_TRUE(reason);
    EXPECT_EQ(reason->rfind(access.refusal, 0), 0u) << *reason;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Dacls, OwnerOnlyAccess,
    ::testing::Values(AccessCase{"OwnerAlone", L"(A;;FA;;;$)", nullptr},
                      AccessCase{"OwnerSystemAdministrators", L"(A;;FA;;;$)(A;;FA;;;SY)(A;;FA;;;BA)", nullptr},
                      AccessCase{"EveryoneReads", L"(A;;FA;;;$)(A;;FR;;;WD)", "others have access (S-1-1-0)"},
                      AccessCase{"UsersRead", L"(A;;FA;;;$)(A;;FR;;;BU)", "others have access (S-1-5-32-545)"},
                      AccessCase{"AuthenticatedUsersRead", L"(A;;FA;;;$)(A;;FR;;;AU)", "others have access (S-1-5-11)"},
                      AccessCase{"InheritedOnlyByChildren", L"(A;;FA;;;$)(A;OIIO;FR;;;WD)", nullptr},
                      AccessCase{"EveryoneDenied", L"(A;;FA;;;$)(D;;FA;;;WD)", nullptr},
                      AccessCase{"CallbackEntryOfTheOwner", L"(A;;FA;;;$)(A;;FR;;;$)", "its access list holds",
                                 ACCESS_ALLOWED_CALLBACK_ACE_TYPE},
                      AccessCase{"NullAccessList", nullptr, "it has no access list"}),
    [](const ::testing::TestParamInfo<AccessCase>& info) { return std::string(info.param.name); });

// End to end: the check is made on the open file. (Wine keeps no access list of its own: it
// shows the Unix mode bits, "others" as Everyone, and turns any list it is given into mode 775;
// an owner-only file is there one with mode 600.)
TEST_F(WindowsFiles, OwnerOnlyFileRefusesOthersAndDevices) {
  ASSERT_TRUE(files.WriteFile(At("secret.txt"), "password"));
  SetAccess(Native("secret.txt"), L"D:P(A;;FA;;;" + UserSid() + L")(A;;FR;;;WD)");
  auto refused = files.ReadOwnerOnlyFile(At("secret.txt"), 100);
  EXPECT_EQ(refused.Code(), os::kErrorAccessDenied);
  EXPECT_EQ(refused.Message(), "others have access (S-1-1-0)");
  EXPECT_EQ(files.ReadOwnerOnlyFile(At("."), 100).Code(), os::kErrorAccessDenied);
}

TEST(WindowsNames, FoldNameCaseUsesThePlatformsMapping) {
  EXPECT_EQ(os::FoldNameCase("vtCfg.ini"), "VTCFG.INI");
  EXPECT_EQ(os::FoldNameCase("ação çé ñ ß"), "AÇÃO ÇÉ Ñ ß");  // one unit for one: ß stays
  EXPECT_EQ(os::FoldNameCase("ωμέγα"), "ΩΜΈΓΑ");
}

}  // namespace
