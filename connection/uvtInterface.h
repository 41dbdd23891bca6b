#pragma once
// What the connection classes share with their user: the connection kinds with their address
// prefixes and the texts the balancer knows them by, the progress kinds, and the event types
// through which the connection classes report. An event is a callable that may be empty; every
// class that fires one tests it first. Sender is the connection object that fires it.
#include <cstdint>
#include <functional>
#include <string>

#include "rtl/System.h"

namespace vt {

// The order in which the kinds are tried is the connection classes' business, not this order.
enum class TvtTipoConexao : uint8_t {
  Socket = 0,               // plain TCP socket
  HTTP = 1,                 // web connection
  SocketCriptografado = 2,  // TCP socket with encrypted data blocks
};

// The prefix of the kind's addresses: "IP:", "URL:", "IPS:".
constexpr const char* PrefixoTipoConexao(TvtTipoConexao peTipoConexao) {
  switch (peTipoConexao) {
    case TvtTipoConexao::HTTP:
      return "URL:";
    case TvtTipoConexao::SocketCriptografado:
      return "IPS:";
    case TvtTipoConexao::Socket:
      break;
  }
  return "IP:";
}

// The text by which the balancer knows the kind: "SOCKET", "HTTP", "SOCKET_CRIPTO".
constexpr const char* TextoBalanceadorTipoConexao(TvtTipoConexao peTipoConexao) {
  switch (peTipoConexao) {
    case TvtTipoConexao::HTTP:
      return "HTTP";
    case TvtTipoConexao::SocketCriptografado:
      return "SOCKET_CRIPTO";
    case TvtTipoConexao::Socket:
      break;
  }
  return "SOCKET";
}

enum class TvtTipoEventoProgresso : uint8_t {
  tepInicio = 0,       // a connection attempt to a service starts
  tepAtualizacao = 1,  // one address is being tried
  tepFinal = 2,        // the attempt is over (sent with an empty text)
};

// One line for the caller's log.
using TvtEventoLogConexao = std::function<void(rtl::TObject* Sender, const std::string& psMensagem)>;
// A failure report; when it is empty the connection classes raise an exception with the text.
using TvtEventoErroConexao = std::function<void(rtl::TObject* Sender, const std::string& psMsg)>;
// A progress line for the user.
using TvtEventoProgresso = std::function<void(rtl::TObject* Sender, TvtTipoEventoProgresso peTipoEventoProgresso,
                                              const std::string& psMensagem)>;

}  // namespace vt
