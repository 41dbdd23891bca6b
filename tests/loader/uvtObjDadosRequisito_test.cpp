// The request object's component text, character for character, and the interface lines of its
// address.
#include "loader/uvtObjDadosRequisito.h"

#include <gtest/gtest.h>

#include "loader/uvtTransferenciaObjeto.h"
#include "os/fake/host.h"
#include "os/os.h"

namespace vt {
namespace {

// Builds an interface that is up with an all-ones broadcast address; a loopback one is marked as
// not broadcasting.
os::NetworkInterface Interface(os::Ipv4Address address, os::Ipv4Address mask, bool loopback = false) {
  os::NetworkInterface n;
  n.address = address;
  n.netmask = mask;
  n.broadcast = {255, 255, 255, 255};
  n.up = true;
  n.broadcasts = !loopback;
  n.loopback = loopback;
  return n;
}

class RequestText : public ::testing::Test {
 protected:
  // services_ is built from host_'s address and scoped_ installs it for the test's lifetime, so
  // the member order below matters.
  RequestText() : services_(Services()), scoped_(services_) {}
  os::Os Services() {
    os::Os s;
    s.host = &host_;
    return s;
  }
  // The loader's request for system 12 on the workstation PC01 / ana / 10.1.2.3.
  void Fill(TvtObjDadosRequisito& r) {
    r.CdSistema(12);
    r.CdSistemaGenerico(-1);
    r.CdLocalUpdate(0);
    std::string enderecos;
    // Appends one line for each non-loopback interface read from the fake host.
    GetEnderecosIPMascara(enderecos);
    r.Endereco(enderecos);
    r.NomeMaquina("PC01");
    r.UsuarioMaquina("ana");
    r.LocalIP("10.1.2.3");
  }

