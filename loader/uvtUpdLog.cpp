#include "loader/uvtUpdLog.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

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

// What stands between two runs in the file: the end of the newer run's last line, an empty
// line, 54 equals signs and an empty line. SalveLog writes it without the first line end.
const std::string kDivisoria = "\r\n\r\n" + std::string(54, '=') + "\r\n\r\n";
constexpr size_t kBloco = 64 * 1024;

// How many leading bytes of the old log fit in pnEspaco: all of them, or the newer runs up to
// the last divider that fits, so that no run is cut in half. Reads only what it may keep.
os::Result<uint64_t> BytesAntigosMantidos(os::File& poAntigo, uint64_t pnTamanho, uint64_t pnEspaco) {
  if (pnTamanho <= pnEspaco) return pnTamanho;
  if (os::Status inicio = poAntigo.Seek(0); !inicio) return inicio;
  std::string janela;  // the tail of the previous block, so that a divider across blocks is seen
  uint64_t nInicioJanela = 0;
  uint64_t nCorte = 0;
  std::vector<char> bloco(kBloco);
  while (nInicioJanela + janela.size() < pnEspaco + kDivisoria.size()) {
    os::Result<size_t> lido = poAntigo.Read(bloco.data(), bloco.size());
    if (!lido) return lido.Error();
    if (lido.Value() == 0) break;
    janela.append(bloco.data(), lido.Value());
    for (size_t p = janela.find(kDivisoria); p != std::string::npos; p = janela.find(kDivisoria, p + 1)) {
      const uint64_t nFimDaExecucao = nInicioJanela + p + 2;  // its last line end included
      if (nFimDaExecucao <= pnEspaco) nCorte = std::max(nCorte, nFimDaExecucao);
    }
    const size_t nManter = std::min(janela.size(), kDivisoria.size() - 1);
    nInicioJanela += janela.size() - nManter;
    janela.erase(0, janela.size() - nManter);
  }
  return nCorte;
}

// Copies the first pnBytes of poOrigem to poDestino in blocks. A read failure is the result; a
// write failure goes to pGravacao.
os::Status CopieInicio(os::File& poOrigem, os::File& poDestino, uint64_t pnBytes, os::Status& pGravacao) {
  if (os::Status inicio = poOrigem.Seek(0); !inicio) return inicio;
  std::vector<char> bloco(kBloco);
  while (pnBytes > 0) {
    os::Result<size_t> lido = poOrigem.Read(bloco.data(), static_cast<size_t>(std::min<uint64_t>(pnBytes, kBloco)));
    if (!lido) return lido.Error();
    if (lido.Value() == 0) break;  // the file shrank meanwhile: keep what there was
    pGravacao = poDestino.Write(bloco.data(), lido.Value());
    if (!pGravacao) break;
    pnBytes -= lido.Value();
  }
  return {};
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

void TvtUpdLog::SalveLog(const std::string& psnmArq, bool pbIncluirDivisoria, uint64_t pnTamanhoMaximo) {
  RetireAtributoSomenteLeitura(psnmArq);
  os::FileSystem& files = os::Current().Files();
  const auto falhaLeitura = [&](const std::string& psMotivo) {
    return rtl::EFOpenError(rtl::Format("Cannot open file \"%s\". %s", {psnmArq, psMotivo}));
  };
  const auto falhaGravacao = [&](const std::string& psMotivo) {
    return rtl::EFCreateError(rtl::Format("Cannot create file \"%s\". %s", {psnmArq, psMotivo}));
  };

  os::Result<os::FileInfo> info = files.Stat(psnmArq);
  // Anything but "not found" may hide older runs that the rewrite would destroy.
  if (!info && info.Code() != kCodigoArquivoNaoEncontrado) throw falhaLeitura(info.Message());
  std::unique_ptr<os::File> antigo;
  if (info) {
    os::Result<std::unique_ptr<os::File>> aberto = files.Open(psnmArq, os::OpenMode::kRead);
    if (!aberto) throw falhaLeitura(aberto.Message());
    antigo = std::move(aberto.Value());
  }
  os::Result<std::unique_ptr<os::ReplacementFile>> aberto = files.CreateReplacement(psnmArq, psnmArq);
  if (!aberto) throw falhaGravacao(aberto.Message());
  os::ReplacementFile& novo = *aberto.Value();

  const std::string sNovo = FoLog.SaveToBytes();
  os::Status gravacao = novo.Write(sNovo.data(), sNovo.size());
  if (gravacao && antigo) {
    const std::string sDivisoria = pbIncluirDivisoria ? kDivisoria.substr(2) : std::string();
    const uint64_t nUsado = sNovo.size() + sDivisoria.size();
    const uint64_t nEspaco = pnTamanhoMaximo > nUsado ? pnTamanhoMaximo - nUsado : 0;
    os::Result<uint64_t> manter = BytesAntigosMantidos(*antigo, info.Value().size, nEspaco);
    if (!manter) throw falhaLeitura(manter.Message());
    // Without an older run kept there is nothing to divide from.
    if (manter.Value() > 0 || info.Value().size == 0) gravacao = novo.Write(sDivisoria.data(), sDivisoria.size());
    if (gravacao) {
      os::Status copia = CopieInicio(*antigo, novo, manter.Value(), gravacao);
      if (!copia) throw falhaLeitura(copia.Message());
    }
  }
  if (gravacao) gravacao = novo.Commit();
  if (!gravacao) throw falhaGravacao(gravacao.Message());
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
