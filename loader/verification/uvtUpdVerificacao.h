#pragma once
// The loader's decision engine: compares the requirements the application server sent with the
// local history (vtExec.hst) and the local files, refreshes the updater vtExec.exe itself when it
// is out of date, and writes the change list (vtVerify.lcm) and the requirements (vtExec.req) for
// the updater when anything remains to be done.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "loader/uvtUpdEsperaChamador.h"
#include "loader/uvtUpdLog.h"

namespace os {
class File;
class ReplacementFile;
struct FileInfo;
}  // namespace os

namespace vt {

class TvtUpdIni;
class TvtUpdDadosRequisitos;
class TvtUpdDadosHistorico;
class TvtUpdDadosAlteracoes;
class TvtUpdTravaAtualizador;

class TvtUpdVerificacao : public TvtUpdClasseBasica {
 public:
  // Neither log nor the settings object is owned; poIni may be null. Loads vtExec.hst from the
  // working directory (a missing file is an empty history). The loader version number
  // (GetNumeroVersao) chooses the table layouts and the comparison variant.
  TvtUpdVerificacao(TvtUpdLog* poLog, TvtUpdLog* poLogResultUpdate, int32_t pncdSistema, TvtUpdIni* poIni);
  ~TvtUpdVerificacao() override;

  // True when vtVerify.lcm and vtExec.req were written and the updater must run. Every failure
  // is an exception; neither file is written then.
  bool EhNecessarioAtualizarSistema(const std::string& pDadosRequisitos, bool pVerificaCRC,
                                    bool pbAtualizacaoVersionada);
  // Integrity of every installed file of the requirements already set (the argument is not read).
  void VerifiqueAtualizacao(const std::string& pDadosRequisitos);
  // Receives what the user is to see while the verification waits (for another loader).
  void SetOnLog(TLogEvent value) { FoLogEvent = std::move(value); }

  // The tables, for inspection.
  TvtUpdDadosRequisitos& Requisitos() { return *arqRequisitos; }
  TvtUpdDadosHistorico& Historico() { return *arqHistorico; }
  TvtUpdDadosAlteracoes& Alteracoes() { return *arqAlteracoes; }

  // True when the failure text carries an FTP server's reply; psRetorno then holds
  // "Não foi possível tentar a atualização no <word> local update. Retorno do FTP: <reply>".
  static bool MonteMensagemRetornoFTP(const std::string& psMensagem, const std::string& psOrdinal,
                                      std::string& psRetorno);

 private:
  struct TIndiceHistorico;

  void CompareArquivos(bool pVerificaCRC, bool pbAtualizacaoVersionada);
  void CompareArquivosVersaoInicial(bool pVerificaCRC);
  void Compare(bool pVerificaCRC, bool pbAtualizacaoVersionada, bool pbInicial);
  void PercorraRequisitos(bool pbInicial);
  void MonteOrigens(bool pbInicial);
  void RegistreAlteracao(bool pbInicial);
  // Reads the working values shared by both comparisons from the current requirement.
  void LeiaValoresDoRequisito();
  // Raises when a name of the current requirement holds a control character.
  void RecuseNomesComControle();
  // Raises when the updater's destination is not the loader's own folder.
  void ConfirmeDestinoAtualizador();
  // Decides the actions other than 1 and 5, which both comparisons treat alike.
  void DecidaAcaoComHistorico(bool pbInicial);
  void DecidaAtualizacao();

