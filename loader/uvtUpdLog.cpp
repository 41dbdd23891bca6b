#include "loader/uvtUpdLog.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

#include "loader/uvtUpdConstante.h"
#include "loader/uvtUpdUtil.h"
#include "os/files.h"
#include "os/os.h"
#include "os/process.h"
#include "os/regional.h"
#include "rtl/Encoding.h"
#include "rtl/SysUtils.h"

namespace vt {
namespace {

constexpr size_t kTamanhoBloco = 64 << 10;  // a log block; a longer line gets a block of its own
constexpr size_t kMaximoRepetidos = 4096;   // texts kept once in the log
constexpr size_t kVistos = 4096;            // texts remembered (by hash) as seen once

// The stamp shows whole seconds, so it is formatted once per second (and separators) and reused
// by the many lines written within it.
const std::string& CarimboDataHora() {
  struct Carimbo {
    os::DateTime quando;
    std::string separadorData;
    std::string separadorHora;
    std::string texto;
  };
  thread_local Carimbo ultimo;
  os::Regional& regional = os::Current().Region();
  rtl::TFormatSettings formato;
  formato.DateSeparator = regional.DateSeparator();
  formato.TimeSeparator = regional.TimeSeparator();
  os::DateTime agora = regional.LocalNow();
  agora.millisecond = 0;
  if (ultimo.texto.empty() || !(ultimo.quando == agora) || ultimo.separadorData != formato.DateSeparator ||
      ultimo.separadorHora != formato.TimeSeparator) {
    ultimo = {agora, formato.DateSeparator, formato.TimeSeparator,
              rtl::FormatDateTime("DD/MM/YYYY HH:MM:SS", agora, formato) + " : "};
  }
  return ultimo.texto;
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

void TvtLinhasLog::Add(std::string_view psPrefixo, std::string_view psTexto) {
  if (FTrechos.empty() || FTrechos.back().prefixo != psPrefixo) {
    FTrechos.push_back(Trecho{FnLinhas, std::string(psPrefixo)});
  }
  size_t numero = psTexto.size() * 2;
  std::string_view texto = psTexto;
  if (const auto achado = FIndiceRepetidos.find(psTexto); achado != FIndiceRepetidos.end()) {
    numero = size_t{achado->second} * 2 + 1;
    texto = {};
  } else if (FRepetidos.size() < kMaximoRepetidos) {
    // A text is kept once when it comes a second time (or its hash meets another's: harmless).
    if (FVistos.empty()) FVistos.resize(kVistos);
    const size_t hash = std::hash<std::string_view>()(psTexto);
    size_t& visto = FVistos[hash % kVistos];
    if (visto == hash) {
      const std::string& repetido = FRepetidos.emplace_back(psTexto);
      const size_t indice = FRepetidos.size() - 1;
      FIndiceRepetidos.emplace(repetido, static_cast<uint32_t>(indice));
      numero = indice * 2 + 1;
      texto = {};
    } else {
      visto = hash;
    }
  }
  char codigo[10];
  size_t n = 0;
  for (;; numero >>= 7) {
    codigo[n++] = static_cast<char>((numero & 0x7F) | (numero > 0x7F ? 0x80 : 0));
    if (numero <= 0x7F) break;
  }
  const size_t registro = n + texto.size();
  if (FBlocos.empty() || FBlocos.back().capacity() - FBlocos.back().size() < registro) {
    FBlocos.emplace_back().reserve(std::max(kTamanhoBloco, registro));
  }
  FBlocos.back().append(codigo, n).append(texto);
  ++FnLinhas;
  FnBytesTexto += psTexto.size();
}

void TvtLinhasLog::Clear() {
  FBlocos.clear();
  FTrechos.clear();
  FIndiceRepetidos.clear();
  FRepetidos.clear();
  FVistos.clear();
  FnLinhas = 0;
  FnBytesTexto = 0;
}

template <typename F>
void TvtLinhasLog::Percorra(F&& f) const {
  int linha = 0;
  size_t trecho = 0;
  for (const std::string& bloco : FBlocos) {
    for (size_t p = 0; p < bloco.size(); ++linha) {
      size_t numero = 0;
      for (int deslocamento = 0;; deslocamento += 7) {
        const auto byte = static_cast<unsigned char>(bloco[p++]);
        numero |= static_cast<size_t>(byte & 0x7F) << deslocamento;
        if ((byte & 0x80) == 0) break;
      }
      std::string_view texto;
      if (numero % 2 == 1) {
        texto = FRepetidos[numero / 2];
      } else {
        texto = std::string_view(bloco).substr(p, numero / 2);
        p += texto.size();
      }
      while (trecho + 1 < FTrechos.size() && FTrechos[trecho + 1].primeira <= linha) ++trecho;
      if (!f(std::string_view(FTrechos[trecho].prefixo), texto)) return;
    }
  }
}

std::string TvtLinhasLog::Strings(int pIndex) const {
  if (pIndex < 0 || pIndex >= FnLinhas) {
    throw rtl::EListError(rtl::Format("List index out of bounds (%d)", {pIndex}));
  }
  std::string linha;
  int i = 0;
  Percorra([&](std::string_view prefixo, std::string_view texto) {
    if (i++ < pIndex) return true;
    linha.append(prefixo).append(texto);
    return false;
  });
  return linha;
}

std::string TvtLinhasLog::Text() const {
  size_t tamanho = FnBytesTexto + 2 * static_cast<size_t>(FnLinhas);
  for (size_t t = 0; t < FTrechos.size(); ++t) {
    const int fim = t + 1 < FTrechos.size() ? FTrechos[t + 1].primeira : FnLinhas;
    tamanho += FTrechos[t].prefixo.size() * static_cast<size_t>(fim - FTrechos[t].primeira);
  }
  std::string texto;
  texto.reserve(tamanho);
  Percorra([&](std::string_view prefixo, std::string_view linha) {
    texto.append(prefixo).append(linha).append("\r\n");
    return true;
  });
  return texto;
}

bool TvtLinhasLog::SaveToAnsi(const std::function<bool(std::string_view)>& grave) const {
  std::string bloco;
  bool gravado = true;
  Percorra([&](std::string_view prefixo, std::string_view texto) {
    bloco.append(rtl::Utf8ToAnsi(prefixo)).append(rtl::Utf8ToAnsi(texto)).append("\r\n");
    if (bloco.size() >= kBloco) {
      gravado = grave(bloco);
      bloco.clear();
    }
    return gravado;
  });
  if (gravado && !bloco.empty()) gravado = grave(bloco);
  return gravado;
}

void TvtUpdLog::AddLog(std::string_view pTexto) { FoLog.Add(CarimboDataHora(), pTexto); }

void TvtUpdLog::AddSubLog(std::string_view pTexto) { AddLog(" - " + std::string(pTexto)); }

void TvtUpdLog::AddSubLog2(std::string_view pTexto) { AddLog(" # " + std::string(pTexto)); }

void TvtUpdLog::AddLogErro(std::string_view pTexto) { AddSubLog("Erro: " + std::string(pTexto)); }

void TvtUpdLog::AddLogWithNoDateTime(std::string_view psTexto) { FoLog.Add("", psTexto); }

void TvtUpdLog::Include(std::string_view pLog) {
  for (const std::string& linha : rtl::SplitLines(pLog)) FoLog.Add("", linha);
}

namespace {

// Loaders of one folder that end together each read the log, put their run in front and replace
// it: one at a time, or all but the last one's runs are lost. The wait is short and bounded;
// when the lock cannot be had the run is saved all the same, and says why, since runs of other
// loaders may then be missing.
constexpr uint64_t kEsperaTravaLogMs = 5000;
constexpr uint32_t kIntervaloTravaLogMs = 20;

// The log's lock; null with the reason in psMotivo when the log is to be saved without it.
std::unique_ptr<os::FileLock> TraveLog(const std::string& psnmArq, std::string& psMotivo) {
  const size_t barra = psnmArq.find_last_of("\\/:");
  const size_t inicioNome = barra == std::string::npos ? 0 : barra + 1;
  const std::string trava = psnmArq.substr(0, inicioNome) + "." + psnmArq.substr(inicioNome) + ".lock";
  os::Processes& processos = os::Current().Process();
  const uint64_t inicio = processos.TickCount();
  for (;;) {
    os::Result<std::unique_ptr<os::FileLock>> travado = os::Current().Files().TryLockFile(trava);
    if (travado) return std::move(travado.Value());
    if (travado.Code() != os::kErrorInUse) {
      psMotivo = "não foi possível travar \"" + trava + "\": " + travado.Message();
      return nullptr;
    }
    if (processos.TickCount() - inicio >= kEsperaTravaLogMs) {
      psMotivo = "outro carregador manteve \"" + trava + "\" travado por " + std::to_string(kEsperaTravaLogMs / 1000) +
                 " segundos";
      return nullptr;
    }
    processos.Sleep(kIntervaloTravaLogMs);
  }
}

}  // namespace

void TvtUpdLog::SalveLog(const std::string& psnmArq, bool pbIncluirDivisoria, uint64_t pnTamanhoMaximo) {
  std::string sSemTrava;
  const std::unique_ptr<os::FileLock> trava = TraveLog(psnmArq, sSemTrava);
  // The run's last line, written with it; a save that fails leaves the log as it was.
  const std::string sLinhaSemTrava =
      trava ? std::string()
            : rtl::Utf8ToAnsi(CarimboDataHora() + " - Log gravado sem trava: " + sSemTrava + ".") + "\r\n";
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
  if (!info && info.Code() != os::kErrorNotFound && info.Code() != os::kErrorPathNotFound) throw falhaLeitura(info.Message());
  std::unique_ptr<os::File> antigo;
  if (info) {
    os::Result<std::unique_ptr<os::File>> aberto = files.Open(psnmArq, os::OpenMode::kRead);
    if (!aberto) throw falhaLeitura(aberto.Message());
    antigo = std::move(aberto.Value());
  }
  os::Result<std::unique_ptr<os::ReplacementFile>> aberto = files.CreateReplacement(psnmArq, psnmArq);
  if (!aberto) throw falhaGravacao(aberto.Message());
  os::ReplacementFile& novo = *aberto.Value();

  os::Status gravacao;
  uint64_t nNovo = 0;
  FoLog.SaveToAnsi([&](std::string_view bloco) {
    nNovo += bloco.size();
    gravacao = novo.Write(bloco.data(), bloco.size());
    return static_cast<bool>(gravacao);
  });
  if (gravacao && !sLinhaSemTrava.empty()) {
    nNovo += sLinhaSemTrava.size();
    gravacao = novo.Write(sLinhaSemTrava.data(), sLinhaSemTrava.size());
  }
  if (gravacao && antigo) {
    const std::string sDivisoria = pbIncluirDivisoria ? kDivisoria.substr(2) : std::string();
    const uint64_t nUsado = nNovo + sDivisoria.size();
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
  // Closed before the replace: Windows refuses to replace a file that is open.
  antigo.reset();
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
