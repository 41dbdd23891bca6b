#include "loader/verification/uvtUpdCamposTexto.h"

namespace vt {

std::string RemoverCaractere(std::string_view texto, char caractere) {
  std::string r;
  r.reserve(texto.size());
  for (char c : texto)
    if (c != caractere) r += c;
  return r;
}

std::string PegarCampo(std::string_view texto, std::string_view separador, int32_t n) {
  if (n <= 0 || separador.empty()) return {};
  size_t inicio = 0;
  for (int32_t i = 1; i < n; ++i) {
    const size_t p = texto.find(separador, inicio);
    if (p == std::string_view::npos) return {};
    inicio = p + separador.size();
  }
  const size_t fim = texto.find(separador, inicio);
  return std::string(texto.substr(inicio, fim == std::string_view::npos ? std::string_view::npos : fim - inicio));
}

int32_t ContarCampos(std::string_view texto, std::string_view separador) {
  if (separador.empty()) return 0;
  int32_t n = 1;
  for (size_t p = texto.find(separador); p != std::string_view::npos; p = texto.find(separador, p + separador.size()))
    ++n;
  return n;
}

void SepararCampos(std::string_view texto, std::string_view separador, std::vector<std::string>& lista) {
  if (separador.empty()) return;
  size_t inicio = 0;
  for (size_t p = texto.find(separador); p != std::string_view::npos; p = texto.find(separador, inicio)) {
    lista.emplace_back(texto.substr(inicio, p - inicio));
    inicio = p + separador.size();
  }
  lista.emplace_back(texto.substr(inicio));
}

int32_t GetNumeroVersao() { return 0; }

}  // namespace vt

#include "loader/uvtUpdConstante.h"
#include "os/files.h"
#include "os/host.h"
#include "os/os.h"
#include "os/regional.h"
#include "rtl/SyncObjs.h"
#include "rtl/SysUtils.h"

namespace vt {

std::string PegarNomeHost() {
  auto resposta = os::Current().HostInfo().LookupHostName();
  return resposta ? resposta->official_name : std::string();
}

void ObtenhaTamanhoDataHora(const std::string& pnmArquivo, std::string& psTamanho, std::string& psDataHora) {
  rtl::CriticalSectionGuard trava(SecaoCriticaTransferencia());
  psTamanho.clear();
  psDataHora.clear();
  if (rtl::Trim(pnmArquivo).empty()) return;
  auto info = os::Current().Files().Stat(pnmArquivo);
  if (!info || (info.Value().attributes & (os::kAttrDirectory | os::kAttrHidden | os::kAttrSystem)) != 0) return;
  const os::DateTime utc = os::UtcDateTime(info.Value().last_write);
  rtl::TFormatSettings formato;
  formato.DateSeparator = os::Current().Region().DateSeparator();
  formato.TimeSeparator = os::Current().Region().TimeSeparator();
  psTamanho = std::to_string(info.Value().size);
  psDataHora = rtl::FormatDateTime("dd/mm/yyyy hh:nn:ss",
                                   rtl::DateTime{utc.year, utc.month, utc.day, utc.hour, utc.minute, utc.second, 0},
                                   formato);
}

}  // namespace vt
