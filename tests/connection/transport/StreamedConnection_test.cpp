// The streamed connection's open, send and close over a transport of the test's own, which
// answers each block through an in-process peer session.
#include <gtest/gtest.h>

#include "connection/transport/TStreamedConnection.h"
#include "peer/PeerServer.h"
#include "peer/Scenario.h"
#include "tests/support/BlockBytes.h"

namespace vt {
namespace {

// The same value goes into each scenario's [server] section and into SetServerGUID.
const char* const kGuid = "{6A1D1F34-0C1B-4A53-9E2B-3C4D5E6F7A8B}";

// A transport whose other end is a peer session in the same process.
class PeerTransport final : public ITransport {
 public:
  PeerTransport(const peer::Scenario& sc, std::vector<std::string>& events) : events_(events) {
    // The session's output callback wraps each reply's bytes in a new block and stores it in
    // pending_. Receive then hands that block out once.
    session_ = std::make_unique<peer::PeerSession>(1, sc, nullptr, [this](const uint8_t* data, size_t size) {
      IDataBlockPtr b = NewDataBlock();
      b->LoadFromBuffer(data, static_cast<int32_t>(size), true);
      pending_ = b;
    });
  }
  bool GetConnected() const override { return connected_; }
  // Logs "open" or "close" for each call, including a repeated close.
  void SetConnected(bool value) override {
    connected_ = value;
    events_.push_back(value ? "open" : "close");
  }
  // Moving the block out leaves pending_ null, so a second Receive returns null until another
  // reply is stored.
  IDataBlockPtr Receive(bool, int32_t) override { return std::move(pending_); }
  int32_t Send(const IDataBlockPtr& data) override {
    // Logs the low byte of the signature: 0xDA05 is logged as "send 5".
    events_.push_back("send " + std::to_string(data->GetSignature() & 0xFF));
    const test::Bytes whole = test::WholeOf(*data);
    IDataBlockPtr copy = NewDataBlock();
    copy->LoadFromBuffer(whole.data(), static_cast<int32_t>(whole.size()), true);
    // Clearing pending_ before Interpret means a request that gets no reply makes Receive return
    // null, not an earlier reply.
    pending_ = nullptr;
    session_->Interpret(copy);
    return 0;
  }

 private:
  // Refers to the owning connection's events vector, so that vector must still exist whenever the
  // transport logs.
  std::vector<std::string>& events_;
  std::unique_ptr<peer::PeerSession> session_;
  IDataBlockPtr pending_;
  bool connected_ = false;
};

class TestConnection final : public TStreamedConnection {
 public:
  explicit TestConnection(const std::string& scenario)
      : scenario_(peer::Scenario::Parse(scenario, ".")) {}
  // Closing here logs "close" while events still exists. By the time the base destructor runs,
  // events has already been destroyed.
  ~TestConnection() override {
    SetConnected(false);
  }
  std::vector<std::string> events;

 protected:
  std::shared_ptr<ITransport> CreateTransport() override {
    return std::make_shared<PeerTransport>(scenario_, events);
  }

