// vtPeer: the reference application server and balancer service.
//
//   vtPeer --scenario FILE [--port N] [--trace FILE]
//          [--http-port N] [--https-port N --cert FILE --key FILE] [--encrypted-port N]
//
// Listens on 127.0.0.1:N (0 or no --port: a free port), prints the port on the first line of
// standard output, and serves until it is killed. --http-port and --https-port add the HTTP and
// HTTPS endpoints (0: a free port; the certificate and its key are PEM files); their ports follow
// on lines of their own, "http N" and "https N", written together with the first.
// --encrypted-port adds the listener of the encrypted kind ("IPS:" addresses: each block's data
// after its first 4 bytes in AES-256 under the shared password); its port follows on the line
// "encrypted N". Its password is the client's setting: the environment variable
// VT_CRYPTO_PASSWORD, else the owner-only file vtCrypto.key beside vtPeer; without a usable one
// the peer exits with status 1 before printing anything. The scenario format is described in
// peer/Scenario.h, the trace lines in peer/PeerServer.h.
#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "connection/transport/TSocketConnection.h"
#include "peer/HttpEndpoint.h"
#include "peer/PeerServer.h"
#include "peer/Scenario.h"

int main(int argc, char** argv) {
  std::string scenario_path;
  std::string trace_path;
  int port = 0;
  int http_port = -1;  // -1: no endpoint
  int https_port = -1;
  int encrypted_port = -1;
  std::string cert_file;
  std::string key_file;
  const char* const usage =
      "usage: vtPeer --scenario FILE [--port N] [--trace FILE] [--http-port N] "
      "[--https-port N --cert FILE --key FILE] [--encrypted-port N]\n";
  auto read_port = [&](int& into, int& i) {
    try {
      into = std::stoi(argv[++i]);
    } catch (const std::exception&) {
      into = -1;
    }
    if (into < 0 || into > 65535) {
      std::cerr << "vtPeer: invalid port " << argv[i] << "\n";
      return false;
    }
    return true;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--scenario" && has_value) {
      scenario_path = argv[++i];
    } else if (arg == "--trace" && has_value) {
      trace_path = argv[++i];
    } else if (arg == "--port" && has_value) {
      if (!read_port(port, i)) return 2;
    } else if (arg == "--http-port" && has_value) {
      if (!read_port(http_port, i)) return 2;
    } else if (arg == "--https-port" && has_value) {
      if (!read_port(https_port, i)) return 2;
    } else if (arg == "--encrypted-port" && has_value) {
      if (!read_port(encrypted_port, i)) return 2;
    } else if (arg == "--cert" && has_value) {
      cert_file = argv[++i];
    } else if (arg == "--key" && has_value) {
      key_file = argv[++i];
    } else {
      std::cerr << usage;
      return 2;
    }
  }
  if (scenario_path.empty() || (https_port >= 0 && (cert_file.empty() || key_file.empty()))) {
    std::cerr << usage;
    return 2;
  }
  try {
    vt::peer::PeerServer server(vt::peer::Scenario::Load(scenario_path), port, trace_path);
    if (encrypted_port >= 0) {
      auto cipher = std::make_shared<vt::TCryptoSocketCipher>();
      cipher->CheckReady();
      server.ListenEncrypted(encrypted_port, std::move(cipher));
    }
    // One session for both web endpoints, number 0 in the trace (TCP connections count from 1).
    std::unique_ptr<vt::peer::BlockAnswerer> web_session;
    std::unique_ptr<vt::peer::HttpEndpoint> http;
    std::unique_ptr<vt::peer::HttpEndpoint> https;
    if (http_port >= 0 || https_port >= 0) {
      web_session = std::make_unique<vt::peer::BlockAnswerer>(0, server.GetScenario(), server.GetTrace());
    }
    if (http_port >= 0) http = std::make_unique<vt::peer::HttpEndpoint>(*web_session, http_port);
    if (https_port >= 0) {
      https = std::make_unique<vt::peer::HttpEndpoint>(*web_session, https_port, cert_file, key_file);
    }
    std::string ports = std::to_string(server.Port()) + "\n";
    if (http) ports += "http " + std::to_string(http->Port()) + "\n";
    if (https) ports += "https " + std::to_string(https->Port()) + "\n";
    if (encrypted_port >= 0) ports += "encrypted " + std::to_string(server.EncryptedPort()) + "\n";
    std::cout << ports << std::flush;
    server.Start();
    if (http) http->Start();
    if (https) https->Start();
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  } catch (const std::exception& e) {
    std::cerr << "vtPeer: " << e.what() << "\n";
    return 1;
  }
}
