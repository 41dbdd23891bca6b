// HTTP(S) transfer of the file fetch (unit uvtUpdFileUtil), on libcurl.
#include <curl/curl.h>

#include <memory>

#include "connection/uvtCertificado.h"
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

}  // namespace

bool EhUsuarioAnonimo(const std::string& psUsuario) {
  std::string u = rtl::AnsiLowerCase(rtl::Trim(psUsuario));
  return u.empty() || u == "convidado" || u == "anonymous" || u == "guest";
}

bool BaixeArquivoHTTP(const std::string& psURL, const std::string& psDestino, const std::string& psUsuario,
                      const std::string& psSenha, const std::string& psProxyHost, int pnProxyPorta) {
  static CurlGlobal global;
  auto aberto = os::Current().Files().Open(psDestino, os::OpenMode::kCreate);
  if (!aberto) throw rtl::EFCreateError("Cannot create file \"" + psDestino + "\". " + aberto.Message());
  std::unique_ptr<os::File> arquivo = std::move(aberto.Value());
  std::unique_ptr<CURL, CurlDeleter> cliente(curl_easy_init());
  if (!cliente) throw ENetHTTPClientException("Cannot create the HTTP client");
  THTTPHandler handler;
  CURL* c = cliente.get();
  char erro[CURL_ERROR_SIZE] = {};
  Destino destino{arquivo.get(), {}};
  curl_easy_setopt(c, CURLOPT_URL, psURL.c_str());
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
  if (const std::string confianca = PastaCertificadosConfiaveis(); !confianca.empty())
    curl_easy_setopt(c, CURLOPT_CAPATH, confianca.c_str());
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
  os::Status fechado = arquivo->Close();
  if (!destino.falha.Ok()) throw rtl::EWriteError(destino.falha.Message());
  if (rc != CURLE_OK)
    throw ENetHTTPClientException(std::string(erro[0] ? erro : curl_easy_strerror(rc)) + " (" + psURL + ")");
  if (!fechado) throw rtl::EWriteError(fechado.Message());
  if (status == 200) return true;
  if (status == 401) throw rtl::Exception("Erro de HTTP: " + std::to_string(status) + ", Acesso negado a " + psURL);
  throw rtl::Exception("Erro de HTTP: " + std::to_string(status) + " no download de " + psURL);
}

}  // namespace vt
