#pragma once
// The loader's way to the application server: directly over the server addresses, or, when
// balancer addresses are given, through a balancer service that names the application server
// to use. Every actual connection is made by a TvtConexaoGenerica created for that step. Right
// after an application server connects, the server is asked for the current balancer list,
// which EventoDepoisPegarBalanceadoresDisponiveis hands to the caller.
//
// Ownership: Conexao() lends the wrapper of the application-server connection; TakeConexao()
// hands it over (the loader takes it and frees it). A wrapper still held when the connector goes
// is freed with it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "connection/uvtConexaoGenerica.h"
#include "connection/uvtDispatchConnection.h"
#include "connection/uvtEnderecos.h"
#include "connection/uvtInterface.h"
#include "rtl/System.h"
#include "rtl/Variant.h"

namespace vt {

// The balancer list that the application server reported (possibly empty).
using TvtEventoDepoisPegarBalanceadoresDisponiveis =
    std::function<void(rtl::TObject* Sender, const std::string& psListaBalanceadores)>;

// The class id of the balancer service.
constexpr const char* GuidServidorBalanceamento = "{28B2C08A-2AAC-4ECC-8E8E-0DEF8BF8A5D5}";
constexpr const char* DescricaoServicoBalanceamento = "servidor de balanceamento";

constexpr const char* MsgNenhumBalanceadorRespondeu = "Não foi possível conectar em nenhum servidor de balanceamento.";
constexpr const char* MsgBalanceadoresIndisponiveis =
    "Não foi possível conectar em nenhum dos servidores de balanceamento disponíveis.";
constexpr const char* MsgBalanceadorSemServidor =
    "O servidor de balanceamento não achou nenhum servidor de aplicação disponível.";

// The request to the balancer: "name=value" lines, each ended by CR LF, in the order
// psLstServidoresJaTentados, psTipoConexao, psVersaoSistema, psCdSistema; an empty value gives
// no line. The text travels as a text variant.
rtl::Variant MontarParametrosBalanceador(const std::string& psLstServidoresJaTentados, const std::string& psTipoConexao,
                                         const std::string& psVersaoSistema, const std::string& psCdSistema);

// The tried list after one more failed server: its entry is field 2 + "|" + field 8 of the
// reply, joined to the earlier entries by ";".
std::string AdicionarServidorTentado(const std::string& psLstServidoresJaTentados, const std::string& psResposta);

// The fields of a balancer reply (";"-separated, counted from 1, a missing one empty).
std::string PegarChaveServidor(const std::string& psResposta);             // field 2
std::string PegarGuidServidor(const std::string& psResposta);              // field 3
std::string PegarEnderecoIP(const std::string& psResposta);                // field 4
std::string PegarEnderecoURL(const std::string& psResposta);               // field 5
std::string PegarEnderecoIPS(const std::string& psResposta);               // field 7
std::string PegarComplementoChaveServidor(const std::string& psResposta);  // field 8
// The application server's address for the kind by which the balancer was reached, with that
// kind's prefix; empty when the reply has no address of that kind.
std::string PegarEnderecoServidorDoTipo(const std::string& psResposta, TvtTipoConexao peTipoConexao);

class TvtConexaoGenericaBalanceada : public rtl::TObject {
 public:
  explicit TvtConexaoGenericaBalanceada(bool pbLiberarObjConexaoAoDestruir);
  ~TvtConexaoGenericaBalanceada() override;

  // True when an application-server connection was made and is in Conexao(). A report with no
  // error event assigned leaves as an rtl::Exception with the report's text.
  bool Conectar();

  TvtDispatchConnection* Conexao() const { return FoConexao.get(); }
  std::unique_ptr<TvtDispatchConnection> TakeConexao() { return std::move(FoConexao); }
  TvtTipoConexao TipoConexao() const { return FeTipoConexao; }
  TvtListaEnderecos& EnderecosServidor() { return FoEnderecosServidor; }
  TvtListaEnderecos& EnderecosBalanceador() { return FoEnderecosBalanceador; }

