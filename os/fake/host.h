#pragma once
// In-memory Host facet for tests: every answer is a field that the test sets.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "os/host.h"

namespace os::fake {

class FakeHost : public os::Host {
 public:
  std::string computer_name;
  std::optional<HostLookup> lookup;                        // nothing: the name does not resolve
  std::optional<std::vector<NetworkInterface>> interfaces = std::vector<NetworkInterface>{};
  std::string user_name;
  // Versions by path; paths match without regard to ASCII case, as on Windows.
  std::map<std::string, ExeVersion> versions;

  std::string ComputerName() override { return computer_name; }
  std::optional<HostLookup> LookupHostName() override { return lookup; }
  std::optional<std::vector<NetworkInterface>> Interfaces() override { return interfaces; }
  std::string UserName() override { return user_name; }
  std::optional<ExeVersion> FileVersion(const std::string& path) override;
};

}  // namespace os::fake
