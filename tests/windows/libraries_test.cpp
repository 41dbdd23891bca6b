// The Windows libraries facet: LoadLibraryW by name, GetProcAddress.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "os/dynlib.h"
#include "os/windows/win.h"
#include "tests/windows/WinTestSupport.h"

namespace {

// Dereferences the pointer that os::windows::Libraries() returns without a null check, so every
// test below reaches the facet through this one reference.
os::Libraries& Libraries() { return *os::windows::Libraries(); }

TEST(WindowsLibraries, LoadsBySystemNameWithOrWithoutTheExtension) {
  // The expected address comes straight from the system, for the kernel32 module already mapped in
  // this process, so Symbol must hand back that exact export address.
  const void* expected =
      reinterpret_cast<const void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetTickCount64"));
  ASSERT_NE(expected, nullptr);
  // A bare name and a name in another letter case with its extension must both resolve to the same
  // module and the same export.
  for (const char* name : {"kernel32", "KERNEL32.DLL"}) {
    auto library = Libraries().Load(name);
    ASSERT_NE(library, nullptr) << name;
    EXPECT_EQ(library->Symbol("GetTickCount64"), expected) << name;
    // An export the module lacks reads as null, not as an exception, and the library stays usable.
    EXPECT_EQ(library->Symbol("NoSuchExportAnywhere"), nullptr) << name;
  }
}

TEST(WindowsLibraries, MissingLibraryIsNull) {
  // Both a name that no folder holds and the empty name come back as null rather than throwing.
  EXPECT_EQ(Libraries().Load("LibNoSuchLibrary"), nullptr);
  EXPECT_EQ(Libraries().Load(""), nullptr);
}

// The library goes when its object does.
TEST(WindowsLibraries, UnloadedWithItsObject) {
  // This is a precondition: if cabinet.dll were mapped already, the final check could not show
  // that destroying the object unloaded it.
  ASSERT_EQ(::GetModuleHandleW(L"cabinet.dll"), nullptr) << "loaded already: pick another library";
  {
    auto library = Libraries().Load("cabinet");
    ASSERT_NE(library, nullptr);
    EXPECT_NE(::GetModuleHandleW(L"cabinet.dll"), nullptr);
  }
  // Once the object goes at the end of the block, the module must no longer be mapped, so its
  // destruction has to release the load it made.
  EXPECT_EQ(::GetModuleHandleW(L"cabinet.dll"), nullptr);
}

// A library placed where a bare name may be looked for: the current folder, a folder on PATH, the
// program's folder. Only the program's folder is searched: a library that anyone could put in
// the others (a document's folder, a shared PATH entry) is never loaded.
struct Placement {
  // Doubles as the test's name suffix and as the selector of the folder that the probe is copied
  // into.
  const char* name;
  // This is the expected outcome. In the instantiation below, only the ProgramFolder case is true.
  bool loads;
};

// Lets gtest print a parameter by its name instead of dumping its bytes in a failure message.
void PrintTo(const Placement& placement, std::ostream* out) { *out << placement.name; }

class WindowsLibraryPlacement : public ::testing::TestWithParam<Placement> {};

std::wstring ProgramFolder() {
  std::wstring path(32768, L'\0');
  path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path.substr(0, path.find_last_of(L'\\') + 1);
}

TEST_P(WindowsLibraryPlacement, BareNameIsLookedForInTheProgramsFolderOnly) {
  const Placement& placement = GetParam();
  wintest::TempDir dir;
  const std::wstring folder = os::windows::Wide(dir.Path(""));
  const std::string name = "VtPlanted" + std::to_string(::GetCurrentProcessId()) + placement.name;
  const std::wstring file =
      (std::string(placement.name) == "ProgramFolder" ? ProgramFolder() : folder) + os::windows::Wide(name) + L".dll";
  ASSERT_TRUE(::CopyFileW(os::windows::Wide(wintest::ProgramPath(VT_PLANT_PROBE)).c_str(), file.c_str(), TRUE))
      << ::GetLastError();

  std::wstring old_directory(MAX_PATH, L'\0');
  old_directory.resize(::GetCurrentDirectoryW(MAX_PATH, old_directory.data()));
  std::wstring old_path(32768, L'\0');
  old_path.resize(::GetEnvironmentVariableW(L"PATH", old_path.data(), static_cast<DWORD>(old_path.size())));
  if (std::string(placement.name) == "CurrentFolder") {
    ASSERT_TRUE(::SetCurrentDirectoryW(folder.c_str()));
  }
  if (std::string(placement.name) == "FolderOnPath") {
    ASSERT_TRUE(::SetEnvironmentVariableW(L"PATH", (folder + L";" + old_path).c_str()));
  }
  {
    auto library = Libraries().Load(name);
    EXPECT_EQ(library != nullptr, placement.loads) << name;
    if (library != nullptr) {
      using Probe = int (*)();
      EXPECT_EQ(reinterpret_cast<Probe>(library->Symbol("PlantedProbe"))(), 42);
    }
  }
  ::SetCurrentDirectoryW(old_directory.c_str());
  ::SetEnvironmentVariableW(L"PATH", old_path.c_str());
  EXPECT_TRUE(::DeleteFileW(file.c_str())) << ::GetLastError();
}

INSTANTIATE_TEST_SUITE_P(Folders, WindowsLibraryPlacement,
                         ::testing::Values(Placement{"CurrentFolder", false}, Placement{"FolderOnPath", false},
                                           Placement{"ProgramFolder", true}),
                         [](const ::testing::TestParamInfo<Placement>& info) { return std::string(info.param.name); });

}  // namespace
