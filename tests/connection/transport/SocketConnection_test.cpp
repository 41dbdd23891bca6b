// The socket transport over real loopback sockets, against a scripted server that writes
// hand-made bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "connection/transport/TSocketConnection.h"
#include "connection/transport/uvtCryptoSocket.h"
#include "os/fake/FakeOs.h"
#include "os/net.h"
#include "os/os.h"
#include "tests/support/AllocationMeter.h"
#include "tests/support/BlockBytes.h"

namespace vt {
namespace {

using test::Bytes;
using test::Cat;
using test::Words;

// Accepts one connection and runs a script on it on its own thread.
class ScriptedServer {
 public:
  using Script = std::function<void(os::Connection&)>;
  // Port 0 lets the OS pick a free loopback port, with a backlog of 4. The thread starts in the
  // constructor body, after listener_, script_ and error_ are all built, so the lambda sees valid
  // members.
  explicit ScriptedServer(Script script)
      : listener_(os::Current().Net().Listen("127.0.0.1", 0, 4)), script_(std::move(script)) {
    // Waits up to 10 s for a single connection and runs the script on it. Any exception's text
    // goes into error_ instead of leaving the thread, because an exception escaping a std::thread
    // ends the process.
    thread_ = std::thread([this] {
      try {
        std::unique_ptr<os::Connection> c = listener_->Accept(10000);
        script_(*c);
      } catch (const std::exception& e) {
        error_ = e.what();
      }
    });
  }
  // Joins the script thread. A script that loops until a flag is set needs that flag set before
  // the server goes out of scope, or this join never returns; that is why each test sets done =
  // true at its end.
  ~ScriptedServer() { thread_.join(); }
  std::string Address() const { return "127.0.0.1:" + std::to_string(listener_->LocalAddress().port); }
  const std::string& Error() const { return error_; }

