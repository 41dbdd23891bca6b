#pragma once
// The scenario that drives the reference peer: what the application server and the balancer
// answer, and which faults they inject.
//
// File format (UTF-8 text):
//   - "[section]" starts a section; "key = value" sets a key (blanks around both are trimmed);
//     lines starting with '#' or ';' and blank lines are ignored. Section and key names are
//     matched without regard to case; a key given twice keeps both values in order (only
//     "reply" uses more than one).
//   - In values, "\n", "\r", "\t", "\0" and "\\" stand for a line feed, carriage return, tab,
//     NUL and backslash. A value "@name" is the content of the file name (relative to the scenario's
//     folder), taken as it is.
//
//   [server]                       the application server
//   guid = {...}                   its class id (ActionCreateObject by id)
//   name = Some.Name               its programmatic id (ActionCreateObject by name), optional
//   login.code = 3                 Login: the code left in its first integer by reference
//   login.message = text           Login: the message left in its first text by reference
//   vtdb = object | null           vtDB: the data object (default) or a null result
//   reconexao = true | false       GetParamControlarReconexao
//   dispid = true | false          GetParamConsultarDispIDLocal
//   alias = text                   AliasConectado and GetAliasConectado
//   versionada = true | false      TestarSeAtualizacaoVersionada
//   requisitos.5 = text            GetDadosRequisitosBanco5 exists and answers text; the same
//   requisitos.4 / .3 / .2         for the older forms. A form without its key does not exist
//                                  (its name is unknown to the server).
//   log = text                     the server log text left in G by every requirement method
//   erro = text                    the error text left in F by every requirement method
//   balanceadores.v2 = text        GetBalanceadoresPorBaseETipoConexaoV2 exists and answers text
//   balanceadores = text           GetBalanceadoresPorBaseETipoConexao exists and answers text
//
//   [balancer]                     the balancer service
//   guid = {...}                   its class id; default {28B2C08A-2AAC-4ECC-8E8E-0DEF8BF8A5D5}
//   reply = f1;f2;...;f8           one candidate reply per line, offered in order; a reply whose
//                                  fields 2 and 8 ("f2|f8") are in the request's
//                                  psLstServidoresJaTentados is skipped; none left: empty reply
//
//   [peer]                         the peer itself
//   idle = 60000                   a TCP connection that sends no call for that many
//                                  milliseconds is closed
//
//   [faults]                       per member name (or CreateObject), one fault each:
//   Member = error:text            the call is answered with an ActionError block holding text
//   Member = exception:text        the call fails with DISP_E_EXCEPTION and that description
//   Member = delay:ms              the answer is sent after ms milliseconds
//   Member = close                 half of the answer block is sent, then the connection closes
#include <map>
#include <string>
#include <vector>

namespace vt::peer {

struct Fault {
  enum class Kind { kNone, kError, kException, kDelay, kClose };
  Kind kind = Kind::kNone;
  std::string text;
  int delay_ms = 0;
};

class Scenario {
 public:
  // Raises std::runtime_error with the line number for a line that is not understood.
  static Scenario Parse(const std::string& text, const std::string& base_dir);
  static Scenario Load(const std::string& path);

  bool Has(const std::string& section, const std::string& key) const;
  std::string Get(const std::string& section, const std::string& key, const std::string& fallback = "") const;
  std::vector<std::string> All(const std::string& section, const std::string& key) const;
  bool Flag(const std::string& section, const std::string& key, bool fallback) const;
  int Int(const std::string& section, const std::string& key, int fallback) const;
  Fault FaultFor(const std::string& member) const;

 private:
  std::map<std::string, std::vector<std::string>> values_;  // "section/key" in lower case
};

}  // namespace vt::peer
