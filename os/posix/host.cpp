// Host facet on POSIX: gethostname, getaddrinfo with the canonical name, getifaddrs,
// getpwuid_r; executable versions through the FileSystem facet and the version reader.
#include "os/host.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "os/files.h"
#include "os/posix/posix.h"

namespace os::posix {
namespace {

Ipv4Address ToIpv4(const sockaddr* sa) {
  Ipv4Address a{};
  if (sa != nullptr && sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    std::memcpy(a.data(), &in->sin_addr.s_addr, a.size());
  }
  return a;
}

// Random access to an open file of the FileSystem facet.
class FileSource : public ByteSource {
 public:
  FileSource(File& file, std::uint64_t size) : file_(file), size_(size) {}
  std::uint64_t Size() override { return size_; }
  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override {
    if (!file_.Seek(offset)) return false;
    auto* p = static_cast<unsigned char*>(buffer);
    while (count > 0) {
      auto got = file_.Read(p, count);
      if (!got || got.Value() == 0) return false;
      p += got.Value();
      count -= got.Value();
    }
    return true;
  }

 private:
  File& file_;
  std::uint64_t size_;
};

class PosixHost : public os::Host {
 public:
  std::string ComputerName() override {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
  }

  std::optional<HostLookup> LookupHostName() override {
    const std::string name = ComputerName();
    if (name.empty()) return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return std::nullopt;
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(found, freeaddrinfo);
    HostLookup lookup;
    if (found->ai_canonname != nullptr) lookup.official_name = found->ai_canonname;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
      if (a->ai_family == AF_INET && a->ai_addr != nullptr) lookup.addresses.push_back(ToIpv4(a->ai_addr));
    }
    if (lookup.addresses.empty()) return std::nullopt;
    return lookup;
  }

  std::optional<std::vector<NetworkInterface>> Interfaces() override {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return std::nullopt;
    std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> guard(list, freeifaddrs);
    std::vector<NetworkInterface> result;
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
      if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
      NetworkInterface n;
      n.address = ToIpv4(i->ifa_addr);
      n.netmask = ToIpv4(i->ifa_netmask);
      n.up = (i->ifa_flags & IFF_UP) != 0;
      n.broadcasts = (i->ifa_flags & IFF_BROADCAST) != 0;
      n.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
      if (n.broadcasts && i->ifa_broadaddr != nullptr && i->ifa_broadaddr->sa_family == AF_INET) {
        n.broadcast = ToIpv4(i->ifa_broadaddr);
      } else {
        // No broadcast address of its own (loopback, point-to-point): the directed broadcast
        // address of its network.
        for (size_t k = 0; k < n.broadcast.size(); ++k) {
          n.broadcast[k] = static_cast<std::uint8_t>(n.address[k] | ~n.netmask[k]);
        }
      }
      result.push_back(n);
    }
    return result;
  }

  std::string UserName() override {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    while (true) {
      const int rc = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found);
      if (rc == ERANGE && buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
        continue;
      }
      if (rc != 0 || found == nullptr || found->pw_name == nullptr) return {};
      return found->pw_name;
    }
  }

  std::optional<ExeVersion> FileVersion(const std::string& path) override {
    os::FileSystem* files = posix::Files();
    if (files == nullptr || path.empty()) return std::nullopt;
    auto opened = files->Open(path, OpenMode::kRead);
    if (!opened) return std::nullopt;
    File& file = *opened.Value();
    auto size = file.Size();
    if (!size) return std::nullopt;
    FileSource source(file, size.Value());
    return ReadExeVersion(source);
  }
};

}  // namespace

os::Host* Host() {
  static PosixHost host;
  return &host;
}

}  // namespace os::posix
