// The encrypted socket kind's framing: whatever the server sends, read as blocks whose payload
// is deciphered with the shared password, then every value decoded as in block_reader. Nothing
// may crash, and each block read comes back unchanged after it is sent and read again through
// the cipher (the framing keeps the header in clear and the payload length).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "connection/transport/uvtCryptoSocket.h"
#include "fuzz/ReadBlocks.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Keeps what is sent.
struct Capture final : os::Connection {
  std::string sent;
  using os::Connection::Send;
  void Send(const void* data, size_t size, int) override { sent.append(static_cast<const char*>(data), size); }
  size_t Receive(void*, size_t, int) override { return 0; }
  bool WaitReadable(int) override { return true; }
  os::Endpoint LocalAddress() const override { return {"127.0.0.1", 1}; }
  os::Endpoint PeerAddress() const override { return {"127.0.0.1", 2}; }
  void ShutdownSend() override {}
  void SetNoDelay(bool) override {}
};

vt::TCryptoSocket& Crypto() {
  static vt::TCryptoSocket crypto([] {
    vt::TCryptoPasswordSource source;
    source.Environment = "0123456789abcdefghijklmnopqrstuv";  // 32 characters, as the setting must be
    return source;
  }());
  return crypto;
}

std::string Bytes(const vt::IDataBlockPtr& block) {
  return std::string(reinterpret_cast<const char*>(block->GetMemory()), 8 + static_cast<size_t>(block->GetSize()));
}

void SendAndReadAgain(const vt::IDataBlockPtr& block, vt::IPayloadCipher& cipher) {
  const std::string plain = Bytes(block);
  vt::IDataBlockPtr copy = vt::NewDataBlock();
  copy->LoadFromBuffer(plain.data(), static_cast<int32_t>(plain.size()), true);
  Capture wire;
  vt::SendBlock(wire, *copy, &cipher, -1);
  Check(wire.sent.size() == plain.size());
  Check(std::memcmp(wire.sent.data(), plain.data(), 8) == 0);  // the header goes out in clear
  vt::fuzz::MemoryConnection back(reinterpret_cast<const uint8_t*>(wire.sent.data()), wire.sent.size());
  vt::IDataBlockPtr again = vt::ReceiveBlock(back, -1, -1, &cipher);
  Check(again != nullptr && Bytes(again) == plain);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vt::TCryptoSocketCipher cipher(&Crypto());
  vt::fuzz::MemoryConnection socket(data, size);
  vt::fuzz::ReadEveryBlock(socket, &cipher, [&cipher](const vt::IDataBlockPtr& block) { SendAndReadAgain(block, cipher); });
  return 0;
}
