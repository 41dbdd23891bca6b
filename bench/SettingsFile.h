#pragma once
// The settings file the benchmarks read: the GUID scheme filled to its limit, 500 IP and 500 URL
// addresses.
#include <string>

namespace bench {

inline std::string BalancerSettingsFile() {
  std::string text =
      "[VTUPDATE]\r\nLocalUpdate=3\r\nCdSistema=42\r\nPodeAtualizar=S\r\n\r\n"
      "[Servidor]\r\nnomeServidor=app\r\nGUIDServidor={00000000-0000-0000-0000-000000000001}\r\n"
      "enderecoIP=10.0.0.1:211\r\nTimeoutConexaoMS=2000\r\n\r\n"
      "[vtBalanceador]\r\nGUID={28B2C08A-2AAC-4ECC-8E8E-0DEF8BF8A5D5}\r\n";
  for (int i = 1; i <= 500; ++i) {
    const std::string n = std::to_string(i);
    text += "EnderecoIP" + n + "=10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ":211\r\n";
    text += "EnderecoURL" + n + "=http://balancer" + n + ".example.test/vt/\r\n";
  }
  text += "\r\n[RPC]\r\nControlarReconexao=1\r\nConsultarDispIDLocal=0\r\n";
  return text;
}

}  // namespace bench
