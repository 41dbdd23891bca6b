/*
 * Starts each real server as a child process from arguments or a configuration written into its
 * own work folder. It then polls until the server is ready or its process has ended, and throws
 * with the server's log text when the server did not come up. The FTP server reports its own port
 * through a file. Nginx and tinyproxy get ports from FreePort and are retried up to five times,
 * since a port can be taken between being picked and being bound.
 */
#include "tests/support/TestServers.h"

#include <stdexcept>
#include <string>

namespace testsupport {
namespace {

// Drops trailing newlines, carriage returns and spaces: "abc \r\n" becomes "abc".
std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

void Require(bool ok, const std::string& what, const std::string& log_file) {
  if (!ok) throw std::runtime_error(what + " did not start: " + ReadFile(log_file));
}

}  // namespace

FtpServer::FtpServer(FtpServerOptions options) {
  std::string port_file = work_ / "port";
  std::vector<std::string> argv = {"/usr/bin/python3", std::string(VT_TEST_SUPPORT_DIR) + "/ftp_server.py",
                                   "--root", dir_.path(), "--port-file", port_file};
  // Each pair becomes one --user=name:password argument, so several users give several arguments.
  for (const auto& [name, password] : options.users) argv.push_back("--user=" + name + ":" + password);
  if (options.anonymous) argv.push_back("--anonymous");
  if (options.max_cons > 0) argv.push_back("--max-cons=" + std::to_string(options.max_cons));
  if (!options.home_subdir.empty()) argv.push_back("--home-subdir=" + options.home_subdir);
  if (options.unparsable_list) argv.push_back("--unparsable-list");
  process_ = std::make_unique<ChildProcess>(argv, work_ / "ftp.log");
  // The wait ends on the port file or on the process ending; FileExists is asked again because an
  // ended process with no file is a failed start.
  Require(WaitUntil([&] { return FileExists(port_file) || !process_->Running(); }, std::chrono::seconds(20)) &&
              FileExists(port_file),
          "FTP server", work_ / "ftp.log");
  // The file holds the port as decimal text; stoi skips leading whitespace and stops at a trailing
  // newline.
  port_ = std::stoi(ReadFile(port_file));
}

std::string FtpServer::log() const { return ReadFile(work_ / "ftp.log"); }

NginxServer::NginxServer(NginxOptions options) {
  const std::string out = work_ / "setup.log";
  // Self-signed certificate for 127.0.0.1, and a hashed trust directory holding it.
  if (RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", work_ / "key.pem", "-out",
                  work_ / "cert.pem", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                  "subjectAltName=IP:127.0.0.1"},
                 out) != 0)
    throw std::runtime_error("openssl req failed: " + ReadFile(out));
  // The trust folder holds a copy of the certificate, and openssl rehash adds the hash-named links
  // that a client's certificate-directory lookup searches.
  RunProgram({"mkdir", "-p", trust_dir()});
  RunProgram({"cp", work_ / "cert.pem", trust_dir() + "/vt-test.pem"});
  if (RunProgram({"openssl", "rehash", trust_dir()}, out) != 0)
    throw std::runtime_error("openssl rehash failed: " + ReadFile(out));
  std::string hash_out = work_ / "passwd.out";
  // The hash is written to a file, then trimmed of its newline so the htpasswd line reads exactly
  // "user:hash".
  if (RunProgram({"openssl", "passwd", "-apr1", options.password}, hash_out) != 0)
    throw std::runtime_error("openssl passwd failed");
  WriteFile(work_ / "htpasswd", options.user + ":" + Trimmed(ReadFile(hash_out)) + "\n");
  RunProgram({"mkdir", "-p", dir_ / "private"});

  // Both ports are picked again on each attempt, and the configuration is rewritten with them.
  for (int attempt = 0; attempt < 5; ++attempt) {
    http_port_ = FreePort();
    https_port_ = FreePort();
    const std::string& w = work_.path();
    std::string conf = "daemon off;\nworker_processes 1;\npid " + w + "/nginx.pid;\nerror_log " + w +
                       "/error.log warn;\nevents { worker_connections 64; }\nhttp {\n"
                       "  access_log " + w + "/access.log;\n"
                       "  client_body_temp_path " + w + "/body;\n  proxy_temp_path " + w + "/proxy;\n"
                       "  fastcgi_temp_path " + w + "/fastcgi;\n  uwsgi_temp_path " + w + "/uwsgi;\n"
                       "  scgi_temp_path " + w + "/scgi;\n"
                       "  default_type application/octet-stream;\n  sendfile on;\n"
                       "  server {\n    listen 127.0.0.1:" + std::to_string(http_port_) + ";\n"
                       "    listen 127.0.0.1:" + std::to_string(https_port_) + " ssl;\n"
                       "    ssl_certificate " + w + "/cert.pem;\n    ssl_certificate_key " + w + "/key.pem;\n"
                       "    root " + dir_.path() + ";\n"
                       "    location /private/ { auth_basic \"vt\"; auth_basic_user_file " + w + "/htpasswd;" +
                       (options.private_upstream.empty() ? "" : " proxy_pass " + options.private_upstream + ";") +
                       " }\n"
                       "  }\n}\n";
    WriteFile(work_ / "nginx.conf", conf);
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"nginx", "-e", work_ / "error.log", "-p", work_.path(), "-c", work_ / "nginx.conf"},
        work_ / "nginx.out");
    // Ready means both ports accept. Each inner WaitForPort gets only 50 ms, so the outer loop
    // keeps checking whether nginx has exited, for example after failing to bind a port that
    // another process took.
    if (WaitUntil([&] { return !process_->Running() || (WaitForPort(http_port_, std::chrono::milliseconds(50)) &&
                                                        WaitForPort(https_port_, std::chrono::milliseconds(50))); },
                  std::chrono::seconds(10)) &&
        process_->Running())
      return;
    // Destroying the ChildProcess stops what is left of this attempt before the next one starts.
    process_.reset();  // a port was taken in the meantime: try others
  }
  // After five failed attempts the error log is the most telling output.
  throw std::runtime_error("nginx did not start: " + ReadFile(work_ / "error.log"));
}

std::string NginxServer::http_url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(http_port_) + "/" + path;
}

std::string NginxServer::https_url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(https_port_) + "/" + path;
}

ProxyServer::ProxyServer(ProxyOptions options) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = FreePort();
    std::string conf = "Port " + std::to_string(port_) + "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 60\n" +
                       "LogFile \"" + work_ / "proxy.log" + "\"\nLogLevel Info\nPidFile \"" + work_ / "proxy.pid" +
                       "\"\nMaxClients 32\n";
    // The BasicAuth line appears only with a user name; the password goes in as given, even when
    // empty.
    if (!options.user.empty()) conf += "BasicAuth " + options.user + " " + options.password + "\n";
    WriteFile(work_ / "tinyproxy.conf", conf);
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"tinyproxy", "-d", "-c", work_ / "tinyproxy.conf"}, work_ / "proxy.out");
    // The same readiness rule as for nginx: the port accepts and the process is still running.
    if (WaitUntil([&] { return !process_->Running() || WaitForPort(port_, std::chrono::milliseconds(50)); },
                  std::chrono::seconds(10)) &&
        process_->Running())
      return;
    process_.reset();
  }
  // With -d tinyproxy stays in the foreground, so its start-up errors go to proxy.out.
  throw std::runtime_error("tinyproxy did not start: " + ReadFile(work_ / "proxy.out"));
}

std::string ProxyServer::log() const { return ReadFile(work_ / "proxy.log"); }

}  // namespace testsupport
