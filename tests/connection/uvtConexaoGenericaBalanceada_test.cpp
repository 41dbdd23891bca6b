// The balancer protocol's pure pieces: the request text, the reply fields, the tried list.
#include "connection/uvtConexaoGenericaBalanceada.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vt {
namespace {

// Lines appear in a fixed order: tried list, kind, version, system code. Each line is
// "key=value\r\n", an empty value drops its line entirely, and all empty gives an empty string.
TEST(MontarParametrosBalanceador, LinesInKeyOrderAndEmptyValuesLeftOut) {
  struct Case {
    std::string tried, kind, version, system, expected;
  };
  const std::vector<Case> cases = {
      {"", "SOCKET", "", "", "psTipoConexao=SOCKET\r\n"},
      {"", "SOCKET_CRIPTO", "", "", "psTipoConexao=SOCKET_CRIPTO\r\n"},
      {"k1|s1", "HTTP", "", "", "psLstServidoresJaTentados=k1|s1\r\npsTipoConexao=HTTP\r\n"},
      {"k1|s1;k2|s2", "SOCKET", "5.1", "",
       "psLstServidoresJaTentados=k1|s1;k2|s2\r\npsTipoConexao=SOCKET\r\npsVersaoSistema=5.1\r\n"},
      {"", "", "", "7", "psCdSistema=7\r\n"},
      {"", "", "", "", ""},
      {"t", "k", "v", "c", "psLstServidoresJaTentados=t\r\npsTipoConexao=k\r\npsVersaoSistema=v\r\npsCdSistema=c\r\n"},
  };
  for (const Case& c : cases) {
    const rtl::Variant v = MontarParametrosBalanceador(c.tried, c.kind, c.version, c.system);
    // The parameters travel as a string Variant.
    EXPECT_EQ(v.vt(), rtl::VT_BSTR) << c.expected;
    EXPECT_EQ(rtl::VarToStr(v), c.expected);
  }
}

// Fields are split on ';' and counted from 1: 2 is the key, 3 the GUID, 4 the IP, 5 the URL, 7 the
// IPS address and 8 the complement. "f1;k;{G}" has only three fields, so fields 4, 7 and 8 come
// back empty.
TEST(BalancerReply, FieldsByNumberAndMissingOnesEmpty) {
  const std::string reply = "f1;k;{G};10.0.0.1:211;http://srv/app;f6;10.0.0.2:212;s";
  EXPECT_EQ(PegarChaveServidor(reply), "k");
  EXPECT_EQ(PegarGuidServidor(reply), "{G}");
  EXPECT_EQ(PegarEnderecoIP(reply), "10.0.0.1:211");
  EXPECT_EQ(PegarEnderecoURL(reply), "http://srv/app");
  EXPECT_EQ(PegarEnderecoIPS(reply), "10.0.0.2:212");
  EXPECT_EQ(PegarComplementoChaveServidor(reply), "s");

  const std::string short_reply = "f1;k;{G}";
  EXPECT_EQ(PegarEnderecoIP(short_reply), "");
  EXPECT_EQ(PegarEnderecoIPS(short_reply), "");
  EXPECT_EQ(PegarComplementoChaveServidor(short_reply), "");
}

// The connection kind picks the field and the prefix: Socket gives "IP:" plus field 4,
// SocketCriptografado "IPS:" plus field 7, and HTTP "URL:" plus field 5.
TEST(BalancerReply, AddressOfTheBalancersKindWithItsPrefix) {
  const std::string reply = "f1;k;{G};10.0.0.1:211;http://srv/app;f6;10.0.0.2:212;s";
  EXPECT_EQ(PegarEnderecoServidorDoTipo(reply, TvtTipoConexao::Socket), "IP:10.0.0.1:211");
  EXPECT_EQ(PegarEnderecoServidorDoTipo(reply, TvtTipoConexao::SocketCriptografado), "IPS:10.0.0.2:212");
  EXPECT_EQ(PegarEnderecoServidorDoTipo(reply, TvtTipoConexao::HTTP), "URL:http://srv/app");
  // No address of the kind: nothing to add, so that pass has no address at all.
  EXPECT_EQ(PegarEnderecoServidorDoTipo("f1;k;{G};10.0.0.1;;;;s", TvtTipoConexao::HTTP), "");
  EXPECT_EQ(PegarEnderecoServidorDoTipo("f1;k;{G};10.0.0.1;;;;s", TvtTipoConexao::SocketCriptografado), "");
}

// Each attempt adds "field2|field8", and entries are joined with ';' in the order the servers were
// tried.
TEST(AdicionarServidorTentado, EntriesOfFields2And8JoinedInAttemptOrder) {
  std::string tried;
  tried = AdicionarServidorTentado(tried, "a;k1;{G};h1;;;;s1");
  EXPECT_EQ(tried, "k1|s1");
  tried = AdicionarServidorTentado(tried, "a;k2;{G};h2;;;;s2");
  EXPECT_EQ(tried, "k1|s1;k2|s2");
  // A reply without fields 2 and 8 still enters the list, as "|".
  EXPECT_EQ(AdicionarServidorTentado("", "a"), "|");
  EXPECT_EQ(AdicionarServidorTentado("k1|s1", "a;;{G};h"), "k1|s1;|");
}

}  // namespace
}  // namespace vt
