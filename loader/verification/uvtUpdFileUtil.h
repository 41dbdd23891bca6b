#pragma once
// File fetch from an update location (FTP in active or passive mode, HTTP(S), a file path)
// with a backup of the destination and retries; the FTP and HTTP transfers; the location tests
// and the backup-path rule. Paths are logical Windows paths (os/files.h).
#include <cstdint>
#include <memory>
#include <string>

// The file checks of the same unit (RetireSomenteLeitura, CRC, size and date).
#include "loader/verification/uvtUpdFileUtilCRC.h"

namespace os {
class ReplacementFile;
}  // namespace os

namespace vt {

class TvtUpdLog;

namespace ftp {
class Client;
}  // namespace ftp

// FTP transfer time-out and socket time-out after login, HTTP connection time-out.
extern int TempoLimiteTransferenciaMs;
// Overall limit of one FTP or HTTP transfer attempt (600000: ten minutes), so that a server
// that drips or never stops sending cannot hold the loader.
extern int TempoLimiteTotalTransferenciaMs;
// True unless the self-refresh fetches from its second or third update location.
extern bool LocalUpdatePrincipalEmUso;

// Bounds of the settings that reach the fetch unchecked: the pause between attempts is
// clamped to 0..kMaximoEsperaSegundos seconds and the attempts to at most kMaximoTentativas.
inline constexpr int kMaximoEsperaSegundos = 60;
inline constexpr int kMaximoTentativas = 100;

// Brings one file to its destination; never raises. False leaves the reason in
// MensagemUltimoErro (possibly empty, as for a blank or "DDS:" source).
bool BaixeArquivo(const std::string& psOrigem, const std::string& psDestino, const std::string& psUsuario,
                  const std::string& psSenha, bool pbBackup, TvtUpdLog* poLog, const std::string& psProxyHost,
                  int pnProxyPorta, int pnMaximoTentativas, int pnEsperaSegundos);

// BaixeArquivo up to the transfer: a fetch into a local destination that succeeded leaves the
// received file complete in `poRecebido`, under its temporary name, with the backup beside the
// untouched destination. The caller checks the file (reading it through `poRecebido`), then puts
// it in place with EfetiveArquivoRecebido and removes the backup (ApagueBackup), or drops it and
// calls DesfacaBackup. A failed fetch leaves `poRecebido` empty and the destination as it was.
bool BaixeArquivoMantendoBackup(const std::string& psOrigem, const std::string& psDestino,
                                const std::string& psUsuario, const std::string& psSenha, bool pbBackup,
                                TvtUpdLog* poLog, const std::string& psProxyHost, int pnProxyPorta,
                                int pnMaximoTentativas, int pnEsperaSegundos,
                                std::unique_ptr<os::ReplacementFile>& poRecebido);
// Gives the received file the destination's name (nothing to do without one). Where a file in use
// cannot be replaced, the earlier destination is set aside (os::FileSystem::Discard) just before.
// False with the reason in MensagemUltimoErro; `poRecebido` is empty afterwards.
bool EfetiveArquivoRecebido(const std::string& psDestino, std::unique_ptr<os::ReplacementFile>& poRecebido);
// Undoes the backup of a fetch whose file never took the destination's name: the earlier file
// stays and its backup goes, or, when its name is free, the backup takes it back. Keeps
// MensagemUltimoErro when it succeeds; false with the reason there otherwise.
bool DesfacaBackup(const std::string& psDestino);
// Puts back what a local destination held before a fetched (and checked) file took its name: its
// backup; without one the fetched file stays. False with the reason in MensagemUltimoErro.
bool DescarteArquivoRecebido(const std::string& psDestino);

bool EhFTP(const std::string& psLocal);
bool EhHTTP(const std::string& psLocal);
bool EhHTTPS(const std::string& psLocal);
bool EhDDS(const std::string& psLocal);
// The FTP location without its first 4 characters.
std::string RetireProtocolo(const std::string& psLocal);
// Directory part + "\_" + file name (two backslashes before the "_").
std::string NomeArquivoBackup(const std::string& psArquivo);
// An HTTP(S) URL as an FTP location on the same host ("ftp:" + host and path with "\").
std::string ConvertaURLParaFTP(const std::string& psURL);

bool FacaBackup(const std::string& psDestino);
bool RestaureBackup(const std::string& psDestino);
bool ApagueBackup(const std::string& psDestino);
// Removes the backup that a run which ended midway left beside its destination, as ApagueBackup
// does; the destination first takes back the read-only attribute that the backup kept (that run
// had made it writable for its successor).
bool ApagueBackupDeixado(const std::string& psDestino);
bool CopieArquivoLocal(const std::string& psOrigem, const std::string& psDestino);
// True when the directory of the path exists or was created (message 14 otherwise).
bool CrieDiretorioDestino(const std::string& psArquivo);
// The file that a transfer writes for a local destination: it takes the destination's place
// only when committed (during BaixeArquivoMantendoBackup the commit hands it to the fetch
// instead), with the permissions of the file it replaces (the destination, or its backup when
// only that is left), or else those of a new program. Raises EFCreateError when it cannot be made.
std::unique_ptr<os::ReplacementFile> CrieArquivoRecebido(const std::string& psDestino);
// Shows or hides a transfer progress display; this program has none.
void MostreProgresso(bool pbMostrar);

// --- FTP transfer ---

// Progress state of one FTP (or HTTP) transfer.
class TFTPHandler {
 public:
  bool bCancelaTransf = false;
  bool bTransferindoDados = false;
  double fBytesATransferir = -1;
  double dTempoAux = 0;
  double fVelocidadeMedia = 0;
  // Drives a progress display when one is attached; this program attaches none.
  void OnProgress(void* Sender, int64_t pnTotal, int64_t pnCorrent, bool& pbCancelar);
};

// Downloads from an FTP location to a local path, or sends a local file to an FTP location.
// False with the reason in MensagemUltimoErro; raises when the file is not in the server's
// name list (MensagemUltimoErro then holds the same text).
bool TransfiraArquivoFTP(const std::string& psOrigem, const std::string& psDestino, const std::string& psUsuario,
                         const std::string& psSenha);
// True when the current client's name list holds the name (ASCII case ignored); raises otherwise.
bool VerifiqueArquivoNoServidor(const std::string& psArquivo);
// Sizes of a name in the long list (-1: none): the first plain file whose name matches in
// locale upper case (the size the transfer counts as known), and the first whose name matches
// exactly (the only one a received file is held to).
struct TamanhosListados {
  int64_t parecido = -1;
  int64_t exato = -1;
};
TamanhosListados TamanhoArquivoFTP(ftp::Client& poCliente, const std::string& psArquivo);
// The name list's entry equal to the name (ASCII case ignored), in the server's spelling.
std::string ProcureNomeNoServidor(ftp::Client& poCliente, const std::string& psArquivo);
// "\" becomes "/", and a non-empty directory ends with "/".
std::string ConvertaDiretorioFTP(const std::string& psDiretorio);
// Password sent when none is given.
inline constexpr const char* kSenhaAnonimaFTP = "vtloader@localhost";

// --- HTTP transfer ---

class THTTPHandler {
 public:
  bool bCancelaTransf = false;
  bool bTransferindoDados = false;
  double fBytesATransferir = 0;
  double dTempoAux = 0;
  double fVelocidadeMedia = 0;
  std::string User;
  std::string Password;
  void OnAuth(std::string& AUserName, std::string& APassword) const {
    AUserName = User;
    APassword = Password;
  }
};

// Downloads the URL into the destination; True for status 200, raises otherwise.
bool BaixeArquivoHTTP(const std::string& psURL, const std::string& psDestino, const std::string& psUsuario,
                      const std::string& psSenha, const std::string& psProxyHost, int pnProxyPorta);
// Blank, "convidado", "anonymous" or "guest" (trimmed, any case).
bool EhUsuarioAnonimo(const std::string& psUsuario);
// The URL with what its syntax cannot carry percent-encoded after the host (blanks and other
// control characters, bytes beyond ASCII, "<>\^`{|}" and a "%" that starts no escape); escapes,
// "/", "?", "#" and the rest stay as they are.
std::string CodifiqueURL(const std::string& psURL);

}  // namespace vt
