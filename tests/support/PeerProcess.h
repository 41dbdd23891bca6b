#pragma once
// Runs the reference peer (vtPeer) as a separate process for integration tests: writes the
// scenario into a fresh temporary folder, starts the peer on a free port of 127.0.0.1, reads
// the port it prints, and kills it (by its process id) when the object goes. Given a password,
// it is in the peer's VT_CRYPTO_PASSWORD (the encrypted listener's setting).
#include <string>
#include <vector>

namespace vt::test {

class PeerProcess {
 public:
  // peer_path: the vtPeer executable. Fails the test (and throws) when the peer does not start.
  // extra_args: more options for the peer (--http-port 0 ...); the ports of the endpoints they
  // ask for are read too.
  // crypto_password: not empty, the shared password of the encrypted kind (--encrypted-port 0).
  PeerProcess(const std::string& peer_path, const std::string& scenario,
              const std::vector<std::string>& extra_args = {}, const std::string& crypto_password = "");
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  int Port() const { return port_; }
  int HttpPort() const { return http_port_; }    // 0 without an HTTP endpoint
  int HttpsPort() const { return https_port_; }  // 0 without an HTTPS endpoint
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  int EncryptedPort() const { return encrypted_port_; }  // 0 without an encrypted listener
  std::string EncryptedAddress() const { return "127.0.0.1:" + std::to_string(encrypted_port_); }
  const std::string& Folder() const { return folder_; }
  // The trace lines written so far.
  std::string Trace() const;
  // Waits until the trace holds the text (at most timeout_ms); true when it does.
  bool WaitForTrace(const std::string& text, int timeout_ms = 5000) const;

 private:
  std::string folder_;
  long pid_ = 0;
  int port_ = 0;
  int http_port_ = 0;
  int https_port_ = 0;
  int encrypted_port_ = 0;
};

// The scenario of an application server with the class id `guid` that accepts the login, says
// the update is versioned and answers GetDadosRequisitosBanco5 with the requirement lines given
// (each ended by CR LF).
std::string RequirementsScenario(const std::string& guid, const std::vector<std::string>& lines);

}  // namespace vt::test
