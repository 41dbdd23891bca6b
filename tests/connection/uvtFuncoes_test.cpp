/*
 * Tests the field helpers of uvtFuncoes and the host-information functions that read the machine
 * through the os::Os services. PegarCampo picks a 1-based field split by a multi-character
 * separator, ContarCampos counts the fields, SepararCampos appends them all to a list, and
 * RemoverCaractere drops one UTF-16 code unit from UTF-8 text. The HostInformation fixture
 * installs a FakeHost for each test, so names, addresses, interfaces and versions come from its
 * fields. The last test asks the real platform and checks the answers against /proc and
 * /etc/passwd.
 */
#include "connection/uvtFuncoes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "os/fake/host.h"
#include "os/os.h"
#include "rtl/Classes.h"

namespace {

using namespace vt;

// Fields are numbered from 1; field 0, a negative field, a field past the end or an empty
// separator gives "". Separators are matched case-sensitively and scanned left to right without
// overlap: in "a:::b" with "::" the first match takes characters 1 and 2, so field 2 is ":b".
TEST(PegarCampo, FieldsOfALine) {
  struct Case {
    const char* text;
    const char* sep;
    int n;
    const char* field;
  } cases[] = {
      {"a;b;c", ";", 1, "a"},     {"a;b;c", ";", 2, "b"},     {"a;b;c", ";", 3, "c"},
      {"a;b;c", ";", 4, ""},      {"a;b;c", ";", 0, ""},      {"a;b;c", ";", -1, ""},
      {"a;;c", ";", 2, ""},       {"a;;c", ";", 3, "c"},      {"", ";", 1, ""},
      {"a::b", "::", 2, "b"},     {"a::b", "::", 1, "a"},     {"a:::b", "::", 2, ":b"},
      {"a;b;c", "", 1, ""},       {"a;b;c", "", 2, ""},       {" a ; b ", ";", 2, " b "},
      {"a;b;", ";", 3, ""},       {"a;b;", ";", 4, ""},       {"São;Pão;coração", ";", 3, "coração"},
      {"ação→b→c", "→", 2, "b"},  {"x€y€z", "€", 3, "z"},     {"A;b", "a", 1, "A;b"},
      {"a;b;c", ";", 2147483647, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PegarCampo(c.text, c.sep, c.n), c.field) << c.text << " | " << c.sep << " | " << c.n;
  }
}

// The count is the number of non-overlapping separators plus one; an empty separator gives 0.
// "::::" holds two "::" and gives 3, while ":::" holds one and gives 2.
TEST(ContarCampos, CountsSeparatorsPlusOne) {
  struct Case {
    const char* text;
    const char* sep;
    int count;
  } cases[] = {
      {"", ";", 1},        {"a;b;", ";", 3},    {"a;b;c", ";", 3},  {"abc", ";", 1},
      {"a;b;c", "", 0},    {"", "", 0},         {"::::", "::", 3},  {":::", "::", 2},
      {"é;é", ";", 2},     {"x€y€z", "€", 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ContarCampos(c.text, c.sep), c.count) << c.text << " | " << c.sep;
  }
}

TEST(SepararCampos, AppendsEveryFieldWithoutClearing) {
  rtl::TStringList list{"kept"};
  // Fields are added after what the list already holds, and a trailing separator adds an empty
  // last field.
  SepararCampos("a;b;", ";", list);
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(list[0], "kept");
  EXPECT_EQ(list[1], "a");
  EXPECT_EQ(list[2], "b");
  EXPECT_EQ(list[3], "");

  rtl::TStringList empty_text;
  // Empty text still yields one empty field, matching ContarCampos("", ";") == 1.
  SepararCampos("", ";", empty_text);
  ASSERT_EQ(empty_text.Count(), 1);
  EXPECT_EQ(empty_text[0], "");

  rtl::TStringList no_separator;
  SepararCampos("a;b", "", no_separator);
  EXPECT_EQ(no_separator.Count(), 0);

  // The same fields as PegarCampo gives one by one.
  const std::string line = "x::::y::çã::";
  rtl::TStringList fields;
  SepararCampos(line, "::", fields);
  ASSERT_EQ(fields.Count(), ContarCampos(line, "::"));
  for (int i = 0; i < fields.Count(); ++i) EXPECT_EQ(fields[i], PegarCampo(line, "::", i + 1)) << i;
}

TEST(RemoverCaractere, RemovesEveryOccurrence) {
  // The character is given as a UTF-16 unit and removed case-sensitively; multi-byte characters
  // such as ç and € come out of UTF-8 text whole. A lone surrogate matches nothing.
  EXPECT_EQ(RemoverCaractere("a;b;;c", u';'), "abc");
  EXPECT_EQ(RemoverCaractere("abc", u';'), "abc");
  EXPECT_EQ(RemoverCaractere("", u';'), "");
  EXPECT_EQ(RemoverCaractere(";;;", u';'), "");
  EXPECT_EQ(RemoverCaractere("coração é ação", u'ç'), "coraão é aão");
  EXPECT_EQ(RemoverCaractere("Aa", u'a'), "A");
  EXPECT_EQ(RemoverCaractere("x€y", u'€'), "xy");
  EXPECT_EQ(RemoverCaractere("abc", char16_t{0xD800}), "abc");
}

class HostInformation : public ::testing::Test {
 protected:
  // Members are built in declaration order, so host_ and services_ already exist when scoped_ is
  // built from Services(); declaring scoped_ first would install services that are not yet
  // constructed.
  HostInformation() : scoped_(Services()) {}
  os::Os& Services() {
    services_.host = &host_;
    return services_;
  }