  os::fake::FakeHost host_;
  os::Os services_;
  os::ScopedOs scoped_;
};

// The loopback interface is skipped; the CRLF ending the one address line is written as #13#10
// after the quoted text.
TEST_F(RequestText, OneInterfaceGivesTheNineLines) {
  host_.interfaces = std::vector{Interface({127, 0, 0, 1}, {255, 0, 0, 0}, true),
                                 Interface({10, 1, 2, 3}, {255, 255, 0, 0})};
  TvtObjDadosRequisito r;
  Fill(r);
  EXPECT_EQ(TvtTransferenciaObjeto::AsString(r),
            "object TvtObjDadosRequisito\r\n"
            "  CdSistema = 12\r\n"
            "  CdSistemaGenerico = -1\r\n"
            "  CdLocalUpdate = 0\r\n"
            "  Endereco = 'IP=10.1.2.3|MASK=255.255.0.0'#13#10\r\n"
            "  NomeMaquina = 'PC01'\r\n"
            "  UsuarioMaquina = 'ana'\r\n"
            "  LocalIP = '10.1.2.3'\r\n"
            "end\r\n");
}

// The two address lines come to 65 characters, 30 and 35 with their CRLFs; the value then starts
// on the next line, indented by four, and breaks with " +" before the final #10.
TEST_F(RequestText, SixtyFiveCharacterAddressMovesToItsOwnLines) {
  host_.interfaces = std::vector{Interface({10, 1, 2, 3}, {255, 255, 0, 0}),
                                 Interface({192, 168, 0, 7}, {255, 255, 255, 0})};
  TvtObjDadosRequisito r;
  Fill(r);
  EXPECT_EQ(r.Endereco(), "IP=10.1.2.3|MASK=255.255.0.0\r\nIP=192.168.0.7|MASK=255.255.255.0\r\n");
  EXPECT_EQ(TvtTransferenciaObjeto::AsString(r),
            "object TvtObjDadosRequisito\r\n"
            "  CdSistema = 12\r\n"
            "  CdSistemaGenerico = -1\r\n"
            "  CdLocalUpdate = 0\r\n"
            "  Endereco = \r\n"
            "    'IP=10.1.2.3|MASK=255.255.0.0'#13#10'IP=192.168.0.7|MASK=255.255.255.0'#13 +\r\n"
            "    #10\r\n"
            "  NomeMaquina = 'PC01'\r\n"
            "  UsuarioMaquina = 'ana'\r\n"
            "  LocalIP = '10.1.2.3'\r\n"
            "end\r\n");
}

// Text properties left empty are omitted, while the three integers are always printed, down to the
// 32-bit minimum and up to the maximum.
TEST_F(RequestText, EmptyTextsAreLeftOutIntegersNever) {
  TvtObjDadosRequisito r;
  EXPECT_EQ(TvtTransferenciaObjeto::AsString(r),
            "object TvtObjDadosRequisito\r\n  CdSistema = 0\r\n  CdSistemaGenerico = 0\r\n  CdLocalUpdate = 0\r\nend\r\n");
  r.CdSistema(-3);
  r.CdLocalUpdate(2147483647);
  // Written as -2147483647 - 1 because the literal 2147483648 does not fit in int.
  r.CdSistemaGenerico(-2147483647 - 1);
  EXPECT_EQ(TvtTransferenciaObjeto::AsString(r),
            "object TvtObjDadosRequisito\r\n  CdSistema = -3\r\n  CdSistemaGenerico = -2147483648\r\n"
            "  CdLocalUpdate = 2147483647\r\nend\r\n");
}

// The setters run in reverse order, yet the text follows the declared order, with Tag and Esquema
// first and a set Name placed before the type.
TEST_F(RequestText, EveryPropertyInDeclarationOrder) {
  TvtObjDadosRequisito r;
  r.SetDeVersaoCliente("5.0.6.0");
  r.LocalIP("i");
  r.UsuarioMaquina("u");
  r.NomeMaquina("n");
  r.Endereco("e");
  r.Esquema("ESQ");
  r.Tag(7);
  r.Name("Pedido");
  EXPECT_EQ(TvtTransferenciaObjeto::AsString(r),
            "object Pedido: TvtObjDadosRequisito\r\n  Tag = 7\r\n  Esquema = 'ESQ'\r\n  CdSistema = 0\r\n"
            "  CdSistemaGenerico = 0\r\n  CdLocalUpdate = 0\r\n  Endereco = 'e'\r\n  NomeMaquina = 'n'\r\n"
            "  UsuarioMaquina = 'u'\r\n  LocalIP = 'i'\r\n  DeVersaoCliente = '5.0.6.0'\r\nend\r\n");
}

// Only loopback, or an unreadable list (nullopt), adds nothing, and an empty Endereco is left out
// of the text.
TEST_F(RequestText, OnlyLoopbackGivesNoAddressLine) {
  host_.interfaces = std::vector{Interface({127, 0, 0, 1}, {255, 0, 0, 0}, true)};
  std::string enderecos;
  GetEnderecosIPMascara(enderecos);
  EXPECT_EQ(enderecos, "");
  TvtObjDadosRequisito r;
  r.Endereco(enderecos);
  EXPECT_EQ(TvtTransferenciaObjeto::AsString(r).find("Endereco"), std::string::npos);

  // An interface list that cannot be read appends nothing either.
  host_.interfaces = std::nullopt;
  GetEnderecosIPMascara(enderecos);
  EXPECT_EQ(enderecos, "");
}

// Existing text is kept, and lines follow the host's interface order, with the loopback one
// between them skipped.
TEST_F(RequestText, AddressLinesExtendTheTextHandedIn) {
  host_.interfaces = std::vector{Interface({192, 168, 0, 7}, {255, 255, 255, 0}),
                                 Interface({127, 0, 0, 1}, {255, 0, 0, 0}, true),
                                 Interface({10, 0, 0, 1}, {255, 0, 0, 0})};
  std::string enderecos = "antes\r\n";
  GetEnderecosIPMascara(enderecos);
  EXPECT_EQ(enderecos, "antes\r\nIP=192.168.0.7|MASK=255.255.255.0\r\nIP=10.0.0.1|MASK=255.0.0.0\r\n");
}

}  // namespace
}  // namespace vt
