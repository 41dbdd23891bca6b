/*
 * Tests TvtDispatchConnection, a wrapper that takes ownership of an rtl::TDispatchConnection
 * through a unique_ptr, forwards its connected state and app server, and can hand ownership back.
 * RecordingConnection stands in for a networked connection. Its DoConnect publishes a ServerObject
 * as the app server, and it counts connects, disconnects and its own destruction in a Log that the
 * test owns, so the counts can still be read after the connection is gone. The tests also pin the
 * wrapper's ID, which is its own address in decimal until SetID, and the thread id taken when it
 * is constructed.
 */
#include "connection/uvtDispatchConnection.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "os/process.h"
#include "rtl/Dispatch.h"
#include "rtl/Exception.h"

namespace vt {
namespace {

// The server's remote object: answers nothing, only has to be a dispatch reference.
class ServerObject : public rtl::IDispatch {
 public:
  // Both methods only return errors; the tests compare this object's identity and never call it.
  rtl::HRESULT GetIDsOfNames(const rtl::GUID&, const std::string*, uint32_t, rtl::LCID, rtl::DISPID*) override {
    return rtl::DISP_E_UNKNOWNNAME;
  }
  rtl::HRESULT Invoke(rtl::DISPID, const rtl::GUID&, rtl::LCID, uint16_t, rtl::DISPPARAMS&, rtl::Variant*,
                      rtl::EXCEPINFO*, uint32_t*) override {
    return rtl::DISP_E_MEMBERNOTFOUND;
  }
};

// A connection that opens without a network and tells when it is closed and freed.
class RecordingConnection : public rtl::TDispatchConnection {
 public:
  // The Log lives in the test, outside the connection, so the freed flag and the counters stay
  // readable after the connection is destroyed.
  struct Log {
    int connects = 0;
    int disconnects = 0;
    bool freed = false;
  };
  explicit RecordingConnection(Log& log) : log_(log) {}
  ~RecordingConnection() override {
    // Freeing a connected instance therefore runs DoDisconnect once;
    // FreeingTheWrapperFreesAndClosesTheConnection expects exactly one disconnect from this.
    SetConnected(false);  // as the streamed connection closes itself when it goes
    log_.freed = true;
  }
  // Held as a shared_ptr so GetAppServer's VT_DISPATCH value can be compared pointer for pointer
  // with it.
  std::shared_ptr<rtl::IDispatch> server = std::make_shared<ServerObject>();

 protected:
  void DoConnect() override {
    ++log_.connects;
    SetAppServer(rtl::Variant(server));
  }
  void DoDisconnect() override {
    ++log_.disconnects;
    // The base disconnect still runs; after it the wrapper reports an empty app server.
    rtl::TDispatchConnection::DoDisconnect();
  }

