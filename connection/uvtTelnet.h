#pragma once
// Reachability probe: does an address answer at all, within a short time-out? Web addresses
// (holding "HTTP:" or "HTTPS:") are asked with up to three GET requests of their scheme and
// host on a short-lived thread (200, then 403, then 500 count as an answer), through the proxy
// of the environment as the web transport goes, and, failing that,
// with a TCP connect to their host and port; every other address with a TCP connect to its host
// and port (default 211). BLACKLIST_ADDRESS.TXT beside the executable may list "host:port" lines
// that count as unreachable without any attempt.
#include <cstdint>
#include <string>

namespace vt {

// The deny list's file name, in the folder of the running executable.
constexpr const char* ArquivoBlacklistEnderecos = "BLACKLIST_ADDRESS.TXT";
// The TCP port of an address that names none.
constexpr int32_t PortaPadraoTelnet = 211;

class TvtTelnet {
 public:
  TvtTelnet() = delete;

  // True when the address (with or without its "IP:", "IPS:" or "URL:" prefix) answers within
  // pnTimeoutMS milliseconds. A web address whose port is not a whole number raises
  // rtl::EConvertError.
  static bool Telnet(const std::string& psEndereco, int32_t pnTimeoutMS);

 private:
  static bool TelnetEnderecoHTTP(const std::string& psEndereco, int32_t pnTimeoutMS);
  static bool TestarConexaoHTTP(const std::string& psURL, int32_t pnTimeoutMS);
  static bool TelnetEnderecoTCP(const std::string& psEndereco, int32_t pnTimeoutMS);
};

}  // namespace vt
