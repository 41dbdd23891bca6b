#include "connection/transport/TSocketConnection.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

#include "connection/transport/uvtCryptoSocket.h"
#include "os/deadline.h"
#include "os/net.h"
#include "os/os.h"
#include "os/status.h"

namespace vt {
namespace {

std::mutex g_cipher_lock;
// The cipher object behind it is made on first use, so the password is read only when an
// encrypted connection needs it.
std::shared_ptr<IPayloadCipher> g_cipher = std::make_shared<TCryptoSocketCipher>();

// The data of a large block is read in pieces that grow with what has arrived.
constexpr size_t kFirstPiece = 64 * 1024;
// A block goes out in pieces of this size, each bounded by what is left of the call's time.
constexpr size_t kSendPiece = 64 * 1024;

[[noreturn]] void SocketError(const os::NetError& e) {
  throw ESocketError("Socket error: " + e.Text() + " (" + std::to_string(e.Code()) + "), on API '" + e.Call() +
                     "'");
}

using Clock = std::chrono::steady_clock;

using os::Deadline;

[[noreturn]] void ReadTimeOut() { throw ESocketConnectionError("Timeout reading from socket"); }

// Reads what is there, up to count bytes (at least one), by the deadline; the peer's close
// raises "Error reading from socket".
size_t ReadSome(os::Connection& socket, uint8_t* into, size_t count, const Deadline& deadline) {
  const int left = deadline.Left();
  if (left == 0) ReadTimeOut();
  size_t n;
  try {
    n = socket.Receive(into, count, left);
  } catch (const os::NetError& e) {
    if (e.TimedOut()) ReadTimeOut();
    SocketError(e);
  }
  if (n == 0) throw ESocketConnectionError("Error reading from socket");
  return n;
}

void ReadExact(os::Connection& socket, uint8_t* into, size_t count, const Deadline& deadline) {
  while (count > 0) {
    const size_t n = ReadSome(socket, into, count, deadline);
    into += n;
    count -= n;
  }
}

// The integer reading of the platform: leading blanks, a sign, decimal or $/0x hexadecimal.
bool ParseInt32(const std::string& text, int32_t& out) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16, ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16, i += 2;
  }
  if (i >= text.size()) return false;
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    if (value > 0xFFFFFFFFull) return false;
  }
  if (base == 10 && value > (negative ? 0x80000000ull : 0x7FFFFFFFull)) return false;
  const auto bits = static_cast<uint32_t>(value);
  out = static_cast<int32_t>(negative ? 0u - bits : bits);
  return true;
}

}  // namespace

TCryptoSocket& TCryptoSocketCipher::Crypto() const { return crypto_ != nullptr ? *crypto_ : CryptoSocketGlobal(); }

void TCryptoSocketCipher::Encipher(uint8_t* data, int32_t count) {
  int32_t unused = count;
  Crypto().Cypher(AES_256, data, count, data, unused);
}

void TCryptoSocketCipher::Decipher(uint8_t* data, int32_t count) {
  int32_t unused = count;
  Crypto().UnCypher(AES_256, data, count, data, unused);
}

void TCryptoSocketCipher::CheckReady() { Crypto().CheckPassword(); }

void SetPayloadCipher(std::shared_ptr<IPayloadCipher> cipher) {
  std::lock_guard lock(g_cipher_lock);
  g_cipher = std::move(cipher);
}

std::shared_ptr<IPayloadCipher> GetPayloadCipher() {
  std::lock_guard lock(g_cipher_lock);
  return g_cipher;
}

bool IsIPv4Address(const std::string& text) {
  const std::string host = text.substr(0, text.find(':')) + ".";
  int groups = 0;
  std::string group;
  for (const char c : host) {
    if (c == '.') {
      if (group.empty()) return false;
      // Any number of digits: the value decides (leading zeros allowed).
      const size_t first = group.find_first_not_of('0');
      if (first != std::string::npos && (group.size() - first > 3 || std::stoi(group.substr(first)) > 255)) {
        return false;
      }
      ++groups;
      group.clear();
    } else if (c >= '0' && c <= '9') {
      group += c;
    } else {
      return false;
    }
  }
  return groups == 4;
}

void SplitAddress(const std::string& address, std::string& host, int32_t& port) {
  const size_t colon = address.find(':');
  port = DefaultSocketPort;
  if (colon == std::string::npos) {
    host = address;
    return;
  }
  host = address.substr(0, colon);
  int32_t value;
  if (ParseInt32(address.substr(colon + 1), value)) port = value;
}

IDataBlockPtr ReceiveBlock(os::Connection& socket, int start_timeout_ms, int block_timeout_ms,
                           IPayloadCipher* cipher, int32_t max_size) {
  // Without a limit the first read itself waits.
  if (start_timeout_ms >= 0) {
    try {
      if (!socket.WaitReadable(start_timeout_ms)) return nullptr;
    } catch (const os::NetError& e) {
      throw ESocketConnectionError(e.Text());
    }
  }
  const Deadline deadline(block_timeout_ms);
  // The header is taken in as few reads as the peer allows, but a header field split across
  // reads is gathered: TCP may deliver it in pieces. The signature is checked as soon as it is in.
  uint8_t header[8];
  size_t got = 0;
  while (got < 4) got += ReadSome(socket, header + got, 8 - got, deadline);
  int32_t signature;
  std::memcpy(&signature, header, 4);
  CheckSignature(signature);
  if (got < 8) ReadExact(socket, header + got, 8 - got, deadline);
  int32_t size;
  std::memcpy(&size, header + 4, 4);
  if (size < 0) throw ESocketConnectionError("Invalid data packet");
  if (size > max_size) {
    throw ESocketConnectionError("Data block too large: " + std::to_string(size) + " bytes, at most " +
                                 std::to_string(max_size));
  }

  auto block = std::make_shared<TDataBlock>();
  block->SetSignature(signature);
  size_t received = 0;
  const auto total = static_cast<size_t>(size);
  while (received < total) {
    const size_t piece = std::min(total - received, std::max(kFirstPiece, received));
    uint8_t* into = block->Extend(static_cast<int32_t>(piece));
    ReadExact(socket, into, piece, deadline);
    received += piece;
  }
  if (cipher != nullptr && size > 4) cipher->Decipher(block->GetMemory() + 12, size - 4);
  return block;
}

