// A balancer's reply as it comes off the wire: its fields, the server address of each kind, the
// tried list it extends and the next request built from that list. No crash, and the
// invariants hold: an address of a kind is that kind's prefix and the reply's field, the tried
// list only grows by one "|" entry per pass, and the request carries that list and the kind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "connection/uvtConexaoGenericaBalanceada.h"
#include "connection/uvtFuncoes.h"
#include "rtl/Variant.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string reply(reinterpret_cast<const char*>(data), size);
  using vt::TvtTipoConexao;

  const struct {
    TvtTipoConexao kind;
    int field;
  } kinds[] = {{TvtTipoConexao::Socket, 4}, {TvtTipoConexao::HTTP, 5}, {TvtTipoConexao::SocketCriptografado, 7}};
  for (const auto& k : kinds) {
    const std::string field = vt::PegarCampo(reply, ";", k.field);
    const std::string address = vt::PegarEnderecoServidorDoTipo(reply, k.kind);
    Check(field.empty() ? address.empty() : address == vt::PrefixoTipoConexao(k.kind) + field);
  }

  std::string tried;
  for (int pass = 1; pass <= 3; ++pass) {
    const std::string longer = vt::AdicionarServidorTentado(tried, reply);
    const std::string entry = vt::PegarChaveServidor(reply) + "|" + vt::PegarComplementoChaveServidor(reply);
    Check(longer == (tried.empty() ? entry : tried + ";" + entry));
    tried = longer;
  }

  const std::string request = rtl::VarToStr(vt::MontarParametrosBalanceador(tried, "SOCKET", "", ""));
  Check(request == "psLstServidoresJaTentados=" + tried + "\r\npsTipoConexao=SOCKET\r\n");
  return 0;
}
