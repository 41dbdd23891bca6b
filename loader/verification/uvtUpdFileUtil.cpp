#include "loader/verification/uvtUpdFileUtil.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

#include "loader/uvtUpdConstante.h"
#include "loader/uvtUpdLog.h"
#include "loader/uvtUpdTranslator.h"
#include "loader/uvtUpdUtil.h"
#include "os/files.h"
#include "os/names.h"
#include "os/os.h"
#include "os/process.h"
#include "rtl/Exception.h"
#include "rtl/SyncObjs.h"
#include "rtl/SysUtils.h"

namespace vt {

int TempoLimiteTransferenciaMs = 60000;
int TempoLimiteTotalTransferenciaMs = 600000;
bool LocalUpdatePrincipalEmUso = true;

namespace {

os::FileSystem& Files() { return os::Current().Files(); }

bool ComecaCom(const std::string& texto, std::string_view prefixo) {
  return rtl::UpperCase(texto.substr(0, prefixo.size())) == prefixo;
}

// Directory part of a path, up to and including its last "\" or ":".
std::string ExtraiaDiretorio(const std::string& caminho) {
  size_t pos = caminho.find_last_of("\\:");
  return pos == std::string::npos ? std::string() : caminho.substr(0, pos + 1);
}

std::string ExtraiaNome(const std::string& caminho) {
  size_t pos = caminho.find_last_of("\\:");
  return pos == std::string::npos ? caminho : caminho.substr(pos + 1);
}

std::string ClasseDe(const std::exception& e) {
  if (auto* r = dynamic_cast<const rtl::Exception*>(&e)) return r->ClassName();
  return "Exception";
}

std::string MensagemDe(const std::exception& e) {
  if (auto* r = dynamic_cast<const rtl::Exception*>(&e)) return r->Message();
  return e.what();
}

// Deletes a file after clearing its read-only attribute; false with the system's text in
// `texto` when either step fails. A file still in use (the backup of a running updater on
// Windows) frees its name at once and goes once it is free.
bool ApagueArquivo(const std::string& arquivo, std::string& texto) {
  if (!RetireSomenteLeitura(arquivo)) {
    texto = MensagemUltimoErro;
    return false;
  }
  os::Status s = Files().Discard(arquivo);
  if (!s) {
    texto = GetMensagemErroSistema(s.Code());
    return false;
  }
  return true;
}

// Keeps the destination in place while its backup is made, so that a whole updater is there at
// every instant (the fetched file takes its name only once checked). The backup is a second name
// of the same file; a copy when the file system has no links, or when the destination is
// read-only: it must turn writable for the fetched file to take its place, and its backup keeps
// the attribute. Where a file in use cannot be replaced (Windows, the updater perhaps running),
// the backup is always a copy, and the earlier file keeps its name until the commit sets it aside
// (EfetiveArquivoRecebido).
os::Status GuardeBackup(const std::string& destino, const std::string& backup) {
  auto info = Files().Stat(destino);
  if (!info) return info.Error();
  const bool somente_leitura = (info.Value().attributes & os::kAttrReadOnly) != 0;
  const bool liga = !somente_leitura && Files().ReplacesFilesInUse();
  os::Status s = liga ? Files().Link(destino, backup) : os::Status::Failure(os::kErrorAccessDenied);
  if (!s) s = Files().CopyFile(destino, backup, false);
  if (s && somente_leitura) s = Files().SetReadOnly(destino, false);
  return s;
}

// Gives the destination the read-only attribute that its backup kept (best effort).
void DevolvaSomenteLeitura(const std::string& destino, const std::string& backup) {
  auto info = Files().Stat(backup);
  if (info && (info.Value().attributes & os::kAttrReadOnly) != 0) Files().SetReadOnly(destino, true);
}

// The path of an existing local file with its name as stored on disk (its letter case may differ
// from the one asked for); the path itself when there is no such file.
std::string NomeNoDisco(const std::string& caminho) {
  const std::string dir = ExtraiaDiretorio(caminho);
  const std::string nome = os::FoldNameCase(ExtraiaNome(caminho));
  auto entradas = Files().ListDirectory(dir.empty() ? "." : dir);
  if (!entradas) return caminho;
  for (const os::DirectoryEntry& e : entradas.Value()) {
    if (!e.is_directory && os::FoldNameCase(e.name) == nome) return dir + e.name;
  }
  return caminho;
}

// Where the transfers' commit parks the received file while a fetch keeps it
// (BaixeArquivoMantendoBackup), under SecaoCriticaTransferencia; null otherwise.
std::unique_ptr<os::ReplacementFile>* RecebidoRetido = nullptr;

// A received file whose Commit() hands it, complete and still under its temporary name, to the
// fetch that keeps it, so that it is checked before it takes the destination's name.
class TArquivoRetido final : public os::ReplacementFile {
 public:
  TArquivoRetido(std::unique_ptr<os::ReplacementFile> arquivo, std::unique_ptr<os::ReplacementFile>& retido)
      : arquivo_(std::move(arquivo)), retido_(retido) {}
  os::Result<size_t> Read(void* buffer, size_t n) override {
    if (!arquivo_) return Fechado();
    return arquivo_->Read(buffer, n);
  }
  os::Status Write(const void* dados, size_t n) override { return arquivo_ ? arquivo_->Write(dados, n) : Fechado(); }
  os::Result<uint64_t> Position() override {
    if (!arquivo_) return Fechado();
    return arquivo_->Position();
  }
  os::Status Seek(uint64_t posicao) override { return arquivo_ ? arquivo_->Seek(posicao) : Fechado(); }
  os::Result<uint64_t> Size() override {
    if (!arquivo_) return Fechado();
    return arquivo_->Size();
  }
  os::Status Close() override { return arquivo_ ? arquivo_->Close() : Fechado(); }
  void SetLastWriteTime(os::TimePoint quando) override {
    if (arquivo_) arquivo_->SetLastWriteTime(quando);
  }
  os::Result<os::FileInfo> Stat() override {
    if (!arquivo_) return Fechado();
    return arquivo_->Stat();
  }
  os::Status Flush() override { return arquivo_ ? arquivo_->Flush() : Fechado(); }
  os::Status Commit() override {
    if (!arquivo_) return Fechado();
    retido_ = std::move(arquivo_);
    return {};
  }

