// FTP transfer of the file fetch (unit uvtUpdFileUtil).
#include <memory>
#include <optional>
#include <string_view>

#include "loader/uvtUpdConstante.h"
#include "loader/uvtUpdTranslator.h"
#include "loader/uvtUpdUtil.h"
#include "loader/verification/FtpClient.h"
#include "loader/verification/uvtUpdFileUtil.h"
#include "os/files.h"
#include "os/os.h"
#include "rtl/SysUtils.h"

namespace vt {
namespace {

// Client of the running transfer, set and cleared by Atuais; VerifiqueArquivoNoServidor uses it
// without a check, so it may only run inside TransfiraArquivoFTP.
ftp::Client* g_cliente_atual = nullptr;
// Handler of the running transfer, or null.
TFTPHandler* g_handler_atual = nullptr;

// The name is not in the server's name list. Raised as the general exception class.
class EArquivoNaoListado : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};

// Makes the client and handler the current ones for as long as the transfer runs.
class Atuais {
 public:
  // Constructed right after the client and handler, so every return and every exception that
  // leaves the transfer sets both pointers back to null.
  Atuais(ftp::Client& c, TFTPHandler& h) {
    g_cliente_atual = &c;
    g_handler_atual = &h;
  }
  ~Atuais() {
    g_cliente_atual = nullptr;
    g_handler_atual = nullptr;
  }
};

// MonteMensagemRetornoFTP in the verification recognises a server failure by this ExceptionClass
// line.
std::string LinhaClasse(const rtl::Exception& e) { return "\r\nExceptionClass=" + e.ClassName(); }

bool MesmoNomeAscii(std::string_view a, std::string_view b) { return rtl::SameText(a, b); }

// Replaces the first "FTPPASSIVO:" (any case) with "ftp:"; true when there was one.
bool TrocaPassivo(std::string& texto) {
  // The marker is found in an upper-cased copy and replaced in the original, 11 being its length:
  // "FtpPassivo:srv\a.exe" becomes "ftp:srv\a.exe".
  size_t pos = rtl::UpperCase(texto).find("FTPPASSIVO:");
  if (pos == std::string::npos) return false;
  texto.replace(pos, 11, "ftp:");
  return true;
}

// Receives a remote file into the local path, which it replaces only once the whole file is
// there. `tamanho` is the size listed under exactly that name (-1: not listed): a data connection
// that ends early with a completion reply, or sends more, is a failed transfer.
void Receba(ftp::Client& cliente, const std::string& remoto, const std::string& local, int64_t tamanho) {
  // The local path keeps its earlier file until Commit, which runs only after both size checks
  // pass.
  std::unique_ptr<os::ReplacementFile> arquivo = CrieArquivoRecebido(local);
  const std::string esperado = std::to_string(tamanho);
  uint64_t recebido = 0;
  cliente.Retrieve(remoto, [&](const char* dados, size_t n) {
    // With 1000 bytes listed, chunks of 600 and 600 reach 1200, and the second chunk raises before
    // it is written.
    recebido += n;
    if (tamanho >= 0 && recebido > static_cast<uint64_t>(tamanho))
      throw ftp::ESocketError("Transfer refused: more than the " + esperado + " bytes listed");
    os::Status s = arquivo->Write(dados, n);
    if (!s) throw rtl::EWriteError(s.Message());
  });
  // 700 of a listed 1000 raise "Transfer incomplete: 700 of 1000 bytes received"; with -1, any
  // length passes.
  if (tamanho >= 0 && recebido < static_cast<uint64_t>(tamanho))
    throw ftp::ESocketError("Transfer incomplete: " + std::to_string(recebido) + " of " + esperado + " bytes received");
  os::Status gravado = arquivo->Commit();
  if (!gravado) throw rtl::EWriteError(gravado.Message());
}

void Envie(ftp::Client& cliente, const std::string& local, const std::string& remoto) {
  auto aberto = os::Current().Files().Open(local, os::OpenMode::kRead);
  if (!aberto) throw rtl::EFOpenError("Cannot open file \"" + local + "\". " + aberto.Message());
  std::unique_ptr<os::File> arquivo = std::move(aberto.Value());
  cliente.Store(remoto, [&](char* buffer, size_t n) -> size_t {
    auto lido = arquivo->Read(buffer, n);
    if (!lido) throw rtl::EReadError(lido.Message());
    return lido.Value();
  });
}

}  // namespace

