// The reference peer's handling of whatever a client sends: blocks taken from the socket and
// carried out by one connection's session (interpreter, objects, scenario). Malformed calls are
// answered or end the connection; nothing may crash or allocate more than the input justifies.
#include <cstdint>
#include <string>

#include "connection/transport/TSocketConnection.h"
#include "fuzz/MemoryConnection.h"
#include "peer/PeerServer.h"
#include "peer/Scenario.h"

namespace {

const vt::peer::Scenario& TheScenario() {
  static const vt::peer::Scenario scenario = vt::peer::Scenario::Parse(
      "[server]\n"
      "guid = {6A1D1F34-0C1B-4A53-9E2B-3C4D5E6F7A8B}\n"
      "name = vt.Servidor\n"
      "login.code = 3\n"
      "alias = BASE\n"
      "requisitos.5 = r5\n"
      "requisitos.2 = r2\n"
      "log = g\n"
      "balanceadores.v2 = b2\n"
      "balanceadores = b1\n"
      "[balancer]\n"
      "reply = a;k1;{6A1D1F34-0C1B-4A53-9E2B-3C4D5E6F7A8B};127.0.0.1:1;;;;s1\n"
      "[faults]\n"
      "AliasConectado = error:fora do ar\n"
      "GetAliasConectado = exception:sem alias\n"
      "TestarSeAtualizacaoVersionada = close\n",
      ".");
  return scenario;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vt::fuzz::MemoryConnection socket(data, size);
  size_t answered = 0;
  vt::peer::PeerSession session(1, TheScenario(), nullptr,
                                [&answered](const uint8_t*, size_t n) { answered += n; });
  try {
    while (!socket.AtEnd()) {
      vt::IDataBlockPtr block = vt::ReceiveBlock(socket, -1, -1, nullptr);
      if (!block || !session.Interpret(block)) break;
    }
  } catch (const std::exception&) {
    // the connection ends, as the peer ends it
  }
  return 0;
}
