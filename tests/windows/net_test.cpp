// The Windows network facet on loopback sockets: the Winsock codes and texts of its failures.
#include <gtest/gtest.h>

#include <winsock2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "os/net.h"
#include "os/status.h"
#include "os/windows/win.h"

namespace {

os::Network& Net() { return *os::windows::Network(); }

// The port of a listener that has just gone: nothing listens there.
int ClosedPort() {
  auto listener = Net().Listen("127.0.0.1", 0, 1);
  return listener->LocalAddress().port;
}

TEST(WindowsNetwork, ExchangeOnLoopback) {
  auto listener = Net().Listen("127.0.0.1", 0, 4);
  auto client = Net().Connect("localhost", listener->LocalAddress().port, 5000);
  auto server = listener->Accept(5000);
  EXPECT_EQ(client->PeerAddress().address, "127.0.0.1");
  EXPECT_EQ(server->PeerAddress().port, client->LocalAddress().port);
  client->SetNoDelay(true);
  client->SetKeepAlive(60, 5, 3);
  const std::string big(3 * 1024 * 1024, 'v');  // more than the socket buffers take at once
  std::string got;
  std::thread reader([&] {
    char buffer[65536];
    for (size_t n; (n = server->Receive(buffer, sizeof buffer, 5000)) > 0;) got.append(buffer, n);
  });
  client->Send(big.data(), big.size(), 5000);
  client->ShutdownSend();
  reader.join();
  EXPECT_EQ(got, big);
  EXPECT_TRUE(server->WaitReadable(0)) << "end of stream reads at once";
}

// Programs started later inherit no socket: every socket handle of this process (listening,
// connected, accepted) is found among the small handle values and has no inherit flag.
TEST(WindowsNetwork, SocketsAreNotInherited) {
  auto listener = Net().Listen("127.0.0.1", 0, 4);
  auto client = Net().Connect("127.0.0.1", listener->LocalAddress().port, 5000);
  auto server = listener->Accept(5000);
  int sockets = 0;
  for (std::uintptr_t value = 4; value < 0x10000; value += 4) {
    const auto s = static_cast<SOCKET>(value);
    int type = 0;
    int length = sizeof type;
    if (::getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &length) != 0) continue;
    ++sockets;
    DWORD flags = 0;
    ASSERT_TRUE(::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u) << "socket " << value;
  }
  EXPECT_GE(sockets, 3);
}

TEST(WindowsNetwork, TimeOutsCarryTheWinsockCode) {
  auto listener = Net().Listen("127.0.0.1", 0, 4);
  auto client = Net().Connect("127.0.0.1", listener->LocalAddress().port, 5000);
  auto server = listener->Accept(5000);
  char buffer[4];
  for (const auto& [call, action] :
       std::vector<std::pair<std::string, std::function<void()>>>{
           {"recv", [&] { server->Receive(buffer, sizeof buffer, 30); }},
           {"accept", [&] { listener->Accept(30); }}}) {
    try {
      action();
      ADD_FAILURE() << call << ": no exception";
    } catch (const os::NetError& e) {
      EXPECT_TRUE(e.TimedOut()) << call;
      EXPECT_EQ(e.Call(), call);
      EXPECT_EQ(e.Code(), WSAETIMEDOUT) << call;
      EXPECT_EQ(e.Text(), os::SystemErrorText(WSAETIMEDOUT)) << call;
    }
  }
  EXPECT_FALSE(server->WaitReadable(10));
}

TEST(WindowsNetwork, RefusedConnectGivesTheWinsockErrorAndItsText) {
  try {
    Net().Connect("127.0.0.1", ClosedPort(), 5000);
    FAIL() << "no exception";
  } catch (const os::NetError& e) {
    EXPECT_EQ(e.Code(), WSAECONNREFUSED);
    EXPECT_EQ(e.Text(), os::SystemErrorText(WSAECONNREFUSED));
    EXPECT_FALSE(e.Text().empty());
    EXPECT_EQ(e.Call(), "connect");
    EXPECT_FALSE(e.TimedOut());
    EXPECT_EQ(std::string(e.what()),
              e.Text() + " (" + std::to_string(WSAECONNREFUSED) + "), on API 'connect'");
  }
}

TEST(WindowsNetwork, AClosedPeerEndsTheStream) {
  auto listener = Net().Listen("127.0.0.1", 0, 4);
  auto client = Net().Connect("127.0.0.1", listener->LocalAddress().port, 5000);
  listener->Accept(5000).reset();
  char buffer[16];
  // A graceful close reads as the end; Windows may report a reset instead when unread data was
  // dropped, which is a failure of the call.
  try {
    EXPECT_EQ(client->Receive(buffer, sizeof buffer, 5000), 0u);
  } catch (const os::NetError& e) {
    EXPECT_EQ(e.Code(), WSAECONNRESET) << e.what();
  }
}

TEST(WindowsNetwork, BadArgumentsAreRefused) {
  EXPECT_THROW(Net().Connect("127.0.0.1", 70000, 100), os::NetError);
  EXPECT_THROW(Net().Listen("not an address", 0, 1), os::NetError);
  try {
    Net().Connect("no-such-host.invalid", 80, 2000);
    FAIL() << "no exception";
  } catch (const os::NetError& e) {
    EXPECT_EQ(e.Call(), "getaddrinfo");
    EXPECT_NE(e.Code(), 0);
  }
}

}  // namespace
