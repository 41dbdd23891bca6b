// vtPeer: the reference application server and balancer service.
//
//   vtPeer --scenario FILE [--port N] [--encrypted-port N] [--trace FILE]
//
// Listens on 127.0.0.1:N (0 or no --port: a free port), prints the port on the first line of
// standard output, and serves until it is killed. With --encrypted-port it also listens for the
// encrypted kind ("IPS:" addresses) on that port (0: a free port) and prints it, alone, on the
// second line. The encrypted kind's shared password is the client's setting: the environment
// variable VT_CRYPTO_PASSWORD, else the owner-only file vtCrypto.key beside vtPeer; without it
// the peer exits with status 1 before printing anything. The scenario format is described in
// peer/Scenario.h, the trace lines in peer/PeerServer.h.
#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <thread>

#include "connection/transport/TSocketConnection.h"
#include "peer/PeerServer.h"
#include "peer/Scenario.h"

namespace {

const char* const kUsage = "usage: vtPeer --scenario FILE [--port N] [--encrypted-port N] [--trace FILE]\n";

// A port 0..65535 read as --port reads it, else -1.
int ParsePort(const std::string& text) {
  try {
    const int port = std::stoi(text);
    return port >= 0 && port <= 65535 ? port : -1;
  } catch (const std::exception&) {
    return -1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string scenario_path;
  std::string trace_path;
  int port = 0;
  int encrypted_port = -1;  // no encrypted listener
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--scenario" && has_value) {
      scenario_path = argv[++i];
    } else if (arg == "--trace" && has_value) {
      trace_path = argv[++i];
    } else if (arg == "--port" && has_value) {
      try {
        port = std::stoi(argv[++i]);
      } catch (const std::exception&) {
        port = -1;
      }
      if (port < 0 || port > 65535) {
        std::cerr << "vtPeer: invalid port " << argv[i] << "\n";
        return 2;
      }
    } else if (arg == "--encrypted-port" && has_value) {
      encrypted_port = ParsePort(argv[++i]);
      if (encrypted_port < 0) {
        std::cerr << "vtPeer: invalid port " << argv[i] << "\n";
        return 2;
      }
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }
  if (scenario_path.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  try {
    vt::peer::PeerServer server(vt::peer::Scenario::Load(scenario_path), port, trace_path);
    if (encrypted_port >= 0) {
      auto cipher = std::make_shared<vt::TCryptoSocketCipher>();
      cipher->CheckReady();
      server.ListenEncrypted(encrypted_port, std::move(cipher));
    }
    std::cout << server.Port() << std::endl;
    if (encrypted_port >= 0) std::cout << server.EncryptedPort() << std::endl;
    server.Start();
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  } catch (const std::exception& e) {
    std::cerr << "vtPeer: " << e.what() << "\n";
    return 1;
  }
}
