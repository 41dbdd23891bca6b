/*
 * Implements the field helpers directly on UTF-8 bytes, and the host queries through the current
 * os services. The field routines share one scan: find the separator from a start offset, take the
 * span before it, then move the start past the whole separator, so matches never overlap. Each
 * host routine queries os::Current() afresh and turns a failed or oversized answer into an empty
 * text. PegarIPLocal and PegarNomeHost share ConsulteNomeLocal, but each one runs its own lookup.
 */
#include "connection/uvtFuncoes.h"

#include "os/host.h"
#include "os/os.h"
#include "rtl/Classes.h"
#include "rtl/Utf.h"

namespace vt {
namespace {

// Limits of the platform buffers the names were read into; a longer name did not fit and the
// query failed.
constexpr size_t kNomeComputadorMax = 63;   // 64-byte buffer with its NUL
constexpr size_t kNomeConsultaMax = 127;    // 128-byte buffer with its NUL
constexpr size_t kUsuarioMax = 254;         // 255 characters with the NUL
// The interface list is read into 1024 bytes of 76-byte entries; a longer list did not fit.
constexpr size_t kInterfacesMax = 1024 / 76;

// Encodes one UTF-16 code unit as UTF-8; its only caller has already turned surrogates away.
std::string Utf8(char16_t c) { return rtl::Utf16ToUtf8(std::u16string_view(&c, 1)); }

std::string Ponto(const os::Ipv4Address& a) {
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
         std::to_string(a[3]);
}

}  // namespace

std::string RemoverCaractere(std::string_view psTexto, char16_t pcCaractere) {
  if (pcCaractere >= 0xD800 && pcCaractere <= 0xDFFF) return std::string(psTexto);  // never in UTF-8 text
  // An ASCII character is one byte; any other is matched as its whole UTF-8 sequence, never as a
  // lone byte of it.
  const std::string alvo = pcCaractere < 0x80 ? std::string(1, static_cast<char>(pcCaractere)) : Utf8(pcCaractere);
  std::string limpo;
  limpo.reserve(psTexto.size());
  size_t inicio = 0;
  // Copies each span between matches and skips the match itself, e.g. "a-b-c" without '-' gives
  // "abc".
  for (size_t achado = psTexto.find(alvo); achado != std::string_view::npos; achado = psTexto.find(alvo, inicio)) {
    limpo.append(psTexto.substr(inicio, achado - inicio));
    inicio = achado + alvo.size();
  }
  limpo.append(psTexto.substr(inicio));
  return limpo;
}

int32_t ContarCampos(std::string_view psTexto, std::string_view psSeparador) {
  if (psSeparador.empty()) return 0;
  int32_t contagem = 1;
  // Searching resumes past the whole separator, so "a;;;b" with ";;" finds one match and counts 2
  // fields.
  for (size_t p = psTexto.find(psSeparador); p != std::string_view::npos;
       p = psTexto.find(psSeparador, p + psSeparador.size())) {
    ++contagem;
  }
  return contagem;
}

std::string PegarCampo(std::string_view psTexto, std::string_view psSeparador, int32_t pnCampo) {
  if (pnCampo <= 0 || psSeparador.empty()) return {};
  size_t inicio = 0;
  // Skips pnCampo-1 separators; running out first means the field does not exist, e.g. field 3 of
  // "a;b;c" is "c" and field 4 is empty.
  for (int32_t i = 1; i < pnCampo; ++i) {
    const size_t p = psTexto.find(psSeparador, inicio);
    if (p == std::string_view::npos) return {};
    inicio = p + psSeparador.size();
  }
  const size_t fim = psTexto.find(psSeparador, inicio);
  // The last field has no separator after it and runs to the text's end.
  return std::string(psTexto.substr(inicio, fim == std::string_view::npos ? std::string_view::npos : fim - inicio));
}

void SepararCampos(std::string_view psTexto, std::string_view psSeparador, rtl::TStringList& poLista) {
  if (psSeparador.empty()) return;
  // One pass instead of PegarCampo per field: the same fields, in order.
  size_t inicio = 0;
  // At least one entry is always added: an empty text appends one empty string, and "a;" appends
  // "a" and "".
  while (true) {
    const size_t p = psTexto.find(psSeparador, inicio);
    if (p == std::string_view::npos) {
      poLista.Add(std::string(psTexto.substr(inicio)));
      return;
    }
    poLista.Add(std::string(psTexto.substr(inicio, p - inicio)));
    inicio = p + psSeparador.size();
  }
}

std::string PegarInterfacesRede(bool pbIncluirLoopback) {
  const auto interfaces = os::Current().HostInfo().Interfaces();
  // A failed query, or a list of more than 13 entries, gives an empty text.
  if (!interfaces.has_value() || interfaces->size() > kInterfacesMax) return {};
  std::string resultado;
  for (const os::NetworkInterface& i : *interfaces) {
    if (i.loopback && !pbIncluirLoopback) continue;
    resultado += "(IP=" + Ponto(i.address) + ",";
    resultado += " Mask=" + Ponto(i.netmask) + ",";
    resultado += " Broadcast=" + Ponto(i.broadcast) + ",";
    resultado += i.up ? " Status=UP," : " Status=DOWN,";
    resultado += i.broadcasts ? " Broadcasts=YES," : " Broadcasts=NOT,";
    resultado += i.loopback ? " Interface=LOOPBACK)" : " Interface=NETWORK)";
    resultado += ";";
  }
  return resultado;
}

std::string PegarNomeComputador() {
  std::string nome = os::Current().HostInfo().ComputerName();
  if (nome.size() > kNomeComputadorMax) return {};
  return nome;
}

namespace {

std::optional<os::HostLookup> ConsulteNomeLocal() {
  os::Host& host = os::Current().HostInfo();
  const std::string nome = host.ComputerName();
  // An empty or over-long name skips the lookup. A lookup that returns no addresses counts as
  // failed, so PegarIPLocal may take front().
  if (nome.empty() || nome.size() > kNomeConsultaMax) return std::nullopt;
  auto consulta = host.LookupHostName();
  if (!consulta.has_value() || consulta->addresses.empty()) return std::nullopt;
  return consulta;
}

}  // namespace

std::string PegarIPLocal() {
  const auto consulta = ConsulteNomeLocal();
  return consulta.has_value() ? Ponto(consulta->addresses.front()) : std::string();
}

std::string PegarNomeHost() {
  const auto consulta = ConsulteNomeLocal();
  return consulta.has_value() ? consulta->official_name : std::string();
}

std::string PegarUsuarioRede() {
  std::string nome = os::Current().HostInfo().UserName();
  // Measured in UTF-16 code units rather than UTF-8 bytes.
  if (rtl::Utf16Length(nome) > kUsuarioMax) return {};
  return nome;
}

std::string PegarVersaoArquivo(const std::string& psArquivo) {
  const auto versao = os::Current().HostInfo().FileVersion(psArquivo);
  if (!versao.has_value()) return {};
  return std::to_string(versao->major) + "." + std::to_string(versao->minor) + "." +
         std::to_string(versao->release) + "." + std::to_string(versao->build);
}

}  // namespace vt
