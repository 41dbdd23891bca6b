/*
 * Checks how the loader turns a file's four version parts into one number and a dotted text, first
 * against a fake host's version table, then against real programs of this build. The version file
 * is global state that each test sets and the fixture clears.
 */
#include "loader/ufvtUpdLoaderStatusVersao.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "connection/uvtFuncoes.h"
#include "os/fake/host.h"
#include "os/os.h"
#include "os/posix/paths.h"

namespace {

using namespace vt;

class VersionNumber : public ::testing::Test {
 protected:
  // Clears the global version file so the next test starts with none set.
  ~VersionNumber() override { DefinaArquivoVersao(""); }
};

TEST_F(VersionNumber, FromTheVersionParts) {
  os::fake::FakeHost host;
  os::Os services;
  services.host = &host;
  os::ScopedOs scoped(services);
  host.versions["C:\\App\\a.exe"] = {5, 0, 6, 0};
  host.versions["C:\\App\\b.exe"] = {1, 12, 0, 0};
  host.versions["C:\\App\\c.exe"] = {4, 0, 30, 0};
  host.versions["C:\\App\\d.exe"] = {65535, 65535, 65535, 65535};

  DefinaArquivoVersao("");
  EXPECT_EQ(GetNumeroVersao(), 0);
  // The parts are weighted 1000, 100, 10 and 1: {1,12,0,0} gives 1000 + 1200 = 2200, and a path
  // with no entry gives 0.
  const struct {
    const char* path;
    int32_t number;
  } cases[] = {{"C:\\App\\a.exe", 5060}, {"C:\\App\\b.exe", 2200}, {"C:\\App\\c.exe", 4300},
               {"C:\\App\\d.exe", 65535 * 1111}, {"C:\\App\\none.exe", 0}};
  for (const auto& c : cases) {
    DefinaArquivoVersao(c.path);
    EXPECT_EQ(GetNumeroVersao(), c.number) << c.path;
  }
}

// The build embeds the project version (5.1.0.0) in the programs it links the note into.
TEST_F(VersionNumber, OfAProgramOfThisBuild) {
  const std::string probe = os::posix::ToLogicalPath(VT_VERSION_PROBE);
  DefinaArquivoVersao(probe);
  EXPECT_EQ(GetNumeroVersao(), 5100);
  EXPECT_EQ(PegarVersaoArquivo(probe), "5.1.0.0");

  const std::string without_note = os::posix::ToLogicalPath(std::filesystem::read_symlink("/proc/self/exe").string());
  DefinaArquivoVersao(without_note);
  EXPECT_EQ(GetNumeroVersao(), 0);
  EXPECT_EQ(PegarVersaoArquivo(without_note), "");
  EXPECT_EQ(PegarVersaoArquivo(probe + ".missing"), "");
}

}  // namespace
