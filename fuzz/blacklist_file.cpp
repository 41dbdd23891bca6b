// The reader of BLACKLIST_ADDRESS.TXT, the reachability probe's deny list: any bytes as its
// content. Nothing may crash, and an address that a line of plain ASCII text names (any case)
// is never connected to.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "connection/uvtTelnet.h"
#include "fuzz/FakeFolder.h"
#include "os/net.h"
#include "rtl/Classes.h"
#include "rtl/SysUtils.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Counts the connects and refuses them all.
struct Refusing final : os::Network {
  int connects = 0;
  std::unique_ptr<os::Connection> Connect(const std::string&, int, int) override {
    ++connects;
    throw os::NetError(111, "Connection refused", "connect");
  }
  std::unique_ptr<os::Listener> Listen(const std::string&, int, int) override { return nullptr; }
};

bool PlainAscii(std::string_view text) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u == 0 || u >= 0x80) return false;
  }
  return true;
}

bool Lists(std::string_view text, const std::string& target) {
  for (const std::string& line : rtl::SplitLines(text))
    if (rtl::SameText(line, target)) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  vt::fuzz::FakeFolder folder(vt::ArquivoBlacklistEnderecos, text);
  Refusing network;
  folder.fake.Services().network = &network;
  const struct {
    const char* address;
    const char* listed_as;  // the line that denies it
  } probes[] = {{"IP:10.1.2.3:4000", "10.1.2.3:4000"}, {"IPS:srv.example:211", "srv.example:211"}, {"srv", "srv:211"}};
  for (const auto& probe : probes) {
    const int before = network.connects;
    Check(!vt::TvtTelnet::Telnet(probe.address, 100));
    if (PlainAscii(text) && Lists(text, probe.listed_as)) Check(network.connects == before);
  }
  return 0;
}
