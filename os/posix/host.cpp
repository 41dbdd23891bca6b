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

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>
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

// Random access to an open file of the FileSystem facet. The version reader asks for many small
// fields, mostly near each other (the headers, the section table, the notes): they come from a
// few blocks read whole, not from a seek and a read each.
class FileSource : public ByteSource {
 public:
  FileSource(File& file, std::uint64_t size) : file_(file), size_(size) {}
  std::uint64_t Size() override { return size_; }
  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override {
    if (offset > size_ || count > size_ - offset) return false;
    auto* p = static_cast<unsigned char*>(buffer);
    while (count > 0) {
      const std::vector<unsigned char>* block = Block(offset / kBlockSize);
      const std::size_t within = static_cast<std::size_t>(offset % kBlockSize);
      if (block == nullptr || block->size() <= within) return false;
      const std::size_t n = std::min(count, block->size() - within);
      std::memcpy(p, block->data() + within, n);
      p += n;
      offset += n;
      count -= n;
    }
    return true;
  }

 private:
  static constexpr std::uint64_t kBlockSize = 4096;
  static constexpr std::size_t kBlocksKept = 4;

  // The block with the index, read when it is not kept (the oldest kept one then goes); its
  // bytes up to the end of the file, or nothing when it cannot be read.
  const std::vector<unsigned char>* Block(std::uint64_t index) {
    for (const auto& [kept, bytes] : blocks_) {
      if (kept == index) return &bytes;
    }
    const std::uint64_t at = index * kBlockSize;
    std::vector<unsigned char> bytes(static_cast<std::size_t>(std::min(kBlockSize, size_ - at)));
    if (!file_.Seek(at)) return nullptr;
    std::size_t got = 0;
    while (got < bytes.size()) {
      auto n = file_.Read(bytes.data() + got, bytes.size() - got);
      if (!n || n.Value() == 0) break;
      got += n.Value();
    }
    bytes.resize(got);
    if (blocks_.size() == kBlocksKept) blocks_.erase(blocks_.begin());
    blocks_.emplace_back(index, std::move(bytes));
    return &blocks_.back().second;
  }

  File& file_;
  std::uint64_t size_;
  std::vector<std::pair<std::uint64_t, std::vector<unsigned char>>> blocks_;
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
