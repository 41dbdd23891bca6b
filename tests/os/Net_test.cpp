// The network facet on loopback sockets.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "os/net.h"
#include "os/os.h"

namespace os {
namespace {

// Holds the listener together with both ends of one accepted connection; members are destroyed in
// reverse order: server, then client, then listener.
struct Pair {
  std::unique_ptr<Listener> listener;
  std::unique_ptr<Connection> client;
  std::unique_ptr<Connection> server;
};

Pair Connected() {
  Pair p;
  // Port 0 lets the system choose a free port; LocalAddress reports the one chosen.
  p.listener = Current().Net().Listen("127.0.0.1", 0, 4);
  // The last argument is a time-out.
  p.client = Current().Net().Connect("127.0.0.1", p.listener->LocalAddress().port, 5000);
  // Accept works after Connect because the connection waits in the listener's backlog.
  p.server = p.listener->Accept(5000);
  return p;
}

TEST(Network, ListenConnectExchange) {
  Pair p = Connected();
  const Endpoint listening = p.listener->LocalAddress();
  EXPECT_EQ(listening.address, "127.0.0.1");
  EXPECT_GT(listening.port, 0);
  EXPECT_EQ(p.client->PeerAddress().port, listening.port);
  EXPECT_EQ(p.server->PeerAddress().port, p.client->LocalAddress().port);
  p.client->SetNoDelay(true);
  p.client->Send("hello", 5);
  char buf[16] = {};
  size_t got = 0;
  while (got < 5) got += p.server->Receive(buf + got, sizeof buf - got, 5000);
  EXPECT_EQ(std::string(buf, 5), "hello");
  p.client->ShutdownSend();
  // After the client's ShutdownSend, Receive returns 0 instead of throwing.
  EXPECT_EQ(p.server->Receive(buf, sizeof buf, 5000), 0u) << "end of stream after the peer's shutdown";
  // At end of stream the socket counts as readable without waiting.
  EXPECT_TRUE(p.server->WaitReadable(0));
}

TEST(Network, TimeOuts) {
  Pair p = Connected();
  char buf[4];
  try {
    // Nothing was sent, so this Receive can only time out.
    p.server->Receive(buf, sizeof buf, 30);
    FAIL() << "no exception";
  } catch (const NetError& e) {
    EXPECT_TRUE(e.TimedOut());
    EXPECT_EQ(e.Call(), "recv");
  }
  EXPECT_FALSE(p.server->WaitReadable(10));
  try {
    p.listener->Accept(30);
    FAIL() << "no exception";
  } catch (const NetError& e) {
    EXPECT_TRUE(e.TimedOut());
  }
}

// A peer that stops reading fills the socket buffers; the send gives up after the time-out.
TEST(Network, SendToAPeerThatDoesNotReadTimesOut) {
  Pair p = Connected();
  const std::string chunk(1024 * 1024, 'x');
  try {
    // Each send has a time-out of 100; once nothing reads, the buffers fill up long before the
    // 1024 chunks are sent.
    for (int i = 0; i < 1024; ++i) p.client->Send(chunk.data(), chunk.size(), 100);
    FAIL() << "1 GiB went into buffers nobody reads";
  } catch (const NetError& e) {
    EXPECT_TRUE(e.TimedOut());
    EXPECT_EQ(e.Call(), "send");
  }
}

TEST(Network, Failures) {
  int port;
  {
    // The listener is closed at the end of the block, so connecting to its port is refused instead
    // of timing out.
    auto l = Current().Net().Listen("127.0.0.1", 0, 1);
    port = l->LocalAddress().port;
  }
  try {
    Current().Net().Connect("127.0.0.1", port, 2000);
    FAIL() << "no exception";
  } catch (const NetError& e) {
    EXPECT_EQ(e.Call(), "connect");
    EXPECT_FALSE(e.TimedOut());
    EXPECT_NE(std::string(e.what()).find("on API 'connect'"), std::string::npos);
  }
  // 70000 lies above the largest port number, 65535.
  EXPECT_THROW(Current().Net().Connect("127.0.0.1", 70000, 100), NetError);
  EXPECT_THROW(Current().Net().Listen("not an address", 0, 1), NetError);
}

TEST(Network, WritingToAClosedPeerFailsWithoutASignal) {
  Pair p = Connected();
  p.server.reset();
  // The pause gives the client side time to see the close; the sends that follow must throw
  // NetError and must not end the process with a signal.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::string chunk(64 * 1024, 'x');
  EXPECT_THROW(
      {
        for (int i = 0; i < 100; ++i) p.client->Send(chunk.data(), chunk.size());
      },
      NetError);
}

}  // namespace
}  // namespace os
