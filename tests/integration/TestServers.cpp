// The test servers keep the promises other tests rely on (checked with the curl command line).
#include "tests/support/TestServers.h"

#include <gtest/gtest.h>

namespace {

using namespace testsupport;

// Runs curl with the body saved to tmp/body and only the status code written to tmp/status, then
// returns that code and deletes the status file. The body file stays for the caller to read. Each
// run is capped at 10 seconds.
std::string CurlStatus(const std::vector<std::string>& extra, const TempDir& tmp) {
  std::vector<std::string> argv = {"curl", "-s", "-o", tmp / "body", "-w", "%{http_code}", "--max-time", "10"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  RunProgram(argv, tmp / "status");
  std::string status = ReadFile(tmp / "status");
  std::remove((tmp / "status").c_str());
  return status;
}

TEST(TestServers, NginxServesHttpHttpsAndBasicAuth) {
  NginxServer web;
  TempDir tmp;
  WriteFile(web.root() + "/a.txt", "hello");
  WriteFile(web.root() + "/private/p.txt", "secret");
  EXPECT_EQ(CurlStatus({web.http_url("a.txt")}, tmp), "200");
  EXPECT_EQ(ReadFile(tmp / "body"), "hello");
  EXPECT_EQ(CurlStatus({"--cacert", web.certificate_file(), web.https_url("a.txt")}, tmp), "200");
  EXPECT_EQ(CurlStatus({"--capath", web.trust_dir(), web.https_url("a.txt")}, tmp), "200");
  // A code of "000" means curl got no HTTP answer at all, because the TLS handshake failed.
  EXPECT_EQ(CurlStatus({web.https_url("a.txt")}, tmp), "000");  // not trusted by default
  EXPECT_EQ(CurlStatus({web.http_url("private/p.txt")}, tmp), "401");
  EXPECT_EQ(CurlStatus({"-u", "webuser:webpass", web.http_url("private/p.txt")}, tmp), "200");
  EXPECT_EQ(CurlStatus({web.http_url("missing.txt")}, tmp), "404");
  // Reads the body of the 404 request just made, which is nginx's own error page.
  EXPECT_NE(ReadFile(tmp / "body").find("404"), std::string::npos);
}

TEST(TestServers, TinyproxyWithAndWithoutCredentials) {
  NginxServer web;
  WriteFile(web.root() + "/a.txt", "hello");
  TempDir tmp;
  ProxyServer open_proxy;
  EXPECT_EQ(CurlStatus({"-x", "http://127.0.0.1:" + std::to_string(open_proxy.port()), web.http_url("a.txt")}, tmp),
            "200");
  ProxyServer closed({"pu", "pp"});
  std::string proxy = "127.0.0.1:" + std::to_string(closed.port());
  // 407 means the proxy itself asks for credentials. The next line's user:pp in the proxy URL
  // satisfies it.
  EXPECT_EQ(CurlStatus({"-x", "http://" + proxy, web.http_url("a.txt")}, tmp), "407");
  EXPECT_EQ(CurlStatus({"-x", "http://pu:pp@" + proxy, web.http_url("a.txt")}, tmp), "200");
}

TEST(TestServers, FtpServerLoginsAndLimits) {
  FtpServerOptions options;
  options.users = {{"u", "p"}};
  options.anonymous = true;
  FtpServer ftp(options);
  WriteFile(ftp.root() + "/f.txt", "ftp data");
  TempDir tmp;
  std::string base = "ftp://127.0.0.1:" + std::to_string(ftp.port()) + "/";
  // For FTP, curl reports the server's last reply. 226 means the transfer completed, and 530
  // (below) means the login was refused.
  EXPECT_EQ(CurlStatus({"-u", "u:p", base + "f.txt"}, tmp), "226");
  EXPECT_EQ(ReadFile(tmp / "body"), "ftp data");
  // --ftp-port switches curl to active mode, so the server opens the data connection back to
  // 127.0.0.1.
  EXPECT_EQ(CurlStatus({"--ftp-port", "127.0.0.1", "-u", "u:p", base + "f.txt"}, tmp), "226");
  EXPECT_EQ(CurlStatus({base + "f.txt"}, tmp), "226");  // anonymous
  EXPECT_EQ(CurlStatus({"-u", "u:wrong", base + "f.txt"}, tmp), "530");
}

}  // namespace
