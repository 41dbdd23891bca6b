/*
 * Tests the address list TvtListaEnderecos and the helpers in TvtConexaoGenericaUtils. An entry is
 * text carrying a kind prefix, "IP:", "IPS:" or "URL:". AddEndereco skips blank input, adds the
 * kind's prefix only when that prefix is not already found anywhere in the text, ignoring case,
 * and refuses an entry equal to one already in the list, also ignoring case. SetText instead
 * replaces the list with the given lines exactly as written. The Filtrar methods and the helpers
 * work on CR LF text: picking one line by index, joining lines with "; ", and stripping a leading
 * prefix.
 */
#include "connection/uvtEnderecos.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connection/uvtConexaoGenericaUtils.h"
#include "connection/uvtInterface.h"

namespace vt {
namespace {

// Returns a copy of the entries so whole lists can be compared with EXPECT_EQ.
std::vector<std::string> Entries(const TvtListaEnderecos& list) { return list.Items(); }

TEST(TvtTipoConexao, PrefixesAndBalancerTexts) {
  // The numeric values and the one-byte size are pinned, so reordering or widening either enum
  // fails here.
  EXPECT_EQ(static_cast<int>(TvtTipoConexao::Socket), 0);
  EXPECT_EQ(static_cast<int>(TvtTipoConexao::HTTP), 1);
  EXPECT_EQ(static_cast<int>(TvtTipoConexao::SocketCriptografado), 2);
  EXPECT_EQ(sizeof(TvtTipoConexao), 1u);
  EXPECT_STREQ(PrefixoTipoConexao(TvtTipoConexao::Socket), "IP:");
  EXPECT_STREQ(PrefixoTipoConexao(TvtTipoConexao::HTTP), "URL:");
  EXPECT_STREQ(PrefixoTipoConexao(TvtTipoConexao::SocketCriptografado), "IPS:");
  EXPECT_STREQ(TextoBalanceadorTipoConexao(TvtTipoConexao::Socket), "SOCKET");
  EXPECT_STREQ(TextoBalanceadorTipoConexao(TvtTipoConexao::HTTP), "HTTP");
  EXPECT_STREQ(TextoBalanceadorTipoConexao(TvtTipoConexao::SocketCriptografado), "SOCKET_CRIPTO");
  EXPECT_EQ(static_cast<int>(TvtTipoEventoProgresso::tepInicio), 0);
  EXPECT_EQ(static_cast<int>(TvtTipoEventoProgresso::tepAtualizacao), 1);
  EXPECT_EQ(static_cast<int>(TvtTipoEventoProgresso::tepFinal), 2);
}

// One address added to an empty list: what is stored (nothing for an empty expectation).
TEST(TvtListaEnderecos, AddEnderecoStoresPrefixAndAddress) {
  struct Case {
    TvtTipoConexao kind;
    const char* address;
    const char* stored;
  } cases[] = {
      {TvtTipoConexao::Socket, "", ""},
      {TvtTipoConexao::Socket, "  ", ""},
      {TvtTipoConexao::Socket, "\t\r\n", ""},
      {TvtTipoConexao::Socket, "10.0.0.1", "IP:10.0.0.1"},
      {TvtTipoConexao::Socket, "10.0.0.1:211", "IP:10.0.0.1:211"},
      {TvtTipoConexao::Socket, " 10.0.0.1", "IP: 10.0.0.1"},
      {TvtTipoConexao::Socket, "10.0.0.1 ", "IP:10.0.0.1 "},
      {TvtTipoConexao::Socket, "ip:10.0.0.1", "ip:10.0.0.1"},
      {TvtTipoConexao::Socket, "IPS:10.0.0.1", "IP:IPS:10.0.0.1"},
      {TvtTipoConexao::Socket, "x IP:y", "x IP:y"},  // the prefix anywhere counts
      {TvtTipoConexao::SocketCriptografado, "10.0.0.2", "IPS:10.0.0.2"},
      {TvtTipoConexao::SocketCriptografado, "ips:10.0.0.2", "ips:10.0.0.2"},
      {TvtTipoConexao::SocketCriptografado, "IP:10.0.0.2", "IPS:IP:10.0.0.2"},
      {TvtTipoConexao::HTTP, "http://srv/app", "URL:http://srv/app"},
      {TvtTipoConexao::HTTP, "url:https://srv/app/x", "url:https://srv/app/x"},
      {TvtTipoConexao::HTTP, "https://srv/curl:x", "https://srv/curl:x"},  // "CURL:" holds "URL:"
  };
  for (const Case& c : cases) {
    TvtListaEnderecos list;
    list.AddEndereco(c.address, c.kind);
    // An empty stored value means the list must stay empty.
    const std::vector<std::string> expected =
        std::string(c.stored).empty() ? std::vector<std::string>{} : std::vector<std::string>{c.stored};
    EXPECT_EQ(Entries(list), expected) << "[" << c.address << "]";
  }
}

TEST(TvtListaEnderecos, ShortcutsAddTheirKind) {
  TvtListaEnderecos list;
  list.AddIP("a");
  list.AddIPS("b");
  list.AddURL("http://c");
  EXPECT_EQ(Entries(list), (std::vector<std::string>{"IP:a", "IPS:b", "URL:http://c"}));
}

TEST(TvtListaEnderecos, DuplicatesIgnoringCaseAreNotAdded) {
  TvtListaEnderecos list;
  list.AddIP("10.0.0.1");
  list.AddIP("ip:10.0.0.1");  // the same entry in another case
  list.AddIP("10.0.0.1");
  list.AddIPS("10.0.0.1");    // another kind: another entry
  list.AddURL("http://SRV/app");
  list.AddURL("URL:HTTP://srv/APP");
  list.AddIP("Ação");
  list.AddIP("AÇÃO");  // case is folded by the locale's rules, accented letters too
  EXPECT_EQ(Entries(list), (std::vector<std::string>{"IP:10.0.0.1", "IPS:10.0.0.1", "URL:http://SRV/app", "IP:Ação"}));
}

TEST(TvtListaEnderecos, FiltersByKindInListOrder) {
  TvtListaEnderecos list;
  // A filter keeps a line when its prefix appears anywhere in it, ignoring case. So "IP:IPS:e"
  // lands in both the IP and IPS results, "x url:f" counts as URL, and "sem prefixo" lands in
  // none. Lines stay in list order.
  list.SetText("URL:c\r\nIP:a\r\nIPS:b\r\nip:d\r\nIP:IPS:e\r\nsem prefixo\r\nx url:f\r\n");
  EXPECT_EQ(list.FiltrarListaEnderecosPorIP(), "IP:a\r\nip:d\r\nIP:IPS:e\r\n");
  EXPECT_EQ(list.FiltrarListaEnderecosPorIPS(), "IPS:b\r\nIP:IPS:e\r\n");
  EXPECT_EQ(list.FiltrarListaEnderecosPorURL(), "URL:c\r\nx url:f\r\n");

  TvtListaEnderecos three;
  // Every returned line ends in CR LF, including one taken from a last line that had no break.
  three.SetText("IP:a\r\nIPS:b\r\nURL:c");
  EXPECT_EQ(three.FiltrarListaEnderecosPorIP(), "IP:a\r\n");
  EXPECT_EQ(three.FiltrarListaEnderecosPorIPS(), "IPS:b\r\n");
  EXPECT_EQ(three.FiltrarListaEnderecosPorURL(), "URL:c\r\n");

  // An empty list, or one with no line of the kind, gives an empty string.
  TvtListaEnderecos empty;
  EXPECT_EQ(empty.FiltrarListaEnderecosPorIP(), "");
  three.Clear();
  three.AddURL("http://x");
  EXPECT_EQ(three.FiltrarListaEnderecosPorIP(), "");
}

TEST(TvtListaEnderecos, TextReplacesTheListLinesAsTheyAre) {
  TvtListaEnderecos list;
  list.AddIP("old");
  // Balancer addresses as the settings file holds them: taken whole, blanks and duplicates too.
  list.SetText("IP:10.0.0.1:211\n  IPS:10.0.0.2 \r\nip:10.0.0.1:211\r\n");
  EXPECT_EQ(Entries(list), (std::vector<std::string>{"IP:10.0.0.1:211", "  IPS:10.0.0.2 ", "ip:10.0.0.1:211"}));
  EXPECT_EQ(list.Text(), "IP:10.0.0.1:211\r\n  IPS:10.0.0.2 \r\nip:10.0.0.1:211\r\n");
  // Adding after a text load still refuses what is there.
  list.AddIP("10.0.0.1:211");
  EXPECT_EQ(list.Count(), 3);
}

// Lines are split at CR LF, a lone CR or a lone LF, and indexes start at 0. A negative or
// too-large index gives "", even at the int32 limits. In "a\n\nb" the empty middle line is index
// 1.
TEST(TvtConexaoGenericaUtils, GetStringFromList) {
  struct Case {
    const char* list;
    int32_t index;
    const char* line;
  } cases[] = {
      {"a\r\nb\r\n", 0, "a"}, {"a\r\nb\r\n", 1, "b"},  {"a\r\nb\r\n", 2, ""},   {"a\r\nb\r\n", -1, ""},
      {"a\rb\nc", 1, "b"},    {"a\rb\nc", 2, "c"},      {"a\n\nb", 1, ""},       {"a\n\nb", 2, "b"},
      {"", 0, ""},            {"\r\n", 0, ""},          {"\r\n", 1, ""},         {"only", 0, "only"},
      {"a\r\nb", 2147483647, ""}, {"a\r\nb", -2147483647 - 1, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TvtConexaoGenericaUtils::GetStringFromList(c.list, c.index), c.line) << c.index;
}

TEST(TvtConexaoGenericaUtils, ReplaceBreakLine) {
  // Each CR LF, including the last one, becomes "; ", so the result keeps a trailing "; ".
  EXPECT_EQ(TvtConexaoGenericaUtils::ReplaceBreakLine("IP:a\r\nIP:b\r\n"), "IP:a; IP:b; ");
  EXPECT_EQ(TvtConexaoGenericaUtils::ReplaceBreakLine(""), "");
  // Only CR LF pairs: lone CR and LF stay.
  EXPECT_EQ(TvtConexaoGenericaUtils::ReplaceBreakLine("a\nb\rc\r\r\nd\n\r"), "a\nb\rc\r; d\n\r");
}

TEST(TvtConexaoGenericaUtils, RetirarPrefixoEndereco) {
  struct Case {
    const char* address;
    const char* without;
  } cases[] = {
      {"IP:10.0.0.1:211", "10.0.0.1:211"},
      {"ip:10.0.0.1", "10.0.0.1"},
      {"IPS:10.0.0.1", "10.0.0.1"},
      {"iPs:10.0.0.1", "10.0.0.1"},
      {"URL:http://srv/app", "http://srv/app"},
      {"url:https://srv/app/x", "https://srv/app/x"},
      {"IP:IPS:10.0.0.1", "IPS:10.0.0.1"},
      {"IP: 10.0.0.1", " 10.0.0.1"},
      {"x IP:y", "x IP:y"},
      {" IP:y", " IP:y"},
      {"IP", "IP"},
      {"IP:", ""},
      {"IPS", "IPS"},
      {"", ""},
      {"http://srv", "http://srv"},
      {"Ip:çasa", "çasa"},
      {"ÇIP:x", "ÇIP:x"},
      {"Ação", "Ação"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TvtConexaoGenericaUtils::RetirarPrefixoEndereco(c.address), c.without) << c.address;
}

TEST(TvtConexaoGenericaUtils, AddedUrlKeepsItsLowerCasePrefixAndLosesIt) {
  TvtListaEnderecos list;
  // AddURL keeps the lower-case prefix, and RetirarPrefixoEndereco still strips it.
  list.AddURL("url:https://srv/app");
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list[0], "url:https://srv/app");
  EXPECT_EQ(TvtConexaoGenericaUtils::RetirarPrefixoEndereco(list[0]), "https://srv/app");
}

}  // namespace
}  // namespace vt
