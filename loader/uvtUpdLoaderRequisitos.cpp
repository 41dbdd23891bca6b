/*
 * Runs the loader's whole exchange with the application server over a connection it is handed. The
 * steps go in this order: log in through the remote Login call, get the server's vtDB data object,
 * write the reconnection settings the server dictates, and work out the workstation's address from
 * the kind of connection. It then asks for the requirements, trying the newest remote method first
 * and older ones only when it fails, and reads the versioned-update flag. The log and the settings
 * are held by reference, so both must outlive the object. Requests use the three codes given at
 * construction.
 */
#include "loader/uvtUpdLoaderRequisitos.h"

#include <vector>

#include "connection/transport/TSocketConnection.h"
#include "connection/transport/TWebConnection.h"
#include "connection/uvtDispatchConnection.h"
#include "connection/uvtFuncoes.h"
#include "loader/uvtObjDadosRequisito.h"
#include "loader/uvtTransferenciaObjeto.h"
#include "loader/uvtUpdIni.h"
#include "loader/uvtUpdLog.h"
#include "rtl/Dispatch.h"

namespace vt {
namespace {

using rtl::Variant;

constexpr const char* kErroObterRequisitos = "Erro ao obter requisitos: ";
constexpr const char* kModoAntigo = "Executando pelo modo antigo";

std::string MetodoExecutado(const char* psMetodo) {
  return std::string("M\xC3\xA9todo remoto executado \"") + psMetodo + "\".";
}

// The server's data object is missing when vtDB answers nothing or a null reference.
bool EhNulo(const Variant& poDB) {
  // Only an empty, null or nil-dispatch answer counts as missing; any other variant is passed on
  // as the data object.
  if (poDB.IsEmpty() || poDB.IsNull()) return true;
  return poDB.vt() == rtl::VT_DISPATCH && poDB.AsDispatch() == nullptr;
}

}  // namespace

// Codes 3 to 6 mean success whatever the message says. An unlisted code depends on its message:
// code 7 with an empty message is success, while code 7 with "x" gives the generic server-access
// text ending in "x".
std::string TextoFalhaLogin(int32_t pnCodigo, const std::string& psMensagem) {
  const std::string m = psMensagem;
  switch (pnCodigo) {
    case 3:
    case 4:
    case 5:
    case 6:
      return {};
    case 1:
      return "N\xC3\xA3o foi poss\xC3\xADvel efetuar a conex\xC3\xA3o com o banco de dados. Poss\xC3\xADveis causas: "
             "banco de dados fora do ar, configura\xC3\xA7\xC3\xA3o incorreta do cliente de banco de dados, da BDE "
             "ou do arquivo de configura\xC3\xA7\xC3\xA3o vtCfg.ini.\n\r\n\rMensagem original : " +
             m;
    case 2:
      return "Banco de dados em manuten\xC3\xA7\xC3\xA3o. Mensagem: " + m;
    case 11:
      return "N\xC3\xA3o foi poss\xC3\xADvel efetuar a conex\xC3\xA3o com o banco de dados. Poss\xC3\xADveis causas: "
             "banco de dados fora do ar, configura\xC3\xA7\xC3\xA3o incorreta do cliente de banco de dados, da BDE "
             "ou do arquivo de configura\xC3\xA7\xC3\xA3o vtCfg.ini. Alias: " +
             m;
    case 12:
      return "O arquivo de configura\xC3\xA7\xC3\xA3o vtCfg.ini do servidor de aplica\xC3\xA7\xC3\xA3o n\xC3\xA3o foi "
             "encontrado ou est\xC3\xA1 incorretamente configurado.";
    case 13:
      return "O sistema tentou conectar ao banco de dados de alias \"" + m +
             "\" mas ele n\xC3\xA3o est\xC3\xA1 registrado na BDE. Entre em contato "
             "com o suporte para registrar o alias na BDE e verificar no vtCfg.ini "
             "se a configura\xC3\xA7\xC3\xA3o para o Alias na sess\xC3\xA3o [Database] tamb\xC3\xA9m est\xC3\xA1 "
             "correta.";
    case 14:
      return "O sistema tentou conectar ao banco de dados com o alias \"" + m +
             "\" mas ele n\xC3\xA3o est\xC3\xA1 catalogado no client do DB2. "
             "Entre em contato com o suporte para catalogar o alias no client "
             "do DB2.";
    case 15:
      return "O computador que possui o servidor de banco de dados est\xC3\xA1 desligado ou n\xC3\xA3o pode ser "
             "alcan\xC3\xA7" "ado por problemas de rede (alias do banco e nome do computador: \"" +
             m + "\"). Entre em contato com o suporte para verificar o problema.";
    default:
      if (m.empty()) return {};
      return "Erro ao acessar o servivor de aplica\xC3\xA7\xC3\xA3o. Mensagem: " + m;
  }
}

TvtUpdLoaderRequisitos::TvtUpdLoaderRequisitos(TvtUpdLog& poLog, TvtUpdIni& poIni, int32_t pncdSistema,
                                               int32_t pncdSistemaGenerico, int32_t pncdLocalUpdate)
    : FoLog(poLog),
      FoIni(poIni),
      FcdSistema(pncdSistema),
      FcdSistemaGenerico(pncdSistemaGenerico),
      FcdLocalUpdate(pncdLocalUpdate) {}

bool TvtUpdLoaderRequisitos::FacaLogin(int32_t pncdSistema, TvtDispatchConnection& poConexao, std::string& psMsg) {
  const std::string sIP = PegarIPLocal();
  int32_t nCodigo = 0;
  std::string sMensagem;
  int32_t nNaoUsado = 0;
  // The code and message come back through the by-reference arguments, and the third by-reference
  // value is ignored. The other string arguments are sent empty, and only the system code and the
  // real local IP identify the caller.
  rtl::DispCall(poConexao.GetAppServer(), "Login",
                {Variant(pncdSistema), Variant(""), Variant(""), Variant(""), Variant(sIP), Variant::ByRef(nCodigo),
                 Variant::ByRef(sMensagem), Variant::ByRef(nNaoUsado), Variant("")},
                false);
  psMsg = TextoFalhaLogin(nCodigo, sMensagem);
  return psMsg.empty();
}

// For each identity field, a non-empty fake value in the settings wins over the workstation's real
// name, network user or IP. The filled request object is serialized to the text that
// GetDadosRequisitosBanco5 expects.
std::string TvtUpdLoaderRequisitos::TextoRequisicao(const std::string& psEndereco) {
  TvtObjDadosRequisito oRequisito;
  oRequisito.CdSistema(FcdSistema);
  oRequisito.CdSistemaGenerico(FcdSistemaGenerico);
  oRequisito.CdLocalUpdate(FcdLocalUpdate);
  oRequisito.Endereco(psEndereco);
  const std::string sNome = FoIni.GetFakeNomeMaquina();
  oRequisito.NomeMaquina(!sNome.empty() ? sNome : PegarNomeComputador());
  const std::string sUsuario = FoIni.GetFakeUsuarioMaquina();
  oRequisito.UsuarioMaquina(!sUsuario.empty() ? sUsuario : PegarUsuarioRede());
  const std::string sIP = FoIni.GetFakeLocalIP();
  oRequisito.LocalIP(!sIP.empty() ? sIP : PegarIPLocal());
  return TvtTransferenciaObjeto::AsString(oRequisito);
}

void TvtUpdLoaderRequisitos::PegueDadosRequisitos(TvtDispatchConnection& poConexao, std::string& pDadosRequisitos,
                                                  bool& pbAtualizacaoVersionada) {
  // Cleared first, so that the early returns below leave empty data and a false flag rather than
  // the caller's old values.
  pDadosRequisitos.clear();
  pbAtualizacaoVersionada = false;
  std::string sLog;   // G: the server's log text
  std::string sErro;  // F

  FoLog.AddSubLog("Fazendo login no servidor de aplica\xC3\xA7\xC3\xA3o...");
  // A refused login is only logged; it does not raise, and the caller sees empty requirement data.
  if (!FacaLogin(FcdSistema, poConexao, sErro)) {
    FoLog.AddLogErro(sErro);
    return;
  }
  FoLog.AddSubLog("Login OK. Verificando os requisitos...");

  const Variant oDB = rtl::DispCall(poConexao.GetAppServer(), "vtDB");
  if (EhNulo(oDB)) {
    FoLog.AddLogErro("O vtDB retornado do servidor de aplica\xC3\xA7\xC3\xA3o est\xC3\xA1 nulo.");
    return;
  }

  bool bReconexao = false;
  bool bDispID = false;
  // Both parameters are optional on the server. If either call raises, both fall back to false,
  // and the settings are written below in every case.
  try {
    bReconexao = rtl::DispCall(rtl::DispCall(poConexao.GetAppServer(), "vtDB"), "GetParamControlarReconexao").AsBoolean();
    bDispID = rtl::DispCall(rtl::DispCall(poConexao.GetAppServer(), "vtDB"), "GetParamConsultarDispIDLocal").AsBoolean();
  } catch (const rtl::Exception&) {
    bReconexao = false;
    bDispID = false;
  }
  FoIni.AtualizarINIRPC(bReconexao, bDispID);

  // The result is discarded, but a failure here raises out of the method before any requirement is
  // asked for.
  rtl::DispCall(oDB, "GetAliasConectado");

  std::string sEndereco;
  rtl::TDispatchConnection* oConnection = poConexao.GetConnection();
  // A socket connection reports the local addresses with their masks, and a web connection reports
  // its URL. Any other connection raises before a requirement method is called.
  if (dynamic_cast<TSocketConnection*>(oConnection) != nullptr) {
    GetEnderecosIPMascara(sEndereco);
  } else if (auto* oWeb = dynamic_cast<TWebConnection*>(oConnection)) {
    sEndereco = oWeb->GetURL();
  } else {
    throw rtl::Exception("A conex\xC3\xA3o com o servidor de aplica\xC3\xA7\xC3\xA3o n\xC3\xA3o \xC3\xA9 de um tipo conhecido.");
  }

  bool bSucesso = false;
  try {
    // Building the request text is inside the guard, so its failure also just moves on to method
    // 4.
    std::string sRequisicao = TextoRequisicao(sEndereco);
    pDadosRequisitos = rtl::DispCall(
        oDB, "GetDadosRequisitosBanco5", {Variant::ByRef(sRequisicao), Variant::ByRef(sLog), Variant::ByRef(sErro)}).AsString();
    FoLog.AddSubLog(MetodoExecutado("GetDadosRequisitosBanco5"));
    bSucesso = true;
  } catch (const rtl::Exception& e) {
    FoLog.AddSubLog(kErroObterRequisitos + e.Message());
  }

  // Methods 4 and 3 take the same six arguments.
  const auto chameComEndereco = [&](const char* psMetodo) {
    // sLog and sErro are passed by reference, so after the chain they hold what the last method
    // called returned.
    pDadosRequisitos = rtl::DispCall(oDB, psMetodo,
                                     {Variant(FcdSistema), Variant(FcdSistemaGenerico), Variant(FcdLocalUpdate),
                                      Variant::ByRef(sEndereco), Variant::ByRef(sLog), Variant::ByRef(sErro)})
                           .AsString();
    FoLog.AddSubLog(MetodoExecutado(psMetodo));
  };

  // Each older form only when the one before it failed.
  bool bUsarModoAntigo = false;
  // The chain works like this: if 5 succeeds, nothing else runs. If 5 fails, 4 is tried; if 4
  // fails, 3 is tried; if 3 fails too, 2 runs. For example, with 5 and 4 failing and 3 succeeding,
  // bUsarModoAntigo returns to false and 2 is skipped.
  if (!bSucesso) {
    try {
      chameComEndereco("GetDadosRequisitosBanco4");
      bUsarModoAntigo = false;
    } catch (const rtl::Exception& e) {
      FoLog.AddSubLog(kErroObterRequisitos + e.Message());
      bUsarModoAntigo = true;
    }
  }
  if (bUsarModoAntigo) {
    FoLog.AddSubLog(kModoAntigo);
    try {
      chameComEndereco("GetDadosRequisitosBanco3");
      bUsarModoAntigo = false;
    } catch (const rtl::Exception& e) {
      FoLog.AddSubLog(kErroObterRequisitos + e.Message());
    }
  }
  // Reached only after 5, 4 and 3 have all failed. This last call is unguarded, so its failure
  // raises to the caller.
  if (bUsarModoAntigo) {
    FoLog.AddSubLog(kModoAntigo);
    pDadosRequisitos = rtl::DispCall(oDB, "GetDadosRequisitosBanco2",
                                              {Variant(FcdSistema), Variant(FcdSistemaGenerico),
                                               Variant(FcdLocalUpdate), Variant::ByRef(sLog), Variant::ByRef(sErro)}).AsString();
    FoLog.AddSubLog(MetodoExecutado("GetDadosRequisitosBanco2"));
  }

  try {
    // An older server without this method gives a non-versioned update; the failure is logged, not
    // raised.
    pbAtualizacaoVersionada = rtl::DispCall(oDB, "TestarSeAtualizacaoVersionada").AsBoolean();
    FoLog.AddSubLog(MetodoExecutado("TestarSeAtualizacaoVersionada"));
  } catch (const rtl::Exception& e) {
    pbAtualizacaoVersionada = false;
    FoLog.AddSubLog("Erro ao executar o m\xC3\xA9todo remoto \"TestarSeAtualizacaoVersionada\": " + e.Message());
  }

  // The server's error text is logged as an error. Its log lines are then appended with no time
  // stamp, and both happen only when the chain above did not raise.
  if (!sErro.empty()) FoLog.AddLogErro(sErro);
  FoLog.Include(sLog);
}

}  // namespace vt