 private:
  peer::Scenario scenario_;
};

TEST(StreamedConnection, OpenCallClose) {
  TestConnection conn(std::string("[server]\nguid = ") + kGuid + "\nalias = A\n");
  conn.SetSupportCallbacks(false);
  conn.SetServerGUID(kGuid);
  conn.SetConnected(true);
  EXPECT_TRUE(conn.GetConnected());
  // The alias "A" comes from the scenario's [server] section.
  EXPECT_EQ(rtl::DispCall(conn.GetAppServer(), "AliasConectado").AsString(), "A");
  conn.SetConnected(false);
  EXPECT_FALSE(conn.GetConnected());
  // create, name, invoke, then the release before the transport closes
  const std::vector<std::string> expected{"open", "send 4", "send 3", "send 2", "send 5", "close"};
  EXPECT_EQ(conn.events, expected);
}

// A remote object kept beyond its connection: calls fail with a clear error and send nothing,
// and its release sends nothing either.
TEST(StreamedConnection, CallsThroughAnObjectWhoseConnectionIsGone) {
  // app is declared outside the block so the remote object outlives its connection.
  rtl::Variant app;
  {
    TestConnection conn(std::string("[server]\nguid = ") + kGuid + "\nalias = A\n");
    conn.SetSupportCallbacks(false);
    conn.SetServerGUID(kGuid);
    conn.SetConnected(true);
    app = conn.GetAppServer();
    conn.SetConnected(false);
    conn.events.clear();
    try {
      rtl::DispCall(app, "AliasConectado");
      ADD_FAILURE() << "no exception";
    } catch (const rtl::Exception& e) {
      EXPECT_EQ(e.Message(), "No answer: the connection is not open");
    }
    EXPECT_TRUE(conn.events.empty()) << "closed: nothing is sent";
  }
  try {
    rtl::DispCall(app, "AliasConectado");
    ADD_FAILURE() << "no exception";
  } catch (const rtl::EOleSysError& e) {
    // Once the connection is destroyed, the call fails with RPC_E_DISCONNECTED, and releasing app
    // still raises nothing.
    EXPECT_EQ(e.ErrorCode(), RPC_E_DISCONNECTED) << "freed: the object has no interpreter";
  }
  EXPECT_NO_THROW(app.Clear());
}

TEST(StreamedConnection, FailedOpenClosesTheTransport) {
  // The fault makes object creation fail, and its text "Lotado" becomes the exception message.
  TestConnection conn(std::string("[server]\nguid = ") + kGuid + "\n[faults]\nCreateObject = error:Lotado\n");
  conn.SetSupportCallbacks(false);
  conn.SetServerGUID(kGuid);
  try {
    conn.SetConnected(true);
    FAIL() << "no exception";
  } catch (const rtl::Exception& e) {
    EXPECT_EQ(e.Message(), "Lotado");
  }
  EXPECT_FALSE(conn.GetConnected());
  // Even though the open failed, the last thing done to the transport was closing it.
  EXPECT_EQ(conn.events.back(), "close");
}

TEST(StreamedConnection, CallbacksAreRefusedAndSwitchingClosesFirst) {
  TestConnection conn(std::string("[server]\nguid = ") + kGuid + "\n");
  conn.SetServerName("x");
  EXPECT_TRUE(conn.GetSupportCallbacks());
  // Callbacks are on by default, and with them on, connecting fails before a transport is created.
  EXPECT_THROW(conn.SetConnected(true), rtl::Exception);
  EXPECT_TRUE(conn.events.empty()) << "no transport was made";
  conn.SetSupportCallbacks(false);
  conn.SetServerGUID(kGuid);
  conn.SetConnected(true);
  conn.SetInterceptName("");
  EXPECT_TRUE(conn.GetConnected()) << "the same interceptor name changes nothing";
  // Setting callbacks closes an open connection even when the value stays false.
  conn.SetSupportCallbacks(false);
  EXPECT_FALSE(conn.GetConnected()) << "switching callbacks closes an open connection";
}

TEST(StreamedConnection, SendWithoutTransportSendsNothing) {
  TestConnection conn("[server]\n");
  IDataBlockPtr block = NewDataBlock();
  block->SetSignature(0xDA05);
  // With no transport, Send returns null and nothing is logged.
  EXPECT_EQ(conn.Send(block, true), nullptr);
  EXPECT_TRUE(conn.events.empty());
}

TEST(StreamedConnection, ServerListOpensForTheCallOnly) {
  TestConnection conn(std::string("[server]\nguid = ") + kGuid + "\nname = vt.Servidor\n");
  conn.SetSupportCallbacks(false);
  const rtl::Variant list = conn.GetServerList();
  ASSERT_TRUE(list.IsArray());
  int32_t i = 0;
  // Get takes a pointer to the indices and their count. Element 0 is the name from the scenario.
  EXPECT_EQ(list.Array().Get({&i, 1}).AsString(), "vt.Servidor");
  // The list request is logged as 18 (0x12), with a transport opened just for it and closed after.
  const std::vector<std::string> expected{"open", "send 18", "close"};
  EXPECT_EQ(conn.events, expected);
}

}  // namespace
}  // namespace vt
