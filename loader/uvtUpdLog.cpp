#include "loader/uvtUpdLog.h"

#include <stdexcept>

#include "loader/uvtUpdConstante.h"
#include "loader/uvtUpdUtil.h"
#include "os/files.h"
#include "os/os.h"
#include "os/regional.h"
#include "rtl/SysUtils.h"

namespace vt {
namespace {

constexpr int kCodigoArquivoNaoEncontrado = 2;

std::string CarimboDataHora() {
  os::Regional& regional = os::Current().Region();
  rtl::TFormatSettings formato;
  formato.DateSeparator = regional.DateSeparator();
  formato.TimeSeparator = regional.TimeSeparator();
  return rtl::FormatDateTime("DD/MM/YYYY HH:MM:SS", regional.LocalNow(), formato);
}

const std::string& RegistreExcecao(const std::string& msg, TvtUpdLog& log) {
  log.AddLog("EXCEPTION: " + msg);
  return msg;
}

}  // namespace

void TvtUpdLog::AddLog(std::string_view pTexto) {
  std::string linha = CarimboDataHora();
  linha += " : ";
  linha += pTexto;
  FoLog.Add(std::move(linha));
}

void TvtUpdLog::AddSubLog(std::string_view pTexto) { AddLog(" - " + std::string(pTexto)); }

void TvtUpdLog::AddSubLog2(std::string_view pTexto) { AddLog(" # " + std::string(pTexto)); }

void TvtUpdLog::AddLogErro(std::string_view pTexto) { AddSubLog("Erro: " + std::string(pTexto)); }

void TvtUpdLog::AddLogWithNoDateTime(std::string_view psTexto) { FoLog.Add(std::string(psTexto)); }

void TvtUpdLog::Include(std::string_view pLog) {
  for (std::string& linha : rtl::SplitLines(pLog)) FoLog.Add(std::move(linha));
}

void TvtUpdLog::SalveLog(const std::string& psnmArq, bool pbIncluirDivisoria) {
  RetireAtributoSomenteLeitura(psnmArq);
  os::FileSystem& files = os::Current().Files();

  // The lines go together in a copy, so that a failure leaves the log as it was and a later
  // save does not write the old content twice.
  rtl::TStringList saida = FoLog;
  os::Result<os::FileInfo> info = files.Stat(psnmArq);
  if (!info && info.Code() != kCodigoArquivoNaoEncontrado) {
    // Anything but "not found" may hide older runs that the rewrite would destroy.
    throw rtl::EFOpenError(rtl::Format("Cannot open file \"%s\". %s", {psnmArq, info.Message()}));
  }
  if (info) {
    os::Result<std::string> conteudo = files.ReadFile(psnmArq);
    if (!conteudo) {
      throw rtl::EFOpenError(rtl::Format("Cannot open file \"%s\". %s", {psnmArq, conteudo.Message()}));
    }
    rtl::TStringList antigo;
    antigo.LoadFromBytes(conteudo.Value());
    if (pbIncluirDivisoria) {
      saida.Add("");
      saida.Add(std::string(54, '='));
      saida.Add("");
    }
    saida.AddStrings(antigo);
  }
  saida.SetEncoding(rtl::TextEncoding::Ansi);
  os::Status gravacao = files.WriteFileAtomic(psnmArq, saida.SaveToBytes());
  if (!gravacao) {
    throw rtl::EFCreateError(rtl::Format("Cannot create file \"%s\". %s", {psnmArq, gravacao.Message()}));
  }
  FoLog.Clear();
}

bool RetireAtributoSomenteLeitura(const std::string& psnmArq) {
  MensagemUltimoErro.clear();
  os::FileSystem& files = os::Current().Files();
  if (!files.FileExists(psnmArq)) return true;
  os::Result<os::FileInfo> info = files.Stat(psnmArq);
  if (!info) {
    MensagemUltimoErro = GetMensagemErroSistema(info.Code());
    return false;
  }
  if ((info.Value().attributes & os::kAttrReadOnly) == 0) return true;
  os::Status status = files.SetReadOnly(psnmArq, false);
  if (!status) {
    MensagemUltimoErro = GetMensagemErroSistema(status.Code());
    return false;
  }
  return true;
}

TvtUpdClasseBasica::TvtUpdClasseBasica(TvtUpdLog* poLog, TvtUpdLog* poLogResultUpdate, int pncdSistema)
    : TvtUpdClasseBasica("TvtUpdClasseBasica", poLog, poLogResultUpdate, pncdSistema) {}

TvtUpdClasseBasica::TvtUpdClasseBasica(std::string psNomeClasse, TvtUpdLog* poLog,
                                       TvtUpdLog* poLogResultUpdate, int pncdSistema)
    : FoLog(poLog), FoLogResultUpdate(poLogResultUpdate), FsNomeClasse(std::move(psNomeClasse)) {
  if (FoLog == nullptr) throw std::invalid_argument("TvtUpdClasseBasica needs a live log");
  FoLog->AddLog("#CREATE# " + FsNomeClasse);
  FoLog->AddLog("INICIO - Create...");
  FcdSistema = pncdSistema;
}

TvtUpdClasseBasica::~TvtUpdClasseBasica() { RegistreDestruicao(); }

void TvtUpdClasseBasica::RegistreDestruicao() noexcept {
  if (FbDestruicaoRegistrada) return;
  FbDestruicaoRegistrada = true;
  try {
    FoLog->AddLog("#DESTROY# " + FsNomeClasse);
  } catch (...) {
    // Called from destructors, which must not throw; only the line is lost (out of memory).
  }
}

TvtUpdException::TvtUpdException(const std::string& msg, TvtUpdLog& log)
    : rtl::Exception(RegistreExcecao(msg, log)) {}

}  // namespace vt