 private:
  std::unique_ptr<os::Listener> listener_;
  Script script_;
  std::thread thread_;
  std::string error_;
};

// Calls Receive until count bytes have arrived or a call returns 0, with each call waiting up to
// 5000 ms. If it stops early, the result is shrunk to the bytes actually received.
Bytes ReadAll(os::Connection& c, size_t count) {
  Bytes out(count);
  size_t got = 0;
  while (got < count) {
    const size_t n = c.Receive(out.data() + got, count - got, 5000);
    if (n == 0) break;
    got += n;
  }
  out.resize(got);
  return out;
}

// Connects inside SetConnected(true), using the transport's default deadline and settings.
std::unique_ptr<TSocketTransport> Open(const std::string& address) {
  auto t = std::make_unique<TSocketTransport>();
  t->SetAddress(address);
  t->SetConnected(true);
  return t;
}

TEST(SocketAddress, IsIPv4Address) {
  const struct {
    const char* text;
    bool ipv4;
  } cases[] = {
      {"192.168.001.010", true}, {"0.0.0.0", true},      {"10.0.0.1:3050", true},  {"255.255.255.255", true},
      {"000000001.2.3.4", true}, {"1.2.3", false},       {"1.2.3.4.", false},      {"1..2.3", false},
      {"1.2.3.4.5", false},      {"256.1.1.1", false},   {"1.2.3.a", false},       {" 1.2.3.4", false},
      {"", false},               {"1.2.3.00000256", false}, {"99999999999999999999.1.1.1", false},
  };
  // Accepted: leading zeros in any part and a ":port" suffix. Rejected: three or five parts, an
  // empty or trailing part, a value over 255 even when written with leading zeros, a leading
  // space, the empty string, and a digit run too long to fit a number.
  for (const auto& c : cases) EXPECT_EQ(IsIPv4Address(c.text), c.ipv4) << c.text;
}

TEST(SocketAddress, SplitAddress) {
  const struct {
    const char* text;
    const char* host;
    int32_t port;
  } cases[] = {
      {"10.0.0.1:3050", "10.0.0.1", 3050}, {"server", "server", 211}, {"server:abc", "server", 211},
      {"server:80:90", "server", 211},     {"server:", "server", 211}, {"", "", 211},
      {"h:$10", "h", 16},                  {"h:0x1F", "h", 31},        {"h: 12", "h", 12},
      {"h:-5", "h", -5},                   {"h:99999", "h", 99999},    {"h:12 ", "h", 211},
  };
  // The port follows the colon and is 211 when missing, empty, non-numeric, followed by a second
  // colon, or followed by a trailing space. "$10" reads as hex 16 and "0x1F" as 31. A leading
  // space is allowed, and -5 and 99999 are kept unchecked. Both classes must split the same way.
  for (const auto& c : cases) {
    TSocketConnection conn;
    conn.SetAddress(c.text);
    EXPECT_EQ(conn.GetHost(), c.host) << c.text;
    EXPECT_EQ(conn.GetPort(), c.port) << c.text;
    TSocketTransport t;
    t.SetAddress(c.text);
    EXPECT_EQ(t.GetPort(), c.port) << c.text;
  }
}

// With neither a ServerName nor a ServerGUID, the error names the component. With a name but no
// address, the failure is ESocketConnectionError. Either way the connection stays closed.
TEST(SocketConnection, FailuresBeforeAnythingIsSent) {
  TSocketConnection conn;
  conn.SetName("SocketConnection1");
  conn.SetSupportCallbacks(false);
  try {
    conn.SetConnected(true);
    FAIL() << "no exception";
  } catch (const rtl::Exception& e) {
    EXPECT_EQ(e.Message(), "Cannot connect, SocketConnection1 must contain a valid ServerName or ServerGUID");
  }
  conn.SetServerName("Some.Server");
  try {
    conn.SetConnected(true);
    FAIL() << "no exception";
  } catch (const ESocketConnectionError& e) {
    EXPECT_EQ(e.Message(), "No address specified");
  }
  EXPECT_FALSE(conn.GetConnected());
}

// The listener is destroyed at the end of the block, so a connect to its freed port is refused.
// The error text must name the failing call.
TEST(SocketConnection, RefusedConnectNamesTheCall) {
  std::string address;
  {
    auto listener = os::Current().Net().Listen("127.0.0.1", 0, 1);
    address = "127.0.0.1:" + std::to_string(listener->LocalAddress().port);
  }  // closed again: nobody listens there now
  TSocketTransport t;
  t.SetAddress(address);
  try {
    t.SetConnected(true);
    FAIL() << "no exception";
  } catch (const ESocketError& e) {
    EXPECT_NE(e.Message().find("on API 'connect'"), std::string::npos) << e.Message();
  }
  EXPECT_FALSE(t.GetConnected());
}

TEST(SocketTransport, ReceiveWithoutWaitingReturnsNothing) {
  std::atomic<bool> done{false};
  ScriptedServer server([&](os::Connection&) {
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  auto t = Open(server.Address());
  // If nothing has arrived and waiting is not asked for, Receive returns null rather than blocking
  // or throwing.
  EXPECT_EQ(t->Receive(false, 0), nullptr);
  done = true;
}

// One malformed reply case, with the exact message and exception class name the transport must
// raise for it.
struct BadReply {
  const char* name;
  Bytes bytes;
  const char* message;
  const char* class_name;
};

TEST(SocketTransport, BadRepliesFailWithTheirTexts) {
  // The header is two 4-byte words, signature then size, low byte first (0xDB02 goes out as 02 DB
  // 00 00). A stream that ends anywhere before the announced data is complete gives "Error reading
  // from socket". A size word of 0xFFFFFFFF counts as negative. An unknown signature fails as the
  // base Exception class, not the socket one.
  const BadReply cases[] = {
      {"closed before anything", {}, "Error reading from socket", "ESocketConnectionError"},
      {"closed in the signature", {0x02, 0xDB}, "Error reading from socket", "ESocketConnectionError"},
      {"closed in the size", {0x02, 0xDB, 0, 0, 5}, "Error reading from socket", "ESocketConnectionError"},
      {"closed in the data", Cat({Words({0xDB02, 10}), Bytes{1, 2, 3}}), "Error reading from socket",
       "ESocketConnectionError"},
      {"large size, little data", Cat({Words({0xDB02, 0x0C800000}), Bytes(100, 7)}), "Error reading from socket",
       "ESocketConnectionError"},
      {"negative size", Cat({Words({0xDB02, 0xFFFFFFFF}), Bytes{1, 2, 3, 4}}), "Invalid data packet",
       "ESocketConnectionError"},
      {"wrong signature", Words({0xDC02, 0}), "Invalid data packet", "Exception"},
  };
  for (const BadReply& c : cases) {
    SCOPED_TRACE(c.name);
    // The script captures c by reference. That holds because each server is joined when the loop
    // body ends, before c moves on. The script's connection object is destroyed when it returns,
    // which ends the stream the cases rely on.
    ScriptedServer server([&](os::Connection& s) {
      if (!c.bytes.empty()) s.Send(c.bytes.data(), c.bytes.size());
    });
    auto t = Open(server.Address());
    try {
      t->Receive(true, 0);
      ADD_FAILURE() << "no exception";
    } catch (const rtl::Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
      EXPECT_EQ(e.ClassName(), c.class_name);
    }
  }
}

TEST(SocketTransport, AnnouncedSizeIsNotAllocatedBeforeItArrives) {
  // 0x0C800000 bytes is 209715200, but only 200000 data bytes follow.
  const Bytes reply = Cat({Words({0xDB02, 0x0C800000}), Bytes(200000, 1)});  // 200 MiB announced
  ScriptedServer server([&](os::Connection& s) { s.Send(reply.data(), reply.size()); });
  auto t = Open(server.Address());
  test::AllocationMeter meter;
  EXPECT_THROW(t->Receive(true, 0), ESocketConnectionError);
  // The peak allowed during Receive is 4 × 200008 bytes, about 800 KB. This shows the buffer grows
  // with the data that arrives, not with the size the header announces.
  EXPECT_LT(meter.PeakBytes(), 4 * static_cast<int64_t>(reply.size())) << "not the 200 MiB announced";
}

// A header over the cap is refused as soon as it is in, while the peer holds the link open: not
// after the time-out, and not after data were taken for it.
TEST(SocketTransport, AnnouncedSizeOverTheCapIsRefusedAtOnce) {
  // The largest positive 32-bit value, and one past kMaxBlockDataSize, which is the first size
  // over the cap.
  for (const uint32_t size : {0x7FFFFFFFu, static_cast<uint32_t>(kMaxBlockDataSize) + 1}) {
    SCOPED_TRACE(size);
    std::atomic<bool> done{false};
    ScriptedServer server([&](os::Connection& s) {
      const Bytes header = Words({0xDB02, size});
      s.Send(header.data(), header.size());
      while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    TSocketTransport t;
    t.SetAddress(server.Address());
    // A 10 s deadline, with the peer holding the link open. Finishing in under 5 s therefore shows
    // the size check ended Receive, not the deadline.
    t.SetCallDeadlineMS(10000);
    t.SetConnected(true);
    const auto start = std::chrono::steady_clock::now();
    try {
      t.Receive(true, 0);
      ADD_FAILURE() << "accepted";
    } catch (const ESocketConnectionError& e) {
      EXPECT_EQ(e.Message(), "Data block too large: " + std::to_string(size) + " bytes, at most " +
                                 std::to_string(kMaxBlockDataSize));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    done = true;
  }
}

// The deadline covers the whole answer: a peer that sends a byte now and then cannot stretch it,
// while a peer that answers in time is read however it spreads its bytes.
TEST(SocketTransport, ATricklingPeerCannotStretchTheDeadline) {
  // An 8-byte header plus 40 data bytes, 48 in all. At one byte per 200 ms they take far longer
  // than the 1000 ms deadline.
  const Bytes reply = Cat({Words({0xDB02, 40}), Bytes(40, 3)});
  std::atomic<bool> done{false};
  ScriptedServer server([&](os::Connection& s) {
    // Checking done lets the script stop sending once the test has finished.
    for (size_t i = 0; i < reply.size() && !done; ++i) {
      s.Send(&reply[i], 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // 48 bytes: about 10 s
    }
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  TSocketTransport t;
  t.SetAddress(server.Address());
  t.SetCallDeadlineMS(1000);
  t.SetConnected(true);
  auto call = std::make_shared<TDataBlock>();
  call->SetSignature(0xDA02);
  // The clock starts before Send, so the time measured covers both the call and the wait for the
  // answer.
  const auto start = std::chrono::steady_clock::now();
  t.Send(call);
  try {
    t.Receive(true, 0);
    ADD_FAILURE() << "the trickled answer was taken";
  } catch (const ESocketConnectionError& e) {
    EXPECT_EQ(e.Message(), "Timeout reading from socket");
  }
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound of 990 ms shows the full deadline was used. The upper bound shows the bytes
  // that kept arriving did not extend it.
  EXPECT_GE(took, std::chrono::milliseconds(990));
  EXPECT_LT(took, std::chrono::milliseconds(5000)) << "each byte restarted the wait";
  done = true;
}

// The connection's links are probed while idle, so that a server that is gone is found.
TEST(SocketTransport, LinksAreKeptAliveByProbes) {
  // A fake link that only records the keep-alive arguments into the vector its network owns. Every
  // other operation does nothing.
  struct Link : os::Connection {
    void Send(const void*, size_t, int) override {}
    size_t Receive(void*, size_t, int) override { return 0; }
    bool WaitReadable(int) override { return false; }
    os::Endpoint LocalAddress() const override { return {}; }
    os::Endpoint PeerAddress() const override { return {}; }
    void ShutdownSend() override {}
    void SetNoDelay(bool) override {}
    void SetKeepAlive(int idle_s, int interval_s, int count) override {
      *probes = {idle_s, interval_s, count};
    }
    std::vector<int>* probes = nullptr;
  };
  // Hands each new link a pointer to its own probes vector. The vector stays valid because net is
  // declared before t, so it is destroyed after t.
  struct Net : os::Network {
    std::unique_ptr<os::Connection> Connect(const std::string&, int, int) override {
      auto link = std::make_unique<Link>();
      link->probes = &probes;
      return link;
    }
    std::unique_ptr<os::Listener> Listen(const std::string&, int, int) override { return nullptr; }
    std::vector<int> probes;
  };
  os::fake::FakeOs fake;
  Net net;
  fake.Services().network = &net;
  // For this scope, the transport's Connect goes to Net instead of a real socket.
  os::ScopedOs scoped(fake.Services());
  TSocketTransport t;
  t.SetAddress("10.0.0.1:211");
  t.SetConnected(true);
  EXPECT_EQ(net.probes, (std::vector<int>{kKeepAliveIdleS, kKeepAliveIntervalS, kKeepAliveCount}));
  // The default idle time plus interval × count must come to no more than 180 seconds.
  EXPECT_LE(kKeepAliveIdleS + kKeepAliveIntervalS * kKeepAliveCount, 180) << "a dead server is found in minutes";
}

TEST(SocketTransport, GoodRepliesIncludingSplitHeaders) {
  ScriptedServer server([](os::Connection& s) {
    // An empty block: signature 0xDB05 with size 0 and no data bytes.
    const Bytes empty = Words({0xDB05, 0});
    s.Send(empty.data(), empty.size());
    const Bytes block = Cat({Words({0xDB02, 3}), Bytes{7, 8, 9}});
    // Sent one byte at a time, 2 ms apart, so even the 8-byte header arrives in pieces that
    // Receive must put together.
    for (uint8_t b : block) {  // one byte at a time, header included
      s.Send(&b, 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  auto t = Open(server.Address());
  // Blocks come back in the order they were sent, and the empty block is a real block, not null.
  IDataBlockPtr first = t->Receive(true, 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->GetSize(), 0);
  EXPECT_EQ(first->GetSignature(), 0xDB05);
  IDataBlockPtr second = t->Receive(true, 0);
  ASSERT_TRUE(second);
  EXPECT_EQ(test::DataOf(*second), (Bytes{7, 8, 9}));
}

TEST(SocketTransport, CallDeadlineBoundsTheWait) {
  std::atomic<bool> done{false};
  ScriptedServer server([&](os::Connection&) {
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  TSocketTransport t;
  t.SetAddress(server.Address());
  t.SetCallDeadlineMS(50);
  t.SetConnected(true);
  // The server never answers, so the 50 ms deadline makes a waiting Receive throw instead of
  // blocking.
  EXPECT_THROW(t.Receive(true, 0), ESocketConnectionError);
  done = true;
}

TEST(SocketTransport, CallDeadlineBoundsSendingToAServerThatDoesNotRead) {
  std::atomic<bool> done{false};
  ScriptedServer server([&](os::Connection&) {
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  TSocketTransport t;
  t.SetAddress(server.Address());
  t.SetCallDeadlineMS(100);
  t.SetConnected(true);
  auto block = std::make_shared<TDataBlock>();
  block->SetSignature(0xDA02);
  // 32 MiB that the server never reads fills the loopback buffers, so Send blocks until the 100 ms
  // deadline raises ESocketError.
  block->Extend(32 * 1024 * 1024);  // more than the socket buffers of loopback hold
  EXPECT_THROW(t.Send(block), ESocketError);
  done = true;
}

// Adds 1 to every byte: enough to see which bytes the transport hands to the cipher.
struct AddOneCipher : IPayloadCipher {
  // Decipher exactly undoes Encipher, with each byte wrapping modulo 256 (255 + 1 becomes 0).
  void Encipher(uint8_t* data, int32_t count) override {
    for (int32_t i = 0; i < count; ++i) ++data[i];
  }
  void Decipher(uint8_t* data, int32_t count) override {
    for (int32_t i = 0; i < count; ++i) --data[i];
  }
};

const char* const kPassword = "k3Y-of/the:Server_0123456789abcd";  // 32 characters

// Pairs the optional password with a fixed key-file path. With std::nullopt the source has no
// password.
TCryptoPasswordSource PasswordSource(std::optional<std::string> password) {
  return TCryptoPasswordSource{std::move(password), "/nonexistent/vtCrypto.key"};
}

// Sends a block through an encrypted transport to a server that echoes what it got: the bytes on
// the wire are the header and first 4 data bytes in clear and the rest as the cipher made it, and
// the echo comes back deciphered. Each cipher is checked against its own output on a copy.
TEST(SocketTransport, EncryptedKindLeavesHeaderAndFirstWordClear) {
  TCryptoSocket crypto(PasswordSource(kPassword));
  const std::pair<const char*, std::shared_ptr<IPayloadCipher>> ciphers[] = {
      {"add one", std::make_shared<AddOneCipher>()},
      {"AES-256", std::make_shared<TCryptoSocketCipher>(&crypto)},
  };
  for (const auto& [name, cipher] : ciphers) {
    // Sizes 4 and 5 sit on either side of the 4 clear bytes, and 0 to 3 leave nothing to encipher.
    for (int32_t size : {0, 1, 2, 3, 4, 5, 19, 20, 36, 100}) {
      SCOPED_TRACE(std::string(name) + " size " + std::to_string(size));
      Bytes seen;
      Bytes plain(static_cast<size_t>(size));
      for (int32_t i = 0; i < size; ++i) plain[i] = static_cast<uint8_t>(i);
      Bytes expected = plain;
      // Builds the expected wire data by enciphering a copy from byte 4 on. For sizes up to 4 the
      // wire data is just the plain bytes.
      if (size > 4) cipher->Encipher(expected.data() + 4, size - 4);
      ScriptedServer server([&](os::Connection& s) {
        // Reads the 8-byte header plus the data, then echoes it. The test reads seen only after
        // Receive has the echo, and the server fills seen before sending it.
        seen = ReadAll(s, 8 + plain.size());
        s.Send(seen.data(), seen.size());  // echo the enciphered block
      });
      TSocketTransport t;
      t.SetAddress(server.Address());
      t.SetCriptografia(true);
      t.SetCipher(cipher);
      t.SetConnected(true);
      IDataBlockPtr block = test::BlockWith(plain, 0xDA02);
      t.Send(block);
      IDataBlockPtr back = t.Receive(true, 0);
      ASSERT_TRUE(back);
      EXPECT_EQ(test::DataOf(*back), plain) << "deciphered on receipt";
      ASSERT_EQ(seen.size(), 8 + plain.size());
      // The header carries signature 0xDA02 and the size unchanged.
      EXPECT_EQ(Bytes(seen.begin(), seen.begin() + 8), Words({0xDA02, static_cast<uint32_t>(size)})) << "the header stays clear";
      EXPECT_EQ(Bytes(seen.begin() + 8, seen.end()), expected);
      if (size > 4) {
        // For sizes over 4, the enciphered part must differ from the plain bytes, which shows the
        // cipher was actually applied.
        EXPECT_NE(Bytes(seen.begin() + 12, seen.end()), Bytes(plain.begin() + 4, plain.end()));
      }
    }
  }
}

// The adapter hands the bytes to the shared-password cipher object in place, as Cypher and
// UnCypher with AES_256 over the same buffer.
TEST(TCryptoSocketCipher, IsTheSharedPasswordCipherInPlace) {
  TCryptoSocket crypto(PasswordSource(kPassword));
  TCryptoSocketCipher adapter(&crypto);
  // Counts 15, 16 and 17 straddle a 16-byte boundary, and 0 checks the empty case.
  for (int32_t count : {0, 1, 15, 16, 17, 32, 100}) {
    SCOPED_TRACE(count);
    Bytes plain(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) plain[i] = static_cast<uint8_t>(7 * i + 3);
    Bytes direct = plain;
    int32_t unused = 0;
    // Using the same buffer as input and output makes this the in-place reference. The
    // output-length argument is not checked.
    crypto.Cypher(AES_256, direct.data(), count, direct.data(), unused);
    Bytes through = plain;
    adapter.Encipher(through.data(), count);
    EXPECT_EQ(through, direct);
    // For count 0 both buffers are empty and equal, so the inequality is checked only when there
    // are bytes.
    if (count > 0) {
      EXPECT_NE(through, plain);
    }
    adapter.Decipher(through.data(), count);
    EXPECT_EQ(through, plain) << "round trip";
  }
  adapter.Encipher(nullptr, 0);  // an empty region is no fault
}

// Without a password the transport fails with the password's own text, before it connects.
TEST(SocketTransport, EncryptedKindWithoutPasswordFailsBeforeConnecting) {
  auto listener = os::Current().Net().Listen("127.0.0.1", 0, 4);
  TCryptoSocket no_password(PasswordSource(std::nullopt));
  TSocketTransport t;
  t.SetAddress("127.0.0.1:" + std::to_string(listener->LocalAddress().port));
  t.SetCriptografia(true);
  t.SetCipher(std::make_shared<TCryptoSocketCipher>(&no_password));
  try {
    t.SetConnected(true);
    FAIL() << "no exception";
  } catch (const ECryptoSocket& e) {
    // The message must contain the name in kCryptoPasswordVariable.
    EXPECT_NE(e.Message().find(kCryptoPasswordVariable), std::string::npos) << e.Message();
  }
  EXPECT_FALSE(t.GetConnected());
  // Accept fails within 100 ms because no connection is queued, which shows the password failure
  // came before any connect.
  EXPECT_THROW(listener->Accept(100), os::NetError) << "no connect was made";
  // the same transport, plain, still connects: the failure left nothing behind
  t.SetCriptografia(false);
  t.SetConnected(true);
  EXPECT_TRUE(t.GetConnected());
}

TEST(SocketTransport, EncryptedKindWithoutCipherFails) {
  // Keeps the process-wide cipher so the end of the test can put it back.
  const std::shared_ptr<IPayloadCipher> before = GetPayloadCipher();
  EXPECT_TRUE(std::dynamic_pointer_cast<TCryptoSocketCipher>(before))
      << "the process-wide cipher is the shared-password one until replaced";
  SetPayloadCipher(nullptr);
  TSocketTransport t;
  t.SetAddress("127.0.0.1:1");
  t.SetCriptografia(true);
  // With no process-wide cipher and no cipher set on the transport, an encrypted connect fails
  // with ESocketConnectionError.
  EXPECT_THROW(t.SetConnected(true), ESocketConnectionError);
  // Restores the shared cipher for later tests. EXPECT_THROW does not abort the test, so this line
  // still runs after a failed expectation.
  SetPayloadCipher(before);
}

}  // namespace
}  // namespace vt
