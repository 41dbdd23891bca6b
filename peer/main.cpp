// vtPeer: the reference application server and balancer service.
//
//   vtPeer --scenario FILE [--port N] [--trace FILE]
//
// Listens on 127.0.0.1:N (0 or no --port: a free port), prints the port on the first line of
// standard output, and serves until it is killed. The scenario format is described in
// peer/Scenario.h, the trace lines in peer/PeerServer.h.
#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <thread>

#include "peer/PeerServer.h"
#include "peer/Scenario.h"

int main(int argc, char** argv) {
  std::string scenario_path;
  std::string trace_path;
  int port = 0;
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
    } else {
      std::cerr << "usage: vtPeer --scenario FILE [--port N] [--trace FILE]\n";
      return 2;
    }
  }
  if (scenario_path.empty()) {
    std::cerr << "usage: vtPeer --scenario FILE [--port N] [--trace FILE]\n";
    return 2;
  }
  try {
    vt::peer::PeerServer server(vt::peer::Scenario::Load(scenario_path), port, trace_path);
    std::cout << server.Port() << std::endl;
    server.Start();
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  } catch (const std::exception& e) {
    std::cerr << "vtPeer: " << e.what() << "\n";
    return 1;
  }
}
