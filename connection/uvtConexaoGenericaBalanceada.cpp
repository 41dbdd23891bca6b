/*
 * Connects to the application server either straight over the server addresses or through a
 * balancer that names the server, handing every actual connection to a short-lived
 * TvtConexaoGenerica configured from this object's settings. The balancer procedure first picks
 * one kind by probing the balancer addresses, then loops. In each pass a balancer connection calls
 * GetServidorParametros inside its after-connected event and leaves the reply in
 * FsServidorObtidoDoBalanceador, and an application-server connection tries the address of that
 * kind from the reply. A server that fails is appended to FsServidoresJaTentados, which the next
 * request carries. A successful application-server connection is moved here by TomarConexao and is
 * asked for the balancer list.
 */
#include "connection/uvtConexaoGenericaBalanceada.h"

#include <exception>
#include <utility>

#include "connection/uvtFuncoes.h"
#include "rtl/Dispatch.h"
#include "rtl/SysUtils.h"

namespace vt {
namespace {

// Empty values add nothing; a value X under name "psTipoConexao" appends "psTipoConexao=X\r\n".
void AddLinha(std::string& text, const char* name, const std::string& value) {
  if (value.empty()) return;
  text += name;
  text += '=';
  text += value;
  text += "\r\n";
}

}  // namespace

rtl::Variant MontarParametrosBalanceador(const std::string& psLstServidoresJaTentados, const std::string& psTipoConexao,
                                         const std::string& psVersaoSistema, const std::string& psCdSistema) {
  std::string text;
  AddLinha(text, "psLstServidoresJaTentados", psLstServidoresJaTentados);
  AddLinha(text, "psTipoConexao", psTipoConexao);
  AddLinha(text, "psVersaoSistema", psVersaoSistema);
  AddLinha(text, "psCdSistema", psCdSistema);
  return rtl::Variant(std::move(text));
}

// PegarCampo counts fields from 1; fields 1 and 6 of a reply are read by none of these.
std::string PegarChaveServidor(const std::string& psResposta) { return PegarCampo(psResposta, ";", 2); }
std::string PegarGuidServidor(const std::string& psResposta) { return PegarCampo(psResposta, ";", 3); }
std::string PegarEnderecoIP(const std::string& psResposta) { return PegarCampo(psResposta, ";", 4); }
std::string PegarEnderecoURL(const std::string& psResposta) { return PegarCampo(psResposta, ";", 5); }
std::string PegarEnderecoIPS(const std::string& psResposta) { return PegarCampo(psResposta, ";", 7); }
std::string PegarComplementoChaveServidor(const std::string& psResposta) { return PegarCampo(psResposta, ";", 8); }

// Example: reply "a;K;G;ip;url;x;ips;C" gives entry "K|C"; with an earlier list "K1|C1" the result
// is "K1|C1;K|C".
std::string AdicionarServidorTentado(const std::string& psLstServidoresJaTentados, const std::string& psResposta) {
  const std::string entry = PegarChaveServidor(psResposta) + "|" + PegarComplementoChaveServidor(psResposta);
  if (psLstServidoresJaTentados.empty()) return entry;
  return psLstServidoresJaTentados + ";" + entry;
}

std::string PegarEnderecoServidorDoTipo(const std::string& psResposta, TvtTipoConexao peTipoConexao) {
  std::string address;
  switch (peTipoConexao) {
    case TvtTipoConexao::Socket:
      address = PegarEnderecoIP(psResposta);
      break;
    case TvtTipoConexao::SocketCriptografado:
      address = PegarEnderecoIPS(psResposta);
      break;
    case TvtTipoConexao::HTTP:
      address = PegarEnderecoURL(psResposta);
      break;
  }
  // An empty field stays empty instead of becoming a bare prefix, so the caller adds no address
  // for the server.
  if (address.empty()) return address;
  return PrefixoTipoConexao(peTipoConexao) + address;
}

TvtConexaoGenericaBalanceada::TvtConexaoGenericaBalanceada(bool pbLiberarObjConexaoAoDestruir)
    : FbLiberarObjConexaoAoDestruir(pbLiberarObjConexaoAoDestruir) {}

// A wrapper nobody took is freed here too: nothing else could free it.
TvtConexaoGenericaBalanceada::~TvtConexaoGenericaBalanceada() = default;

// With an error event assigned, the report goes to it and the method returns, so each caller
// follows it with return false. Without one, the throw ends Conectar.
void TvtConexaoGenericaBalanceada::ReportarErro(const std::string& psMsg) {
  if (FoEventoErroConexao) {
    FoEventoErroConexao(this, psMsg);
    return;
  }
  throw rtl::Exception(psMsg);
}

void TvtConexaoGenericaBalanceada::RegistrarLog(const std::string& psMensagem) {
  if (FoEventoLog) FoEventoLog(this, psMensagem);
}

void TvtConexaoGenericaBalanceada::NotificarBalanceadoresDisponiveis(const std::string& psListaBalanceadores) {
  if (FoEventoDepoisPegarBalanceadoresDisponiveis)
    FoEventoDepoisPegarBalanceadoresDisponiveis(this, psListaBalanceadores);
}

// Only the first two lines of the filtered text are probed, bounded by this object's probe
// time-out, and each result is logged through EventoLog.
bool TvtConexaoGenericaBalanceada::TestarTelnetEnderecos(const std::string& psEnderecos) {
  return TestarTelnetPrimeirosEnderecos(psEnderecos, FnTimeoutConexaoMS,
                                        [this](const std::string& psMensagem) { RegistrarLog(psMensagem); });
}

// Design time wins over everything. Otherwise any balancer address text selects the balancer
// procedure, even when server addresses are also set.
bool TvtConexaoGenericaBalanceada::Conectar() {
  if (FbDesignTime) return ConectarDesignTime();
  if (!FoEnderecosBalanceador.Text().empty()) return ConectarPeloBalanceador();
  return ConectarDireto();
}

void TvtConexaoGenericaBalanceada::Configurar(TvtConexaoGenerica& poConexao) const {
  poConexao.SetDesignTime(FbDesignTime);
  poConexao.SetEventoErroConexao(FoEventoErroConexao);
  poConexao.SetEventoProgresso(FoEventoProgresso);
  poConexao.SetEventoLog(FoEventoLog);
  poConexao.SetTimeoutConexaoMS(FnTimeoutConexaoMS);
  poConexao.SetTimeoutServidorTravadoMS(FnTimeoutServidorTravadoMS);
  poConexao.SetTimeoutInternetMS(FnTimeoutInternetMS);
}

// This must run before the inner TvtConexaoGenerica goes out of scope, because its destructor
// frees a wrapper it still holds. The kind is copied too, so TipoConexao matches the connection
// taken.
void TvtConexaoGenericaBalanceada::TomarConexao(TvtConexaoGenerica& poConexao) {
  FoConexao = poConexao.TakeConexao();
  FeTipoConexao = poConexao.TipoConexao();
}

// The inner object is built by hand instead of through Configurar. It gets no progress, log or
// after-connected event, so no balancer list is fetched, and TimeoutServidorTravadoMS is 0, which
// means calls have no deadline.
bool TvtConexaoGenericaBalanceada::ConectarDesignTime() {
  TvtConexaoGenerica conexao(FbLiberarObjConexaoAoDestruir);
  conexao.EnderecosServidor().SetText(FoEnderecosServidor.Text());
  conexao.SetGuidServidor(FsGuidServidor);
  conexao.SetDesignTime(true);
  conexao.SetEventoErroConexao(FoEventoErroConexao);
  conexao.SetTimeoutConexaoMS(FnTimeoutConexaoMS);
  conexao.SetTimeoutServidorTravadoMS(0);
  conexao.SetTimeoutInternetMS(0);
  const bool connected = conexao.Conectar();
  if (connected) TomarConexao(conexao);
  return connected;
}

// Balancer addresses are not used here. DepoisConectadoServidor fetches the balancer list once the
// server connects.
bool TvtConexaoGenericaBalanceada::ConectarDireto() {
  TvtConexaoGenerica conexao(FbLiberarObjConexaoAoDestruir);
  conexao.EnderecosServidor().SetText(FoEnderecosServidor.Text());
  conexao.SetGuidServidor(FsGuidServidor);
  Configurar(conexao);
  conexao.SetEventoDepoisConectado(
      [this](rtl::TObject*, TvtDispatchConnection* poConexao, TvtTipoConexao peTipoConexao) {
        DepoisConectadoServidor(poConexao, peTipoConexao);
      });
  const bool connected = conexao.Conectar();
  if (connected) TomarConexao(conexao);
  return connected;
}

bool TvtConexaoGenericaBalanceada::ConectarPeloBalanceador() {
  // The kind of the whole procedure: the first whose balancer lines answer, internal network
  // first.
  TvtTipoConexao kind = TvtTipoConexao::Socket;
  // The kind found here also chooses which reply field is used later. For example, balancers
  // reached over "IPS:" lines lead to field 7 of every reply.
  std::string lines = FoEnderecosBalanceador.FiltrarListaEnderecosPorIP();
  if (!TestarTelnetEnderecos(lines)) {
    kind = TvtTipoConexao::SocketCriptografado;
    lines = FoEnderecosBalanceador.FiltrarListaEnderecosPorIPS();
    if (!TestarTelnetEnderecos(lines)) {
      kind = TvtTipoConexao::HTTP;
      lines = FoEnderecosBalanceador.FiltrarListaEnderecosPorURL();
      if (!TestarTelnetEnderecos(lines)) {
        ReportarErro(MsgNenhumBalanceadorRespondeu);
        return false;
      }
    }
  }

  // Reset on each call, so a second Conectar does not send servers tried in an earlier call.
  FsServidoresJaTentados.clear();
  FsServidorObtidoDoBalanceador.clear();
  for (int pass = 0; pass < kMaxPassesBalanceador; ++pass) {
    // Balancer step: a new balancer connection per pass, asked inside its after-connected
    // event and closed when the step ends.
    FsServidorObtidoDoBalanceador.clear();
    bool balancer_connected = false;
    {
      // The balancer's connection is never taken, so it is freed when this block ends, after the
      // event has stored the reply.
      TvtConexaoGenerica balanceador(true);
      balanceador.EnderecosServidor().SetText(lines);
      balanceador.SetGuidServidor(GuidServidorBalanceamento);
      Configurar(balanceador);
      balanceador.SetDesignTime(false);
      balanceador.SetEventoDepoisConectado(
          [this](rtl::TObject*, TvtDispatchConnection* poConexao, TvtTipoConexao peTipoConexao) {
            DepoisConectadoBalanceador(poConexao, peTipoConexao);
          });
      balanceador.SetDescricaoServico(DescricaoServicoBalanceamento);
      // IgnorarErro makes a failure come back as false, so it is reported below with the balancer
      // message.
      balanceador.SetIgnorarErro(true);
      balancer_connected = balanceador.Conectar();
    }
    if (!balancer_connected) {
      ReportarErro(MsgBalanceadoresIndisponiveis);
      return false;
    }
    // This is filled by DepoisConectadoBalanceador during Conectar and cleared at the start of
    // each pass. An empty value means the call stored nothing this pass.
    const std::string reply = FsServidorObtidoDoBalanceador;
    if (reply.empty()) {
      ReportarErro(MsgBalanceadorSemServidor);
      return false;
    }

    // Application-server step, over the one address of the balancer's kind.
    bool connected = false;
    {
      TvtConexaoGenerica servidor(FbLiberarObjConexaoAoDestruir);
      servidor.SetIgnorarErro(true);
      // When the reply has no address of this kind, the server list stays empty and no address is
      // added.
      const std::string address = PegarEnderecoServidorDoTipo(reply, kind);
      if (!address.empty()) servidor.EnderecosServidor().Add(address);
      servidor.SetGuidServidor(PegarGuidServidor(reply));
      Configurar(servidor);
      servidor.SetEventoDepoisConectado(
          [this](rtl::TObject*, TvtDispatchConnection* poConexao, TvtTipoConexao peTipoConexao) {
            DepoisConectadoServidor(poConexao, peTipoConexao);
          });
      connected = servidor.Conectar();
      // The connection is taken inside the block, before servidor is destroyed and would free the
      // wrapper.
      if (connected) TomarConexao(servidor);
    }
    if (connected) return true;
    // The failed server joins the list that the next pass's GetServidorParametros request carries.
    FsServidoresJaTentados = AdicionarServidorTentado(FsServidoresJaTentados, reply);
  }
  // Reached only after kMaxPassesBalanceador failed passes.
  ReportarErro(MsgBalanceadorSemServidor);
  return false;
}

void TvtConexaoGenericaBalanceada::DepoisConectadoBalanceador(TvtDispatchConnection* poConexao,
                                                              TvtTipoConexao peTipoConexao) {
  // The log shows the same values that are sent. psCdSistema is passed empty, so the request has
  // no line for it.
  const std::string kind_text = TextoBalanceadorTipoConexao(peTipoConexao);
  RegistrarLog("Chamando método GetServidorParametros com: ((" + FsServidoresJaTentados + "), " + kind_text + ", " +
               FsVersaoSistema + ")");
  rtl::Variant request = MontarParametrosBalanceador(FsServidoresJaTentados, kind_text, FsVersaoSistema, "");
  // Not caught: a balancer that cannot answer counts as a failed address of the inner connection.
  const rtl::Variant reply =
      rtl::DispCall(poConexao->GetAppServer(), "GetServidorParametros", {rtl::Variant::ByRef(request)});
  // An empty result here makes the pass report MsgBalanceadorSemServidor.
  FsServidorObtidoDoBalanceador = rtl::VarToStr(reply);
  RegistrarLog("Servidor de aplicação obtido: " + FsServidorObtidoDoBalanceador);
}

// Each remote call is guarded, so the list is always reported, at worst empty. A failed alias call
// leaves the alias empty; a failed V2 call falls back to the older method with the same arguments.
// Only std::exception is caught.
void TvtConexaoGenericaBalanceada::DepoisConectadoServidor(TvtDispatchConnection* poConexao, TvtTipoConexao) {
  const rtl::Variant app_server = poConexao->GetAppServer();
  std::string alias;
  try {
    alias = rtl::VarToStr(rtl::DispCall(app_server, "AliasConectado"));
  } catch (const std::exception&) {
    alias.clear();
  }
  std::string list;
  try {
    const rtl::Variant db = rtl::DispCall(app_server, "vtDB");
    list = rtl::VarToStr(rtl::DispCall(db, "GetBalanceadoresPorBaseETipoConexaoV2",
                                       {rtl::Variant::ByRef(alias), rtl::Variant(std::string())}));
  } catch (const std::exception&) {
    try {
      const rtl::Variant db = rtl::DispCall(app_server, "vtDB");
      list = rtl::VarToStr(rtl::DispCall(db, "GetBalanceadoresPorBaseETipoConexao",
                                         {rtl::Variant::ByRef(alias), rtl::Variant(std::string())}));
    } catch (const std::exception&) {
      list.clear();
    }
  }
  NotificarBalanceadoresDisponiveis(list);
}

}  // namespace vt