void SendBlock(os::Connection& socket, IDataBlock& block, IPayloadCipher* cipher, int timeout_ms) {
  const int32_t size = block.GetSize();
  if (cipher != nullptr && size > 4) cipher->Encipher(block.GetMemory() + 12, size - 4);
  const uint8_t* memory = block.GetMemory();
  // In pieces, each given what is left of the time, so that a peer that takes a byte now and
  // then cannot stretch the whole.
  const Deadline deadline(timeout_ms);
  size_t sent = 0;
  const size_t whole = static_cast<size_t>(size) + 8;
  try {
    while (sent < whole) {
      const int left = deadline.Left();
      if (left == 0) throw os::NetError(os::kErrorTimedOut, os::SystemErrorText(os::kErrorTimedOut), "send", true);
      const size_t piece = std::min(whole - sent, kSendPiece);
      socket.Send(memory + sent, piece, left);
      sent += piece;
    }
  } catch (const os::NetError& e) {
    SocketError(e);
  }
}

// ---- transport ----

TSocketTransport::TSocketTransport() = default;

TSocketTransport::~TSocketTransport() { SetConnected(false); }

void TSocketTransport::SetAddress(const std::string& value) {
  FAddress = value;
  SplitAddress(value, FsInternalAddress, FnInternalPort);
}

void TSocketTransport::SetConnected(bool value) {
  if (value == GetConnected()) return;
  if (!value) {
    FSocket.reset();
    active_cipher_.reset();
    return;
  }
  if (FAddress.empty()) throw ESocketConnectionError("No address specified");
  if (FbCriptografia) {
    active_cipher_ = cipher_ ? cipher_ : GetPayloadCipher();
    if (!active_cipher_) throw ESocketConnectionError("Encrypted connection without a payload cipher");
    try {
      active_cipher_->CheckReady();
    } catch (...) {
      active_cipher_.reset();
      throw;
    }
  }
  try {
    FSocket = os::Current().Net().Connect(FsInternalAddress, FnInternalPort, connect_timeout_ms_);
    FSocket->SetNoDelay(true);
    FSocket->SetKeepAlive(kKeepAliveIdleS, kKeepAliveIntervalS, kKeepAliveCount);
  } catch (const os::NetError& e) {
    FSocket.reset();
    SocketError(e);
  }
}

IDataBlockPtr TSocketTransport::Receive(bool wait_for_input, int32_t) {
  if (!FSocket) throw ESocketConnectionError("Error reading from socket");
  // A receive without a send of its own (nothing in this system does it) is a call by itself.
  if (!call_sent_) call_started_ = Clock::now();
  call_sent_ = false;
  try {
    if (!FSocket->WaitReadable(wait_for_input ? CallLeftMS() : 0)) {
      if (wait_for_input) ReadTimeOut();
      return nullptr;
    }
  } catch (const os::NetError& e) {
    throw ESocketConnectionError(e.Text());
  }
  return ReceiveBlock(*FSocket, 0, CallLeftMS(), ActiveCipher());
}

int32_t TSocketTransport::Send(const IDataBlockPtr& data) {
  if (!FSocket) throw ESocketConnectionError("Error writing to socket");
  call_started_ = Clock::now();
  call_sent_ = true;
  SendBlock(*FSocket, *data, ActiveCipher(), CallLeftMS());
  return 0;
}

int TSocketTransport::CallLeftMS() const {
  if (call_deadline_ms_ < 0) return -1;
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - call_started_).count();
  return static_cast<int>(std::max<int64_t>(0, call_deadline_ms_ - spent));
}

// ---- connection ----

TSocketConnection::TSocketConnection() = default;

TSocketConnection::~TSocketConnection() {
  try {
    SetConnected(false);
  } catch (...) {
    // see TStreamedConnection
  }
}

void TSocketConnection::SetAddress(const std::string& value) {
  FAddress = value;
  SplitAddress(value, FsInternalAddress, FnInternalPort);
}

std::shared_ptr<ITransport> TSocketConnection::CreateTransport() {
  if (FAddress.empty()) throw ESocketConnectionError("No address specified");
  auto transport = std::make_shared<TSocketTransport>();
  transport->SetAddress(FAddress);
  transport->SetInterceptGUID(GetInterceptGUID());
  transport->SetCriptografia(FbCriptografia);
  transport->SetCipher(cipher_);
  transport->SetConnectTimeoutMS(connect_timeout_ms_);
  transport->SetCallDeadlineMS(call_deadline_ms_);
  return transport;
}

}  // namespace vt