  static os::NetworkInterface Interface(os::Ipv4Address a, os::Ipv4Address m, os::Ipv4Address b, bool up,
                                        bool broadcasts, bool loopback) {
    os::NetworkInterface n;
    n.address = a;
    n.netmask = m;
    n.broadcast = b;
    n.up = up;
    n.broadcasts = broadcasts;
    n.loopback = loopback;
    return n;
  }

  os::fake::FakeHost host_;
  os::Os services_;
  // scoped_ makes services_, and through it host_, the os the functions under test see.
  os::ScopedOs scoped_;
};

TEST_F(HostInformation, InterfaceListText) {
  const auto loopback = Interface({127, 0, 0, 1}, {255, 0, 0, 0}, {127, 255, 255, 255}, true, false, true);
  const auto network = Interface({10, 1, 2, 3}, {255, 255, 0, 0}, {10, 1, 255, 255}, true, true, false);
  const auto down = Interface({192, 168, 0, 7}, {255, 255, 255, 0}, {192, 168, 0, 255}, false, false, false);
  const std::string loopback_text =
      "(IP=127.0.0.1, Mask=255.0.0.0, Broadcast=127.255.255.255, Status=UP, Broadcasts=NOT, Interface=LOOPBACK);";
  const std::string network_text =
      "(IP=10.1.2.3, Mask=255.255.0.0, Broadcast=10.1.255.255, Status=UP, Broadcasts=YES, Interface=NETWORK);";
  const std::string down_text =
      "(IP=192.168.0.7, Mask=255.255.255.0, Broadcast=192.168.0.255, Status=DOWN, Broadcasts=NOT, Interface=NETWORK);";

  // Each interface becomes one ";"-terminated group: up gives UP or DOWN, broadcasts gives YES or
  // NOT, and loopback gives LOOPBACK or NETWORK. With false, loopback entries are left out, and
  // the rest keep their order.
  host_.interfaces = std::vector{loopback};
  EXPECT_EQ(PegarInterfacesRede(false), "");
  EXPECT_EQ(PegarInterfacesRede(true), loopback_text);

  host_.interfaces = std::vector{loopback, network, down};
  EXPECT_EQ(PegarInterfacesRede(false), network_text + down_text);
  EXPECT_EQ(PegarInterfacesRede(true), loopback_text + network_text + down_text);

  // A list that cannot be read, or that does not fit the platform's 13 entries, gives nothing.
  host_.interfaces = std::nullopt;
  EXPECT_EQ(PegarInterfacesRede(true), "");
  host_.interfaces = std::vector<os::NetworkInterface>(13, network);
  // Thirteen identical interfaces give thirteen copies of the same group.
  EXPECT_EQ(PegarInterfacesRede(false).size(), 13 * network_text.size());
  host_.interfaces = std::vector<os::NetworkInterface>(14, network);
  EXPECT_EQ(PegarInterfacesRede(false), "");
}

TEST_F(HostInformation, NamesAddressAndUser) {
  host_.computer_name = "estacao01";
  // The local IP is the first address of the lookup, and the host name is the lookup's name, not
  // the computer name.
  host_.lookup = os::HostLookup{"estacao01.empresa.local", {{192, 168, 10, 20}, {10, 0, 0, 1}}};
  host_.user_name = "joão";
  EXPECT_EQ(PegarNomeComputador(), "estacao01");
  EXPECT_EQ(PegarIPLocal(), "192.168.10.20");
  EXPECT_EQ(PegarNomeHost(), "estacao01.empresa.local");
  EXPECT_EQ(PegarUsuarioRede(), "joão");

  // The name does not resolve.
  host_.lookup = std::nullopt;
  // A failed lookup empties only the IP and the host name; the computer name still comes from the
  // host.
  EXPECT_EQ(PegarIPLocal(), "");
  EXPECT_EQ(PegarNomeHost(), "");
  EXPECT_EQ(PegarNomeComputador(), "estacao01");

  // Names longer than the platform's buffers.
  host_.computer_name = std::string(63, 'h');
  host_.lookup = os::HostLookup{"x", {{1, 2, 3, 4}}};
  EXPECT_EQ(PegarNomeComputador(), host_.computer_name);
  EXPECT_EQ(PegarIPLocal(), "1.2.3.4");
  host_.computer_name = std::string(64, 'h');
  EXPECT_EQ(PegarNomeComputador(), "");
  EXPECT_EQ(PegarIPLocal(), "1.2.3.4");
  host_.computer_name = std::string(128, 'h');
  EXPECT_EQ(PegarIPLocal(), "");
  EXPECT_EQ(PegarNomeHost(), "");
  host_.computer_name.clear();
  EXPECT_EQ(PegarIPLocal(), "");

  host_.user_name = std::string(254, 'u');
  EXPECT_EQ(PegarUsuarioRede(), host_.user_name);
  host_.user_name = std::string(255, 'u');
  EXPECT_EQ(PegarUsuarioRede(), "");
}

// The four version numbers are joined with dots; an unknown or empty path gives "".
TEST_F(HostInformation, FileVersionText) {
  host_.versions["C:\\App\\loader.exe"] = os::ExeVersion{5, 0, 6, 0};
  host_.versions["C:\\App\\big.exe"] = os::ExeVersion{65535, 12, 300, 4};
  EXPECT_EQ(PegarVersaoArquivo("C:\\App\\loader.exe"), "5.0.6.0");
  EXPECT_EQ(PegarVersaoArquivo("C:\\App\\big.exe"), "65535.12.300.4");
  EXPECT_EQ(PegarVersaoArquivo("C:\\App\\missing.exe"), "");
  EXPECT_EQ(PegarVersaoArquivo(""), "");
}

// Returns "" when the file cannot be opened or is empty.
std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The platform's own answers on this machine.
TEST(HostInformationPosix, AnswersFromThisMachine) {
  EXPECT_EQ(PegarNomeComputador(), FirstLine("/proc/sys/kernel/hostname"));

  const std::string with_loopback = PegarInterfacesRede(true);
  EXPECT_NE(with_loopback.find("(IP=127.0.0.1, Mask=255.0.0.0, Broadcast=127.255.255.255, Status=UP, "
                               "Broadcasts=NOT, Interface=LOOPBACK);"),
            std::string::npos)
      << with_loopback;
  EXPECT_EQ(PegarInterfacesRede(false).find("LOOPBACK"), std::string::npos);

  // The user name of the effective user id, as the password database has it.
  std::string uid;
  {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      // The "Uid:" line lists the real id and then the effective id, so the second field read is
      // the effective one.
      if (line.rfind("Uid:", 0) == 0) {
        std::istringstream fields(line.substr(4));
        std::string real;
        fields >> real >> uid;
      }
    }
  }
  std::string expected;
  std::ifstream passwd("/etc/passwd");
  // In /etc/passwd field 1 is the user name and field 3 the uid; the first matching line wins.
  for (std::string line; std::getline(passwd, line);) {
    const std::string name = PegarCampo(line, ":", 1);
    if (PegarCampo(line, ":", 3) == uid) {
      expected = name;
      break;
    }
  }
  // The lookup of the host name answers with an address and a name, or with neither.
  EXPECT_EQ(PegarIPLocal().empty(), PegarNomeHost().empty());

  // A uid without a line in /etc/passwd skips the check instead of failing it.
  if (expected.empty()) GTEST_SKIP() << "uid " << uid << " is not in /etc/passwd";
  EXPECT_EQ(PegarUsuarioRede(), expected);
}

}  // namespace
