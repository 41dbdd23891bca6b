#pragma once
// One connection to one remote service over one address list. The kind is chosen by what
// answers: a plain socket when one of the first two "IP:" addresses answers a probe (the
// workstation is then in the internal network), otherwise the encrypted socket ("IPS:"),
// otherwise the web connection ("URL:"); within a kind the addresses are tried in list order,
// each probed before it is connected.
//
// Ownership: Conexao() lends the wrapper of the connection made; TakeConexao() hands it over.
// A wrapper still held when the object goes is freed with it, whatever the constructor's flag
// says, so no connection outlives every owner.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "connection/uvtDispatchConnection.h"
#include "connection/uvtEnderecos.h"
#include "connection/uvtInterface.h"
#include "rtl/Exception.h"
#include "rtl/System.h"

namespace rtl {
class TDispatchConnection;
}

namespace vt {

// A connection was just made, of this kind. Sender is the TvtConexaoGenerica that made it.
using TvtEventoDepoisConectado =
    std::function<void(rtl::TObject* Sender, TvtDispatchConnection* poConexao, TvtTipoConexao peTipoConexao)>;

// An address that did not answer its probe; raised and caught inside the address loop only.
RTL_DECLARE_EXCEPTION(ETelnetTestFailed, rtl::Exception);

// Texts of the strategy, as they appear in the caller's log and reports.
constexpr const char* DescricaoServicoAplicacao = "servidor de aplicação";
constexpr const char* MsgNenhumEnderecoRespondeu = "Nenhum dos endereços disponíveis respondeu à tentativa de conexão.";

class TvtConexaoGenerica : public rtl::TObject {
 public:
  explicit TvtConexaoGenerica(bool pbLiberarObjConexaoAoDestruir);
  ~TvtConexaoGenerica() override;

  // True when a connection was made. A report with no error event assigned leaves as an
  // rtl::Exception with the report's text.
  bool Conectar();

  TvtDispatchConnection* Conexao() const { return FoConexao.get(); }
  std::unique_ptr<TvtDispatchConnection> TakeConexao() { return std::move(FoConexao); }
  TvtTipoConexao TipoConexao() const { return FeTipoConexao; }
  TvtListaEnderecos& EnderecosServidor() { return FoEnderecosServidor; }

  const std::string& GuidServidor() const { return FsGuidServidor; }
  void SetGuidServidor(const std::string& value) { FsGuidServidor = value; }
  const TvtEventoProgresso& EventoProgresso() const { return FoEventoProgresso; }
  void SetEventoProgresso(TvtEventoProgresso value) { FoEventoProgresso = std::move(value); }
  const TvtEventoDepoisConectado& EventoDepoisConectado() const { return FoEventoDepoisConectado; }
  void SetEventoDepoisConectado(TvtEventoDepoisConectado value) { FoEventoDepoisConectado = std::move(value); }
  const TvtEventoLogConexao& EventoLog() const { return FoEventoLog; }
  void SetEventoLog(TvtEventoLogConexao value) { FoEventoLog = std::move(value); }
  const TvtEventoErroConexao& EventoErroConexao() const { return FoEventoErroConexao; }
  void SetEventoErroConexao(TvtEventoErroConexao value) { FoEventoErroConexao = std::move(value); }
  bool DesignTime() const { return FbDesignTime; }
  void SetDesignTime(bool value) { FbDesignTime = value; }
  const std::string& DescricaoServico() const { return FsDescricaoServico; }
  void SetDescricaoServico(const std::string& value) { FsDescricaoServico = value; }
  // Bound of every reachability probe, in milliseconds.
  int32_t TimeoutConexaoMS() const { return FnTimeoutConexaoMS; }
  void SetTimeoutConexaoMS(int32_t value) { FnTimeoutConexaoMS = value; }
  // The deadline of each call on the connection made, in milliseconds (0 or less: none).
  int32_t TimeoutServidorTravadoMS() const { return FnTimeoutServidorTravadoMS; }
  void SetTimeoutServidorTravadoMS(int32_t value) { FnTimeoutServidorTravadoMS = value; }
  // Handed to the web connection.
  int32_t TimeoutInternetMS() const { return FnTimeoutInternetMS; }
  void SetTimeoutInternetMS(int32_t value) { FnTimeoutInternetMS = value; }
  // With it, the final "Não foi possível conectar no ..." is only logged and Conectar gives false.
  bool IgnorarErro() const { return FbIgnorarErro; }
  void SetIgnorarErro(bool value) { FbIgnorarErro = value; }

 private:
  bool InternalConectarDesignTime();
  bool InternalConectarNormal();
  bool TestarTelnetEnderecos(const std::string& psEnderecos);
  bool InternalConectarSocketNormal(const std::string& psEnderecos);
  bool InternalConectarSocketCriptografado(const std::string& psEnderecos);
  bool InternalConectarWebConnection(const std::string& psEnderecos);
  bool InternalConectar(TvtTipoConexao peTipoConexao, const std::string& psEnderecos);
  void InstalarCertificadoWebConnection();
  void ConfigurarServidor(rtl::TDispatchConnection& poConnection) const;
  void ReportarErro(const std::string& psMsg);
  void RegistrarLog(const std::string& psMensagem);
  void NotificarProgresso(TvtTipoEventoProgresso peTipoEventoProgresso, const std::string& psMensagem);

  std::unique_ptr<TvtDispatchConnection> FoConexao;
  TvtTipoConexao FeTipoConexao = TvtTipoConexao::Socket;
  TvtListaEnderecos FoEnderecosServidor;
  std::string FsGuidServidor;
  TvtEventoProgresso FoEventoProgresso;
  TvtEventoDepoisConectado FoEventoDepoisConectado;
  TvtEventoLogConexao FoEventoLog;
  TvtEventoErroConexao FoEventoErroConexao;
  bool FbDesignTime = false;
  std::string FsErro;
  std::string FsDescricaoServico = DescricaoServicoAplicacao;
  int32_t FnTimeoutConexaoMS = 2000;
  int32_t FnTimeoutServidorTravadoMS = 60000;
  int32_t FnTimeoutInternetMS = 60000;
  bool FbLiberarObjConexaoAoDestruir;
  bool FbIgnorarErro = false;
};

// The certificate file of the running executable: its path with the first ".exe" (any case)
// replaced by ".cer"; without ".exe" (a POSIX executable), the path followed by ".cer".
std::string CaminhoCertificadoExecutavel(const std::string& psExecutavel);

// The probe of the first two lines of a CR LF address text, as both connection classes choose
// and check their addresses: line 0, then line 1 only when line 0 did not answer. Each probe is
// logged as "TestarTelnetEnderecos: '<line>' Telnet:<1|0>". False for an empty text.
bool TestarTelnetPrimeirosEnderecos(const std::string& psEnderecos, int32_t pnTimeoutMS,
                                    const std::function<void(const std::string&)>& poRegistrarLog);

// Adds the certificate file to the current user's trusted root store. Raises when the file does
// not exist; what the store does with the bytes is not checked.
void InstalarCertificado(const std::string& psArquivo);

}  // namespace vt
