#pragma once
// The address list of the connection classes: one entry per line, each a kind prefix ("IP:",
// "IPS:", "URL:") and the address as given (untrimmed). Unsorted; looked up without regard to
// case. Setting the whole text (SetText) takes the lines as they are.
#include <string>

#include "connection/uvtInterface.h"
#include "rtl/Classes.h"

namespace vt {

class TvtListaEnderecos : public rtl::TStringList {
 public:
  using rtl::TStringList::TStringList;

  // Adds the address unless it is blank or an entry equal to it (ignoring case) is already
  // there. The kind's prefix goes in front unless the address holds it somewhere already.
  void AddEndereco(const std::string& psEndereco, TvtTipoConexao peTipoConexao);
  void AddIP(const std::string& psEndereco) { AddEndereco(psEndereco, TvtTipoConexao::Socket); }
  void AddIPS(const std::string& psEndereco) { AddEndereco(psEndereco, TvtTipoConexao::SocketCriptografado); }
  void AddURL(const std::string& psEndereco) { AddEndereco(psEndereco, TvtTipoConexao::HTTP); }

  // The entries of one kind in list order, each followed by CR LF; empty when there are none.
  // An entry belongs to a kind when its upper-cased text holds the prefix anywhere ("IP:" does
  // not occur in "IPS:").
  std::string FiltrarListaEnderecosPorIP() const;
  std::string FiltrarListaEnderecosPorIPS() const;
  std::string FiltrarListaEnderecosPorURL() const;

 private:
  static bool PossuiPrefixo(const std::string& psEndereco, TvtTipoConexao peTipoConexao);
  static std::string AdicionarPrefixo(const std::string& psEndereco, TvtTipoConexao peTipoConexao);
  std::string Filtrar(TvtTipoConexao peTipoConexao) const;
};

}  // namespace vt
