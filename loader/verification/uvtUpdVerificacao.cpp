/*
 * Decides, record by record of the requirements, which objects an installation must update, run or
 * remove, and leaves the answer in the changes and requirements files for the updater. The
 * constructor loads the history; EhNecessarioAtualizarSistema takes the requirements text and
 * walks it through Compare, where each record's action is judged against the history record with
 * the same system, object and action, found through a lazily built index, by control number,
 * computer name and CRC or size and date. The record naming the updater itself is not passed on:
 * it is checked, fetched, integrity-checked and put in place here under TvtUpdTravaAtualizador's
 * lock, and the history snapshot and backup are undone when a step fails. Sizes and dates filled
 * into the history during a walk are written once, when it ends.
 */
#include "loader/verification/uvtUpdVerificacao.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "connection/uvtFuncoes.h"
#include "loader/ufvtUpdLoaderStatusVersao.h"
#include "loader/uvtUpdConfig.h"
#include "loader/uvtUpdConstante.h"
#include "loader/uvtUpdCriptografia.h"
#include "loader/uvtUpdIni.h"
#include "loader/uvtUpdTranslator.h"
#include "loader/uvtUpdUtil.h"
#include "loader/verification/uvtUpdDadosAlteracoes.h"
#include "loader/verification/uvtUpdDadosHistorico.h"
#include "loader/verification/uvtUpdDadosRequisitos.h"
#include "loader/verification/uvtUpdFileUtil.h"
#include "loader/verification/uvtUpdFileUtilCRC.h"
#include "loader/verification/uvtUpdTravaAtualizador.h"
#include "os/files.h"
#include "os/os.h"
#include "os/process.h"
#include "rtl/Classes.h"
#include "rtl/Exception.h"
#include "rtl/SysUtils.h"
#include "rtl/Utf.h"

