// The resources the build links into a Windows program: the version resource made from the
// project version, read back by the platform, by the executable version reader and by the
// loader's version number; the logo in the module's resource section.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "connection/uvtFuncoes.h"
#include "loader/Resources.h"
#include "loader/ufvtUpdLoaderStatusVersao.h"
#include "os/exe_version.h"
#include "os/windows/resources.h"
#include "tests/windows/WinTestSupport.h"

namespace {

// A missing file reads as an empty string, which the size assertions further down catch.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Both paths go through ProgramPath, so a cross build run under Wine finds the build machine's
// files.
const std::string kProbe = wintest::ProgramPath(VT_VERSION_PROBE);      // carries the version resource
const std::string kPlain = wintest::ProgramPath(VT_UNVERSIONED_PROBE);  // the same program without it

// The version block as GetFileVersionInfoW gives it; empty for a file without one.
std::vector<std::uint8_t> VersionBlock(const std::string& path) {
  const std::wstring wide = os::windows::Wide(path);
  DWORD ignored = 0;
  // The size comes back as 0 for a file without a version resource. The block is then cleared, so
  // callers need only test empty().
  const DWORD size = ::GetFileVersionInfoSizeW(wide.c_str(), &ignored);
  std::vector<std::uint8_t> block(size);
  if (size == 0 || !::GetFileVersionInfoW(wide.c_str(), 0, size, block.data())) block.clear();
  return block;
}

TEST(VersionResource, ThePlatformReadsTheProjectVersion) {
  std::vector<std::uint8_t> block = VersionBlock(kProbe);
  ASSERT_FALSE(block.empty()) << kProbe;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The root query "\\" gives the fixed-size part of the version block.
  ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // The high word holds the major number and the low word the minor, so 5.1 gives (5 << 16) | 1.
  // Build and revision, 0.0, make the LS value 0.
  EXPECT_EQ(fixed->dwFileVersionMS, (5u << 16) | 1u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);

  wchar_t* text = nullptr;
  // The string table is looked up under the language and code page key that the build writes.
  ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\StringFileInfo\\041604E4\\FileVersion",
                               reinterpret_cast<void**>(&text), &length));
  EXPECT_EQ(std::wstring(text), L"5.1.0.0");

  // The program linked without the resource must give no block at all.
  EXPECT_TRUE(VersionBlock(kPlain).empty());
}

TEST(VersionResource, TheExecutableVersionReaderReadsIt) {
  const std::string probe = ReadAll(kProbe);
  // A file of at least this size shows the program was really read, not missing or truncated.
  ASSERT_GT(probe.size(), 1024u);
  // This reader parses the file's bytes itself rather than asking the platform, and must agree
  // with it.
  EXPECT_EQ(os::ReadExeVersion(probe), (os::ExeVersion{5, 1, 0, 0}));
  const std::string plain = ReadAll(kPlain);
  ASSERT_GT(plain.size(), 1024u);
  EXPECT_EQ(os::ReadExeVersion(plain), std::nullopt);
}

TEST(VersionResource, TheLoadersVersionNumber) {
  // The loader reports the version of whichever file was set last.
  vt::DefinaArquivoVersao(kProbe);
  EXPECT_EQ(vt::GetNumeroVersao(), 5100);
  EXPECT_EQ(vt::PegarVersaoArquivo(kProbe), "5.1.0.0");
  vt::DefinaArquivoVersao(kPlain);
  EXPECT_EQ(vt::GetNumeroVersao(), 0);
  EXPECT_EQ(vt::PegarVersaoArquivo(kPlain), "");
  // Clearing the setting keeps later tests from seeing the probe's version.
  vt::DefinaArquivoVersao("");
}

TEST(ProgramResources, TheLogoIsInTheResourceSection) {
  // The linked section must match the source file byte for byte.
  const std::string file = ReadAll(VT_SOURCE_DIR "/resources/LOGO_NOVOSTYLENEV.jpg");
  ASSERT_GT(file.size(), 1000u);
  const auto section = os::windows::FindProgramResource("JPEG", "LOGO_NOVOSTYLENEV");
  ASSERT_TRUE(section.has_value());
  EXPECT_EQ(std::string(section->begin(), section->end()), file);

  // The loader's lookup gives the same bytes, under any case of the names, and only those.
  for (const auto& [type, name] : {std::pair{"JPEG", "LOGO_NOVOSTYLENEV"}, std::pair{"jpeg", "logo_novostylenev"}}) {
    const vt::EmbeddedResource* found = vt::FindEmbeddedResource(type, name);
    ASSERT_NE(found, nullptr) << type << " " << name;
    // Comparing pointers shows the lookup returns the section's own memory, not a copy.
    EXPECT_EQ(found->data.data(), section->data()) << type << " " << name;
    EXPECT_EQ(found->data.size(), section->size()) << type << " " << name;
  }
  EXPECT_EQ(vt::FindEmbeddedResource("JPEG", "NAO_EXISTE"), nullptr);
  EXPECT_EQ(vt::FindEmbeddedResource("BMP", "LOGO_NOVOSTYLENEV"), nullptr);
  EXPECT_FALSE(os::windows::FindProgramResource("JPEG", "NAO_EXISTE").has_value());
}

TEST(ProgramResources, AddedResourcesComeFirst) {
  static const std::uint8_t kOther[] = {1, 2, 3};
  {
    // The added resource is found ahead of the linked one while added is alive.
    vt::ScopedResources added({{"JPEG", "LOGO_NOVOSTYLENEV", kOther}});
    const vt::EmbeddedResource* found = vt::FindEmbeddedResource("JPEG", "LOGO_NOVOSTYLENEV");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->data.data(), kOther);
  }
  // Once the scope ends, the linked logo is found again. Its size, over 1000 bytes, tells it apart
  // from the 3-byte kOther.
  const vt::EmbeddedResource* found = vt::FindEmbeddedResource("JPEG", "LOGO_NOVOSTYLENEV");
  ASSERT_NE(found, nullptr);
  EXPECT_GT(found->data.size(), 1000u);
}

}  // namespace