  const std::string& GuidServidor() const { return FsGuidServidor; }
  void SetGuidServidor(const std::string& value) { FsGuidServidor = value; }
  const TvtEventoProgresso& EventoProgresso() const { return FoEventoProgresso; }
  void SetEventoProgresso(TvtEventoProgresso value) { FoEventoProgresso = std::move(value); }
  const TvtEventoLogConexao& EventoLog() const { return FoEventoLog; }
  void SetEventoLog(TvtEventoLogConexao value) { FoEventoLog = std::move(value); }
  const TvtEventoErroConexao& EventoErroConexao() const { return FoEventoErroConexao; }
  void SetEventoErroConexao(TvtEventoErroConexao value) { FoEventoErroConexao = std::move(value); }
  const TvtEventoDepoisPegarBalanceadoresDisponiveis& EventoDepoisPegarBalanceadoresDisponiveis() const {
    return FoEventoDepoisPegarBalanceadoresDisponiveis;
  }
  void SetEventoDepoisPegarBalanceadoresDisponiveis(TvtEventoDepoisPegarBalanceadoresDisponiveis value) {
    FoEventoDepoisPegarBalanceadoresDisponiveis = std::move(value);
  }
  bool DesignTime() const { return FbDesignTime; }
  void SetDesignTime(bool value) { FbDesignTime = value; }
  const std::string& VersaoSistema() const { return FsVersaoSistema; }
  void SetVersaoSistema(const std::string& value) { FsVersaoSistema = value; }
  int32_t TimeoutConexaoMS() const { return FnTimeoutConexaoMS; }
  void SetTimeoutConexaoMS(int32_t value) { FnTimeoutConexaoMS = value; }
  int32_t TimeoutServidorTravadoMS() const { return FnTimeoutServidorTravadoMS; }
  void SetTimeoutServidorTravadoMS(int32_t value) { FnTimeoutServidorTravadoMS = value; }
  int32_t TimeoutInternetMS() const { return FnTimeoutInternetMS; }
  void SetTimeoutInternetMS(int32_t value) { FnTimeoutInternetMS = value; }

  // Bound on the passes of the balancer procedure, for a balancer that keeps offering servers
  // already tried; when it is reached the procedure ends as if the balancer had no server left.
  static constexpr int kMaxPassesBalanceador = 64;

 private:
  bool ConectarDesignTime();
  bool ConectarDireto();
  bool ConectarPeloBalanceador();
  bool TestarTelnetEnderecos(const std::string& psEnderecos);
  void DepoisConectadoBalanceador(TvtDispatchConnection* poConexao, TvtTipoConexao peTipoConexao);
  void DepoisConectadoServidor(TvtDispatchConnection* poConexao, TvtTipoConexao peTipoConexao);
  // Copies DesignTime, the error, progress and log events and the three time-outs.
  void Configurar(TvtConexaoGenerica& poConexao) const;
  void TomarConexao(TvtConexaoGenerica& poConexao);
  void ReportarErro(const std::string& psMsg);
  void RegistrarLog(const std::string& psMensagem);
  void NotificarBalanceadoresDisponiveis(const std::string& psListaBalanceadores);

  std::unique_ptr<TvtDispatchConnection> FoConexao;
  TvtTipoConexao FeTipoConexao = TvtTipoConexao::Socket;
  TvtListaEnderecos FoEnderecosServidor;
  TvtListaEnderecos FoEnderecosBalanceador;
  std::string FsGuidServidor;
  TvtEventoProgresso FoEventoProgresso;
  TvtEventoLogConexao FoEventoLog;
  TvtEventoErroConexao FoEventoErroConexao;
  TvtEventoDepoisPegarBalanceadoresDisponiveis FoEventoDepoisPegarBalanceadoresDisponiveis;
  bool FbDesignTime = false;
  std::string FsServidorObtidoDoBalanceador;
  std::string FsServidoresJaTentados;
  std::string FsVersaoSistema;
  int32_t FnTimeoutConexaoMS = 2000;
  int32_t FnTimeoutServidorTravadoMS = 60000;
  int32_t FnTimeoutInternetMS = 60000;
  bool FbLiberarObjConexaoAoDestruir;
};

}  // namespace vt
