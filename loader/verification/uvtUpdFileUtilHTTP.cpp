// HTTP(S) transfer of the file fetch (unit uvtUpdFileUtil), on libcurl.
#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "loader/verification/uvtUpdFileUtil.h"
#include "os/files.h"
#include "os/os.h"
#include "rtl/Exception.h"
#include "rtl/SysUtils.h"

namespace vt {
namespace {

// Failure of the HTTP client itself (connection, time-out, certificate, body cut short).
class ENetHTTPClientException : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
  std::string ClassName() const override { return "ENetHTTPClientException"; }
};

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  ~CurlGlobal() { curl_global_cleanup(); }
};

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

struct Destino {
  os::File* arquivo;
  os::Status falha;
};

// The library delivers no more of a body than its Content-Length announces.
size_t EscrevaCorpo(char* dados, size_t tamanho, size_t quantidade, void* contexto) {
  auto* destino = static_cast<Destino*>(contexto);
  size_t n = tamanho * quantidade;
  os::Status s = destino->arquivo->Write(dados, n);
  if (!s) {
    destino->falha = s;
    return 0;  // makes the transfer stop with a write error
  }
  return n;
}

// A byte that a URL cannot carry as it is: blanks, control characters, bytes beyond ASCII and
// the few characters that no URL may hold ("<>\^`{|}).
bool PrecisaCodificar(unsigned char c) {
  return c <= 0x20 || c >= 0x7F || std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos;
}

bool Hexa(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::string CodifiqueURL(const std::string& psURL) {
  // The scheme and the host stay as they are; the rest is percent-encoded where it must be.
  size_t inicio = psURL.find("://");
  inicio = inicio == std::string::npos ? 0 : psURL.find('/', inicio + 3);
  if (inicio == std::string::npos) return psURL;
  static constexpr char kHexa[] = "0123456789ABCDEF";
  std::string r = psURL.substr(0, inicio);
  for (size_t i = inicio; i < psURL.size(); ++i) {
    const auto c = static_cast<unsigned char>(psURL[i]);
    // A "%" that does not start an escape is a name's own character.
    const bool escape = c == '%' && i + 2 < psURL.size() && Hexa(psURL[i + 1]) && Hexa(psURL[i + 2]);
    if (PrecisaCodificar(c) || (c == '%' && !escape)) {
      r += '%';
      r += kHexa[c >> 4];
      r += kHexa[c & 0xF];
    } else {
      r += static_cast<char>(c);
    }
  }
  return r;
}

bool EhUsuarioAnonimo(const std::string& psUsuario) {
  std::string u = rtl::AnsiLowerCase(rtl::Trim(psUsuario));
  return u.empty() || u == "convidado" || u == "anonymous" || u == "guest";
}

bool BaixeArquivoHTTP(const std::string& psURL, const std::string& psDestino, const std::string& psUsuario,
                      const std::string& psSenha, const std::string& psProxyHost, int pnProxyPorta) {
  static CurlGlobal global;
  std::unique_ptr<os::ReplacementFile> arquivo = CrieArquivoRecebido(psDestino);
  std::unique_ptr<CURL, CurlDeleter> cliente(curl_easy_init());
  if (!cliente) throw ENetHTTPClientException("Cannot create the HTTP client");
  THTTPHandler handler;
  CURL* c = cliente.get();
  char erro[CURL_ERROR_SIZE] = {};
  Destino destino{arquivo.get(), {}};
  const std::string url = CodifiqueURL(psURL);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Only web addresses: a location must not reach other schemes the library knows.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, erro);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, EscrevaCorpo);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &destino);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024L);
  if (pnProxyPorta != 0 && !psProxyHost.empty()) {
    curl_easy_setopt(c, CURLOPT_PROXY, psProxyHost.c_str());
    curl_easy_setopt(c, CURLOPT_PROXYPORT, static_cast<long>(pnProxyPorta));
  } else {
    curl_easy_setopt(c, CURLOPT_PROXY, "");  // no proxy from the environment either
  }
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(TempoLimiteTransferenciaMs));
  // A server that stops sending ends the transfer after the same time instead of hanging.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>((TempoLimiteTransferenciaMs + 999) / 1000));
  // One that drips or never stops sending ends at the overall limit.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(TempoLimiteTotalTransferenciaMs));
  if (const char* confianca = std::getenv("VT_TRUST_DIR"); confianca && *confianca)
    curl_easy_setopt(c, CURLOPT_CAPATH, confianca);
  if (!EhUsuarioAnonimo(psUsuario)) {
    handler.User = psUsuario;
    handler.Password = psSenha;
    std::string usuario, senha;
    handler.OnAuth(usuario, senha);
    // Offered when the server or the proxy asks (the request goes out without them first).
    curl_easy_setopt(c, CURLOPT_USERNAME, usuario.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, senha.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
    curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, usuario.c_str());
    curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, senha.c_str());
    curl_easy_setopt(c, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
  }
  CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  cliente.reset();
  if (!destino.falha.Ok()) throw rtl::EWriteError(destino.falha.Message());
  if (rc != CURLE_OK)
    throw ENetHTTPClientException(std::string(erro[0] ? erro : curl_easy_strerror(rc)) + " (" + psURL + ")");
  if (status == 200) {
    // Only a whole file takes the destination's place; an error page never does.
    os::Status gravado = arquivo->Commit();
    if (!gravado) throw rtl::EWriteError(gravado.Message());
    return true;
  }
  if (status == 401) throw rtl::Exception("Erro de HTTP: " + std::to_string(status) + ", Acesso negado a " + psURL);
  throw rtl::Exception("Erro de HTTP: " + std::to_string(status) + " no download de " + psURL);
}

}  // namespace vt
