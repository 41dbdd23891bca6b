#pragma once
// The data-block protocol over HTTP or HTTPS: one POST per block on a kept-alive connection, the
// request body being the block and the response body the reply block. TWebConnection is its own
// transport: the streamed connection's open step gets the connection back as its ITransport.
// Nothing is enciphered here; protection comes from HTTPS.
//
// HTTPS trusts the system's certificate authorities and the current user's root store
// (os/certificates.h), where the program's certificate file is installed.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "connection/transport/TDataBlockInterpreter.h"
#include "connection/transport/TStreamedConnection.h"
#include "connection/transport/uvtSCONNECT.h"
#include "os/http.h"

namespace vt {

// The address a new connection holds until the program sets its own; also the example of the
// "URL must be in the form" message.
constexpr const char* WebDefaultURL = "http://server.example/scripts/vtserver";

// Scheme numbers as the URL split reports them.
constexpr int32_t WebSchemeNone = 0;
constexpr int32_t WebSchemeHTTP = 3;
constexpr int32_t WebSchemeHTTPS = 4;

// The time-outs of every web exchange of the process, in milliseconds: connect, send (no byte
// went out for that long) and receive (no byte of a begun answer came in for that long; the wait
// for the answer to begin is bounded by the call's deadline alone). A connection with a
// non-zero TimeOutInternetMS sets all three when it connects, and they then hold for every later
// exchange of the process. Until one does, each is 60000.
struct InternetTimeouts {
  int32_t connect_ms;
  int32_t send_ms;
  int32_t receive_ms;
};
InternetTimeouts GetInternetTimeouts();
void SetInternetTimeouts(const InternetTimeouts& timeouts);

// Asks the user for credentials when the server (401) or a proxy (407) wants them. On kRetry the
// request holds the credentials to send again with; kDone lets the answer stand (the status then
// fails the exchange); kCancelled abandons it ("Operation aborted").
class IWebCredentialsPrompt {
 public:
  enum class Result { kDone, kRetry, kCancelled };
  struct Request {
    bool proxy = false;  // the proxy asked (407), not the server (401)
    std::string url;     // the address of the exchange
    std::string user_name;
    std::string password;
  };
  virtual ~IWebCredentialsPrompt() = default;
  virtual Result Ask(Request& request) = 0;
};

// The prompt of connections that were given none. The default one cancels; the program
// installs the one of its user interface at start-up.
void SetWebCredentialsPrompt(std::shared_ptr<IWebCredentialsPrompt> prompt);
std::shared_ptr<IWebCredentialsPrompt> GetWebCredentialsPrompt();

// An answer's status line, as the HTTP client reads it.
using os::http::ParseStatusLine;

// Assembles a reply body into one block as it arrives, in whatever pieces: the first 8 bytes are
// the header (the signature is checked as soon as it is whole); the data go straight into the
// block. The block grows only with bytes received, never by the size the header declares, and
// stops taking bytes once more arrived than declared; a header that declares more than
// kMaxBlockDataSize makes the body invalid at once.
class TWebReply {
 public:
  // False once the body is known to be invalid; later bytes are then ignored.
  bool Append(const uint8_t* bytes, size_t count);
  // The outcome after the whole body: the block; none for an empty body that nobody waits for;
  // "Invalid data packet" for 1 to 7 bytes, a wrong signature, a data size that differs from the
  // declared one, or an empty body when a result is awaited.
  IDataBlockPtr Finish(bool wait_for_input);
  void Reset();

 private:
  uint8_t header_[8] = {};
  size_t pending_ = 0;  // header bytes gathered so far
  std::shared_ptr<TDataBlock> block_;
  int32_t declared_ = 0;
  bool invalid_ = false;
};

class TWebConnection : public TStreamedConnection {
 public:
  TWebConnection();
  ~TWebConnection() override;

  const std::string& GetAgent() const { return FAgent; }
  void SetAgent(const std::string& value) { FAgent = value; }
  const std::string& GetUserName() const { return FUserName; }
  void SetUserName(const std::string& value) { FUserName = value; }
  const std::string& GetPassword() const { return FPassword; }
  void SetPassword(const std::string& value) { FPassword = value; }
  const std::string& GetURL() const { return FURL; }
  void SetURL(const std::string& value);
  const std::string& GetProxy() const { return FProxy; }
  void SetProxy(const std::string& value) { FProxy = value; }
  const std::string& GetProxyByPass() const { return FProxyByPass; }
  void SetProxyByPass(const std::string& value) { FProxyByPass = value; }
  int32_t GetTimeOutInternetMS() const { return FnTimeOutInternetMS; }
  void SetTimeOutInternetMS(int32_t value) { FnTimeOutInternetMS = value; }
  // The deadline of each call, from the start of its request to the end of its answer, in
  // milliseconds (kDefaultCallDeadlineMS until set; 0 or less: none).
  int32_t GetCallDeadlineMS() const { return FnCallDeadlineMS; }
  void SetCallDeadlineMS(int32_t value) { FnCallDeadlineMS = value; }

  // The parts of the URL as it was split.
  const std::string& GetURLHost() const { return FURLHost; }
  const std::string& GetURLSite() const { return FURLSite; }
  int32_t GetURLPort() const { return FURLPort; }
  int32_t GetURLScheme() const { return FURLScheme; }

  // The prompt of this connection; none given: the process-wide one.
  void SetCredentialsPrompt(std::shared_ptr<IWebCredentialsPrompt> prompt) { prompt_ = std::move(prompt); }

  TCustomDataBlockInterpreter* GetInterpreter() override;

  // The transport side (ITransport), under names of their own: the connection's Connected and
  // Send mean the remote-server connection.
  bool InetGetConnected() const;
  void InetSetConnected(bool value);
  // Posts the block; the answer's status and body are kept for InetReceive. Returns the number
  // of the exchange.
  int32_t InetSend(const IDataBlockPtr& data);
  IDataBlockPtr InetReceive(bool wait_for_input, int32_t context);

 protected:
  void DoConnect() override;
  std::shared_ptr<ITransport> CreateTransport() override;
  // Every answer is a whole HTTP exchange, and the HTTP client drops a connection whose exchange
  // it abandoned (a time-out, a body refused half-way).
  bool TransportDropsBrokenLinks() const override { return true; }

 private:
  struct Inet;
  class Transport;

  std::string FAgent;
  std::string FUserName;
  std::string FPassword;
  std::string FURL;
  std::string FURLHost;
  std::string FURLSite;
  int32_t FURLPort = 0;
  int32_t FURLScheme = WebSchemeNone;
  std::string FProxy;
  std::string FProxyByPass;
  std::unique_ptr<Inet> inet_;  // the root and connect handles and the exchange in hand
  std::unique_ptr<TDataBlockInterpreter> FInterpreter;
  int32_t FnTimeOutInternetMS = 60000;
  int32_t FnCallDeadlineMS = kDefaultCallDeadlineMS;
  std::shared_ptr<IWebCredentialsPrompt> prompt_;
  std::shared_ptr<ITransport> transport_;
};

}  // namespace vt