void TFTPHandler::OnProgress(void*, int64_t, int64_t, bool&) {}


std::string ConvertaDiretorioFTP(const std::string& psDiretorio) {
  std::string d = psDiretorio;
  for (char& c : d)
    if (c == '\\') c = '/';
  if (!d.empty() && d.back() != '/') d += '/';
  return d;
}

bool VerifiqueArquivoNoServidor(const std::string& psArquivo) {
  bool achou = false;
  g_cliente_atual->NameList([&](std::string_view nome) { achou = achou || MesmoNomeAscii(nome, psArquivo); });
  if (achou) return true;
  throw EArquivoNaoListado(GetMensagemTraduzida(17, {psArquivo}) + " FTP: " + g_cliente_atual->Address());
}

// Each size keeps its first match and stays -1 without one: entries "A.TXT" (10 bytes) and "a.txt"
// (20) searched as "a.txt" give parecido 10 and exato 20. Directories and lines the parser cannot
// read are skipped.
TamanhosListados TamanhoArquivoFTP(ftp::Client& poCliente, const std::string& psArquivo) {
  const std::string procurado = ConvertaMaiusculas(psArquivo);
  TamanhosListados t;
  poCliente.LongList([&](std::string_view linha) {
    auto item = ftp::ParseListLine(linha);
    if (!item || item->kind != ftp::EntryKind::File) return;
    if (t.parecido == -1 && ConvertaMaiusculas(item->name) == procurado) t.parecido = item->size;
    if (t.exato == -1 && item->name == psArquivo) t.exato = item->size;
  });
  return t;
}

std::string ProcureNomeNoServidor(ftp::Client& poCliente, const std::string& psArquivo) {
  // Zeroed so the byte count no longer shows the -1 that the long list left.
  if (g_handler_atual) g_handler_atual->fBytesATransferir = 0;
  std::optional<std::string> achado;
  poCliente.NameList([&](std::string_view nome) {
    if (!achado && MesmoNomeAscii(nome, psArquivo)) achado = std::string(nome);
  });
  if (achado) return *achado;
  throw EArquivoNaoListado(GetMensagemTraduzida(17, {psArquivo}));
}

