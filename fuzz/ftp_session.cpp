// The FTP client's session against a server that sends anything: the control connection's
// bytes, then those of each data connection, come from the input; the client logs in, changes
// directory, lists in both modes, retrieves, stores and deletes. Nothing may crash or hang, a
// failure is one of the client's exceptions, and a retrieve never hands on more bytes than the
// data connections carried.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "loader/verification/FtpClient.h"

namespace {

using vt::ftp::Client;

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

// Bytes the peer sent, then its close; what the client sends is dropped.
class Bytes final : public vt::ftp::Connection {
 public:
  Bytes(std::string bytes, std::string peer) : bytes_(std::move(bytes)), peer_(std::move(peer)) {}
  void SendAll(std::string_view, int) override {}
  size_t Receive(char* buffer, size_t size, int) override {
    // Uneven pieces, as TCP delivers them.
    const size_t n = std::min({size, bytes_.size() - at_, size_t{1} + (at_ % 13) * 31});
    std::memcpy(buffer, bytes_.data() + at_, n);
    at_ += n;
    return n;
  }
  std::string LocalAddress() override { return "127.0.0.1"; }
  std::string PeerAddress() override { return peer_; }

 private:
  std::string bytes_;
  size_t at_ = 0;
  std::string peer_;
};

class Network final : public vt::ftp::Network {
 public:
  explicit Network(FuzzedDataProvider& input) : input_(input) {}
  size_t data_bytes = 0;  // what every data connection carried

  std::unique_ptr<vt::ftp::Connection> Connect(const std::string&, int, int) override {
    if (!control_made_) {
      control_made_ = true;
      return std::make_unique<Bytes>(input_.ConsumeRandomLengthString(4096), "127.0.0.1");
    }
    return Data();
  }
  std::unique_ptr<vt::ftp::Listener> Listen(const std::string&) override {
    if (input_.ConsumeBool()) throw vt::ftp::ESocketError("no listening socket");
    return std::make_unique<Listener>(*this);
  }

 private:
  class Listener final : public vt::ftp::Listener {
   public:
    explicit Listener(Network& net) : net_(net) {}
    int Port() override { return net_.input_.ConsumeIntegralInRange(0, 65535); }
    std::unique_ptr<vt::ftp::Connection> Accept(int) override { return net_.Data(); }

   private:
    Network& net_;
  };

  std::unique_ptr<vt::ftp::Connection> Data() {
    if (input_.ConsumeBool()) throw vt::ftp::ESocketError("refused");
    std::string bytes = input_.ConsumeRandomLengthString(4096);
    data_bytes += bytes.size();
    // Now and then from another host than the server's.
    return std::make_unique<Bytes>(std::move(bytes), input_.ConsumeBool() ? "127.0.0.1" : "10.9.8.7");
  }

  FuzzedDataProvider& input_;
  bool control_made_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  Network network(input);
  size_t retrieved = 0;
  {
    Client client(network);
    client.SetAddress("127.0.0.1");
    client.SetTimeout(1000);
    client.SetDeadline(60000);
    client.SetUser("u");
    client.SetPassword("p");
    try {
      client.Open();
      client.Login();
      client.ChangeDirectory("a/b");
      client.SetBinary();
      for (int round = 0; round < 4; ++round) {
        client.SetPassive(input.ConsumeBool());
        try {
          switch (input.ConsumeIntegralInRange(0, 3)) {
            case 0:
              client.NameList([](std::string_view name) {
                Check(!name.empty() && name.find('\n') == std::string_view::npos, "a listed name is one line");
              });
              break;
            case 1:
              client.LongList([](std::string_view line) { Check(line.find('\n') == std::string_view::npos, "one line"); });
              break;
            case 2: {
              size_t sunk = 0;
              const uint64_t total = client.Retrieve("f.bin", [&](const char*, size_t n) { sunk += n; });
              Check(total == sunk, "the count retrieved is what reached the sink");
              retrieved += sunk;
              break;
            }
            default: {
              bool sent = false;
              client.Store("f.bin", [&sent](char* buffer, size_t n) -> size_t {
                if (sent || n < 3) return 0;
                sent = true;
                std::memcpy(buffer, "abc", 3);
                return 3;
              });
              client.Delete("f.bin");
            }
          }
        } catch (const vt::ftp::EFTPServerError&) {
          // a negative reply ends that command only
        }
      }
      client.Close();
    } catch (const rtl::Exception&) {
      // a broken session ends there
    }
  }
  Check(retrieved <= network.data_bytes, "nothing is retrieved but what the data connections carried");
  return 0;
}
