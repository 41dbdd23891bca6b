// The connection wrapper around real socket and web connections to the reference peer: it hands
// out the connection and the server's remote object, and freeing it closes the connection.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "connection/transport/TSocketConnection.h"
#include "connection/transport/TWebConnection.h"
#include "connection/uvtDispatchConnection.h"
#include "rtl/Dispatch.h"
#include "tests/integration/PeerPath.h"
#include "tests/support/PeerProcess.h"

namespace vt {
namespace {

// Integration tests that start a peer process from a scenario naming one server and its alias,
// connect to it over a socket or over HTTP, and hand that connection to TvtDispatchConnection.
// Each test checks that the wrapper reports the connection's state, gives back the same connection
// object, and returns a dispatch app server whose AliasConectado call answers with the scenario's
// alias. The socket tests also check that the peer traces a close when the wrapper is freed or
// disconnected.
const char* const kServerGuid = "{6A1D1F34-0C1B-4A53-9E2B-3C4D5E6F7A8B}";
// The GUID in this scenario is kept equal to kServerGuid, which every test sets on its connection.
const char* const kScenario = R"([server]
guid = {6A1D1F34-0C1B-4A53-9E2B-3C4D5E6F7A8B}
alias = BASEPRODUCAO
)";

using test::PeerPath;

TEST(DispatchConnectionPeer, SocketConnectionIsUsedThroughTheWrapperAndClosedWithIt) {
  test::PeerProcess peer(PeerPath(), kScenario);
  auto connection = std::make_unique<TSocketConnection>();
  connection->SetSupportCallbacks(false);
  connection->SetServerGUID(kServerGuid);
  connection->SetAddress(peer.Address());
  connection->SetConnected(true);
  // The raw pointer is taken before the move so it can be compared with what the wrapper hands
  // back; it stays valid only while the wrapper lives.
  TSocketConnection* socket = connection.get();

  auto wrapper = std::make_unique<TvtDispatchConnection>(std::move(connection));
  ASSERT_TRUE(wrapper->GetConnected());
  EXPECT_EQ(dynamic_cast<TSocketConnection*>(wrapper->GetConnection()), socket);
  EXPECT_EQ(dynamic_cast<TWebConnection*>(wrapper->GetConnection()), nullptr);
  const rtl::Variant app = wrapper->GetAppServer();
  ASSERT_EQ(app.vt(), rtl::VT_DISPATCH);
  EXPECT_EQ(rtl::DispCall(app, "AliasConectado").AsString(), "BASEPRODUCAO");
  // No close may be traced yet, so the close awaited after the reset can only come from freeing
  // the wrapper.
  EXPECT_EQ(peer.Trace().find("close"), std::string::npos);

  wrapper.reset();
  EXPECT_TRUE(peer.WaitForTrace("close"));
}

TEST(DispatchConnectionPeer, ConnectedWritesReachTheConnection) {
  test::PeerProcess peer(PeerPath(), kScenario);
  auto connection = std::make_unique<TSocketConnection>();
  connection->SetSupportCallbacks(false);
  connection->SetServerGUID(kServerGuid);
  connection->SetAddress(peer.Address());
  TvtDispatchConnection wrapper(std::move(connection));
  EXPECT_FALSE(wrapper.GetConnected());
  // While disconnected, the app server is an empty variant rather than a dispatch object.
  EXPECT_TRUE(wrapper.GetAppServer().IsEmpty());
  wrapper.SetConnected(true);
  EXPECT_TRUE(wrapper.GetConnected());
  EXPECT_EQ(wrapper.GetAppServer().vt(), rtl::VT_DISPATCH);
  // Disconnecting through the wrapper reaches the peer as a close, which is awaited below.
  wrapper.SetConnected(false);
  EXPECT_FALSE(wrapper.GetConnected());
  EXPECT_TRUE(peer.WaitForTrace("close"));
}

TEST(DispatchConnectionPeer, WebConnectionIsTellableByItsClass) {
  test::PeerProcess peer(PeerPath(), kScenario, {"--http-port", "0"});
  auto connection = std::make_unique<TWebConnection>();
  // The URL uses the port the peer reports through HttpPort().
  const std::string url = "http://127.0.0.1:" + std::to_string(peer.HttpPort()) + "/scripts/vtserver";
  connection->SetURL(url);
  connection->SetServerGUID(kServerGuid);
  connection->SetConnected(true);
  TvtDispatchConnection wrapper(std::move(connection));
  ASSERT_TRUE(wrapper.GetConnected());
  // GetConnection returns a base pointer, so dynamic_cast tells which transport class is behind
  // it.
  EXPECT_EQ(dynamic_cast<TSocketConnection*>(wrapper.GetConnection()), nullptr);
  auto* web = dynamic_cast<TWebConnection*>(wrapper.GetConnection());
  ASSERT_NE(web, nullptr);
  EXPECT_EQ(web->GetURL(), url);
  EXPECT_EQ(rtl::DispCall(wrapper.GetAppServer(), "AliasConectado").AsString(), "BASEPRODUCAO");
}

}  // namespace
}  // namespace vt