 private:
  Log& log_;
};

// A wrapper built on nullptr reads as unconnected with an empty app server, but either
// SetConnected value throws.
TEST(TvtDispatchConnection, WithoutAConnection) {
  TvtDispatchConnection wrapper(nullptr);
  EXPECT_EQ(wrapper.GetConnection(), nullptr);
  EXPECT_FALSE(wrapper.GetConnected());
  EXPECT_TRUE(wrapper.GetAppServer().IsEmpty());
  try {
    wrapper.SetConnected(true);
    FAIL() << "no exception";
  } catch (const rtl::Exception& e) {
    EXPECT_EQ(e.Message(), "FoConnection not exists");
  }
  EXPECT_THROW(wrapper.SetConnected(false), rtl::Exception);
}

TEST(TvtDispatchConnection, HandsOutTheConnectionAndItsServerObject) {
  RecordingConnection::Log log;
  auto owned = std::make_unique<RecordingConnection>(log);
  RecordingConnection* connection = owned.get();
  // Connected before the hand-over, so the reconnect below is the second connect.
  connection->SetConnected(true);
  TvtDispatchConnection wrapper(std::move(owned));

  EXPECT_EQ(wrapper.GetConnection(), connection);
  EXPECT_TRUE(wrapper.GetConnected());
  const rtl::Variant app = wrapper.GetAppServer();
  ASSERT_EQ(app.vt(), rtl::VT_DISPATCH);
  EXPECT_EQ(app.AsDispatch(), connection->server);

  // Disconnecting through the wrapper reaches DoDisconnect exactly once.
  wrapper.SetConnected(false);
  EXPECT_FALSE(wrapper.GetConnected());
  EXPECT_TRUE(wrapper.GetAppServer().IsEmpty());
  EXPECT_EQ(log.disconnects, 1);
  wrapper.SetConnected(true);
  EXPECT_TRUE(wrapper.GetConnected());
  EXPECT_EQ(log.connects, 2);
  // The wrapper still owns the connection, so nothing has been freed yet.
  EXPECT_FALSE(log.freed);
}

TEST(TvtDispatchConnection, FreeingTheWrapperFreesAndClosesTheConnection) {
  RecordingConnection::Log log;
  {
    auto connection = std::make_unique<RecordingConnection>(log);
    connection->SetConnected(true);
    // At the closing brace the wrapper is destroyed and the connection with it; the connection's
    // destructor does the single disconnect.
    TvtDispatchConnection wrapper(std::move(connection));
  }
  EXPECT_TRUE(log.freed);
  EXPECT_EQ(log.disconnects, 1);
}

TEST(TvtDispatchConnection, ReleasedConnectionOutlivesTheWrapper) {
  RecordingConnection::Log log;
  std::unique_ptr<rtl::TDispatchConnection> kept;
  {
    auto connection = std::make_unique<RecordingConnection>(log);
    connection->SetConnected(true);
    TvtDispatchConnection wrapper(std::move(connection));
    // After the release the wrapper reports no connection and not connected, while the released
    // connection itself stays connected and alive until kept.reset().
    kept = wrapper.ReleaseConnection();
    EXPECT_EQ(wrapper.GetConnection(), nullptr);
    EXPECT_FALSE(wrapper.GetConnected());
  }
  EXPECT_FALSE(log.freed);
  ASSERT_NE(kept, nullptr);
  EXPECT_TRUE(kept->GetConnected());
  kept.reset();
  EXPECT_TRUE(log.freed);
}

TEST(TvtDispatchConnection, IdIsTheWrappersAddressInDecimal) {
  TvtDispatchConnection a(nullptr);
  TvtDispatchConnection b(nullptr);
  // For example, a wrapper at address 0x10 has the ID "16".
  EXPECT_EQ(a.GetID(), std::to_string(reinterpret_cast<std::uintptr_t>(&a)));
  EXPECT_NE(a.GetID(), b.GetID());
  a.SetID("42");
  EXPECT_EQ(a.GetID(), "42");
}

TEST(TvtDispatchConnection, ThreadIdIsTheCreatingThreads) {
  const int32_t here = static_cast<int32_t>(os::CurrentThreadId());
  TvtDispatchConnection mine(nullptr);
  EXPECT_EQ(mine.GetThreadID(), here);
  EXPECT_NE(mine.GetThreadID(), 0);

  int32_t other_thread = 0;
  int32_t made_there = 0;
  std::unique_ptr<TvtDispatchConnection> moved;
  // join() finishes before any check reads the values written on the other thread.
  std::thread([&] {
    other_thread = static_cast<int32_t>(os::CurrentThreadId());
    moved = std::make_unique<TvtDispatchConnection>(nullptr);
    made_there = moved->GetThreadID();
  }).join();
  EXPECT_NE(other_thread, here);
  EXPECT_EQ(made_there, other_thread);
  // Read on another thread, it still names the creator.
  EXPECT_EQ(moved->GetThreadID(), other_thread);
}

}  // namespace
}  // namespace vt
