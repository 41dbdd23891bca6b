/*
 * Computes a file's CRC32, reports a file's size and last write time as text, and clears the
 * read-only attribute. The CRC path opens the file, rewinds it to the start and feeds fixed-size
 * buffers through CRC32Init, CRC32Update and CRC32Final, raising on any open or read failure. The
 * size and time report and the attribute change run under the transfers' critical section and do
 * not raise: the report leaves empty text, and the attribute change puts its reason in
 * MensagemUltimoErro.
 */
#include "loader/verification/uvtUpdFileUtilCRC.h"

#include <memory>

#include "loader/uvtUpdConstante.h"
#include "loader/uvtUpdUtil.h"
#include "loader/verification/aCRC32.h"
#include "os/datetime.h"
#include "os/files.h"
#include "os/os.h"
#include "os/process.h"
#include "os/regional.h"
#include "rtl/Exception.h"
#include "rtl/SyncObjs.h"
#include "rtl/SysUtils.h"

namespace vt {
namespace {

// An open file read to its end. A failed read raises instead of looking like the end of the
// file, so a damaged or vanished file never yields the checksum of part of it.
class TArquivoLeitura {
 public:
  TArquivoLeitura(os::File& poArquivo, const std::string& psNome) : arquivo_(poArquivo), nome_(psNome) {}

  int64_t Read(void* buffer, int64_t count) {
    auto n = arquivo_.Read(buffer, static_cast<size_t>(count));
    if (!n) throw rtl::EReadError(rtl::Format("Read error on file \"%s\". %s", {nome_, n.Message()}));
    return static_cast<int64_t>(n.Value());
  }

 private:
  os::File& arquivo_;
  // A reference: the name passed in must outlive this reader, as psNome does in
  // CalculeCRCConteudo.
  const std::string& nome_;
};

}  // namespace

int32_t CalculeCRCArquivo(const std::string& psArquivo) {
  auto aberto = os::Current().Files().Open(psArquivo, os::OpenMode::kRead);
  if (!aberto) throw rtl::EFOpenError(rtl::Format("Cannot open file \"%s\". %s", {psArquivo, aberto.Message()}));
  return CalculeCRCConteudo(*aberto.Value(), psArquivo);
}

int32_t CalculeCRCConteudo(os::File& poArquivo, const std::string& psNome) {
  // Rewinding makes the result cover the whole content even when the caller has already read or
  // written through the same handle.
  if (os::Status inicio = poArquivo.Seek(0); !inicio)
    throw rtl::EReadError(rtl::Format("Read error on file \"%s\". %s", {psNome, inicio.Message()}));
  TArquivoLeitura arquivo(poArquivo, psNome);
  // A short read is the end (the facet reads in full otherwise), which spares the empty read
  // that would find it.
  const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kTamanhoBufferCRC32);
  uint32_t valor = CRC32Init();
  for (;;) {
    const int64_t lidos = arquivo.Read(buffer.get(), static_cast<int64_t>(kTamanhoBufferCRC32));
    if (lidos > 0) valor = CRC32Update(buffer.get(), valor, static_cast<size_t>(lidos));
    // For a file of one and a half buffers, the first read is full, the second returns half and is
    // still added before the loop stops; an empty file reads 0 bytes and yields the CRC of
    // nothing.
    if (lidos < static_cast<int64_t>(kTamanhoBufferCRC32)) break;
  }
  return static_cast<int32_t>(CRC32Final(valor));
}

void ObtenhaTamanhoDataHora(const std::string& psArquivo, std::string& psTamanho, std::string& psDataHora) {
  rtl::CriticalSectionGuard trava(SecaoCriticaTransferencia());
  psTamanho.clear();
  psDataHora.clear();
  // Both outputs are already cleared, so every early return leaves them empty.
  if (rtl::Trim(psArquivo).empty()) return;
  auto info = os::Current().Files().Stat(psArquivo);
  if (!info) return;
  // Directories and hidden or system files report nothing, just like a missing file.
  if (info.Value().is_directory ||
      (info.Value().attributes & (os::kAttrDirectory | os::kAttrHidden | os::kAttrSystem)) != 0) {
    return;
  }
  FormateTamanhoDataHora(info.Value(), psTamanho, psDataHora);
}

void FormateTamanhoDataHora(const os::FileInfo& poInfo, std::string& psTamanho, std::string& psDataHora) {
  // The time is written in UTC, with the region's separators in the fixed day/month/year pattern.
  const os::DateTime utc = os::UtcDateTime(poInfo.last_write);
  rtl::TFormatSettings formato;
  formato.DateSeparator = os::Current().Region().DateSeparator();
  formato.TimeSeparator = os::Current().Region().TimeSeparator();
  psTamanho = std::to_string(poInfo.size);
  // No fraction in the pattern: the milliseconds are dropped, not rounded.
  psDataHora = rtl::FormatDateTime("dd/mm/yyyy hh:nn:ss", utc, formato);
}

bool RetireSomenteLeitura(const std::string& psArquivo) {
  rtl::CriticalSectionGuard trava(SecaoCriticaTransferencia());
  MensagemUltimoErro.clear();
  os::FileSystem& arquivos = os::Current().Files();
  auto info = arquivos.Stat(psArquivo);
  // A file that cannot be examined, or is not read-only, counts as success; only a failed
  // attribute change returns false.
  if (!info || (info.Value().attributes & os::kAttrReadOnly) == 0) return true;
  if (auto status = arquivos.SetReadOnly(psArquivo, false); !status) {
    MensagemUltimoErro = GetMensagemErroSistema(status.Code());
    return false;
  }
  return true;
}

// An empty text or "0" means no CRC was given.
bool CRCInformado(const std::string& psCRC) { return !psCRC.empty() && psCRC != "0"; }

bool NaoEhExecutavelAtual(const std::string& psArquivo) {
  return NaoEhExecutavelAtual(psArquivo, ConvertaMaiusculas(os::Current().Process().ExecutablePath()));
}

// The executable path must already be upper case; the one-argument overload converts it on every
// call.
bool NaoEhExecutavelAtual(const std::string& psArquivo, const std::string& psExecutavelMaiusculo) {
  return ConvertaMaiusculas(psArquivo) != psExecutavelMaiusculo;
}

}  // namespace vt