bool TransfiraArquivoFTP(const std::string& psOrigem, const std::string& psDestino, const std::string& psUsuario,
                         const std::string& psSenha) {
  std::string origem = psOrigem;
  std::string destino = psDestino;
  bool passivo = TrocaPassivo(origem);
  // The destination goes first so that its marker is always replaced: with passivo on the left, a
  // marker in the origin would skip this call.
  passivo = TrocaPassivo(destino) || passivo;
  const bool download = EhFTP(origem);
  const std::string local = download ? destino : origem;
  const std::string spec = RetireProtocolo(download ? origem : destino);
  // For a remote part "srv\pub\app\a.exe", the host is "srv", the file "a.exe" and the directory
  // "pub/app/"; with no backslash the host is empty and the whole part is the path.
  size_t barra = spec.find('\\');
  const std::string host = barra == std::string::npos ? std::string() : rtl::Trim(spec.substr(0, barra));
  const std::string resto = rtl::Trim(barra == std::string::npos ? spec : spec.substr(barra + 1));
  size_t fim = resto.find_last_of("\\:");
  std::string arquivo = fim == std::string::npos ? resto : resto.substr(fim + 1);
  const std::string diretorio = ConvertaDiretorioFTP(fim == std::string::npos ? "" : resto.substr(0, fim + 1));

  bool resultado = true;
  MensagemUltimoErro.clear();
  ftp::Client cliente(ftp::OsNetwork());
  TFTPHandler handler;
  Atuais atuais(cliente, handler);
  cliente.SetPassive(passivo);
  cliente.SetAddress(host);
  cliente.SetUser(psUsuario);
  cliente.SetPassword(psSenha.empty() ? kSenhaAnonimaFTP : psSenha);
  cliente.SetDeadline(TempoLimiteTotalTransferenciaMs);
  try {
    try {
      // Connect and login get a fixed 3500 ms; the configured transfer limit applies only after
      // them.
      cliente.SetTimeout(3500);
      cliente.Open();
      cliente.Login();
      cliente.SetTimeout(TempoLimiteTransferenciaMs);
    } catch (const ftp::EFTPServerError& e) {
      // Reply 421 gives message 19 and 530 gives message 20; any other reply gives 21, which adds
      // the system text for the code. Failures that are not server replies reach the outer handler
      // as message 15.
      int n = e.ReplyCode() == 421 ? 19 : e.ReplyCode() == 530 ? 20 : 21;
      MensagemUltimoErro = n == 21 ? GetMensagemTraduzida(21, {host, GetMensagemErroSistema(e.ReplyCode()), e.Message()})
                                   : GetMensagemTraduzida(n, {host, e.Message()});
      MensagemUltimoErro += LinhaClasse(e);
      return false;
    }
    if (!diretorio.empty()) {
      try {
        try {
          // The directory is taken relative to the login's home, or to the root when "~" is
          // refused.
          cliente.ChangeDirectory("~");
        } catch (const rtl::Exception&) {
          cliente.ChangeDirectory("/");
        }
        cliente.ChangeDirectory(diretorio);
      } catch (const ftp::EFTPServerError& e) {
        // The function does not return at once: the download's listing check still runs, and then
        // the recorded message returns false before any transfer.
        resultado = false;
        MensagemUltimoErro =
            GetMensagemTraduzida(e.ReplyCode() == 550 ? 22 : 23, {diretorio, e.Message()}) + LinhaClasse(e);
      }
    }
    if (download) {
      try {
        // Returns true or raises; an unlisted name records its message and leaves the function as
        // an exception.
        resultado = VerifiqueArquivoNoServidor(arquivo) && resultado;
      } catch (const EArquivoNaoListado& e) {
        MensagemUltimoErro = e.Message();
        throw;
      }
    }
    if (!MensagemUltimoErro.empty()) return false;
    if (!CrieDiretorioDestino(local)) return false;
    cliente.SetBinary();
    bool repita = false;
    bool tamanho_conhecido = true;
    try {
      if (download) {
        TamanhosListados tamanhos = TamanhoArquivoFTP(cliente, arquivo);
        // The display gets the case-insensitive size and Receba the exact one; an unlisted name
        // turns a server error below into a retry under the server's spelling.
        handler.fBytesATransferir = static_cast<double>(tamanhos.parecido);
        tamanho_conhecido = tamanhos.parecido != -1;
        Receba(cliente, arquivo, local, tamanhos.exato);
      } else {
        try {
          cliente.Delete(arquivo);
        } catch (const ftp::EFTPServerError& e) {
          if (e.ReplyCode() != 550) throw;  // no earlier copy on the server is fine
        }
        Envie(cliente, local, arquivo);
      }
    } catch (const ftp::EFTPServerError& e) {
      // Uploads keep tamanho_conhecido true, so their server errors always end here.
      if (tamanho_conhecido) {
        MensagemUltimoErro =
            GetMensagemTraduzida(24, {arquivo, GetMensagemErroSistema(e.ReplyCode()), e.Message()});
        return false;
      }
      repita = true;
    }
    if (repita) {
      // The long list did not show the name as a plain file: try the server's own spelling.
      try {
        // Any failure of this retry, write failures included, becomes message 25.
        arquivo = ProcureNomeNoServidor(cliente, arquivo);
        TamanhosListados tamanhos = TamanhoArquivoFTP(cliente, arquivo);
        handler.fBytesATransferir = static_cast<double>(tamanhos.parecido);
        Receba(cliente, arquivo, local, tamanhos.exato);
      } catch (const std::exception& e) {
        const auto* r = dynamic_cast<const rtl::Exception*>(&e);
        MensagemUltimoErro = GetMensagemTraduzida(25, {arquivo, r ? r->Message() : std::string(e.what())});
        return false;
      }
    }
  } catch (const rtl::EWriteError& e) {
    // A write or commit failure of the first download becomes message 27.
    MensagemUltimoErro = GetMensagemTraduzida(27, {arquivo, e.Message()});
    return false;
  } catch (const std::exception& e) {
    // An exception whose message is already recorded, as for the unlisted name, leaves as it is;
    // anything else becomes message 15.
    if (!MensagemUltimoErro.empty()) throw;
    const auto* r = dynamic_cast<const rtl::Exception*>(&e);
    MensagemUltimoErro = GetMensagemTraduzida(15, {r ? r->Message() : std::string(e.what())});
    return false;
  }
  return resultado;
}

}  // namespace vt
