#include "loader/uvtUpdIni.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "connection/transport/TStreamedConnection.h"
#include "loader/uvtUpdConfig.h"
#include "loader/uvtUpdLog.h"
#include "loader/uvtUpdUtil.h"
#include "os/files.h"
#include "os/os.h"
#include "rtl/Classes.h"
#include "rtl/IniFiles.h"
#include "rtl/SysUtils.h"

namespace vt {
namespace {

constexpr char kVtUpdate[] = "VTUPDATE";
constexpr char kServidor[] = "Servidor";
constexpr char kServidorLocal[] = "SERVIDOR";
constexpr char kBalanceador[] = "vtBalanceador";
constexpr char kRpc[] = "RPC";
constexpr char kLinhaGuidBalanceador[] = "GUID={28B2C08A-2AAC-4ECC-8E8E-0DEF8BF8A5D5}";
constexpr int kMaximoBalanceadores = 500;

std::unique_ptr<TvtUpdIni> g_upd_ini_global;

std::string NomeDoArquivo(const std::string& caminho) {
  const size_t barra = caminho.find_last_of("\\:");
  return barra == std::string::npos ? caminho : caminho.substr(barra + 1);
}

bool EhAscii(std::string_view texto) {
  return std::none_of(texto.begin(), texto.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

char MinusculaAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Texts equal without regard to case by the user's locale (as the string list compares them);
// plain ASCII text takes the short way to the same answer.
struct IgualSemCaixa {
  bool operator()(std::string_view a, std::string_view b) const {
    if (EhAscii(a) && EhAscii(b)) {
      return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return MinusculaAscii(x) == MinusculaAscii(y);
             });
    }
    return rtl::AnsiLowerCase(a) == rtl::AnsiLowerCase(b);
  }
};

// FNV-1a of the lower-cased text, so that texts equal for IgualSemCaixa hash alike.
struct HashSemCaixa {
  size_t operator()(std::string_view texto) const {
    std::string dobrado;
    if (!EhAscii(texto)) {
      dobrado = rtl::AnsiLowerCase(texto);
      texto = dobrado;
    }
    uint64_t h = 1469598103934665603ull;
    for (char c : texto) h = (h ^ static_cast<unsigned char>(MinusculaAscii(c))) * 1099511628211ull;
    return static_cast<size_t>(h);
  }
};

// i when the key is the prefix (lower case ASCII) followed by i, 1 to 500 in decimal without
// leading zeros, compared as the profile functions compare names; 0 otherwise.
int NumeroDaChave(std::string_view chave, std::string_view prefixo) {
  std::string dobrada;
  if (!EhAscii(chave)) {
    dobrada = rtl::AnsiLowerCase(chave);
    chave = dobrada;
  }
  if (chave.size() <= prefixo.size() || chave.size() > prefixo.size() + 3) return 0;
  for (size_t k = 0; k < prefixo.size(); ++k) {
    if (MinusculaAscii(chave[k]) != prefixo[k]) return 0;
  }
  const std::string_view digitos = chave.substr(prefixo.size());
  if (digitos[0] == '0') return 0;
  int n = 0;
  for (char c : digitos) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n <= kMaximoBalanceadores ? n : 0;
}

// Copies a text file line by line: read by its byte-order mark (else Windows-1252), written in
// Windows-1252 with CR LF, replacing the target as one step. A missing source copies nothing; a
// target that already holds those bytes is left alone (the copy is made at every start).
void CopieLinhas(const std::string& origem, const std::string& destino) {
  os::FileSystem& files = os::Current().Files();
  if (!files.FileExists(origem)) return;
  auto bytes = files.ReadFile(origem);
  if (!bytes) throw rtl::EFOpenError("Cannot open file \"" + origem + "\". " + bytes.Message());
  rtl::TStringList linhas;
  linhas.LoadFromBytes(bytes.Value());
  linhas.SetEncoding(rtl::TextEncoding::Ansi);
  const std::string copia = linhas.SaveToBytes();
  if (files.FileExists(destino)) {
    const auto atual = files.ReadFile(destino);
    if (atual && atual.Value() == copia) {
      // What a killed copy left goes as it would with a write.
      files.RemoveStaleReplacements(destino);
      return;
    }
  }
  const os::Status gravado = files.WriteFileAtomic(destino, copia);
  if (!gravado) throw rtl::EFCreateError("Cannot create file \"" + destino + "\". " + gravado.Message());
}

std::string ArquivoConfiguracaoDoExecutavel() { return GetDiretorioExecutavel() + "vtCfg.ini"; }

bool ConfiguracaoEstaIntegra() {
  const std::string arquivo = ArquivoConfiguracaoDoExecutavel();
  if (!os::Current().Files().FileExists(arquivo)) return false;
  rtl::TIniFile ini(arquivo);
  return !ini.ReadString(kServidor, "GUIDServidor", "").empty();
}

// The folder keeps the exact spelling the program was started from: upper-cased, it could name a
// sibling folder that differs only in case, another installation.
std::string ArquivoCopiaSeguranca() { return GetDiretorioExecutavel() + "CopiaSeguranca.txt"; }

void SalveCopiaSeguranca() { CopieLinhas(ArquivoConfiguracaoDoExecutavel(), ArquivoCopiaSeguranca()); }

void RestaureCopiaSeguranca() { CopieLinhas(ArquivoCopiaSeguranca(), GetDiretorioExecutavel() + "VTCFG.INI"); }

// The keys and values that the balancer rewrite writes: "name=value" lines when the list holds
// the balancer service's GUID line, otherwise one "Endereco" + k key per line.
std::vector<std::pair<std::string, std::string>> ChavesDoBalanceador(const std::string& psBalanceadores) {
  const std::vector<std::string> linhas = rtl::SplitLines(psBalanceadores);
  std::vector<std::pair<std::string, std::string>> chaves;
  chaves.reserve(linhas.size());
  // Only what the next start reads back is kept: the GUID and the 500 addresses of each kind.
  // Any other line of the server's text (among them names a profile file cannot hold) is
  // skipped rather than failing the run or growing the file without bound.
  if (psBalanceadores.find(kLinhaGuidBalanceador) != std::string::npos) {
    for (const std::string& linha : linhas) {
      const size_t igual = linha.find('=');
      if (igual == std::string::npos) continue;
      std::string chave = linha.substr(0, igual);
      const std::string nome = rtl::Trim(chave);
      if (!rtl::AnsiSameText(nome, "GUID") && NumeroDaChave(nome, "enderecoip") == 0 &&
          NumeroDaChave(nome, "enderecourl") == 0) {
        continue;
      }
      chaves.emplace_back(std::move(chave), linha.substr(igual + 1));
    }
  } else {
    const size_t n = std::min(linhas.size(), static_cast<size_t>(kMaximoBalanceadores));
    for (size_t k = 0; k < n; ++k) chaves.emplace_back("Endereco" + std::to_string(k + 1), linhas[k]);
  }
  return chaves;
}

}  // namespace

TvtUpdIni::TvtUpdIni(TvtUpdLog* pLog)
    : FINI(std::make_unique<rtl::TIniFile>(UpdConfigGlobal().GetLocalArquivoVtCfgIni())), FLog(pLog) {}

TvtUpdIni::~TvtUpdIni() = default;

void TvtUpdIni::LogueLeitura(const char* psRotulo, const std::string& psValor) {
  if (FLog == nullptr) return;
  FLog->AddSubLog(NomeDoArquivo(FINI->FileName()) + " -> " + psRotulo + " \"" + psValor + "\"");
}

std::string TvtUpdIni::LeiaTexto(std::string& psCache, const char* psSecao, const char* psChave,
                                 const char* psDefault) {
  if (psCache.empty()) psCache = FINI->ReadString(psSecao, psChave, psDefault);
  return psCache;
}

int32_t TvtUpdIni::LeiaInteiroTexto(int32_t& pnCache, const char* psSecao, const char* psChave, int32_t pnDefault) {
  if (pnCache == -1) {
    pnCache = rtl::StrToIntDef(FINI->ReadString(psSecao, psChave, rtl::IntToStr(pnDefault)), pnDefault);
  }
  return pnCache;
}

std::string TvtUpdIni::getLocalUpdate() {
  LeiaTexto(FsLocalUpdate, kVtUpdate, "LocalUpdate", "");
  LogueLeitura("LocalUpdate (VTUPDATE,LocalUpdate):", FsLocalUpdate);
  return FsLocalUpdate;
}

std::string TvtUpdIni::getCdSistema() {
  LeiaTexto(FsCdSistema, kVtUpdate, "CdSistema", "");
  LogueLeitura("CdSistema (VTUPDATE,CdSistema):", FsCdSistema);
  return FsCdSistema;
}

bool TvtUpdIni::getPodeAtualizar() {
  LeiaTexto(FsPodeAtualizar, kVtUpdate, "PodeAtualizar", "S");
  LogueLeitura("PodeAtualizar (VTUPDATE,PodeAtualizar):", FsPodeAtualizar);
  return rtl::AnsiUpperCase(FsPodeAtualizar) != "N";
}

bool TvtUpdIni::getUsaNomeComputador() {
  LeiaTexto(FsUsaNomeComputador, kVtUpdate, "UsaNomeComputador", "S");
  LogueLeitura("UsaNomeComputador (VTUPDATE,UsaNomeComputador):", FsUsaNomeComputador);
  return rtl::AnsiUpperCase(FsUsaNomeComputador) != "N";
}

std::string TvtUpdIni::getNomeServidorVt4() {
  LeiaTexto(FsNomeServidorVT4, kServidor, "nomeServidor", "");
  LogueLeitura("NomeServidorVt4 (Servidor,nomeServidor):", FsNomeServidorVT4);
  return FsNomeServidorVT4;
}

std::string TvtUpdIni::getGuidServidorVt4() {
  LeiaTexto(FsGuidServidorVT4, kServidor, "GUIDServidor", "");
  LogueLeitura("GuidServidorVt4 (Servidor,GUIDServidor):", FsGuidServidorVT4);
  return FsGuidServidorVT4;
}

std::string TvtUpdIni::getEnderecoIPVt4() {
  LeiaTexto(FsEnderecoIpVT4, kServidor, "enderecoIP", "");
  LogueLeitura("EnderecoIPVt4 (Servidor,enderecoIP):", FsEnderecoIpVT4);
  return FsEnderecoIpVT4;
}

std::string TvtUpdIni::getEnderecoIPSVt4() {
  LeiaTexto(FsEnderecoIpsVT4, kServidor, "enderecoIPS", "");
  LogueLeitura("EnderecoIPSVt4 (Servidor,enderecoIPS):", FsEnderecoIpsVT4);
  return FsEnderecoIpsVT4;
}

std::string TvtUpdIni::getEnderecoURLVt4() {
  LeiaTexto(FsEnderecoURLVt4, kServidor, "enderecoURL", "");
  LogueLeitura("EnderecoURLVt4 (Servidor,enderecoURL):", FsEnderecoURLVt4);
  return FsEnderecoURLVt4;
}

std::string TvtUpdIni::getPodeBalancearVT4() {
  LeiaTexto(FsPodeBalancearVT4, kServidor, "PodeBalancear", "S");
  LogueLeitura("PodeBalancearVT4 (Servidor,PodeBalancear):", FsPodeBalancearVT4);
  return FsPodeBalancearVT4;
}

int32_t TvtUpdIni::GetTimeoutConexaoMs() {
  if (FnTimeoutConexaoMS == 0) FnTimeoutConexaoMS = FINI->ReadInteger(kServidor, "TimeoutConexaoMS", 2000);
  LogueLeitura("TimeOutConexaoMs (Servidor,TimeoutConexaoMS):", rtl::IntToStr(FnTimeoutConexaoMS));
  return FnTimeoutConexaoMS;
}

int32_t TvtUpdIni::GetTimeoutServidorTravadoMS() {
  // No value or a value that sets no bound gives the default: every call to the server ends.
  if (FnTimeoutServidorTravadoMS <= 0) {
    FnTimeoutServidorTravadoMS = FINI->ReadInteger(kServidor, "TimeoutServidorTravadoMS", kDefaultCallDeadlineMS);
    if (FnTimeoutServidorTravadoMS <= 0) FnTimeoutServidorTravadoMS = kDefaultCallDeadlineMS;
  }
  LogueLeitura("TimeoutServidorTravadoMS (Servidor,TimeoutServidorTravadoMS):",
               rtl::IntToStr(FnTimeoutServidorTravadoMS));
  return FnTimeoutServidorTravadoMS;
}

int32_t TvtUpdIni::GetTimeoutInternetMs() {
  if (FnTimeoutInternetMs == 0) FnTimeoutInternetMs = FINI->ReadInteger(kServidor, "TimeoutInternetMs", 60000);
  LogueLeitura("TimeOutInternetMS (Servidor,TimeoutInternetMs):", rtl::IntToStr(FnTimeoutInternetMs));
  return FnTimeoutInternetMs;
}

std::string TvtUpdIni::getGuidVTBalanceadorVT4() {
  LeiaTexto(FsGuidVTBalanceadorVT4, kBalanceador, "GUID", "");
  LogueLeitura("GUIDVTBalanceadorVT4 (vtBalanceador,GUID):", FsGuidVTBalanceadorVT4);
  return FsGuidVTBalanceadorVT4;
}

std::string TvtUpdIni::getEnderecoVTBalanceadorVT4() {
  if (FsEnderecoVTBalanceadorVT4.empty()) {
    const bool comGuid = !getGuidVTBalanceadorVT4().empty();
    // One read of the section gives what the 500 or 1,000 single-key reads would give: the first
    // line of each key, its value processed alike, names matched without case.
    rtl::TStringList secao;
    FINI->ReadSectionValues(kBalanceador, secao);
    std::vector<std::string_view> ip(kMaximoBalanceadores + 1);
    std::vector<std::string_view> url(kMaximoBalanceadores + 1);
    std::vector<std::string_view> endereco(kMaximoBalanceadores + 1);
    for (const std::string& linha : secao) {
      const size_t igual = linha.find('=');
      const std::string_view chave = std::string_view(linha).substr(0, igual);
      const std::string_view valor = std::string_view(linha).substr(igual + 1);
      if (comGuid) {
        if (const int i = NumeroDaChave(chave, "enderecoip")) ip[i] = valor;
        if (const int i = NumeroDaChave(chave, "enderecourl")) url[i] = valor;
      } else if (const int i = NumeroDaChave(chave, "endereco")) {
        endereco[i] = valor;
      }
    }

    std::vector<std::string> entradas;
    entradas.reserve(2 * kMaximoBalanceadores);  // no reallocation: the set below points into it
    std::unordered_set<std::string_view, HashSemCaixa, IgualSemCaixa> vistos;
    vistos.reserve(2 * kMaximoBalanceadores);
    size_t tamanho = 0;
    const auto adicione = [&](std::string_view prefixo, std::string_view valor) {
      if (valor.empty()) return;
      std::string entrada;
      entrada.reserve(prefixo.size() + valor.size());
      entrada.append(prefixo).append(valor);
      if (vistos.count(entrada) != 0) return;
      tamanho += entrada.size() + 2;
      entradas.push_back(std::move(entrada));
      vistos.insert(entradas.back());
    };
    for (int i = 1; i <= kMaximoBalanceadores; ++i) {
      if (comGuid) {
        adicione("IP:", ip[i]);
        adicione("URL:", url[i]);
      } else {
        adicione("", endereco[i]);
      }
    }
    std::string texto;
    texto.reserve(tamanho);
    for (const std::string& entrada : entradas) texto.append(entrada).append("\r\n");
    FsEnderecoVTBalanceadorVT4 = std::move(texto);
  }
  LogueLeitura("EnderecoVTBalanceadorVT4 (vtBalanceador,Endereco):", FsEnderecoVTBalanceadorVT4);
  return FsEnderecoVTBalanceadorVT4;
}

int32_t TvtUpdIni::GetMaximoTentativasDownload() {
  return LeiaInteiroTexto(FnMaximoTentativasDownload, kVtUpdate, "MaximoTentativasDownload", 1);
}

int32_t TvtUpdIni::GetTempoEsperaSegundosNovaTentativaDownload() {
  return LeiaInteiroTexto(FnTempoEsperaSegundosNovaTentativaDownload, kVtUpdate,
                          "TempoEsperaSegundosNovaTentativaDownload", 1);
}

int32_t TvtUpdIni::GetProxyPort() { return LeiaInteiroTexto(FnProxyPort, kVtUpdate, "PortaProxy", 0); }

uint64_t TvtUpdIni::GetTamanhoMaximoLog() {
  constexpr int32_t kPadraoMB = static_cast<int32_t>(TvtUpdLog::kTamanhoMaximoLogPadrao / (1024 * 1024));
  const int32_t nMB = LeiaInteiroTexto(FnTamanhoMaximoLogMB, kVtUpdate, "TamanhoMaximoLogMB", kPadraoMB);
  return static_cast<uint64_t>(nMB < 1 ? kPadraoMB : nMB) * 1024 * 1024;
}

std::string TvtUpdIni::GetProxyHost() { return LeiaTexto(FsProxyHost, kVtUpdate, "EnderecoProxy", ""); }

std::string TvtUpdIni::GetFakeLocalIP() { return LeiaTexto(FsFakeLocalIP, kVtUpdate, "FakeLocalIP", ""); }

std::string TvtUpdIni::GetFakeNomeMaquina() {
  return LeiaTexto(FsFakeNomeMaquina, kVtUpdate, "FakeNomeMaquina", "");
}

std::string TvtUpdIni::GetFakeUsuarioMaquina() {
  return LeiaTexto(FsFakeUsuarioMaquina, kVtUpdate, "FakeUsuarioMaquina", "");
}

int32_t TvtUpdIni::GetPortaServidorLocalUpdate() {
  return LeiaInteiroTexto(FnPortaServidorLocalUpdate, kServidorLocal, "PORTA", 345);
}

std::string TvtUpdIni::GetIPServidorLocalUpdate() {
  return LeiaTexto(FsIPServidorLocalUpdate, kServidorLocal, "IP", "");
}

std::string TvtUpdIni::GetPastaDownload() { return LeiaTexto(FsPastaDownload, kServidorLocal, "PASTADOWNLOAD", ""); }

bool TvtUpdIni::EstaNoServidor() const {
  return ConvertaMaiusculas(FINI->FileName()).find("SERVIDORLOCALUPDATE") != std::string::npos;
}

void TvtUpdIni::ApagarSecaoBalanceador() { FINI->EraseSection(kBalanceador); }

void TvtUpdIni::SubstituaSecaoBalanceador(const std::string& psBalanceadores) {
  FINI->ReplaceSection(kBalanceador, ChavesDoBalanceador(psBalanceadores));
}

void TvtUpdIni::AtualizarSecaoBalanceador(const std::string& psBalanceadores) {
  const std::vector<std::pair<std::string, std::string>> chaves = ChavesDoBalanceador(psBalanceadores);
  if (chaves.empty()) return;
  // One replace of the file either way, so that it never holds part of the list: a missing
  // section (the loader erases it first) takes every key with the content the writes one by one
  // would leave; keys written into an existing section keep its other keys.
  if (FINI->SectionExists(kBalanceador)) {
    FINI->WriteStrings(kBalanceador, chaves);
  } else {
    FINI->WriteSection(kBalanceador, chaves);
  }
}

void TvtUpdIni::AtualizarINIRPC(bool pbReconexao, bool pbDispID) {
  FLog->AddSubLog("Escrevendo configura\xC3\xA7\xC3\xB5" "es de RPC no vtCFG.ini");
  FINI->WriteStrings(kRpc, {{"ControlarReconexao", pbReconexao ? "1" : "0"},
                           {"ConsultarDispIDLocal", pbDispID ? "1" : "0"}});
  FLog->AddSubLog("Conclu\xC3\xAD" "da configura\xC3\xA7\xC3\xB5" "es de RPC no vtCFG.ini");
}

void TvtUpdIni::AvaliarIntegridadeArquivoConfiguracao() {
  // Start-up has no log yet and must not stop the run: a copy that fails leaves the earlier
  // backup (written atomically) or the missing settings file, which the loader reports.
  try {
    if (ConfiguracaoEstaIntegra()) {
      SalveCopiaSeguranca();
    } else {
      RestaureCopiaSeguranca();
    }
  } catch (const rtl::Exception&) {
  }
}

TvtUpdIni& UpdIniGlobal() {
  if (!g_upd_ini_global) throw std::logic_error("UpdIniGlobal used outside the start-up of uvtUpdIni");
  return *g_upd_ini_global;
}

namespace uvtUpdIni {

void Initialization() {
  TvtUpdIni::AvaliarIntegridadeArquivoConfiguracao();
  g_upd_ini_global = std::make_unique<TvtUpdIni>(nullptr);
}

void Finalization() { g_upd_ini_global.reset(); }

}  // namespace uvtUpdIni

}  // namespace vt