namespace vt {
namespace {

// Loader versions below kVersaoLocaisUpdate take the initial comparison with one update location;
// from that version a second location is read, and from kVersaoTerceiroLocal a third.
constexpr int32_t kVersaoLocaisUpdate = 3300;
constexpr int32_t kVersaoTerceiroLocal = 4030;

// These three texts are raised or logged by VerifiqueAtualizador when a location's flag is "N".
// None of the texts here carries an ExceptionClass line, so MonteMensagemRetornoFTP never takes
// them for a server reply.
const char* const kPrimeiroDesligado =
    "Não foi possível tentar a atualização no local update principal, pois está configurado para "
    "fldisponivel1 = N";
const char* const kSegundoDesligado =
    "Não foi possível tentar a atualização no segundo local update, pois está configurado para "
    "fldisponivel2 = N";
const char* const kTerceiroDesligado =
    "Não foi possível tentar a atualização no terceiro local update, pois está configurado para "
    "fldisponivel3 = N";
const char* const kSegundoIndisponivel = "O segundo local update não está disponível.";
const char* const kTerceiroIndisponivel = "O terceiro local update não está disponível.";
// Raised by CalculeDisponibilidade when none of the three locations is on.
const char* const kServidorIndisponivel =
    "O servidor de atualização não está disponível. \r\nPor favor espere alguns minutos e tente novamente "
    "mais tarde.";

std::string Aspas(const std::string& psTexto) { return "\"" + psTexto + "\""; }

// Message of a failure of any class.
std::string MensagemDe(const std::exception& e) {
  // rtl exceptions carry their text in Message; any other standard exception falls back to what().
  if (const auto* r = dynamic_cast<const rtl::Exception*>(&e)) return r->Message();
  return e.what();
}

bool ArquivoExiste(const std::string& psCaminho) { return os::Current().Files().FileExists(psCaminho); }
bool DiretorioExiste(const std::string& psCaminho) { return os::Current().Files().DirectoryExists(psCaminho); }

// File-name part of a path: after the last "\" or ":".
std::string NomeDoArquivo(const std::string& psCaminho) {
  // Example: "C:\vt\dados.zip" gives "dados.zip" and "C:x.txt" gives "x.txt"; a name with no
  // separator comes back whole.
  const size_t p = psCaminho.find_last_of("\\:");
  return p == std::string::npos ? psCaminho : psCaminho.substr(p + 1);
}

// Value of "name=value" lines as the platform's string list gives it: the text after the first
// "=" of the first line whose name (the text before its first "=") equals the name, case ignored.
std::string ValorDoNome(const std::vector<std::string>& plsLinhas, const std::string& psNome) {
  // Example: for the lines "Retorno=ok" and "ExceptionClass=EFTPServerError", the name
  // "exceptionclass" gives "EFTPServerError". A line without "=" is skipped, and no match gives an
  // empty text, the same as an empty value.
  const std::string nome = ConvertaMaiusculas(psNome);
  for (const std::string& linha : plsLinhas) {
    const size_t igual = linha.find('=');
    if (igual == std::string::npos) continue;
    if (ConvertaMaiusculas(linha.substr(0, igual)) == nome) return linha.substr(igual + 1);
  }
  return {};
}

bool EhCaractereControle(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Codes 0 to 31 and 127.
  return u < 32 || u == 127;
}

// The name as a log line can show it: each control character becomes "?".
std::string Visivel(std::string psNome) {
  std::replace_if(psNome.begin(), psNome.end(), EhCaractereControle, '?');
  return psNome;
}

// A path for comparison: one separator, "." and ".." resolved, upper case.
std::string CaminhoComparavel(const std::string& psCaminho) {
  std::vector<std::string> partes;
  size_t inicio = 0;
  const std::string caminho = ConvertaMaiusculas(psCaminho);
  // The loop runs while inicio is at most the size, so the part after the last separator is taken,
  // and empty parts from doubled or trailing separators are dropped. Example:
  // "c:\App\.\bin\..\vt\" gives "C:\APP\VT", and "C:\..\vt" gives "C:\VT" because the first part
  // is never popped.
  while (inicio <= caminho.size()) {
    size_t fim = caminho.find_first_of("\\/", inicio);
    if (fim == std::string::npos) fim = caminho.size();
    const std::string parte = caminho.substr(inicio, fim - inicio);
    if (parte == "..") {
      if (partes.size() > 1) partes.pop_back();  // never above the drive
    } else if (!parte.empty() && parte != ".") {
      partes.push_back(parte);
    }
    inicio = fim + 1;
  }
  std::string r;
  for (const std::string& parte : partes) r += (r.empty() ? "" : "\\") + parte;
  return r;
}

// History key: system code exactly, object name upper-cased, action (low 8 bits). The length
// prefix keeps the three parts apart whatever characters they hold.
std::string ChaveHistorico(const std::string& psSistema, const std::string& psObjetoMaiusculo, int pnAcao) {
  // Example: system "12", object "A.EXE" and action 257 give "2:12A.EXE" followed by the byte 1.
  // Without the prefix, system "1" with object "2A.EXE" would give the same key.
  std::string chave = std::to_string(psSistema.size());
  chave.reserve(chave.size() + psSistema.size() + psObjetoMaiusculo.size() + 2);
  chave += ':';
  chave += psSistema;
  chave += psObjetoMaiusculo;
  chave += static_cast<char>(pnAcao & 0xFF);
  return chave;
}

}  // namespace

// The history check looks for the first record with the object's key, scanning from the top and
// converting the numbers of every record it passes. The index gives the same answer without the
// scan: the first record of each key, built up to the first record whose numbers do not convert
// (a scan that reaches that record fails there, so nothing after it can be the answer).
struct TvtUpdVerificacao::TIndiceHistorico {
  // False until the index is built, and again after any change that moves records, so the next
  // lookup rebuilds the map.
  bool valido = false;
  // Key from ChaveHistorico to the position of the first record that has it.
  std::unordered_map<std::string, int32_t> primeiro;
  // -1 when every record's numbers convert.
  int32_t primeiroInvalido = -1;
};

// FnVersaoLoader, the running loader's version, fixes the column layout of the requirements and
// changes tables, and later also which comparison runs.
TvtUpdVerificacao::TvtUpdVerificacao(TvtUpdLog* poLog, TvtUpdLog* poLogResultUpdate, int32_t pncdSistema,
                                     TvtUpdIni* poIni)
    : TvtUpdClasseBasica("TvtUpdVerificacao", poLog, poLogResultUpdate, pncdSistema),
      FIni(nullptr),
      FnVersaoLoader(GetNumeroVersao()),
      FIndiceHistorico(std::make_unique<TIndiceHistorico>()) {
  FoLog->AddSubLog("Criando definição do arquivo de requisitos...");
  arqRequisitos = std::make_unique<TvtUpdDadosRequisitos>(FnVersaoLoader);
  FoLog->AddSubLog("Arquivos de requisitos definido com sucesso");

  FoLog->AddSubLog("Criando definição do arquivo de alterações...");
  arqAlteracoes = std::make_unique<TvtUpdDadosAlteracoes>(FnVersaoLoader);
  FoLog->AddSubLog("Arquivos de alterações definido com sucesso");

  FoLog->AddSubLog("Criando definição do arquivo de histórico...");
  arqHistorico = std::make_unique<TvtUpdDadosHistorico>();
  FoLog->AddSubLog("Arquivos de histórico definido com sucesso");

  FoLog->AddSubLog("Lendo histórico de atualizações (HST)...");
  arqHistorico->LoadFromFile(UpdConfigGlobal().GetLocalArquivoHistorico());
  FoLog->AddSubLog(std::to_string(arqHistorico->RecordCount()) + " registro(s) lido(s)");
  FoLog->AddSubLog("Histórico de atualizações lido com sucesso");
  FoLog->AddLog("FIM - Create");

  FIni = poIni;
}

TvtUpdVerificacao::~TvtUpdVerificacao() {
  try {
    FoLog->AddLog("INICIO - Destroy...");
    FoLog->AddSubLog("Destruindo componentes de dados...");
  } catch (...) {
    // Out of memory: only the lines are lost.
  }
  // The tables are released whether or not the log lines above could be written.
  arqRequisitos.reset();
  arqAlteracoes.reset();
  arqHistorico.reset();
  try {
    FoLog->AddSubLog("Componentes destruídos com sucesso");
  } catch (...) {
  }
  RegistreDestruicao();  // the base's line comes before the closing one
  try {
    FoLog->AddLog("FIM - Destroy...");
  } catch (...) {
  }
}

bool TvtUpdVerificacao::EhNecessarioAtualizarSistema(const std::string& pDadosRequisitos, bool pVerificaCRC,
                                                     bool pbAtualizacaoVersionada) {
  FoLog->AddLog("INICIO - VerifiqueNecessidadeAtualizacao");
  FoLog->AddSubLog("Atribuindo os dados dos requisitos...");
  // Replaces the requirements with this call's text before any record is read.
  arqRequisitos->Data(pDadosRequisitos);
  FoLog->AddSubLog("Dados atribuídos com sucesso.");
  FoLog->AddSubLog("INICIO - CompareArquivos...");

  // The host name and the executable path are asked anew for each check and then cached for every
  // record of it.
  FsHostAtual.reset();
  FsExecutavelAtual.reset();
  // Loaders older than kVersaoLocaisUpdate take the initial comparison: one update location and
  // the nine-column change record.
  if (FnVersaoLoader < kVersaoLocaisUpdate) {
    CompareArquivosVersaoInicial(pVerificaCRC);
  } else {
    CompareArquivos(pVerificaCRC, pbAtualizacaoVersionada);
  }

  FoLog->AddSubLog("FIM - CompareArquivos");
  FoLog->AddSubLog("Verificando a necessidade de atualização...");
  bool resultado = false;
  // The need is judged only by the change records. With at least one, the changes and the
  // requirements are both written for the updater; with none, neither file is written and the
  // result is false.
  if (arqAlteracoes->RecordCount() == 0) {
    FoLog->AddSubLog("Não é necessário executar a atualização");
  } else {
    FoLog->AddSubLog("Detectada a necessidade de atualização.");
    FoLog->AddSubLog("Salvando as alterações a serem executadas pelo atualizador...");
    const std::string alteracoes = UpdConfigGlobal().GetLocalArquivoAlteracoes();
    arqAlteracoes->SaveToFile(alteracoes);
    FoLog->AddSubLog("Dados salvos em : " + alteracoes);
    FoLog->AddSubLog("Salvando requisitos para vtExec...");
    arqRequisitos->SaveToFile(UpdConfigGlobal().GetLocalArquivoRequisitosExec());
    FoLog->AddSubLog("Requisitos salvos com sucesso.");
    resultado = true;
  }
  FoLog->AddLog("FIM - VerifiqueNecessidadeAtualizacao");
  return resultado;
}

void TvtUpdVerificacao::VerifiqueAtualizacao(const std::string&) {
  FoLog->AddSubLog("Verificando integridade do sistema...");
  // Cleared so the executable path is read again for this pass.
  FsExecutavelAtual.reset();
  for (arqRequisitos->First(); !arqRequisitos->Eof(); arqRequisitos->Next()) {
    // Only the low 8 bits of the code are the action, so a code of 257 is read as 1; only update
    // records name a file whose CRC can be checked.
    const int acao = rtl::StrToInt(arqRequisitos->GetFieldValue("cdTipoOperacao")) & 0xFF;
    if (acao != auAtualizar && acao != auAtualizarNDG) continue;
    const std::string destino =
        MonteLocalDestino(arqRequisitos->GetFieldValue("nmLocalDestino"), arqRequisitos->GetFieldValue("nmObjeto"));
    // The running executable is skipped; any other file whose CRC is given must exist and match,
    // or message 33 is raised.
    if (NaoEhEsteExecutavel(destino)) VerifiqueIntegridadeArquivo(destino, arqRequisitos->GetFieldValue("nuCRC"));
  }
  FoLog->AddSubLog("Verificação OK");
}

void TvtUpdVerificacao::LeiaValoresDoRequisito() {
  FsCdSistema = arqRequisitos->GetFieldValue("cdSistema");
  FsNmObjeto = arqRequisitos->GetFieldValue("nmObjeto");
  FsNmObjetoMaiusculo = ConvertaMaiusculas(FsNmObjeto);
  FnNuControle = rtl::StrToInt(arqRequisitos->GetFieldValue("nuControle"));
  // DecidaAtualizacao may later set FnAcao to auAtualizar; FnAcaoRecebida keeps the record's own
  // action.
  FnAcaoRecebida = rtl::StrToInt(arqRequisitos->GetFieldValue("cdTipoOperacao")) & 0xFF;
  FnAcao = FnAcaoRecebida;
}

// Every name that becomes a local path or a source location. A control character (NUL above
// all, which cuts the path short) can only be a mistake or an attack.
void TvtUpdVerificacao::RecuseNomesComControle() {
  const TvtUpdDadosRequisitos& req = *arqRequisitos;
  for (const char* campo : {"nmObjeto", "nmLocalDestino", "nmLocalOrigem", "deLocalUpdate", "deLocalUpdate2",
                            "deLocalUpdate3"}) {
    // A column that the requirements layout lacks is skipped, so older layouts without a third
    // location pass.
    if (!req.FieldExists(campo)) continue;
    const std::string valor = req.GetFieldValue(campo);
    if (std::none_of(valor.begin(), valor.end(), EhCaractereControle)) continue;
    throw TvtUpdException("Requisito recusado: o campo \"" + std::string(campo) + "\" do objeto " +
                              Aspas(Visivel(FsNmObjeto)) + " contém caractere de controle: " + Aspas(Visivel(valor)),
                          *FoLog);
  }
}

// The loader starts the updater from its own folder (GetLocalVtExec); a record that puts it
// anywhere else is refused before anything is checked or fetched.
void TvtUpdVerificacao::ConfirmeDestinoAtualizador() {
  const std::string proprio = UpdConfigGlobal().GetLocalVtExec();
  // Both sides go through CaminhoComparavel, so case, "/" against "\", "." and ".." parts and a
  // trailing separator do not decide; any other difference is refused.
  if (CaminhoComparavel(FsDestino) == CaminhoComparavel(proprio)) return;
  throw TvtUpdException("Destino do atualizador recusado: " + Aspas(FsDestino) + " não é a pasta do carregador (" +
                            Aspas(proprio) + ").",
                        *FoLog);
}

void TvtUpdVerificacao::CompareArquivos(bool pVerificaCRC, bool pbAtualizacaoVersionada) {
  Compare(pVerificaCRC, pbAtualizacaoVersionada, false);
}

void TvtUpdVerificacao::CompareArquivosVersaoInicial(bool pVerificaCRC) { Compare(pVerificaCRC, false, true); }

// The main and the initial comparison walk the requirements alike; the initial one knows a
// single update location and writes the initial change layout.
void TvtUpdVerificacao::Compare(bool pVerificaCRC, bool pbAtualizacaoVersionada, bool pbInicial) {
  FoLog->AddLog("INICIO - CompareArquivos....");
  FoLog->AddSubLog("Iniciando a verificação de versão...");
  // Kept in members because ObjetoEstaAtualizado and VerifiqueAtualizador read them for each
  // record.
  FbVerificaCRC = pVerificaCRC;
  FbAtualizacaoVersionada = pbAtualizacaoVersionada;
  try {
    // A failure anywhere in the walk still saves the sizes and dates already filled in, then
    // raises the first failure unchanged.
    PercorraRequisitos(pbInicial);
  } catch (...) {
    // What was filled in before the failure is kept, as it would have been record by record.
    try {
      SalveHistoricoPendente();
    } catch (...) {
      // The first failure is the one to report.
    }
    throw;
  }
  SalveHistoricoPendente();
  FoLog->AddSubLog("Fim da verificação");
  FoLog->AddLog("FIM - CompareArquivos");
}

void TvtUpdVerificacao::PercorraRequisitos(bool pbInicial) {
  TvtUpdDadosRequisitos& req = *arqRequisitos;
  req.First();
  while (!req.Eof()) {
    // Order per record: its values, then the refusal of control characters before any name becomes
    // a path, then the sources and destination, then the decision. FbAlterar is cleared so that
    // one record's decision does not carry over to the next.
    LeiaValoresDoRequisito();
    RecuseNomesComControle();
    MonteOrigens(pbInicial);
    FsDestino = MonteLocalDestino(req.GetFieldValue("nmLocalDestino"), FsNmObjeto);

    FbAlterar = false;
    FoLog->AddLog("");
    FoLog->AddSubLog2("Verificando a situação de " + Aspas(FsNmObjeto) + "...");

    // Update records go first to the updater's own check, which returns false for any other
    // object; those are decided by DecidaAtualizacao. Every other action is decided against the
    // history.
    if (FnAcao == auAtualizar || FnAcao == auAtualizarNDG) {
      const bool atualizador = pbInicial ? VerifiqueAtualizadorVersaoInicial() : VerifiqueAtualizador();
      if (!atualizador) DecidaAtualizacao();
    } else {
      DecidaAcaoComHistorico(pbInicial);
    }

    // RegistreAlteracao can raise when no location is available, after this record's decision has
    // been made.
    if (FbAlterar) RegistreAlteracao(pbInicial);
    req.Next();
    FoLog->AddSubLog("FIM - Verificando requisito");
  }
}

void TvtUpdVerificacao::MonteOrigens(bool pbInicial) {
  TvtUpdDadosRequisitos& req = *arqRequisitos;
  FsOrigem1 = MonteLocalOrigem(req.GetFieldValue("deLocalUpdate"), req.GetFieldValue("nmLocalOrigem"), FsNmObjeto);
  FsOrigem2.clear();
  FsOrigem3.clear();
  // The initial comparison knows the first location only, so the other two stay empty.
  if (pbInicial) return;
  // A second source is built only when the loader knows two locations and the flag is exactly "S".
  if (FnVersaoLoader >= kVersaoLocaisUpdate && req.GetFieldValue("flDisponivel2") == "S") {
    FsOrigem2 = MonteLocalOrigem(req.GetFieldValue("deLocalUpdate2"), req.GetFieldValue("nmLocalOrigem"), FsNmObjeto);
  }
  // The third source needs the newer loader and the column itself; a layout without flDisponivel3
  // leaves it empty.
  if (FnVersaoLoader >= kVersaoTerceiroLocal && req.FieldExists("flDisponivel3") &&
      req.GetFieldValue("flDisponivel3") == "S") {
    FsOrigem3 = MonteLocalOrigem(req.GetFieldValue("deLocalUpdate3"), req.GetFieldValue("nmLocalOrigem"), FsNmObjeto);
  }
}

void TvtUpdVerificacao::RegistreAlteracao(bool pbInicial) {
  TvtUpdDadosRequisitos& req = *arqRequisitos;
  if (pbInicial) {
    InsiraAlteracaoVersaoInicial(FsCdSistema, req.GetFieldValue("nuSeqObjeto"), FsNmObjeto, FsDestino, FsOrigem1,
                                 req.GetFieldValue("nuControle"), req.GetFieldValue("deUsuario"),
                                 req.GetFieldValue("deSenha"), std::to_string(FnAcao));
    return;
  }
  // Raises EvtLocalUpdateIndisponivel before the record is inserted when no location is on.
  CalculeDisponibilidade();
  InsiraAlteracao(FsCdSistema, req.GetFieldValue("nuSeqObjeto"), FsNmObjeto, FsDestino, FsOrigem1, FsOrigem2,
                  FsOrigem3, FsDisponivel1, FsDisponivel2, FsDisponivel3, req.GetFieldValue("nuControle"),
                  req.GetFieldValue("deUsuario"), req.GetFieldValue("deSenha"), std::to_string(FnAcao));
}

void TvtUpdVerificacao::DecidaAtualizacao() {
  // auAtualizar requires the local control number to equal the required one, while auAtualizarNDG
  // only requires it to reach it. FnAcao becomes auAtualizar for both, so the history is looked
  // up, and the change recorded, under auAtualizar.
  FbDowngrade = FnAcao != auAtualizarNDG;
  FnAcao = auAtualizar;
  // A missing destination is updated without consulting the history.
  if (!ArquivoExiste(FsDestino)) {
    FoLog->AddSubLog(FsDestino + " não foi encontrado.");
    FoLog->AddSubLog("Ação : Atualizar");
    FbAlterar = true;
  } else if (!ObjetoEstaAtualizado(FbDowngrade)) {
    FoLog->AddSubLog("Ação : Atualizar");
    FbAlterar = true;
  }
}

void TvtUpdVerificacao::DecidaAcaoComHistorico(bool pbInicial) {
  // Run, shutdown, remote run, DLL registration and copy-and-unzip ask for an equal control
  // number; both removals and the patch accept a local number at or above the required one.
  switch (FnAcao) {
    case auExecutar:
      if (!ObjetoEstaAtualizado(true)) {
        FoLog->AddSubLog("Ação : Executar");
        FbAlterar = true;
      }
      break;
    case auRemoverArq:
      // The initial comparison removes whatever still exists, without the history.
      if (pbInicial || !ObjetoEstaAtualizado(false)) {
        if (ArquivoExiste(FsDestino)) {
          FoLog->AddSubLog("Ação : Remover");
          FbAlterar = true;
        } else {
          FoLog->AddSubLog("Ação : Remover (Arquivo " + FsDestino + " não existe)");
        }
      }
      break;
    case auRemoverDir:
      if (pbInicial || !ObjetoEstaAtualizado(false)) {
        if (DiretorioExiste(FsDestino)) {
          FoLog->AddSubLog("Ação : Remover Dir");
          FbAlterar = true;
        } else {
          FoLog->AddSubLog("Ação : Remover Dir (Diretório " + FsDestino + " não existe)");
        }
      }
      break;
    case auShutdown:
      if (!ObjetoEstaAtualizado(true)) {
        FoLog->AddSubLog("Ação : Shutdown");
        FbAlterar = true;
      }
      break;
    case auExecutarRemoto:
      if (!ObjetoEstaAtualizado(true)) {
        FoLog->AddSubLog("Ação : Executar remoto");
        FbAlterar = true;
      }
      break;
    case auRegistarDLL:
      if (!ObjetoEstaAtualizado(true)) {
        FoLog->AddSubLog("Ação : Registar DLL");
        FbAlterar = true;
      }
      break;
    case auCopiarZIP:
      // The zip is taken again while its unpacked file is missing beside the executable, even when
      // the history is current.
      if (!ObjetoEstaAtualizado(true) || DeveDescompactarArquivo(FsDestino)) {
        FoLog->AddSubLog("Ação : Copiar e descompactar");
        FbAlterar = true;
      }
      break;
    case auAplicarPatch:
      if (!ObjetoEstaAtualizado(false)) {
        FoLog->AddSubLog("Ação : Aplicar patch de correção");
        FbAlterar = true;
      }
      break;
    default:  // auNenhum and 11 to 255: nothing to do
      break;
  }
}

void TvtUpdVerificacao::CalculeDisponibilidade() {
  const TvtUpdDadosRequisitos& req = *arqRequisitos;
  const std::string fl1 = req.GetFieldValue("flDisponivel1");
  // Defaults: an empty first flag counts as "S", and empty second and third flags as "N". Flags
  // are upper-cased, so "s" enables a location. Example: "", "n" and a missing third column give
  // "S", "N" and "N", which passes.
  FsDisponivel1 = fl1.empty() ? "S" : ConvertaMaiusculas(fl1);
  const std::string fl2 = req.GetFieldValue("flDisponivel2");
  FsDisponivel2 = fl2.empty() ? "N" : ConvertaMaiusculas(fl2);
  const std::string fl3 = req.FieldExists("flDisponivel3") ? req.GetFieldValue("flDisponivel3") : std::string();
  FsDisponivel3 = fl3.empty() ? "N" : ConvertaMaiusculas(fl3);
  if (FsDisponivel1 != "S" && FsDisponivel2 != "S" && FsDisponivel3 != "S") {
    throw EvtLocalUpdateIndisponivel(kServidorIndisponivel, *FoLog);
  }
}

void TvtUpdVerificacao::InsiraAlteracao(const std::string& pcdSistema, const std::string& pnuSeqObjeto,
                                        const std::string& pnmObjeto, const std::string& pnmLocalDestino,
                                        const std::string& pnmLocalOrigem, const std::string& pnmLocalOrigem2,
                                        const std::string& pnmLocalOrigem3, const std::string& pflDisponivel1,
                                        const std::string& pflDisponivel2, const std::string& pflDisponivel3,
                                        const std::string& pnuControle, const std::string& pdeUsuario,
                                        const std::string& pdeSenha, const std::string& pcdTipoOperacao) {
  FoLog->AddSubLog("Inserindo no cache...");
  TvtUpdDadosAlteracoes& alt = *arqAlteracoes;
  alt.Insert();
  // The twelve-column layout of loaders 3300 to 4029 has no third location: its two values are
  // left out instead of failing on a column the updater of that generation does not read.
  const std::pair<const char*, const std::string*> campos[] = {{"cdSistema", &pcdSistema},
                                                               {"nuSeqObjeto", &pnuSeqObjeto},
                                                               {"nmObjeto", &pnmObjeto},
                                                               {"nmLocalDestino", &pnmLocalDestino},
                                                               {"nmLocalOrigem", &pnmLocalOrigem},
                                                               {"nmLocalOrigem2", &pnmLocalOrigem2},
                                                               {"nmLocalOrigem3", &pnmLocalOrigem3},
                                                               {"flDisponivel1", &pflDisponivel1},
                                                               {"flDisponivel2", &pflDisponivel2},
                                                               {"flDisponivel3", &pflDisponivel3},
                                                               {"nuControle", &pnuControle},
                                                               {"deUsuario", &pdeUsuario},
                                                               {"deSenha", &pdeSenha},
                                                               {"cdTipoOperacao", &pcdTipoOperacao}};
  // Each value is written only where the table has the column, so both the twelve-column layout
  // and the full one go through this loop.
  for (const auto& [nome, valor] : campos) {
    if (alt.FieldExists(nome)) alt.SetFieldValue(nome, *valor);
  }
  alt.Post();
  FoLog->AddSubLog("Inserção OK");
}

void TvtUpdVerificacao::InsiraAlteracaoVersaoInicial(const std::string& pcdSistema, const std::string& pnuSeqObjeto,
                                                     const std::string& pnmObjeto, const std::string& pnmLocalDestino,
                                                     const std::string& pnmLocalOrigem, const std::string& pnuControle,
                                                     const std::string& pdeUsuario, const std::string& pdeSenha,
                                                     const std::string& pcdTipoOperacao) {
  FoLog->AddSubLog("Inserindo no cache...");
  TvtUpdDadosAlteracoes& alt = *arqAlteracoes;
  // Every value is written unconditionally: the initial layout is expected to hold all nine
  // columns.
  alt.Insert();
  alt.SetFieldValue("cdSistema", pcdSistema);
  alt.SetFieldValue("nuSeqObjeto", pnuSeqObjeto);
  alt.SetFieldValue("nmObjeto", pnmObjeto);
  alt.SetFieldValue("nmLocalDestino", pnmLocalDestino);
  alt.SetFieldValue("nmLocalOrigem", pnmLocalOrigem);
  alt.SetFieldValue("nuControle", pnuControle);
  alt.SetFieldValue("deUsuario", pdeUsuario);
  alt.SetFieldValue("deSenha", pdeSenha);
  alt.SetFieldValue("cdTipoOperacao", pcdTipoOperacao);
  alt.Post();
  FoLog->AddSubLog("Inserção OK");
}

const std::string& TvtUpdVerificacao::HostAtual() {
  // Upper-cased once per check and reused for each history comparison.
  if (!FsHostAtual) FsHostAtual = ConvertaMaiusculas(PegarNomeHost());
  return *FsHostAtual;
}

const std::string& TvtUpdVerificacao::ExecutavelAtual() {
  if (!FsExecutavelAtual) FsExecutavelAtual = ConvertaMaiusculas(os::Current().Process().ExecutablePath());
  return *FsExecutavelAtual;
}

bool TvtUpdVerificacao::NaoEhEsteExecutavel(const std::string& psArquivo) {
  return NaoEhExecutavelAtual(psArquivo, ExecutavelAtual());
}

TvtUpdVerificacao::TIndiceHistorico& TvtUpdVerificacao::IndiceHistorico() {
  TIndiceHistorico& indice = *FIndiceHistorico;
  if (indice.valido) return indice;
  indice.primeiro.clear();
  indice.primeiroInvalido = -1;
  TvtUpdDadosHistorico& hst = *arqHistorico;
  const int32_t total = hst.RecordCount();
  indice.primeiro.reserve(static_cast<size_t>(total));
  // Records are read in order, and try_emplace keeps the first position of a repeated key, which
  // matches a scan from the top. MoveTo leaves the history on the last record read, so callers
  // move it again before reading.
  for (int32_t i = 0; i < total; ++i) {
    hst.MoveTo(i);
    int32_t controle = 0;
    int32_t acao = 0;
    if (!rtl::TryStrToInt(hst.GetFieldValue("nuControle"), controle) ||
        !rtl::TryStrToInt(hst.GetFieldValue("cdTipoOperacao"), acao)) {
      indice.primeiroInvalido = i;
      break;
    }
    // ChaveHistorico keeps only the action's low 8 bits, as it does for the requirement's action.
    indice.primeiro.try_emplace(
        ChaveHistorico(hst.GetFieldValue("cdSistema"), ConvertaMaiusculas(hst.GetFieldValue("nmObjeto")), acao), i);
  }
  indice.valido = true;
  return indice;
}

void TvtUpdVerificacao::SalveHistorico() {
  // The file is written every time; only a pending save adds the log line and clears the flag.
  arqHistorico->SaveToFile(UpdConfigGlobal().GetLocalArquivoHistorico());
  if (!FbHistoricoPendente) return;
  FbHistoricoPendente = false;
  FoLog->AddSubLog("Dados gravados com sucesso.");
}

void TvtUpdVerificacao::SalveHistoricoPendente() {
  if (FbHistoricoPendente) SalveHistorico();
}

bool TvtUpdVerificacao::ObjetoEstaAtualizado(bool pbPodeDowngrade) {
  const std::string& host = HostAtual();
  TIndiceHistorico& indice = IndiceHistorico();
  TvtUpdDadosHistorico& hst = *arqHistorico;

  // Example: system "12", object "a.exe" and action 1 look up "2:12A.EXE" followed by the byte 1,
  // which is the first such record in the history.
  const auto achado = indice.primeiro.find(ChaveHistorico(FsCdSistema, FsNmObjetoMaiusculo, FnAcao));
  if (achado == indice.primeiro.end()) {
    if (indice.primeiroInvalido >= 0) {
      // The scan would pass this record before finding anything: its conversion fails there.
      hst.MoveTo(indice.primeiroInvalido);
      rtl::StrToInt(hst.GetFieldValue("nuControle"));
      rtl::StrToInt(hst.GetFieldValue("cdTipoOperacao"));
    }
    // When every record converts, a key that is not in the index is simply absent, and the object
    // counts as not current.
    FoLog->AddSubLog("Objeto não existente no histórico (HST)");
    return false;
  }

  hst.MoveTo(achado->second);
  const int32_t controleLocal = rtl::StrToInt(hst.GetFieldValue("nuControle"));
  const int acaoHistorico = rtl::StrToInt(hst.GetFieldValue("cdTipoOperacao")) & 0xFF;
  const std::string computador = ConvertaMaiusculas(hst.GetFieldValue("nmComputador"));

  // Each later check runs only while the earlier ones passed: control number, then computer name,
  // then the file.
  bool ok = VerifiqueNroControle(pbPodeDowngrade, FnNuControle, controleLocal);
  if (ok) ok = VerifiqueNomeComputador(host, computador);
  // Only a history record of an update carries a file to compare; other actions rest on the
  // control number and the computer name.
  if (ok && (acaoHistorico == auAtualizar || acaoHistorico == auAtualizarNDG)) {
    // In CRC mode the file's CRC decides. Otherwise size and date decide when the requirements ask
    // for them, and with neither the file is not looked at.
    if (FbVerificaCRC) {
      ok = VerifiqueCRC(FsDestino, arqRequisitos->GetFieldValue("nuCRC"));
    } else if (arqRequisitos->DeveVerificarTamanhoDataHora()) {
      const std::string tamanho = hst.GetFieldValue("tmArquivo");
      const std::string dataHora = hst.GetFieldValue("dtHrArquivo");
      // A history record without size or date takes the file's present values and counts as
      // current, so the next check has something to compare.
      if (!tamanho.empty() && !dataHora.empty()) {
        ok = VerifiqueTamanhoDataHora(FsDestino, tamanho, dataHora);
      } else {
        FoLog->AddSubLog("Arquivo sem \"Tamanho\" e \"Data e hora\".");
        FoLog->AddSubLog("Pegando dados do arquivo...");
        std::string tamanhoArquivo;
        std::string dataHoraArquivo;
        ObtenhaTamanhoDataHora(FsDestino, tamanhoArquivo, dataHoraArquivo);
        FoLog->AddSubLog("Tamanho : " + Aspas(tamanhoArquivo) + " / Data e hora : \"" + dataHoraArquivo);
        FoLog->AddSubLog("Gravando dados do arquivo no HST...");
        // The key columns stay as they are, so the index still holds.
        hst.Edit();
        hst.SetFieldValue("tmArquivo", tamanhoArquivo);
        hst.SetFieldValue("dtHrArquivo", dataHoraArquivo);
        hst.Post();
        // Written once when the comparison ends, not once per record (the whole file each time).
        FbHistoricoPendente = true;
        ok = true;
      }
    }
  }
  FoLog->AddSubLog(ok ? "Objeto já atualizado" : "Objeto desatualizado");
  return ok;
}

bool TvtUpdVerificacao::VerifiqueNroControle(bool pbPodeDowngrade, int32_t pnRequerido, int32_t pnLocal) {
  FoLog->AddSubLog("Verificando \"NroControle\" requerido e local...");
  FoLog->AddSubLog("Nro controle requerido / local: " + Aspas(std::to_string(pnRequerido)) + " / " +
                   Aspas(std::to_string(pnLocal)));
  FoLog->AddSubLog("Pode fazer downgrade: " + Aspas(std::string(TextoBooleano[pbPodeDowngrade ? 1 : 0])));
  // Example: required 5 and local 7 give false when a downgrade is allowed, so 5 replaces 7;
  // without it, 7 is at or above 5 and passes. A local 3 fails either way.
  const bool ok = pbPodeDowngrade ? pnLocal == pnRequerido : pnLocal >= pnRequerido;
  FoLog->AddSubLog(ok ? "NrosControle iguais" : "NrosControle diferentes");
  return ok;
}

bool TvtUpdVerificacao::VerifiqueNomeComputador(const std::string& psAtual, const std::string& psHistorico) {
  // A null FIni keeps the check; only an INI that says not to use the computer name skips it.
  const bool dispensado = FIni != nullptr && !FIni->getUsaNomeComputador();
  FoLog->AddSubLog("Verificando \"Nome do computador\" requerido e local...");
  FoLog->AddSubLog("Nome do computador requerido / local: " + Aspas(psAtual) + " / \"" + psHistorico);
  const bool ok = dispensado || rtl::UpperCase(psAtual) == rtl::UpperCase(psHistorico);
  FoLog->AddSubLog(ok ? "Nomes dos computadores iguais" : "Nomes dos computadores diferentes");
  return ok;
}

bool TvtUpdVerificacao::VerifiqueCRC(const std::string& psArquivo, const std::string& psCRC,
                                     os::File* poConteudo) {
  // The running executable always passes, before anything is logged or read.
  if (!NaoEhEsteExecutavel(psArquivo)) return true;
  FoLog->AddSubLog("Verificando \"CRC\" requerido e local...");
  // A CRC that is not given ("" or "0") passes without reading the file.
  if (!CRCInformado(psCRC)) return true;
  FoLog->AddSubLog("Pegando CRC local...");
  // An open fetched file is read from its start through poConteudo, before it has the
  // destination's name. Otherwise the file at the path is opened, which raises when the file is
  // missing.
  const int32_t local = poConteudo ? CalculeCRCConteudo(*poConteudo, psArquivo) : CalculeCRCArquivo(psArquivo);
  FoLog->AddSubLog("CRC pego com sucesso.");
  FoLog->AddSubLog("CRC requerido / local : " + Aspas(psCRC) + " / \"" + std::to_string(local));
  // The local CRC is the 32 bits as a signed number, so the requirement's text must be signed
  // decimal: a file whose CRC has all bits set matches "-1".
  const bool ok = rtl::StrToInt(psCRC) == local;
  FoLog->AddSubLog(ok ? "CRCs iguais." : "CRCs diferentes.");
  return ok;
}

bool TvtUpdVerificacao::VerifiqueTamanhoDataHora(const std::string& psArquivo, const std::string& psTamanho,
                                                 const std::string& psDataHora) {
  FoLog->AddSubLog("Verificando \"Tamanho\" e \"Data e hora\" do arquivo...");
  FoLog->AddSubLog("Pegando dados do arquivo local...");
  std::string tamanho;
  std::string dataHora;
  // A missing file, a directory, or a hidden or system file gives two empty texts, which differ
  // from any stored size and date.
  ObtenhaTamanhoDataHora(psArquivo, tamanho, dataHora);
  FoLog->AddSubLog("Dados pegos com sucesso.");
  FoLog->AddSubLog("Tamanho requerido / local: " + Aspas(psTamanho) + " / " + Aspas(tamanho));
  FoLog->AddSubLog("Data e hora requerido / local: " + Aspas(psDataHora) + " / " + Aspas(dataHora));
  // A plain text comparison, so the date must carry the same regional separators that the stored
  // text was written with.
  const bool ok = tamanho == psTamanho && dataHora == psDataHora;
  FoLog->AddSubLog(ok ? "Dados dos arquivos iguais." : "Dados dos arquivos diferentes.");
  return ok;
}

void TvtUpdVerificacao::VerifiqueIntegridadeArquivo(const std::string& psArquivo, const std::string& psCRC,
                                                    os::File* poConteudo) {
  // Without a CRC given, the file is not checked at all, not even for its existence.
  if (!CRCInformado(psCRC)) return;
  FoLog->AddSubLog("Verificando integridade do arquivo " + Aspas(psArquivo) + "...");
  // With an open fetched file the path need not exist yet; without one, a missing file fails like
  // a wrong CRC. The running executable passes inside VerifiqueCRC.
  if ((poConteudo != nullptr || ArquivoExiste(psArquivo)) && VerifiqueCRC(psArquivo, psCRC, poConteudo)) {
    FoLog->AddSubLog("Integridade OK.");
    return;
  }
  FoLog->AddSubLog("ERRO: Arquivo NÃO está íntegro.");
  throw rtl::Exception(GetMensagemTraduzida(33, {psArquivo}));
}

bool TvtUpdVerificacao::DeveDescompactarArquivo(const std::string& psDestino) {
  // The last four characters are dropped in UTF-16 units, so a name with accented letters is not
  // cut inside a letter: "C:\vt\dados.ini.zip" gives "dados.ini". Names of four characters or
  // fewer give an empty name.
  const std::u16string arquivo = rtl::Utf8ToUtf16(NomeDoArquivo(psDestino));
  const std::string nome =
      arquivo.size() > 4 ? rtl::Utf16ToUtf8(std::u16string_view(arquivo).substr(0, arquivo.size() - 4)) : std::string();
  // A name left without a dot, such as "a" from "a.zip", never asks for unpacking.
  if (nome.find('.') == std::string::npos) return false;
  return !ArquivoExiste(GetDiretorioExecutavel() + nome);
}

// ---- Updater self-refresh -----------------------------------------------------------------------

bool TvtUpdVerificacao::AtualizadorEstaCorrente() {
  const bool existe = ArquivoExiste(FsDestino);
  // In check mode the history check reads the file's CRC; a copy that is not there is simply
  // out of date and is fetched.
  if (!existe && FbVerificaCRC) return false;
  // The history check runs before the existence test, so its log lines appear even for a missing
  // file outside CRC mode. The CRC is then required in every mode, not only when FbVerificaCRC is
  // set.
  return ObjetoEstaAtualizado(true) && existe && VerifiqueCRC(FsDestino, arqRequisitos->GetFieldValue("nuCRC"));
}

bool TvtUpdVerificacao::AtualizadorEstaCorrenteSemBackup(TvtUpdTravaAtualizador& poTrava) {
  if (!AtualizadorEstaCorrente()) return false;
  // A run that ended between the history's record and the check leaves the earlier updater's
  // backup beside the current one: nothing needs it any more, unless another loader is in the
  // middle of a refresh of its own.
  if (ArquivoExiste(NomeArquivoBackup(FsDestino)) && poTrava.Tente()) ApagueBackupDeixado(FsDestino);
  return true;
}

// Under the lock: another loader that held it may have brought the required updater meanwhile,
// after this one read the history. Its CRC decides, and it is recorded as a fetch would record it.
bool TvtUpdVerificacao::AtualizadorFicouCorrente(TvtUpdTravaAtualizador& poTrava) {
  // Waits for the lock. The caller's TvtUpdTravaAtualizador keeps holding it until that object
  // goes, so a fetch that follows runs under it.
  poTrava.Aguarde(FoLogEvent);
  const std::string crc = arqRequisitos->GetFieldValue("nuCRC");
  // Nothing changed since the first look, no CRC to judge by, or no file: the caller goes on to
  // fetch.
  if (!poTrava.OutroPodeTerAtualizado() || !CRCInformado(crc) || !ArquivoExiste(FsDestino)) return false;
  if (!VerifiqueCRC(FsDestino, crc)) return false;
  RegistreAtualizadorNoHistorico(FsDestino);
  SalveHistorico();
  ApagueBackupDeixado(FsDestino);
  return true;
}

void TvtUpdVerificacao::RegistreAtualizadorNoHistorico(const std::string& psDestino, const os::FileInfo* poInfo) {
  const TvtUpdDadosRequisitos& req = *arqRequisitos;
  FIndiceHistorico->valido = false;  // a record is replaced: positions move
  // The record is written under FcdSistema and the action's low 8 bits. poInfo, when given, holds
  // the size and date of a fetched file that is still under its temporary name.
  arqHistorico->AtualizeArqHistorico(
      std::to_string(FcdSistema), req.GetFieldValue("nmObjeto"), req.GetFieldValue("nuControle"),
      static_cast<TAcaoUpdate>(rtl::StrToInt(req.GetFieldValue("cdTipoOperacao")) & 0xFF), psDestino, *FoLog,
      poInfo);
}

bool TvtUpdVerificacao::VerifiqueAtualizador() {
  // Only the record named like the configured updater, case ignored, is handled here; every other
  // record returns false and is left to the common decision.
  if (FsNmObjetoMaiusculo != ConvertaMaiusculas(UpdConfigGlobal().GetNomeVtExec())) return false;
  ConfirmeDestinoAtualizador();
  // The lock object lives until this method returns, so once the lock is taken, the check, the
  // fetch and the confirmation below all run while it is held.
  TvtUpdTravaAtualizador trava(FsDestino, FsNmObjeto, *FoLog);
  if (AtualizadorEstaCorrenteSemBackup(trava)) return true;
  FoLog->AddSubLog(UpdConfigGlobal().GetLocalVtExec() + " desatualizado. Copiando a versão nova...");
  if (AtualizadorFicouCorrente(trava)) return true;

  const TvtUpdDadosRequisitos& req = *arqRequisitos;
  const bool primeiroDesligado = req.GetFieldValue("flDisponivel1") == "N";
  const bool segundoDesligado = req.GetFieldValue("flDisponivel2") == "N";
  const bool temTerceiro = req.FieldExists("flDisponivel3");
  const bool terceiroDesligado = !temTerceiro || req.GetFieldValue("flDisponivel3") == "N";
  // With versioned updates, control 42 turns a source ending in "vtExec.exe" into one ending in
  // "vtExec.exe_42".
  const std::string sufixo = FbAtualizacaoVersionada ? "_" + std::to_string(FnNuControle) : std::string();
  const std::string usuario = req.GetFieldValue("deUsuario");
  const std::string senha = req.GetFieldValue("deSenha");

  try {
    if (primeiroDesligado) throw rtl::Exception(kPrimeiroDesligado);
    // LocalUpdatePrincipalEmUso is false only while the second or third location is being fetched,
    // and it is true again after each attempt, failed or not.
    LocalUpdatePrincipalEmUso = true;
    BaixeAtualizador(FsNmObjeto, FsDestino, FsOrigem1 + sufixo, usuario, senha);
  } catch (const std::exception& e1) {
    try {
      FoLog->AddLog(MensagemDe(e1));
      std::string retorno;
      // After an FTP failure at the first location with the other two off, the user gets the
      // server's reply and a note on which locations are unavailable. A disabled first location
      // carries no ExceptionClass line, so it goes on to the second location.
      if (MonteMensagemRetornoFTP(MensagemDe(e1), "primeiro", retorno) && segundoDesligado && terceiroDesligado) {
        std::string texto = retorno + "\r" + kSegundoIndisponivel;
        if (temTerceiro) texto += std::string("\r") + kTerceiroIndisponivel;
        throw rtl::Exception(texto);
      }
      // A second location that is off ends the chain with its own text, without trying the third.
      if (segundoDesligado) throw rtl::Exception(kSegundoDesligado);
      LocalUpdatePrincipalEmUso = false;
      try {
        BaixeAtualizador(FsNmObjeto, FsDestino, FsOrigem2 + sufixo, usuario, senha);
      } catch (...) {
        LocalUpdatePrincipalEmUso = true;
        throw;
      }
      LocalUpdatePrincipalEmUso = true;
    } catch (const std::exception& e2) {
      FoLog->AddLog(MensagemDe(e2));
      std::string retorno;
      // The same rule for the second location's FTP failure when the third location is off.
      if (MonteMensagemRetornoFTP(MensagemDe(e2), "segundo", retorno) && terceiroDesligado) {
        throw rtl::Exception(retorno + "\r" + kTerceiroIndisponivel);
      }
      if (terceiroDesligado) {
        FoLog->AddLog(kTerceiroDesligado);
        // Rethrows the second location's failure after logging that the third is off.
        throw;
      }
      LocalUpdatePrincipalEmUso = false;
      try {
        BaixeAtualizador(FsNmObjeto, FsDestino, FsOrigem3 + sufixo, usuario, senha);
      } catch (const std::exception& e3) {
        LocalUpdatePrincipalEmUso = true;
        std::string retorno3;
        // The third failure is raised as rtl::Exception, with the FTP reply text when there was
        // one.
        if (MonteMensagemRetornoFTP(MensagemDe(e3), "terceiro", retorno3)) throw rtl::Exception(retorno3);
        throw rtl::Exception(MensagemDe(e3));
      }
      LocalUpdatePrincipalEmUso = true;
    }
  }
  // Reached only after one of the locations delivered the file.
  ConfirmeAtualizadorBaixado(req.GetFieldValue("nuCRC"));
  return true;
}

bool TvtUpdVerificacao::VerifiqueAtualizadorVersaoInicial() {
  if (FsNmObjetoMaiusculo != ConvertaMaiusculas(UpdConfigGlobal().GetNomeVtExec())) return false;
  ConfirmeDestinoAtualizador();
  TvtUpdTravaAtualizador trava(FsDestino, FsNmObjeto, *FoLog);
  if (AtualizadorEstaCorrenteSemBackup(trava)) return true;
  FoLog->AddSubLog(UpdConfigGlobal().GetLocalVtExec() + " desatualizado. Copiando a versão nova...");
  if (AtualizadorFicouCorrente(trava)) return true;
  const TvtUpdDadosRequisitos& req = *arqRequisitos;
  // The initial comparison has one location, no versioned suffix and no availability flags.
  BaixeAtualizador(FsNmObjeto, FsDestino, FsOrigem1, req.GetFieldValue("deUsuario"), req.GetFieldValue("deSenha"));
  ConfirmeAtualizadorBaixado(req.GetFieldValue("nuCRC"));
  return true;
}

void TvtUpdVerificacao::ConfirmeAtualizadorBaixado(const std::string& psCRC) {
  try {
    // The fetched file is checked while it is still open under its temporary name, before it takes
    // the updater's name.
    VerifiqueIntegridadeArquivo(FsDestino, psCRC, FoAtualizadorRecebido.get());
  } catch (...) {
    // Before the file takes the name, the undo passes false, which goes to DesfacaBackup; after
    // the name is taken it passes true, which goes to DescarteArquivoRecebido.
    DesfacaAtualizadorBaixado(false);
    throw;
  }
  // Checked: it takes the updater's name, then the history records it (a run ended between the
  // two finds the history behind and fetches again), and the earlier updater's backup goes last.
  if (!EfetiveArquivoRecebido(FsDestino, FoAtualizadorRecebido)) {
    // The reason is read before the undo, which may overwrite MensagemUltimoErro.
    const std::string motivo = MensagemUltimoErro;
    DesfacaAtualizadorBaixado(false);
    throw TvtUpdException(GetMensagemTraduzida(32, {FsNmObjeto, motivo}), *FoLog);
  }
  try {
    SalveHistorico();
  } catch (...) {
    DesfacaAtualizadorBaixado(true);
    throw;
  }
  // On success the history snapshot is dropped, so no later undo restores it.
  if (ApagueBackup(FsDestino)) {
    FsHistoricoAntesDoAtualizador.reset();
    return;
  }
  // As a fetch whose backup cannot be removed: the earlier updater stays.
  const std::string motivo = MensagemUltimoErro;
  DesfacaAtualizadorBaixado(true);
  throw TvtUpdException(GetMensagemTraduzida(32, {FsNmObjeto, motivo}), *FoLog);
}

void TvtUpdVerificacao::DesfacaAtualizadorBaixado(bool pbEfetivado) {
  // The reason is kept across the undo steps and put back afterwards, so the caller reports the
  // failure that started the undo.
  const std::string motivo = MensagemUltimoErro;
  // A file that has not taken the updater's name leaves only its temporary file, which goes now.
  FoAtualizadorRecebido.reset();
  if (pbEfetivado) {
    DescarteArquivoRecebido(FsDestino);
  } else {
    DesfacaBackup(FsDestino);
  }
  MensagemUltimoErro = motivo;
  // There is nothing more to undo when BaixeAtualizador took no snapshot.
  if (!FsHistoricoAntesDoAtualizador) return;
  arqHistorico->Data(*FsHistoricoAntesDoAtualizador);
  FsHistoricoAntesDoAtualizador.reset();
  // Restoring the snapshot moves records, so the index is rebuilt on the next lookup.
  FIndiceHistorico->valido = false;
  // A history that did not exist before the fetch and is empty again is removed rather than
  // written back as an empty file.
  if (!FbHistoricoExistiaAntesDoAtualizador && arqHistorico->IsEmpty()) {
    os::Current().Files().DeleteFile(UpdConfigGlobal().GetLocalArquivoHistorico());
    return;
  }
  // Only a history saved with the fetched updater's record has to be written back.
  if (!pbEfetivado) return;
  try {
    SalveHistorico();
  } catch (...) {
    // The failure that brought the updater back is the one to report.
  }
}

void TvtUpdVerificacao::BaixeAtualizador(const std::string& psObjeto, const std::string& psDestino,
                                         const std::string& psOrigem, const std::string& psUsuario,
                                         const std::string& psSenha) {
  FoLog->AddSubLog("Atualizando vtExec...");
  // A password that is blank after trimming is passed as it is; any other is decrypted first. The
  // user name is passed unchanged.
  const std::string senha = rtl::Trim(psSenha).empty() ? psSenha : Descriptografe(psSenha);
  FoLog->AddSubLog("Atualizar " + psObjeto + "...");
  FoLog->AddSubLog(" - De : " + psOrigem);
  FoLog->AddSubLog(" - Para : " + psDestino);

  TvtUpdIni& ini = UpdIniGlobal();
  // The fetched file stays under its temporary name, and the backup beside the earlier updater,
  // until it has passed its integrity check.
  if (!BaixeArquivoMantendoBackup(psOrigem, psDestino, psUsuario, senha, true, FoLog, ini.GetProxyHost(),
                                  ini.GetProxyPort(), ini.GetMaximoTentativasDownload(),
                                  ini.GetTempoEsperaSegundosNovaTentativaDownload(), FoAtualizadorRecebido)) {
    // A failed fetch leaves its reason in MensagemUltimoErro, which is reported as message 32 for
    // the object.
    throw TvtUpdException(GetMensagemTraduzida(32, {psObjeto, MensagemUltimoErro}), *FoLog);
  }

  // Snapshot of the history, and whether its file existed, taken before anything below changes
  // them, so DesfacaAtualizadorBaixado can put both back.
  FsHistoricoAntesDoAtualizador = arqHistorico->Data();
  FbHistoricoExistiaAntesDoAtualizador = ArquivoExiste(UpdConfigGlobal().GetLocalArquivoHistorico());
  try {
    // The record holds the size and date the fetched file has once in place; it is saved then.
    std::optional<os::FileInfo> recebido;
    if (FoAtualizadorRecebido) {
      // The size and date are read from the open received file; a failed read undoes the fetch.
      os::Result<os::FileInfo> info = FoAtualizadorRecebido->Stat();
      if (!info) throw rtl::EReadError(info.Message());
      recebido = info.Value();
    }
    // Sizes and dates that this comparison filled in are saved now; the updater's record waits
    // for its file to take its place.
    SalveHistoricoPendente();
    // Only in memory: ConfirmeAtualizadorBaixado saves the history after the file has taken its
    // place.
    RegistreAtualizadorNoHistorico(psDestino, recebido ? &*recebido : nullptr);
  } catch (...) {
    DesfacaAtualizadorBaixado(false);
    throw;
  }
  FoLog->AddSubLog(" - Atualização OK");
  FoLog->AddSubLog("Atualização do vtExec OK");
}

bool TvtUpdVerificacao::MonteMensagemRetornoFTP(const std::string& psMensagem, const std::string& psOrdinal,
                                                std::string& psRetorno) {
  std::string texto = psMensagem;
  // Every ":" becomes "=", so "Name: value" lines read as name=value; a colon inside a value comes
  // back as "=".
  for (char& c : texto) {
    if (c == ':') c = '=';
  }
  const std::vector<std::string> linhas = rtl::SplitLines(texto);
  // Only a text that carries an ExceptionClass line, which the FTP transfer appends to server
  // failures, is taken as an FTP reply.
  if (ValorDoNome(linhas, "ExceptionClass").empty()) return false;
  // Example: a text with the line "Mensagem original do servidor: 530 Login incorrect" and
  // psOrdinal "segundo" gives "... no segundo local update. Retorno do FTP: 530 Login incorrect";
  // with no such line, the reply part is empty.
  psRetorno = "Não foi possível tentar a atualização no " + psOrdinal + " local update. " +
              "Retorno do FTP: " + rtl::Trim(ValorDoNome(linhas, "Mensagem original do servidor"));
  return true;
}

}  // namespace vt
