/*
 * Keeps a list of prefixed addresses, adds each address with its kind's prefix only once, and
 * extracts the entries of one kind as CR LF text for the connection classes.
 */
#include "connection/uvtEnderecos.h"

#include "rtl/SysUtils.h"

namespace vt {

// The prefix is matched anywhere in the upper-cased address, not only at its start, so lower-case
// prefixes count.
bool TvtListaEnderecos::PossuiPrefixo(const std::string& psEndereco, TvtTipoConexao peTipoConexao) {
  return rtl::AnsiUpperCase(psEndereco).find(PrefixoTipoConexao(peTipoConexao)) != std::string::npos;
}

std::string TvtListaEnderecos::AdicionarPrefixo(const std::string& psEndereco, TvtTipoConexao peTipoConexao) {
  return PrefixoTipoConexao(peTipoConexao) + psEndereco;
}

// A blank or whitespace-only address is dropped. An address that already carries the prefix is
// kept as written, and an entry IndexOf already finds is not added again.
void TvtListaEnderecos::AddEndereco(const std::string& psEndereco, TvtTipoConexao peTipoConexao) {
  if (rtl::Trim(psEndereco).empty()) return;
  std::string entrada = psEndereco;
  if (!PossuiPrefixo(entrada, peTipoConexao)) entrada = AdicionarPrefixo(entrada, peTipoConexao);
  if (IndexOf(entrada) < 0) Add(std::move(entrada));
}

// Matches keep list order and each ends with CR LF; for example "IP:a" and "IP:b" give
// "IP:a\r\nIP:b\r\n". No match gives an empty text.
std::string TvtListaEnderecos::Filtrar(TvtTipoConexao peTipoConexao) const {
  std::string out;
  for (const std::string& entrada : *this) {
    if (PossuiPrefixo(entrada, peTipoConexao)) {
      out += entrada;
      out += "\r\n";
    }
  }
  return out;
}

std::string TvtListaEnderecos::FiltrarListaEnderecosPorIP() const { return Filtrar(TvtTipoConexao::Socket); }

std::string TvtListaEnderecos::FiltrarListaEnderecosPorIPS() const {
  return Filtrar(TvtTipoConexao::SocketCriptografado);
}

std::string TvtListaEnderecos::FiltrarListaEnderecosPorURL() const { return Filtrar(TvtTipoConexao::HTTP); }

}  // namespace vt
