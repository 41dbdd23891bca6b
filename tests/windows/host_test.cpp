// The Windows host facet: names, interfaces, the user and the version resource of executables.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "os/host.h"
#include "os/process.h"
#include "os/windows/win.h"
#include "tests/windows/WinTestSupport.h"

namespace {

// Each test reaches the host facet through this accessor, which dereferences what
// os::windows::Host() returns.
os::Host& Host() { return *os::windows::Host(); }

TEST(WindowsHost, NamesOfThisMachineAndUser) {
  const std::string name = Host().ComputerName();
  EXPECT_FALSE(name.empty());
  const std::optional<os::HostLookup> lookup = Host().LookupHostName();
  ASSERT_TRUE(lookup.has_value());
  EXPECT_FALSE(lookup->addresses.empty());
  EXPECT_FALSE(lookup->official_name.empty());
  // The official name is the host name itself or a fully qualified form of it.
  EXPECT_EQ(::_strnicmp(lookup->official_name.c_str(), name.c_str(), name.size()), 0)
      << lookup->official_name << " / " << name;

  // GetUserNameW takes the buffer size in characters and rewrites it with the length used, so a
  // name over 255 characters would fail the ASSERT.
  wchar_t user[256] = {};
  DWORD size = 256;
  ASSERT_TRUE(::GetUserNameW(user, &size));
  EXPECT_EQ(Host().UserName(), os::windows::Narrow(user));
}

TEST(WindowsHost, InterfacesHaveMaskAndBroadcastOfTheirNetwork) {
  const auto interfaces = Host().Interfaces();
  ASSERT_TRUE(interfaces.has_value());
  bool loopback = false;
  for (const os::NetworkInterface& i : *interfaces) {
    for (size_t k = 0; k < 4; ++k) {
      EXPECT_EQ(i.broadcast[k], static_cast<std::uint8_t>(i.address[k] | ~i.netmask[k]));
    }
    if (i.address == os::Ipv4Address{127, 0, 0, 1}) {
      loopback = true;
      EXPECT_TRUE(i.loopback);
      EXPECT_FALSE(i.broadcasts);
      EXPECT_EQ(i.netmask, (os::Ipv4Address{255, 0, 0, 0}));
      EXPECT_EQ(i.broadcast, (os::Ipv4Address{127, 255, 255, 255}));
    }
  }
  EXPECT_TRUE(loopback) << "no loopback interface listed";
}

TEST(WindowsHost, FileVersionFromTheVersionResource) {
  // The path is joined with no separator added, so the directory must already end in a backslash.
  const std::string windows = os::windows::Processes()->WindowsDirectory();
  const std::optional<os::ExeVersion> kernel = Host().FileVersion(windows + "system32\\kernel32.dll");
  ASSERT_TRUE(kernel.has_value());
  EXPECT_GT(kernel->major, 0);

  wintest::TempDir dir;
  // A missing file and an empty path both give no value, not an exception.
  EXPECT_FALSE(Host().FileVersion(dir.Path("missing.exe")).has_value());
  EXPECT_FALSE(Host().FileVersion("").has_value());
  // A program without a version resource.
  EXPECT_FALSE(Host().FileVersion(wintest::ProbePath()).has_value());
}

}  // namespace
