/*
 * Connects a client to the application server by trying three kinds of address in turn, each only
 * when the previous kind gave no connection. First comes the plain socket to the IP addresses,
 * when one of the first two answers a telnet probe. Then come the encrypted socket to the IPS
 * addresses and the web connection to the URLs. Every kind goes through InternalConectar, which
 * builds one connection object, probes each address and, on success, wraps the connection in
 * FoConexao and fires the after-connected event. Failures leave their reason in FsErro, which the
 * final message reports and then clears. ReportarErro hands messages to the error event, or raises
 * when there is none.
 */
#include "connection/uvtConexaoGenerica.h"

#include <exception>
#include <utility>

#include "connection/transport/TSocketConnection.h"
#include "connection/transport/TWebConnection.h"
#include "connection/uvtCertificado.h"
#include "connection/uvtConexaoGenericaUtils.h"
#include "connection/uvtTelnet.h"
#include "os/files.h"
#include "os/os.h"
#include "os/process.h"
#include "rtl/Language.h"
#include "rtl/SysUtils.h"

namespace vt {
namespace {

using Utils = TvtConexaoGenericaUtils;

constexpr const char* kCRLF = "\r\n";

// The texts of one kind's attempt: its first log line and the starts of its failure and
// success lines.
struct TextosTentativa {
  const char* inicio;
  const char* falha;
  const char* sucesso;
};

// Socket is answered after the switch, so any value not listed also gets the plain socket texts.
TextosTentativa TextosDoTipo(TvtTipoConexao peTipoConexao) {
  switch (peTipoConexao) {
    case TvtTipoConexao::SocketCriptografado:
      return {"InternalConectarSocketCriptografado psEnderecos = ",
              "Erro ao estabelecer conexão socket criptografado no endereco ",
              "Conexão Socket Criptografado estabelecida com sucesso no endereco "};
    case TvtTipoConexao::HTTP:
      return {"InternalConectarWebConnection psEnderecos = ", "Erro ao estabelecer conexão webconnection no endereco ",
              "Conexão webconnection estabelecida com sucesso no endereco "};
    case TvtTipoConexao::Socket:
      break;
  }
  return {"InternalConectarSocketNormal psEnderecos = ", "Erro ao estabelecer conexão socket normal no endereco ",
          "Conexão Socket normal estabelecida com sucesso no endereco "};
}

}  // namespace

std::string CaminhoCertificadoExecutavel(const std::string& psExecutavel) {
  // The upper-cased copy is used only for the search, so the replacement keeps the path's own
  // case. The first ".EXE" found is replaced: "C:\App\Client.exe" gives "C:\App\Client.cer".
  const size_t at = rtl::UpperCase(psExecutavel).find(".EXE");
  // An executable without the extension (POSIX) would name itself: the certificate goes beside.
  if (at == std::string::npos) return psExecutavel + ".cer";
  std::string path = psExecutavel;
  path.replace(at, 4, ".cer");
  return path;
}

void InstalarCertificado(const std::string& psArquivo) {
  os::FileSystem& files = os::Current().Files();
  // A missing file raises its own message, which InstalarCertificadoWebConnection only logs.
  if (!files.FileExists(psArquivo)) {
    throw rtl::Exception("O arquivo de certificado '" + psArquivo + "'" +
                         " não foi encontrado junto com o executável " + "do cliente da aplicação.");
  }
  os::Result<std::string> bytes = files.ReadFile(psArquivo);
  if (!bytes.Ok()) throw rtl::Exception(bytes.Message());
  // The store's answer is not looked at: a certificate it refuses changes nothing here.
  AdicionarCertificadoRaizUsuario(bytes.Value());
}

TvtConexaoGenerica::TvtConexaoGenerica(bool pbLiberarObjConexaoAoDestruir)
    : FbLiberarObjConexaoAoDestruir(pbLiberarObjConexaoAoDestruir) {}

// A wrapper nobody took is freed here too, whatever the flag: nothing else could free it.
TvtConexaoGenerica::~TvtConexaoGenerica() = default;

bool TvtConexaoGenerica::Conectar() {
  // At design time a single-address socket path is taken that rethrows its failure, instead of the
  // three-kind search.
  if (FbDesignTime) return InternalConectarDesignTime();
  return InternalConectarNormal();
}

void TvtConexaoGenerica::RegistrarLog(const std::string& psMensagem) {
  // The log and progress events are optional; without a handler the message is dropped.
  if (FoEventoLog) FoEventoLog(this, psMensagem);
}

void TvtConexaoGenerica::NotificarProgresso(TvtTipoEventoProgresso peTipoEventoProgresso,
                                            const std::string& psMensagem) {
  if (FoEventoProgresso) FoEventoProgresso(this, peTipoEventoProgresso, psMensagem);
}

void TvtConexaoGenerica::ReportarErro(const std::string& psMsg) {
  if (FoEventoErroConexao) {
    FoEventoErroConexao(this, psMsg);
    return;
  }
  // Without an error event the message becomes an exception, so a caller's false return after
  // ReportarErro is reached only when the event is set.
  throw rtl::Exception(psMsg);
}

void TvtConexaoGenerica::ConfigurarServidor(rtl::TDispatchConnection& poConnection) const {
  // A value containing a brace is taken as a GUID; anything else is taken as a server name.
  if (FsGuidServidor.find('{') != std::string::npos) {
    poConnection.SetServerGUID(FsGuidServidor);
  } else {
    poConnection.SetServerName(FsGuidServidor);
  }
}

bool TestarTelnetPrimeirosEnderecos(const std::string& psEnderecos, int32_t pnTimeoutMS,
                                    const std::function<void(const std::string&)>& poRegistrarLog) {
  // An empty list counts as no answer, which makes InternalConectarNormal skip the plain socket.
  if (psEnderecos.empty()) return false;
  auto probe = [&](const std::string& line) {
    const bool ok = TvtTelnet::Telnet(line, pnTimeoutMS);
    poRegistrarLog(rtl::Format("TestarTelnetEnderecos: '%s' Telnet:%d", {line, ok ? 1 : 0}));
    return ok;
  };
  const std::string first = Utils::GetStringFromList(psEnderecos, 0);
  // Only the first two lines are probed. The second is tried only when the first is empty or does
  // not answer, so two unreachable addresses produce two log lines.
  if (!first.empty() && probe(first)) return true;
  const std::string second = Utils::GetStringFromList(psEnderecos, 1);
  if (second.empty()) return false;
  return probe(second);
}

bool TvtConexaoGenerica::TestarTelnetEnderecos(const std::string& psEnderecos) {
  // Each probe waits up to FnTimeoutConexaoMS and logs through RegistrarLog.
  return TestarTelnetPrimeirosEnderecos(psEnderecos, FnTimeoutConexaoMS,
                                        [this](const std::string& psMensagem) { RegistrarLog(psMensagem); });
}

bool TvtConexaoGenerica::InternalConectarNormal() {
  if (FsGuidServidor.empty()) {
    // A missing GUID stops everything before any probe; ReportarErro may raise here.
    const std::string text = "A GUID do " + FsDescricaoServico + " não foi informada.";
    RegistrarLog(text);
    ReportarErro(text);
    return false;
  }
  NotificarProgresso(TvtTipoEventoProgresso::tepInicio, "Conectando no " + FsDescricaoServico + "...");

  bool connected = false;
  const std::string ip_lines = FoEnderecosServidor.FiltrarListaEnderecosPorIP();
  // The probe decides whether plain sockets are tried at all. When no IP answers, the search goes
  // straight to the encrypted and web kinds.
  if (TestarTelnetEnderecos(ip_lines)) {
    RegistrarLog("Está na rede interna com enderecos " + Utils::ReplaceBreakLine(ip_lines));
    connected = InternalConectarSocketNormal(ip_lines);
  } else {
    RegistrarLog("Não está na rede interna com enderecos " + Utils::ReplaceBreakLine(ip_lines));
  }
  if (!connected) {
    const std::string ips_lines = FoEnderecosServidor.FiltrarListaEnderecosPorIPS();
    if (!ips_lines.empty()) connected = InternalConectarSocketCriptografado(ips_lines);
  }
  if (!connected) {
    const std::string url_lines = FoEnderecosServidor.FiltrarListaEnderecosPorURL();
    if (!url_lines.empty()) connected = InternalConectarWebConnection(url_lines);
  }
  NotificarProgresso(TvtTipoEventoProgresso::tepFinal, "");
  if (connected) return true;

  // When no kind left a reason, for example because every list was empty, the generic no-response
  // text is used.
  if (FsErro.empty()) FsErro = MsgNenhumEnderecoRespondeu;
  const std::string text = "Não foi possível conectar no " + FsDescricaoServico + "." + kCRLF + "Motivo: " + FsErro;
  // FsErro is cleared so that the next call to Conectar starts without this reason.
  FsErro.clear();
  RegistrarLog(text);
  // With FbIgnorarErro set, the failure is only logged and false is returned.
  if (!FbIgnorarErro) ReportarErro(text);
  return false;
}

bool TvtConexaoGenerica::InternalConectarSocketNormal(const std::string& psEnderecos) {
  return InternalConectar(TvtTipoConexao::Socket, psEnderecos);
}

bool TvtConexaoGenerica::InternalConectarSocketCriptografado(const std::string& psEnderecos) {
  return InternalConectar(TvtTipoConexao::SocketCriptografado, psEnderecos);
}

bool TvtConexaoGenerica::InternalConectarWebConnection(const std::string& psEnderecos) {
  return InternalConectar(TvtTipoConexao::HTTP, psEnderecos);
}

bool TvtConexaoGenerica::InternalConectar(TvtTipoConexao peTipoConexao, const std::string& psEnderecos) {
  const TextosTentativa textos = TextosDoTipo(peTipoConexao);
  RegistrarLog(textos.inicio + Utils::ReplaceBreakLine(psEnderecos));
  // An empty list is logged and skipped, so the caller moves on to the next kind.
  if (psEnderecos.empty()) return false;

  // One connection object serves every address of the kind.
  std::unique_ptr<rtl::TDispatchConnection> connection;
  TSocketConnection* socket = nullptr;
  TWebConnection* web = nullptr;
  if (peTipoConexao == TvtTipoConexao::HTTP) {
    auto made = std::make_unique<TWebConnection>();
    web = made.get();
    connection = std::move(made);
    ConfigurarServidor(*web);
    web->SetTimeOutInternetMS(FnTimeoutInternetMS);
    web->SetCallDeadlineMS(FnTimeoutServidorTravadoMS);
    // The certificate is installed before any address is tried, once per web attempt; a failure to
    // install is only logged.
    InstalarCertificadoWebConnection();
  } else {
    auto made = std::make_unique<TSocketConnection>();
    socket = made.get();
    connection = std::move(made);
    socket->SetCriptografia(peTipoConexao == TvtTipoConexao::SocketCriptografado);
    ConfigurarServidor(*socket);
    socket->SetSupportCallbacks(false);
    // A deadline of 0 or less is passed to the socket as -1.
    socket->SetCallDeadlineMS(FnTimeoutServidorTravadoMS > 0 ? FnTimeoutServidorTravadoMS : -1);
  }

  std::string endereco_sucesso;
  bool connected = false;
  for (int32_t index = 0;; ++index) {
    const std::string line = Utils::GetStringFromList(psEnderecos, index);
    // An empty line ends the loop.
    if (line.empty()) break;
    // The probe gets the line with its prefix, while the connection gets the address without it.
    const std::string endereco = Utils::RetirarPrefixoEndereco(line);
    // Only the steps from the probe on count against the address: an exception of the caller's
    // own log or progress event leaves Conectar.
    const std::string text = "Tentando conectar no " + FsDescricaoServico + " do endereço " + endereco + "...";
    RegistrarLog(text);
    NotificarProgresso(TvtTipoEventoProgresso::tepAtualizacao, text);
    try {
      // A failed probe is raised as ETelnetTestFailed, so it takes the failure path below without
      // any connection attempt.
      if (!TestarTelnetEnderecos(line)) throw ETelnetTestFailed("Telnet no endereço " + line + "falhou.");
      if (web != nullptr) {
        web->SetURL(endereco);
      } else {
        socket->SetAddress(endereco);
      }
      connection->SetConnected(true);
      // The wrapper takes ownership here. An exception from the after-connected event still
      // reaches the handlers below, with the wrapper set.
      FoConexao = std::make_unique<TvtDispatchConnection>(std::move(connection));
      FeTipoConexao = peTipoConexao;
      if (FoEventoDepoisConectado) FoEventoDepoisConectado(this, FoConexao.get(), peTipoConexao);
      endereco_sucesso = endereco;
      connected = true;
      break;
    } catch (const ETelnetTestFailed& e) {
      RegistrarLog(textos.falha + endereco + ". Motivo: " + e.Message());
      // A failed probe stores the generic no-response text as the reason, not the telnet message.
      FsErro = MsgNenhumEnderecoRespondeu;
    } catch (const rtl::EAbort& e) {
      // The user cancelled the credentials that the web server or its proxy asked for (or there
      // was nobody to ask): the platform's own text says nothing of that.
      FsErro = rtl::InLanguage("o pedido de usuário e senha do servidor ou do proxy foi cancelado",
                               "el pedido de usuario y contraseña del servidor o del proxy fue cancelado") +
               " (" + e.Message() + ").";
      RegistrarLog(textos.falha + endereco + ". Motivo: " + FsErro);
    } catch (const std::exception& e) {
      RegistrarLog(textos.falha + endereco + ". Motivo: " + e.what());
      FsErro = e.what();
    }
    // The connection goes back into the loop for the next address, closed.
    if (FoConexao) {
      // The connection is taken back out of the wrapper when the after-connected event failed, so
      // the next address reuses the same object.
      connection = FoConexao->ReleaseConnection();
      FoConexao.reset();
    }
    try {
      // Closing runs after every failed address, even one whose probe failed before anything was
      // opened.
      if (connection->GetConnected()) connection->SetConnected(false);
    } catch (const std::exception&) {
      // A link that broke while closing is closed all the same; its reason is logged above.
    }
  }
  if (connected) {
    // A success erases any reasons left by earlier addresses or kinds.
    FsErro.clear();
    RegistrarLog(textos.sucesso + endereco_sucesso);
    return true;
  }
  // FoConexao was already reset after each failed address; the unused connection object is freed
  // with the local pointer on return.
  FoConexao.reset();
  return false;
}

bool TvtConexaoGenerica::InternalConectarDesignTime() {
  RegistrarLog("InternalConectarDesignTime");
  // Only the first IP line is used, and no telnet probe is made.
  const std::string address = Utils::GetStringFromList(FoEnderecosServidor.FiltrarListaEnderecosPorIP(), 0);
  if (address.empty()) {
    const std::string text = "O endereço IP do " + FsDescricaoServico + " não foi informado.";
    RegistrarLog(text);
    ReportarErro(text);
    return false;
  }
  if (FsGuidServidor.empty()) {
    const std::string text = "A GUID do " + FsDescricaoServico + " não foi informada.";
    RegistrarLog(text);
    ReportarErro(text);
    return false;
  }
  auto connection = std::make_unique<TSocketConnection>();
  TSocketConnection& socket = *connection;
  try {
    socket.SetCriptografia(false);
    socket.SetAddress(Utils::RetirarPrefixoEndereco(address));
    ConfigurarServidor(socket);
    socket.SetSupportCallbacks(false);
    RegistrarLog("Tentando conexão Socket normal");
    socket.SetConnected(true);
    FoConexao = std::make_unique<TvtDispatchConnection>(std::move(connection));
    FeTipoConexao = TvtTipoConexao::Socket;
    if (FoEventoDepoisConectado) FoEventoDepoisConectado(this, FoConexao.get(), TvtTipoConexao::Socket);
    RegistrarLog("Conexão Socket normal estabelecida");
    return true;
  } catch (const std::exception& e) {
    // Unlike the normal path, the failure is rethrown after logging, whatever FbIgnorarErro and
    // the error event say.
    RegistrarLog(std::string("Erro ao estabelecer conexão socket normal.") + kCRLF + "Motivo: " + e.what());
    FoConexao.reset();  // frees the connection with its wrapper
    // connection is empty once it has been moved into the wrapper, so this reset frees the object
    // only when setup or SetConnected raised before the wrapper was made.
    connection.reset();
    throw;
  }
}

void TvtConexaoGenerica::InstalarCertificadoWebConnection() {
  try {
    // The certificate path is derived from the running executable's path, and a missing file shows
    // up only in the log.
    InstalarCertificado(CaminhoCertificadoExecutavel(os::Current().Process().ExecutablePath()));
  } catch (const std::exception& e) {
    RegistrarLog(std::string("Erro ao instalar certificado para conexão webconnection.") + kCRLF +
                 "Motivo: " + e.what());
  }
}

}  // namespace vt
