// HTTP(S) transfer of the file fetch (unit uvtUpdFileUtil), on the platform's HTTP client.
#include <cctype>
#include <memory>
#include <string_view>

#include "loader/verification/uvtUpdFileUtil.h"
#include "os/files.h"
#include "os/http.h"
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

// Writes the body into the destination; a failed write stops the transfer.
class Destino final : public os::http::Receiver {
 public:
  explicit Destino(os::File& arquivo) : arquivo_(arquivo) {}
  // The client delivers no more of a body than its Content-Length announces.
  bool OnBody(const uint8_t* dados, size_t n) override {
    falha_ = arquivo_.Write(dados, n);
    return falha_.Ok();
  }
  const os::Status& Falha() const { return falha_; }

 private:
  os::File& arquivo_;
  os::Status falha_;
};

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
  std::unique_ptr<os::ReplacementFile> arquivo = CrieArquivoRecebido(psDestino);
  os::http::Client cliente;
  if (!cliente.Ready()) throw ENetHTTPClientException(cliente.Error());
  THTTPHandler handler;
  Destino destino(*arquivo);
  os::http::Request pedido;
  pedido.url = CodifiqueURL(psURL);
  if (pnProxyPorta != 0 && !psProxyHost.empty()) {
    pedido.proxy_mode = os::http::Proxy::kNamed;
    pedido.proxy = psProxyHost + ":" + std::to_string(pnProxyPorta);
  } else {
    pedido.proxy_mode = os::http::Proxy::kNone;  // no proxy from the environment either
  }
  // A server that stops sending ends the transfer after the same time instead of hanging; one
  // that drips or never stops sending ends at the overall limit.
  const int32_t limite = TempoLimiteTransferenciaMs;
  pedido.timeouts = os::http::Timeouts{limite, limite, limite};
  pedido.deadline_ms = TempoLimiteTotalTransferenciaMs;
  if (!EhUsuarioAnonimo(psUsuario)) {
    handler.User = psUsuario;
    handler.Password = psSenha;
    // Offered when the server or the proxy asks (the request goes out without them first).
    handler.OnAuth(pedido.user, pedido.password);
    handler.OnAuth(pedido.proxy_user, pedido.proxy_password);
  }
  const os::http::Outcome resultado = cliente.Perform(pedido, destino);
  const int32_t status = resultado.status;
  if (!destino.Falha().Ok()) throw rtl::EWriteError(destino.Falha().Message());
  if (resultado.end != os::http::Outcome::End::kAnswered)
    throw ENetHTTPClientException(resultado.error + " (" + psURL + ")");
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
