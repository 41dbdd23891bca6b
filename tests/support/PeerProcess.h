#pragma once
// Runs the reference peer (vtPeer) as a separate process for integration tests: writes the
// scenario into a fresh temporary folder, starts the peer on a free port of 127.0.0.1, reads
// the port it prints, and kills it (by its process id) when the object goes. Given a password,
// the peer also listens for the encrypted kind (--encrypted-port 0, the password in its
// VT_CRYPTO_PASSWORD) and prints that port on its second line.
#include <string>

namespace vt::test {

struct PeerOptions {
  std::string crypto_password;  // not empty: an encrypted listener too, with this password
};

class PeerProcess {
 public:
  // peer_path: the vtPeer executable. Throws when the peer does not start.
  PeerProcess(const std::string& peer_path, const std::string& scenario, const PeerOptions& options = {});
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  int Port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  // The encrypted listener (0 / meaningless without a password in the options).
  int EncryptedPort() const { return encrypted_port_; }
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
  int encrypted_port_ = 0;
};

}  // namespace vt::test