 private:
  static os::Status Fechado() { return os::Status::Failure(os::kErrorBadHandle); }
  std::unique_ptr<os::ReplacementFile> arquivo_;
  std::unique_ptr<os::ReplacementFile>& retido_;
};

// A replacement of the destination whose permissions come from the file it replaces, as its
// backup keeps them (the destination itself may have been made writable for its successor). What
// the fetch brings is the updater: with no earlier copy it is made as a new program (startable,
// under the umask), whatever the permissions at the location.
os::Result<std::unique_ptr<os::ReplacementFile>> AbraSubstituto(const std::string& destino) {
  std::string anterior = NomeArquivoBackup(destino);
  if (!Files().FileExists(anterior)) anterior = destino;
  if (!Files().FileExists(anterior)) anterior.clear();
  auto substituto = Files().CreateReplacement(destino, anterior, os::NewFile::kProgram);
  if (!substituto || RecebidoRetido == nullptr) return substituto;
  return std::unique_ptr<os::ReplacementFile>(
      std::make_unique<TArquivoRetido>(std::move(substituto.Value()), *RecebidoRetido));
}

// Points the transfers' commit at a holder for as long as it lives.
class TRetencaoRecebido {
 public:
  explicit TRetencaoRecebido(std::unique_ptr<os::ReplacementFile>& retido) { RecebidoRetido = &retido; }
  ~TRetencaoRecebido() { RecebidoRetido = nullptr; }
  TRetencaoRecebido(const TRetencaoRecebido&) = delete;
  TRetencaoRecebido& operator=(const TRetencaoRecebido&) = delete;
};

// Streams the source into the destination's replacement and commits it with the source's time.
os::Status CopieConteudo(const std::string& origem, const std::string& destino) {
  auto fonte = Files().Open(origem, os::OpenMode::kRead);
  if (!fonte) return fonte.Error();
  auto info = Files().Stat(origem);
  if (!info) return info.Error();
  auto alvo = AbraSubstituto(destino);
  if (!alvo) return alvo.Error();
  std::vector<char> buffer(1 << 20);
  for (;;) {
    auto lido = fonte.Value()->Read(buffer.data(), buffer.size());
    if (!lido) return lido.Error();
    if (lido.Value() == 0) break;
    if (os::Status s = alvo.Value()->Write(buffer.data(), lido.Value()); !s) return s;
  }
  alvo.Value()->SetLastWriteTime(info.Value().last_write);
  return alvo.Value()->Commit();
}

// The attempts loop of one transfer kind.
template <typename Transferencia>
bool TenteVarias(const char* tipo, const std::string& origem, TvtUpdLog* log, int tentativas, int espera,
                 Transferencia transfira) {
  const std::string n = std::to_string(tentativas);
  const std::string w = std::to_string(espera);
  int i = 1;
  do {
    try {
      if (transfira()) return true;
      if (log)
        log->AddSubLog(" - Tentativa (" + std::to_string(i) + "/" + n + ")" + " de download por FTP de " + origem +
                       " falhou. Aguardando " + w + " segundos antes de tentar novamente ");
    } catch (const std::exception& e) {
      // The last attempt's cause is the fetch's own, for the caller's message.
      MensagemUltimoErro = MensagemDe(e);
      std::string motivo = "Motivo da falha: " + ClasseDe(e) + ", " + MensagemDe(e) + ".";
      if (i > tentativas) {
        if (log) log->AddSubLog("Download por " + std::string(tipo) + " de " + origem + " falhou. " + motivo);
        throw;
      }
      if (log)
        log->AddSubLog(" - Tentativa (" + std::to_string(i) + "/" + n + ")" + " de download por " + tipo + " de " +
                       origem + " falhou. " + motivo + " Aguardando " + w + " segundos antes de tentar novamente ");
    }
    ++i;
    os::Current().Process().Sleep(static_cast<uint32_t>(espera) * 1000u);
  } while (i <= tentativas);
  return false;
}

}  // namespace

namespace {

// The destination a transfer writes: an HTTP(S) destination of a source that is not one is sent
// to the FTP location on the same host.
std::string DestinoDaTransferencia(const std::string& psOrigem, const std::string& psDestino) {
  if (EhHTTP(psOrigem) || EhHTTPS(psOrigem) || !(EhHTTP(psDestino) || EhHTTPS(psDestino))) return psDestino;
  return ConvertaURLParaFTP(psDestino);
}

}  // namespace

bool EhFTP(const std::string& psLocal) { return ComecaCom(psLocal, "FTP:") || ComecaCom(psLocal, "FTPPASSIVO:"); }
bool EhHTTP(const std::string& psLocal) { return ComecaCom(psLocal, "HTTP:"); }
bool EhHTTPS(const std::string& psLocal) { return ComecaCom(psLocal, "HTTPS:"); }
bool EhDDS(const std::string& psLocal) { return ComecaCom(psLocal, "DDS:"); }

std::string RetireProtocolo(const std::string& psLocal) { return psLocal.size() > 4 ? psLocal.substr(4) : ""; }

std::string NomeArquivoBackup(const std::string& psArquivo) {
  return ExtraiaDiretorio(psArquivo) + "\\_" + ExtraiaNome(psArquivo);
}

std::string ConvertaURLParaFTP(const std::string& psURL) {
  std::string resto = psURL.size() > (EhHTTPS(psURL) ? 8u : 7u) ? psURL.substr(EhHTTPS(psURL) ? 8 : 7) : "";
  std::replace(resto.begin(), resto.end(), '/', '\\');
  return "ftp:" + resto;
}

void MostreProgresso(bool) {}

bool CrieDiretorioDestino(const std::string& psArquivo) {
  rtl::CriticalSectionGuard trava(SecaoCriticaTransferencia());
  std::string dir = ExtraiaDiretorio(psArquivo);
  // A bare file name lives in the current directory, which exists.
  if (dir.empty() || Files().DirectoryExists(dir)) return true;
  os::Status s = Files().CreateDirectories(dir);
  if (!s) {
    MensagemUltimoErro = GetMensagemTraduzida(14, {dir, GetMensagemErroSistema(s.Code())});
    return false;
  }
  return true;
}

std::unique_ptr<os::ReplacementFile> CrieArquivoRecebido(const std::string& psDestino) {
  auto aberto = AbraSubstituto(psDestino);
  if (!aberto) throw rtl::EFCreateError("Cannot create file \"" + psDestino + "\". " + aberto.Message());
  return std::move(aberto.Value());
}

bool FacaBackup(const std::string& psDestino) {
  if (EhFTP(psDestino) || EhHTTP(psDestino) || EhHTTPS(psDestino)) return true;
  MensagemUltimoErro.clear();
  std::string b = NomeArquivoBackup(psDestino);
  // A backup without its destination is the only copy left by a run that ended in the middle
  // of a fetch: it stays the backup of this one.
  if (Files().FileExists(b) && !Files().FileExists(psDestino)) return true;
  // Beside its destination it is the earlier copy of such a run: it goes, its attribute given back.
  if (Files().FileExists(b) && !ApagueBackupDeixado(psDestino)) return false;
  std::string dir = ExtraiaDiretorio(psDestino);
  if (!dir.empty()) Files().CreateDirectories(dir);
  os::Status s = GuardeBackup(psDestino, b);
  if (s || s.Code() == os::kErrorNotFound) return true;  // no earlier destination: nothing to keep
  MensagemUltimoErro = GetMensagemTraduzida(13, {psDestino, b, GetMensagemErroSistema(s.Code())});
  return false;
}

bool RestaureBackup(const std::string& psDestino) {
  if (EhFTP(psDestino)) return true;
  std::string b = NomeArquivoBackup(psDestino);
  // Without a backup the destination stays as the failed step left it: whole, since a transfer
  // only ever puts a complete file in its place.
  if (!Files().FileExists(b)) return true;
  // A fetched file in the destination's place may carry the read-only attribute it took over.
  const std::string motivo = MensagemUltimoErro;
  if (!RetireSomenteLeitura(psDestino)) {
    MensagemUltimoErro = GetMensagemTraduzida(10, {psDestino, MensagemUltimoErro});
    return false;
  }
  MensagemUltimoErro = motivo;
  os::Status s = Files().Replace(b, psDestino);
  if (s) return true;
  MensagemUltimoErro = GetMensagemTraduzida(13, {b, psDestino, GetMensagemErroSistema(s.Code())});
  return false;
}

bool DesfacaBackup(const std::string& psDestino) {
  const std::string motivo = MensagemUltimoErro;
  // The destination, when there, is still the earlier file (also while it runs): it gets back
  // the read-only attribute that its backup kept, and the backup goes. Its name is free only when
  // a commit set it aside and failed: the backup takes it back.
  bool ok = true;
  if (Files().FileExists(psDestino)) {
    DevolvaSomenteLeitura(psDestino, NomeArquivoBackup(psDestino));
    ok = ApagueBackup(psDestino);
  } else {
    ok = RestaureBackup(psDestino);
  }
  // A restore that went well keeps the cause of the failure for the caller's message.
  if (ok) MensagemUltimoErro = motivo;
  return ok;
}

bool ApagueBackup(const std::string& psDestino) {
  if (EhFTP(psDestino)) return true;
  MensagemUltimoErro.clear();
  std::string b = NomeArquivoBackup(psDestino);
  if (!Files().FileExists(b)) return true;
  std::string texto;
  // One that another loader removed meanwhile is removed all the same.
  if (ApagueArquivo(b, texto) || !Files().FileExists(b)) return true;
  MensagemUltimoErro = GetMensagemTraduzida(10, {b, texto});
  return false;
}

bool ApagueBackupDeixado(const std::string& psDestino) {
  if (!EhFTP(psDestino)) DevolvaSomenteLeitura(psDestino, NomeArquivoBackup(psDestino));
  return ApagueBackup(psDestino);
}

bool CopieArquivoLocal(const std::string& psOrigem, const std::string& psDestino) {
  MensagemUltimoErro.clear();
  if (!CrieDiretorioDestino(psDestino)) return false;
  if (!RetireSomenteLeitura(psOrigem)) return false;
  os::Status s = CopieConteudo(psOrigem, psDestino);
  if (s) return true;
  MensagemUltimoErro = GetMensagemTraduzida(12, {psOrigem, psDestino, GetMensagemErroSistema(s.Code())});
  return false;
}

bool DescarteArquivoRecebido(const std::string& psDestino) {
  // The received file was checked and is whole: without a backup to take its place it stays,
  // the only one there may be (another loader may have removed the backup meanwhile).
  if (Files().FileExists(NomeArquivoBackup(psDestino))) return RestaureBackup(psDestino);
  return true;
}

bool EfetiveArquivoRecebido(const std::string& psDestino, std::unique_ptr<os::ReplacementFile>& poRecebido) {
  if (!poRecebido) return true;
  const std::unique_ptr<os::ReplacementFile> recebido = std::move(poRecebido);
  MensagemUltimoErro.clear();
  // The content goes to the disk first. Where a file in use cannot be replaced, the earlier one
  // (whole in its backup copy, perhaps running) leaves the name only then: the name is missing
  // just until the rename that follows.
  if (os::Status s = recebido->Flush(); !s) {
    MensagemUltimoErro = s.Message();
    return false;
  }
  if (!Files().ReplacesFilesInUse() && Files().FileExists(psDestino)) {
    std::string texto;
    if (!ApagueArquivo(psDestino, texto)) {
      MensagemUltimoErro = GetMensagemTraduzida(10, {psDestino, texto});
      return false;
    }
  }
  os::Status s = recebido->Commit();
  if (!s) MensagemUltimoErro = s.Message();
  return s.Ok();
}

bool BaixeArquivo(const std::string& psOrigem, const std::string& psDestino, const std::string& psUsuario,
                  const std::string& psSenha, bool pbBackup, TvtUpdLog* poLog, const std::string& psProxyHost,
                  int pnProxyPorta, int pnMaximoTentativas, int pnEsperaSegundos) {
  rtl::CriticalSectionGuard trava(SecaoCriticaTransferencia());
  std::unique_ptr<os::ReplacementFile> recebido;
  if (!BaixeArquivoMantendoBackup(psOrigem, psDestino, psUsuario, psSenha, pbBackup, poLog, psProxyHost,
                                  pnProxyPorta, pnMaximoTentativas, pnEsperaSegundos, recebido))
    return false;
  const std::string destino = DestinoDaTransferencia(psOrigem, psDestino);
  if (!EfetiveArquivoRecebido(destino, recebido)) {
    if (pbBackup) DesfacaBackup(destino);
    return false;
  }
  if (!pbBackup || ApagueBackup(destino)) return true;
  // A restore that went well keeps the cause of the failure for the caller's message.
  RestaureBackup(destino);
  return false;
}

bool BaixeArquivoMantendoBackup(const std::string& psOrigem, const std::string& psDestino,
                                const std::string& psUsuario, const std::string& psSenha, bool pbBackup,
                                TvtUpdLog* poLog, const std::string& psProxyHost, int pnProxyPorta,
                                int pnMaximoTentativas, int pnEsperaSegundos,
                                std::unique_ptr<os::ReplacementFile>& poRecebido) {
  rtl::CriticalSectionGuard trava(SecaoCriticaTransferencia());
  poRecebido.reset();
  const TRetencaoRecebido retencao(poRecebido);
  bool resultado = false;
  MensagemUltimoErro.clear();
  // The settings arrive unchecked: a negative or huge pause must not block the loader for days.
  const int espera = std::clamp(pnEsperaSegundos, 0, kMaximoEsperaSegundos);
  const int tentativas = std::min(pnMaximoTentativas, kMaximoTentativas);
  try {
    if (rtl::Trim(psOrigem).empty()) return false;
    std::string destino = DestinoDaTransferencia(psOrigem, psDestino);
    const bool local = !EhFTP(destino) && !EhHTTP(destino) && !EhHTTPS(destino);
    // An earlier file that the commit sets aside leaves its name, in the letter case it had, to
    // the fetched one.
    if (local && pbBackup && !Files().ReplacesFilesInUse()) destino = NomeNoDisco(destino);
    if (pbBackup && !FacaBackup(psDestino)) return false;
    if (EhHTTP(psOrigem) || EhHTTPS(psOrigem)) {
      MostreProgresso(true);
      resultado = TenteVarias("HTTP", psOrigem, poLog, tentativas, espera, [&] {
        return BaixeArquivoHTTP(psOrigem, destino, psUsuario, psSenha, psProxyHost, pnProxyPorta);
      });
    } else {
      if (EhFTP(psOrigem) || EhFTP(destino)) {
        MostreProgresso(true);
        resultado = TenteVarias("FTP", psOrigem, poLog, tentativas, espera,
                                [&] { return TransfiraArquivoFTP(psOrigem, destino, psUsuario, psSenha); });
      } else if (!EhDDS(psOrigem)) {
        MostreProgresso(false);
        resultado = CopieArquivoLocal(psOrigem, destino);
      }
    }
    if (!resultado) {
      poRecebido.reset();
      if (pbBackup) DesfacaBackup(destino);
    }
  } catch (const std::exception& e) {
    resultado = false;
    poRecebido.reset();
    // The backup goes here too, so that no failure leaves the earlier file under its backup name.
    if (pbBackup) DesfacaBackup(psDestino);
    MensagemUltimoErro = GetMensagemTraduzida(16, {MensagemDe(e)});
  }
  return resultado;
}

}  // namespace vt
