// The Windows libraries facet: LoadLibraryW by name, GetProcAddress.
#include <gtest/gtest.h>

#include "os/dynlib.h"
#include "os/windows/win.h"

namespace {

os::Libraries& Libraries() { return *os::windows::Libraries(); }

TEST(WindowsLibraries, LoadsBySystemNameWithOrWithoutTheExtension) {
  const void* expected =
      reinterpret_cast<const void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetTickCount64"));
  ASSERT_NE(expected, nullptr);
  for (const char* name : {"kernel32", "KERNEL32.DLL"}) {
    auto library = Libraries().Load(name);
    ASSERT_NE(library, nullptr) << name;
    EXPECT_EQ(library->Symbol("GetTickCount64"), expected) << name;
    EXPECT_EQ(library->Symbol("NoSuchExportAnywhere"), nullptr) << name;
  }
}

TEST(WindowsLibraries, MissingLibraryIsNull) {
  EXPECT_EQ(Libraries().Load("LibNoSuchLibrary"), nullptr);
  EXPECT_EQ(Libraries().Load(""), nullptr);
}

// The library goes when its object does.
TEST(WindowsLibraries, UnloadedWithItsObject) {
  ASSERT_EQ(::GetModuleHandleW(L"cabinet.dll"), nullptr) << "loaded already: pick another library";
  {
    auto library = Libraries().Load("cabinet");
    ASSERT_NE(library, nullptr);
    EXPECT_NE(::GetModuleHandleW(L"cabinet.dll"), nullptr);
  }
  EXPECT_EQ(::GetModuleHandleW(L"cabinet.dll"), nullptr);
}

}  // namespace
