// Host facet on Windows: the DNS host name, the resolver's canonical name, the adapters'
// IPv4 addresses, the network user name and the version resource of an executable.
#include "os/windows/winsock.h"

#include <iphlpapi.h>
#include <winnetwk.h>

#include <cstring>
#include <memory>
#include <vector>

#include "os/host.h"

namespace os::windows {
namespace {

Ipv4Address ToIpv4(const sockaddr* sa) {
  Ipv4Address a{};
  if (sa != nullptr && sa->sa_family == AF_INET) {
    std::memcpy(a.data(), &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, a.size());
  }
  return a;
}

Ipv4Address MaskOf(unsigned prefix_length) {
  // Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined, and prefixes
  // above 32 are clamped. Prefix 24 gives 0xFFFFFF00, that is 255.255.255.0.
  const std::uint32_t bits = prefix_length == 0 ? 0 : ~std::uint32_t{0} << (32 - (prefix_length > 32 ? 32 : prefix_length));
  return {static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
          static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
}

// The directed broadcast address of the network.
Ipv4Address BroadcastOf(const Ipv4Address& address, const Ipv4Address& mask) {
  Ipv4Address b{};
  for (size_t k = 0; k < b.size(); ++k) b[k] = static_cast<std::uint8_t>(address[k] | ~mask[k]);
  return b;
}

// The adapters with their IPv4 addresses; empty when they cannot be listed.
std::vector<unsigned char> AdapterList() {
  // Only unicast addresses are read, so anycast, multicast and DNS-server lists are not fetched.
  constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  // On ERROR_BUFFER_OVERFLOW the call writes the needed size here, and the next attempt allocates
  // that much. After four overflows the result is empty.
  ULONG size = 16 * 1024;
  for (int attempt = 0; attempt < 4; ++attempt) {  // the list can grow between two calls
    std::vector<unsigned char> buffer(size);
    const ULONG rc =
        ::GetAdaptersAddresses(AF_INET, kFlags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    // The adapter records' Next pointers point into this buffer, so callers must keep it alive
    // while they walk the list.
    if (rc == ERROR_SUCCESS) return buffer;
    if (rc != ERROR_BUFFER_OVERFLOW) return {};
  }
  return {};
}

// Interfaces of kinds that reach a single peer have no broadcast.
bool Broadcasts(const IP_ADAPTER_ADDRESSES& adapter) {
  return adapter.IfType != IF_TYPE_SOFTWARE_LOOPBACK && adapter.IfType != IF_TYPE_PPP &&
         adapter.IfType != IF_TYPE_TUNNEL;
}

class WinHost : public os::Host {
 public:
  std::string ComputerName() override {
    wchar_t name[256] = {};
    DWORD size = 256;
    // On success size holds the characters written, without the terminator. A name longer than the
    // buffer fails and gives an empty string.
    if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return {};
    return Narrow(std::wstring_view(name, size));
  }

  std::optional<HostLookup> LookupHostName() override {
    const std::string name = ComputerName();
    // Name resolution needs Winsock, so nothing is looked up before it has started.
    if (name.empty() || !WinsockStarted()) return std::nullopt;
    ADDRINFOW hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    ADDRINFOW* found = nullptr;
    if (::GetAddrInfoW(Wide(name).c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return std::nullopt;
    // The guard is created only after the result has been checked, and it frees the list on every
    // later return.
    std::unique_ptr<ADDRINFOW, decltype(&::FreeAddrInfoW)> guard(found, &::FreeAddrInfoW);
    HostLookup lookup;
    // With AI_CANONNAME, only the first entry carries the canonical name.
    if (found->ai_canonname != nullptr) lookup.official_name = Narrow(found->ai_canonname);
    for (const ADDRINFOW* a = found; a != nullptr; a = a->ai_next) {
      if (a->ai_family == AF_INET && a->ai_addr != nullptr) lookup.addresses.push_back(ToIpv4(a->ai_addr));
    }
    // A name that resolves only to non-IPv4 entries counts as not found.
    if (lookup.addresses.empty()) return std::nullopt;
    return lookup;
  }

  std::optional<std::vector<NetworkInterface>> Interfaces() override {
    const std::vector<unsigned char> list = AdapterList();
    // An empty buffer means the adapters could not be listed, so the result is nullopt rather than
    // an empty vector.
    if (list.empty()) return std::nullopt;
    std::vector<NetworkInterface> result;
    for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(list.data()); adapter != nullptr;
         adapter = adapter->Next) {
      // Each IPv4 unicast address becomes its own entry, so an adapter with two addresses yields
      // two entries, and one with none yields nothing.
      for (const IP_ADAPTER_UNICAST_ADDRESS* u = adapter->FirstUnicastAddress; u != nullptr; u = u->Next) {
        if (u->Address.lpSockaddr == nullptr || u->Address.lpSockaddr->sa_family != AF_INET) continue;
        NetworkInterface n;
        n.address = ToIpv4(u->Address.lpSockaddr);
        n.netmask = MaskOf(u->OnLinkPrefixLength);
        n.broadcast = BroadcastOf(n.address, n.netmask);
        n.up = adapter->OperStatus == IfOperStatusUp;
        n.broadcasts = Broadcasts(*adapter);
        n.loopback = adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
        result.push_back(n);
      }
    }
    return result;
  }

  // The user name the network provider knows for this process's logon; a longer name than the
  // 255 characters the core takes gives nothing.
  std::string UserName() override {
    wchar_t name[255] = {};
    DWORD size = 255;
    // size is in characters and starts as the buffer's capacity; any failure gives an empty name.
    if (::WNetGetUserW(nullptr, name, &size) != NO_ERROR) return {};
    return Narrow(name);
  }

  std::optional<ExeVersion> FileVersion(const std::string& path) override {
    if (path.empty()) return std::nullopt;
    const std::wstring file = Wide(path);
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), &ignored);
    // A size of zero means the file cannot be read or has no version resource.
    if (size == 0) return std::nullopt;
    std::vector<unsigned char> info(size);
    if (!::GetFileVersionInfoW(file.c_str(), 0, size, info.data())) return std::nullopt;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The root block "\\" holds VS_FIXEDFILEINFO; a block shorter than that struct is rejected.
    if (!::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || fixed == nullptr ||
        length < sizeof(VS_FIXEDFILEINFO)) {
      return std::nullopt;
    }
    // Each 32-bit field holds two 16-bit parts, so MS 0x00020005 and LS 0x00030007 give 2.5.3.7.
    return ExeVersion{HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                      HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS)};
  }
};

}  // namespace

os::Host* Host() {
  // A single instance is built on the first call, in a thread-safe way, and stays alive until the
  // process exits.
  static WinHost host;
  return &host;
}

}  // namespace os::windows