  bool ObjetoEstaAtualizado(bool pbPodeDowngrade);
  bool DeveDescompactarArquivo(const std::string& psDestino);
  bool VerifiqueAtualizador();
  bool VerifiqueAtualizadorVersaoInicial();
  bool AtualizadorEstaCorrente();
  // AtualizadorEstaCorrente; a current updater's leftover backup is removed (best effort) when
  // no other loader holds the lock.
  bool AtualizadorEstaCorrenteSemBackup(TvtUpdTravaAtualizador& poTrava);
  // Waits for the lock; then true when another loader brought the required updater meanwhile.
  bool AtualizadorFicouCorrente(TvtUpdTravaAtualizador& poTrava);
  // Replaces the updater's history record (the caller saves); `poInfo` gives the size and date
  // of a fetched file not yet in place, else those of the file at psDestino are taken.
  void RegistreAtualizadorNoHistorico(const std::string& psDestino, const os::FileInfo* poInfo = nullptr);
  void BaixeAtualizador(const std::string& psObjeto, const std::string& psDestino, const std::string& psOrigem,
                        const std::string& psUsuario, const std::string& psSenha);
  bool VerifiqueNroControle(bool pbPodeDowngrade, int32_t pnRequerido, int32_t pnLocal);
  bool VerifiqueNomeComputador(const std::string& psAtual, const std::string& psHistorico);
  bool VerifiqueCRC(const std::string& psArquivo, const std::string& psCRC, os::File* poConteudo = nullptr);
  bool VerifiqueTamanhoDataHora(const std::string& psArquivo, const std::string& psTamanho,
                                const std::string& psDataHora);
  // With `poConteudo` the CRC is that of the open file (a fetched file not yet in place), which
  // the messages still name `psArquivo`.
  void VerifiqueIntegridadeArquivo(const std::string& psArquivo, const std::string& psCRC,
                                   os::File* poConteudo = nullptr);
  // The integrity check of a fetched updater, which takes the updater's name only once it has
  // passed; then the history is saved and the earlier updater's backup goes. Any failure gives
  // the earlier updater and history back before it goes on.
  void ConfirmeAtualizadorBaixado(const std::string& psCRC);
  // Puts back the updater and the history as they were before the fetch, `pbEfetivado` when the
  // fetched file has taken the updater's name; never raises.
  void DesfacaAtualizadorBaixado(bool pbEfetivado);
  void CalculeDisponibilidade();
  void InsiraAlteracao(const std::string& pcdSistema, const std::string& pnuSeqObjeto, const std::string& pnmObjeto,
                       const std::string& pnmLocalDestino, const std::string& pnmLocalOrigem,
                       const std::string& pnmLocalOrigem2, const std::string& pnmLocalOrigem3,
                       const std::string& pflDisponivel1, const std::string& pflDisponivel2,
                       const std::string& pflDisponivel3, const std::string& pnuControle, const std::string& pdeUsuario,
                       const std::string& pdeSenha, const std::string& pcdTipoOperacao);
  void InsiraAlteracaoVersaoInicial(const std::string& pcdSistema, const std::string& pnuSeqObjeto,
                                    const std::string& pnmObjeto, const std::string& pnmLocalDestino,
                                    const std::string& pnmLocalOrigem, const std::string& pnuControle,
                                    const std::string& pdeUsuario, const std::string& pdeSenha,
                                    const std::string& pcdTipoOperacao);
  // Host name of this computer, upper-cased, asked once per comparison.
  const std::string& HostAtual();
  // This executable's path, upper-cased, asked once per comparison (a system call otherwise).
  const std::string& ExecutavelAtual();
  bool NaoEhEsteExecutavel(const std::string& psArquivo);
  TIndiceHistorico& IndiceHistorico();
  // Writes vtExec.hst; "Dados gravados com sucesso." follows when it held sizes and dates filled in.
  void SalveHistorico();
  void SalveHistoricoPendente();

  TvtUpdIni* FIni;
  int32_t FnVersaoLoader;
  std::unique_ptr<TvtUpdDadosRequisitos> arqRequisitos;
  std::unique_ptr<TvtUpdDadosHistorico> arqHistorico;
  std::unique_ptr<TvtUpdDadosAlteracoes> arqAlteracoes;
  std::unique_ptr<TIndiceHistorico> FIndiceHistorico;
  std::optional<std::string> FsHostAtual;
  std::optional<std::string> FsExecutavelAtual;

  // Working values of the requirement being verified.
  std::string FsCdSistema;
  std::string FsNmObjeto;
  std::string FsNmObjetoMaiusculo;
  int32_t FnNuControle = 0;
  int FnAcaoRecebida = 0;  // low 8 bits of cdTipoOperacao, as received
  int FnAcao = 0;          // the same, 5 turned into 1 once the updater check is past
  bool FbHistoricoPendente = false;  // sizes and dates filled in, not yet on disk
  // A fetched updater not yet checked, under its temporary name.
  std::unique_ptr<os::ReplacementFile> FoAtualizadorRecebido;
  // The history before the record of a fetched updater that is not yet in place, and whether its
  // file existed then.
  std::optional<std::string> FsHistoricoAntesDoAtualizador;
  bool FbHistoricoExistiaAntesDoAtualizador = false;
  bool FbVerificaCRC = false;
  bool FbAtualizacaoVersionada = false;
  std::string FsOrigem1, FsOrigem2, FsOrigem3;
  std::string FsDestino;
  bool FbAlterar = false;
  bool FbDowngrade = false;
  std::string FsDisponivel1, FsDisponivel2, FsDisponivel3;
  TLogEvent FoLogEvent;
};

}  // namespace vt
