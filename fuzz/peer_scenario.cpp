// The reference peer's scenario reader: any text parsed as a scenario (its "@name" values read
// from a small folder of its own), then every setting the peer takes from it, read as the peer
// reads it, and a session made on it. A text the reader does not understand raises
// std::runtime_error; nothing may crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/TempFolder.h"
#include "peer/PeerServer.h"
#include "peer/Scenario.h"

namespace {

namespace fs = std::filesystem;

const std::string& Folder() {
  static const std::string folder = [] {
    const fs::path& dir = vt::fuzz::TempFolder("scenario");
    std::ofstream(dir / "r5") << "A;B;C\r\n";
    std::ofstream(dir / "empty");
    return dir.string();
  }();
  return folder;
}

const char* const kMembers[] = {"CreateObject", "Login", "vtDB", "AliasConectado", "GetDadosRequisitosBanco5",
                                "TestarSeAtualizacaoVersionada", "GetBalanceadoresPorBaseETipoConexaoV2"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Folder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const vt::peer::Scenario scenario = vt::peer::Scenario::Parse(text, Folder());
    for (const char* member : kMembers) {
      try {
        (void)scenario.FaultFor(member);
      } catch (const std::runtime_error&) {
      }
    }
    (void)scenario.All("balancer", "reply");
    (void)scenario.Flag("server", "versionada", false);
    try {
      (void)scenario.Int("server", "login.code", 3);
    } catch (const std::runtime_error&) {
    }
    vt::peer::PeerSession session(1, scenario, nullptr, [](const uint8_t*, size_t) {});
  } catch (const std::exception&) {
    // not a scenario the peer can run
  }
  return 0;
}
