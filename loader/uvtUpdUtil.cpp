/*
 * Builds names and paths from the running process through the os layer, joins directories with
 * object names and starts programs. Directory texts go through NormalizeDiretorio first, so
 * ExpandaDiretorio can test prefixes such as "$\" and "C:\" against one canonical form, and
 * MonteLocalDestino joins the expanded directory with the object. MonteLocalOrigem instead makes
 * the separators match the scheme of the update location. ExecuteArquivo reports a failure only by
 * its result and MensagemUltimoErro.
 */
#include "loader/uvtUpdUtil.h"

#include "loader/Resources.h"
#include "loader/uvtUpdConstante.h"
#include "loader/uvtUpdTranslator.h"
#include "os/os.h"
#include "os/process.h"
#include "os/status.h"
#include "rtl/SysUtils.h"

namespace vt {
namespace {

// Position just after the directory part of a path (after the last "\", "/" or drive colon).
size_t InicioNomeArquivo(const std::string& psCaminho) {
  // For "C:\APP\LOADER.EXE" the last backslash is at 6, so the name starts at 7; a bare name gives
  // 0.
  size_t pos = psCaminho.find_last_of("\\/:");
  return pos == std::string::npos ? 0 : pos + 1;
}

bool ComecaCom(const std::string& psTexto, std::string_view psPrefixo) {
  return psTexto.compare(0, psPrefixo.size(), psPrefixo) == 0;
}

}  // namespace

std::string GetMensagemErroSistema(int pnuCodigo) { return os::SystemErrorMessage(pnuCodigo); }

std::string ConvertaMaiusculas(const std::string& psTexto) { return rtl::AnsiUpperCase(psTexto); }

std::string GetNomeExecutavel() {
  std::string caminho = os::Current().Process().ExecutablePath();
  return ConvertaMaiusculas(caminho.substr(InicioNomeArquivo(caminho)));
}

std::string GetNomeExecutavelSemExtensao() {
  std::string nome = GetNomeExecutavel();
  // "VT.UPD.EXE" gives "VT"; with no dot find gives npos and substr keeps the whole name.
  return nome.substr(0, nome.find('.'));
}

std::string GetDiretorioExecutavel() {
  std::string caminho = os::Current().Process().ExecutablePath();
  return caminho.substr(0, InicioNomeArquivo(caminho));
}

std::string NormalizeDiretorio(const std::string& psDiretorio) {
  std::string bruto = rtl::Trim(psDiretorio);
  std::string r;
  r.reserve(bruto.size() + 1);
  for (char c : bruto) {
    // A backslash is dropped when the last kept character is one too, so "a\\\b" becomes "a\b".
    if (c == '\\' && !r.empty() && r.back() == '\\') continue;
    r.push_back(c);
  }
  // After collapsing, at most one leading backslash is left, so "\\dados" gives "dados\".
  if (!r.empty() && r.front() == '\\') r.erase(0, 1);
  if (!r.empty() && r.back() != '\\') r.push_back('\\');
  return r;
}

std::string ConcateneCaminhoComAspas(const std::string& psDiretorio, const std::string& psObjeto) {
  std::string a = psDiretorio;
  std::string b = psObjeto;
  // Example: "C:\APP\" and "\"setup.exe\" /s" join as "C:\APP\setup.exe\" /s", then the quote
  // moves to the front: "\"C:\APP\setup.exe\" /s".
  if (!a.empty() && a.back() == '"') a.pop_back();
  if (!b.empty() && b.front() == '"') b.erase(0, 1);
  std::string r = a + b;
  if (!r.empty() && r.front() != '"' && r.find('"') != std::string::npos) r.insert(0, 1, '"');
  return r;
}

std::string ExpandaDiretorio(const std::string& psDiretorio) {
  std::string s = NormalizeDiretorio(psDiretorio);
  // Drive paths are kept as they are, "$CMD" texts become a command line, and anything else is
  // taken as relative to the executable's directory.
  if (ComecaCom(s, "$\\")) return GetDiretorioWindows() + s.substr(2);
  if (s.size() >= 3 && s[1] == ':' && s[2] == '\\') return s;
  if (ComecaCom(s, "$CMD")) return (EhWindows9x() ? "command /c " : "cmd /c ") + s.substr(4);
  return GetDiretorioExecutavel() + s;
}

std::string MonteLocalOrigem(const std::string& psBase, const std::string& psPasta,
                             const std::string& psObjeto) {
  std::string base = psBase;
  char substituir = 0;
  char substituto = 0;
  // back() is reached only when the prefix matched, so base is not empty there; "HTTP" also
  // matches "HTTPS".
  if (rtl::UpperCase(base.substr(0, 3)) == "FTP") {
    if (base.back() != '\\') base.push_back('\\');
    substituir = '/';
    substituto = '\\';
  } else if (rtl::UpperCase(base.substr(0, 4)) == "HTTP") {
    if (base.back() != '/') base.push_back('/');
    substituir = '\\';
    substituto = '/';
  }
  std::string r = base + psPasta + psObjeto;
  // The swap covers the whole result, the base's own separators included: with an HTTP base,
  // folder "a\" and object "x.zip" end as ".../a/x.zip".
  if (substituir != 0) {
    for (char& c : r) {
      if (c == substituir) c = substituto;
    }
  }
  return r;
}

std::string MonteLocalDestino(const std::string& psDiretorio, const std::string& psObjeto) {
  return ConcateneCaminhoComAspas(ExpandaDiretorio(psDiretorio), psObjeto);
}

bool ExecuteArquivo(const std::string& psArquivo, const std::string& psParametros) {
  os::Status status = os::Current().Process().Start(psArquivo, psParametros);
  if (status.Ok()) return true;
  // Message 30 gets the file name and the system's text for the failure code.
  MensagemUltimoErro = GetMensagemTraduzida(30, {psArquivo, GetMensagemErroSistema(status.Code())});
  return false;
}

std::string GetDiretorioWindows() {
  return NormalizeDiretorio(os::Current().Process().WindowsDirectory());
}

// Platform ids below the NT id are taken as the 9x family.
bool EhWindows9x() { return os::Current().Process().PlatformId() < os::kPlatformNt; }

void CarregueJPEGDoRecurso(const std::string& psNome, TPicture& poPicture) {
  // The code lives in the executable itself, so the main module is the only one to search.
  const EmbeddedResource* recurso = FindEmbeddedResource("JPEG", psNome);
  if (recurso == nullptr || recurso->data.empty()) return;
  poPicture = DecodeJPEG(recurso->data);
}

}  // namespace vt
