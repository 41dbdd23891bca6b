#pragma once
// Real servers on 127.0.0.1 for integration tests and benchmarks: an FTP server (pyftpdlib),
// nginx (HTTP, HTTPS with a self-signed certificate, basic auth) and tinyproxy. Each serves
// files from its own temporary directory and stops when the object goes.
#include <memory>
#include <string>
#include <vector>

#include "tests/support/TestProcess.h"

namespace testsupport {

struct FtpServerOptions {
  std::vector<std::pair<std::string, std::string>> users;  // name, password
  bool anonymous = false;
  int max_cons = 0;               // 0: no limit; 1 lets a held session make the next login get 421
  std::string home_subdir;        // logins start in this folder below the root
  bool unparsable_list = false;   // LIST answers lines no client can parse
};

class FtpServer {
 public:
  explicit FtpServer(FtpServerOptions options = {});
  int port() const { return port_; }
  // The folder served (files placed here are visible to the clients).
  const std::string& root() const { return dir_.path(); }
  std::string log() const;

 private:
  TempDir dir_;
  TempDir work_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

struct NginxOptions {
  // Requests below /private/ need basic auth with these credentials.
  std::string user = "webuser";
  std::string password = "webpass";
  // Not empty (as "http://127.0.0.1:PORT"): requests below /private/ that pass the credentials
  // check go to this server instead of the files.
  std::string private_upstream;
};

class NginxServer {
 public:
  explicit NginxServer(NginxOptions options = {});
  int http_port() const { return http_port_; }
  int https_port() const { return https_port_; }
  // Files served; "private/" below it needs the credentials.
  const std::string& root() const { return dir_.path(); }
  // PEM of the self-signed certificate (CN and subjectAltName 127.0.0.1) and a directory
  // holding it in hashed form, for a client's trust store.
  std::string certificate_file() const { return work_ / "cert.pem"; }
  std::string trust_dir() const { return work_ / "trust"; }
  std::string http_url(const std::string& path) const;
  std::string https_url(const std::string& path) const;

 private:
  TempDir dir_;
  TempDir work_;
  int http_port_ = 0;
  int https_port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

struct ProxyOptions {
  std::string user;  // empty: no credentials asked; otherwise BasicAuth (407 without them)
  std::string password;
};

class ProxyServer {
 public:
  explicit ProxyServer(ProxyOptions options = {});
  int port() const { return port_; }
  // Lines of tinyproxy's log (which names every request it relayed).
  std::string log() const;

 private:
  TempDir work_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace testsupport
