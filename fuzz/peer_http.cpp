// The reference peer's HTTP endpoint taking any request bytes over a real connection: the
// request line, headers and body (a data block for a POST) all come from the input. The endpoint
// must answer or close within a bound, and never crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <string>

#include "os/net.h"
#include "os/os.h"
#include "peer/HttpEndpoint.h"
#include "peer/Scenario.h"

namespace {

// Longest wait for any byte of the answer or for the close; the endpoint's own read time-out
// is shorter.
constexpr int kAnswerWaitMs = 20000;

struct Peer {
  vt::peer::Scenario scenario = vt::peer::Scenario::Parse(
      "[server]\n"
      "guid = {6A1D1F34-0C1B-4A53-9E2B-3C4D5E6F7A8B}\n"
      "alias = BASE\n"
      "requisitos.5 = r5\n"
      "[faults]\n"
      "TestarSeAtualizacaoVersionada = close\n",
      ".");
  vt::peer::BlockAnswerer answerer{1, scenario, nullptr};
  vt::peer::HttpEndpoint endpoint{answerer, 0};
  Peer() { endpoint.Start(); }
};

Peer& ThePeer() {
  static Peer* peer = new Peer();  // left running until the process ends
  return *peer;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ThePeer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<os::Connection> c;
  try {
    c = os::Current().Net().Connect("127.0.0.1", ThePeer().endpoint.Port(), kAnswerWaitMs);
    c->Send(data, size, kAnswerWaitMs);
    c->ShutdownSend();
  } catch (const os::NetError&) {
    return 0;  // the endpoint may close before it has read everything
  }
  char buffer[65536];
  try {
    while (c->Receive(buffer, sizeof buffer, kAnswerWaitMs) > 0) {
    }
  } catch (const os::NetError& e) {
    if (e.TimedOut()) {
      std::fprintf(stderr, "the endpoint neither answered nor closed within %d ms\n", kAnswerWaitMs);
      std::abort();
    }
  }
  return 0;
}
