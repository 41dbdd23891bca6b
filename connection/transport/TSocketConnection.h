#pragma once
// The TCP side of the data-block protocol: the socket transport (one blocking TCP connection,
// each block written whole and each answer read back) and the socket connection that makes a
// new transport at every open. Addresses are a host, optionally followed by ':' and a port
// (default 211).
//
// Encrypted kind: when Criptografia is on, every block's data after its first 4 bytes is
// enciphered in place before it is sent and deciphered after it is received, by the payload
// cipher (IPayloadCipher) given to the transport or, when none is given, the process-wide one.
// The process-wide one is, until SetPayloadCipher replaces it, the shared-password cipher
// CryptoSocketGlobal() (AES-256); its password is checked before the socket is opened, so a
// missing password fails with its own text before anything is sent. Opening an encrypted
// transport without any cipher fails.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "connection/transport/TStreamedConnection.h"
#include "connection/transport/uvtSCONNECT.h"

namespace os {
class Connection;
}

namespace vt {

constexpr int32_t DefaultSocketPort = 211;
// The connect bound of a socket transport that was given none, as the web transport's.
constexpr int kDefaultSocketTimeoutMS = 60000;

// The client-socket component's own failure: the system's text, its number and the failing call.
RTL_DECLARE_EXCEPTION(ESocketError, Exception);

class IPayloadCipher {
 public:
  virtual ~IPayloadCipher() = default;
  // Rewrite count bytes in place; the count never changes.
  virtual void Encipher(uint8_t* data, int32_t count) = 0;
  virtual void Decipher(uint8_t* data, int32_t count) = 0;
  // Raises when the cipher cannot work; called before an encrypted transport connects.
  virtual void CheckReady() {}
};

class TCryptoSocket;

// The payload cipher of the encrypted kind: AES-256 through TCryptoSocket's Cypher / UnCypher,
// on CryptoSocketGlobal() unless another cipher object is given (the object must outlive this).
class TCryptoSocketCipher final : public IPayloadCipher {
 public:
  explicit TCryptoSocketCipher(TCryptoSocket* crypto = nullptr) : crypto_(crypto) {}
  void Encipher(uint8_t* data, int32_t count) override;
  void Decipher(uint8_t* data, int32_t count) override;
  void CheckReady() override;  // ECryptoSocket with the reason when there is no password

 private:
  TCryptoSocket& Crypto() const;
  TCryptoSocket* crypto_;
};

// The process-wide cipher; at start a TCryptoSocketCipher on CryptoSocketGlobal().
void SetPayloadCipher(std::shared_ptr<IPayloadCipher> cipher);
std::shared_ptr<IPayloadCipher> GetPayloadCipher();

// True when the host part (before the first ':') is four dot-separated decimal groups 0..255.
bool IsIPv4Address(const std::string& text);
// Host before the first ':' and the port after it (211 when absent or not an integer).
void SplitAddress(const std::string& address, std::string& host, int32_t& port);

// One block over a connected socket, as both the client transport and the reference peer move
// them. ReceiveBlock waits at most start_timeout_ms for the block to start (negative: no limit)
// and returns null when nothing came in that time; the whole block must then be in within
// block_timeout_ms (negative: no limit), however the peer spreads its bytes. A header that
// declares more data than max_size is refused at once; below that, the data area grows with what
// arrives, so a header that announces more than the peer sends costs no more memory than was
// received. SendBlock gives up when the whole block is not out within timeout_ms.
IDataBlockPtr ReceiveBlock(os::Connection& socket, int start_timeout_ms, int block_timeout_ms,
                           IPayloadCipher* cipher, int32_t max_size = kMaxBlockDataSize);
void SendBlock(os::Connection& socket, IDataBlock& block, IPayloadCipher* cipher, int timeout_ms);

class TSocketTransport final : public ITransport {
 public:
  TSocketTransport();
  ~TSocketTransport() override;

  const std::string& GetAddress() const { return FAddress; }
  void SetAddress(const std::string& value);
  const std::string& GetHost() const { return FsInternalAddress; }
  int32_t GetPort() const { return FnInternalPort; }
  bool GetCriptografia() const { return FbCriptografia; }
  void SetCriptografia(bool value) { FbCriptografia = value; }
  const std::string& GetInterceptGUID() const { return FInterceptGUID; }
  void SetInterceptGUID(const std::string& value) { FInterceptGUID = value; }
  void SetCipher(std::shared_ptr<IPayloadCipher> cipher) { cipher_ = std::move(cipher); }
  // Limits of our own (the platform sets none), in milliseconds; negative waits without limit:
  // the connect (kDefaultSocketTimeoutMS until set), and the deadline of each call, from the
  // start of its send to the end of its answer (kDefaultCallDeadlineMS until set).
  void SetConnectTimeoutMS(int value) { connect_timeout_ms_ = value; }
  void SetCallDeadlineMS(int value) { call_deadline_ms_ = value; }
  os::Connection* Socket() const { return FSocket.get(); }

  bool GetConnected() const override { return FSocket != nullptr; }
  void SetConnected(bool value) override;
  IDataBlockPtr Receive(bool wait_for_input, int32_t context) override;
  int32_t Send(const IDataBlockPtr& data) override;

 private:
  IPayloadCipher* ActiveCipher() const { return FbCriptografia ? active_cipher_.get() : nullptr; }
  int CallLeftMS() const;  // what is left of the call's deadline; -1 without one

  std::string FAddress;
  std::string FsInternalAddress;
  int32_t FnInternalPort = DefaultSocketPort;
  std::unique_ptr<os::Connection> FSocket;
  std::string FInterceptGUID;
  bool FbCriptografia = false;
  std::shared_ptr<IPayloadCipher> cipher_;
  std::shared_ptr<IPayloadCipher> active_cipher_;
  int connect_timeout_ms_ = kDefaultSocketTimeoutMS;
  int call_deadline_ms_ = kDefaultCallDeadlineMS;
  std::chrono::steady_clock::time_point call_started_;
  bool call_sent_ = false;  // the call's block went out; its answer is still to be read
};

class TSocketConnection : public TStreamedConnection {
 public:
  TSocketConnection();
  ~TSocketConnection() override;

  const std::string& GetAddress() const { return FAddress; }
  void SetAddress(const std::string& value);
  int32_t GetPort() const { return FnInternalPort; }
  const std::string& GetHost() const { return FsInternalAddress; }
  bool GetCriptografia() const { return FbCriptografia; }
  void SetCriptografia(bool value) { FbCriptografia = value; }
  void SetCipher(std::shared_ptr<IPayloadCipher> cipher) { cipher_ = std::move(cipher); }
  void SetConnectTimeoutMS(int value) { connect_timeout_ms_ = value; }
  void SetCallDeadlineMS(int value) { call_deadline_ms_ = value; }

 protected:
  std::shared_ptr<ITransport> CreateTransport() override;

 private:
  std::string FAddress;
  std::string FsInternalAddress;
  int32_t FnInternalPort = DefaultSocketPort;
  bool FbCriptografia = false;
  std::shared_ptr<IPayloadCipher> cipher_;
  int connect_timeout_ms_ = kDefaultSocketTimeoutMS;
  int call_deadline_ms_ = kDefaultCallDeadlineMS;
};

}  // namespace vt
