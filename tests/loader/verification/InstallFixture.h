#pragma once
// A real installation directory for the verification: files live on the POSIX file system in a
// temporary directory, the process facet says the loader is <dir>\loader.exe, and the host facet
// names the computer and gives the loader's version. The loader's units run while it lives.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "loader/ufvtUpdLoaderStatusVersao.h"
#include "loader/uvtUpdLog.h"
#include "loader/uvtUpdUnidades.h"
#include "os/fake/FakeOs.h"
#include "os/fake/host.h"
#include "os/os.h"
#include "tests/os/TempDir.h"

namespace vt::testing {

class InstallFixture {
 public:
  // pnVersao: the loader's version number (5.0.6.0 is 5060).
  explicit InstallFixture(int32_t pnVersao, const std::string& psCfg = {}) {
    processes_.SetExecutablePath(Logical("loader.exe"));
    processes_.SetWindowsDirectory(Logical("windows"));
    host_.computer_name = "estacao01";
    host_.lookup = os::HostLookup{"estacao01.local", {{127, 0, 0, 1}}};
    host_.versions[Logical("loader.exe")] =
        os::ExeVersion{static_cast<uint16_t>(pnVersao / 1000), static_cast<uint16_t>(pnVersao / 100 % 10),
                       static_cast<uint16_t>(pnVersao / 10 % 10), static_cast<uint16_t>(pnVersao % 10)};
    services_.files = os::Os::Default().files;
    services_.regional = &regional_;
    services_.network = os::Os::Default().network;
    services_.processes = &processes_;
    services_.host = &host_;
    scoped_.emplace(services_);
    Write("vtCFG.ini",
          "[VTUPDATE]\r\nMaximoTentativasDownload=1\r\nTempoEsperaSegundosNovaTentativaDownload=0\r\n" + psCfg);
    std::filesystem::create_directories(dir_.Native() / "log");
    DefinaArquivoVersao(Logical("loader.exe"));
    units_.emplace();
  }
  ~InstallFixture() {
    units_.reset();
    DefinaArquivoVersao("");
  }
  InstallFixture(const InstallFixture&) = delete;
  InstallFixture& operator=(const InstallFixture&) = delete;

  // "The executable is in <dir>": its logical directory, with a trailing backslash.
  std::string Dir() const { return dir_.Logical() + "\\"; }
  std::string Logical(const std::string& relative) const { return dir_.Logical(relative); }
  std::string Native(const std::string& relative) const { return dir_.Native(relative); }

  void Write(const std::string& relative, const std::string& bytes) const {
    const std::filesystem::path p = dir_.Native() / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
  }
  std::optional<std::string> Read(const std::string& relative) const {
    std::ifstream in(dir_.Native() / relative, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool Exists(const std::string& relative) const { return std::filesystem::exists(dir_.Native() / relative); }
  // True when the folder holds a file of exactly this name, letter case included (on Windows a
  // name of another case exists as well).
  bool HoldsName(const std::string& name) const {
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Native()))
      if (entry.path().filename().string() == name) return true;
    return false;
  }

  os::fake::FakeHost& Host() { return host_; }

 private:
  os::testing::TempDir dir_;
  os::fake::FakeClock clock_;
  os::fake::FakeProcesses processes_{clock_};
  os::fake::FakeRegional regional_{clock_};  // "/" and ":" whatever the machine's locale
  os::fake::FakeHost host_;
  os::Os services_;
  std::optional<os::ScopedOs> scoped_;
  std::optional<TvtUpdUnidades> units_;
};

// The texts of the log's lines without their date-and-time stamp.
inline std::vector<std::string> LinhasSemData(const TvtUpdLog& log) {
  std::vector<std::string> linhas;
  for (int i = 0; i < log.Count(); ++i) {
    const std::string linha = log.Value(i);
    const size_t sep = linha.find(" : ");
    linhas.push_back(sep == std::string::npos ? linha : linha.substr(sep + 3));
  }
  return linhas;
}

}  // namespace vt::testing
