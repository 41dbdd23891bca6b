/*
 * Tests the POSIX library loader against a helper shared library, and the fake loader that tests
 * use in its place.
 */
#include "os/dynlib.h"

#include <gtest/gtest.h>

#include <string>

#include "os/fake/FakeLibraries.h"
#include "os/posix/posix.h"

namespace {

TEST(PosixLibraries, LoadsByPathWithOrWithoutTheExtension) {
  os::Libraries& libraries = *os::posix::Libraries();
  const std::string path = VT_PADLOCK_LIBRARY;
  ASSERT_EQ(path.substr(path.size() - 3), ".so");
  // The path is loaded both with and without ".so", so Load finds the file when the extension is
  // left out.
  for (const std::string& name : {path, path.substr(0, path.size() - 3)}) {
    SCOPED_TRACE(name);
    std::unique_ptr<os::Library> library = libraries.Load(name);
    ASSERT_NE(library, nullptr);
    EXPECT_NE(library->Symbol("padlock_aes_begin"), nullptr);
    EXPECT_EQ(library->Symbol("padlock_no_such_entry"), nullptr);
  }
}

TEST(PosixLibraries, MissingLibraryIsNull) {
  os::Libraries& libraries = *os::posix::Libraries();
  EXPECT_EQ(libraries.Load("vtNoSuchLibrary"), nullptr);
  EXPECT_EQ(libraries.Load("/nonexistent/folder/vtNoSuchLibrary.so"), nullptr);
  // A missing file, a missing folder and an empty name all give null rather than an error.
  EXPECT_EQ(libraries.Load(""), nullptr);
}

TEST(FakeLibraries, ExportsWhatWasRegisteredAndRecordsRequests) {
  os::fake::FakeLibraries libraries;
  int marker = 0;
  libraries.Add("Lib", {{"entry", &marker}});
  std::unique_ptr<os::Library> library = libraries.Load("Lib");
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(library->Symbol("entry"), &marker);
  EXPECT_EQ(library->Symbol("other"), nullptr);
  EXPECT_EQ(libraries.Load("Missing"), nullptr);
  // Requests records every name passed to Load, in order, including the ones that failed.
  EXPECT_EQ(libraries.Requests(), (std::vector<std::string>{"Lib", "Missing"}));
}

}  // namespace
