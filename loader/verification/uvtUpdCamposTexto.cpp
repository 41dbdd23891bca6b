/*
 * Gives a loader version number of zero and reports a file's size and last-write time as text.
 * Both outputs are cleared first and stay empty for a blank name, a failed lookup or an unwanted
 * entry. The work is done while holding the transfer critical section.
 */
#include "loader/verification/uvtUpdCamposTexto.h"

namespace vt {

int32_t GetNumeroVersao() { return 0; }

}  // namespace vt

#include "loader/uvtUpdConstante.h"
#include "os/files.h"
#include "os/os.h"
#include "os/regional.h"
#include "rtl/SyncObjs.h"
#include "rtl/SysUtils.h"

namespace vt {

void ObtenhaTamanhoDataHora(const std::string& pnmArquivo, std::string& psTamanho, std::string& psDataHora) {
  rtl::CriticalSectionGuard trava(SecaoCriticaTransferencia());
  psTamanho.clear();
  psDataHora.clear();
  if (rtl::Trim(pnmArquivo).empty()) return;
  auto info = os::Current().Files().Stat(pnmArquivo);
  // Directories, hidden files and system files give no size or date, just like a missing file.
  if (!info || (info.Value().attributes & (os::kAttrDirectory | os::kAttrHidden | os::kAttrSystem)) != 0) return;
  const os::DateTime utc = os::UtcDateTime(info.Value().last_write);
  rtl::TFormatSettings formato;
  formato.DateSeparator = os::Current().Region().DateSeparator();
  formato.TimeSeparator = os::Current().Region().TimeSeparator();
  psTamanho = std::to_string(info.Value().size);
  // The write time is converted to UTC before formatting. The separators in formato come from the
  // current region, while the day, month, year order is fixed by the pattern.
  psDataHora = rtl::FormatDateTime("dd/mm/yyyy hh:nn:ss",
                                   rtl::DateTime{utc.year, utc.month, utc.day, utc.hour, utc.minute, utc.second, 0},
                                   formato);
}

}  // namespace vt
