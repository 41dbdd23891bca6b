#pragma once
// Host facet: names, addresses and interfaces of this machine, the process user's name and the
// version of an executable file. Failures give empty answers; nothing here throws.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "os/exe_version.h"

namespace os {

using Ipv4Address = std::array<std::uint8_t, 4>;  // in network order: 10.1.2.3 is {10, 1, 2, 3}

struct NetworkInterface {
  Ipv4Address address{};
  Ipv4Address netmask{};
  Ipv4Address broadcast{};
  bool up = false;
  bool broadcasts = false;  // broadcast-capable
  bool loopback = false;
};

struct HostLookup {
  std::string official_name;         // canonical name the resolver gives
  std::vector<Ipv4Address> addresses;  // IPv4 addresses in the resolver's order
};

class Host {
 public:
  virtual ~Host() = default;

  // The host name as configured (gethostname); empty on failure.
  virtual std::string ComputerName() = 0;
  // Resolves the host name: its official name and IPv4 addresses; nothing when it cannot be
  // resolved or has no IPv4 address.
  virtual std::optional<HostLookup> LookupHostName() = 0;
  // The IPv4 interfaces, in the system's order; nothing when they cannot be listed.
  virtual std::optional<std::vector<NetworkInterface>> Interfaces() = 0;
  // Login name of the user the process runs for; empty on failure.
  virtual std::string UserName() = 0;
  // Version of the executable at the logical path; nothing without version information, for a
  // missing or unreadable file.
  virtual std::optional<ExeVersion> FileVersion(const std::string& path) = 0;
};

}  // namespace os
