#pragma once
// The loader's exchange with the application server on an open connection: login, the server's
// data object, the reconnection settings it dictates, and the requirements, asked of the newest
// requirement method first and of the older ones when it fails. TvtUpdLoader delegates its
// FacaLogin and PegueDadosRequisitos steps here, handing in what they work with.
#include <cstdint>
#include <string>

namespace vt {

class TvtDispatchConnection;
class TvtUpdIni;
class TvtUpdLog;

// The failure text of a login answer: empty when code and message mean success (codes 3 to 6
// always; 1, 2 and 11 to 15 never; any other code when the message is empty).
std::string TextoFalhaLogin(int32_t pnCodigo, const std::string& psMensagem);

class TvtUpdLoaderRequisitos {
 public:
  // poLog: the run's log; poIni: the settings object, whose vtLog must be set (the "RPC"
  // section is written through it). The codes are the loader's FcdSistema,
  // FcdSistemaGenerico and FcdLocalUpdate.
  TvtUpdLoaderRequisitos(TvtUpdLog& poLog, TvtUpdIni& poIni, int32_t pncdSistema, int32_t pncdSistemaGenerico,
                         int32_t pncdLocalUpdate);

  // Login with the system code and the workstation's real address. True when it succeeded;
  // psMsg is then empty, else it holds the failure text. Failures of the call itself raise.
  bool FacaLogin(int32_t pncdSistema, TvtDispatchConnection& poConexao, std::string& psMsg);

  // The whole exchange. pDadosRequisitos is empty when the login failed or the server has no
  // data object; pbAtualizacaoVersionada is False unless the server says otherwise. Raises
  // what the connection, vtDB, GetAliasConectado, the oldest requirement method or the request
  // text raise; a failed newer requirement method only moves on to the next older one.
  void PegueDadosRequisitos(TvtDispatchConnection& poConexao, std::string& pDadosRequisitos,
                            bool& pbAtualizacaoVersionada);

 private:
  std::string TextoRequisicao(const std::string& psEndereco);

  TvtUpdLog& FoLog;
  TvtUpdIni& FoIni;
  int32_t FcdSistema;
  int32_t FcdSistemaGenerico;
  int32_t FcdLocalUpdate;
};

}  // namespace vt
