// The web connection without a server: the URL split, the reply assembly in every piece size,
// and the process-wide time-outs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connection/transport/TWebConnection.h"
#include "tests/support/AllocationMeter.h"
#include "tests/support/BlockBytes.h"

namespace vt {
namespace {

using test::Bytes;
using test::Cat;
using test::Words;

TEST(WebURL, SplitIntoSchemeHostPortAndPath) {
  const struct {
    const char* url;
    int32_t scheme;
    const char* host;
    int32_t port;
    const char* site;
  } cases[] = {
      {"http://server/scripts/srv.dll", WebSchemeHTTP, "server", 80, "/scripts/srv.dll"},
      {"https://server/scripts/srv.dll", WebSchemeHTTPS, "server", 443, "/scripts/srv.dll"},
      {"HTTPS://Server.Example:8443/a/b?x=1&y=2", WebSchemeHTTPS, "Server.Example", 8443, "/a/b?x=1&y=2"},
      {"http://127.0.0.1:3050/", WebSchemeHTTP, "127.0.0.1", 3050, "/"},
      {"http://[::1]:81/p", WebSchemeHTTP, "::1", 81, "/p"},
      {"http://user:secret@host/p", WebSchemeHTTP, "host", 80, "/p"},
  };
  for (const auto& c : cases) {
    TWebConnection conn;
    conn.SetURL(c.url);
    EXPECT_EQ(conn.GetURL(), c.url);
    EXPECT_EQ(conn.GetURLScheme(), c.scheme) << c.url;
    EXPECT_EQ(conn.GetURLHost(), c.host) << c.url;
    EXPECT_EQ(conn.GetURLPort(), c.port) << c.url;
    EXPECT_EQ(conn.GetURLSite(), c.site) << c.url;
  }
}

TEST(WebURL, OtherSchemesAndNonURLsAreRefusedAndChangeNothing) {
  const std::string expected = std::string("URL must be in the form \"") + WebDefaultURL + "\"";
  for (const char* bad : {"ftp://server/file", "not a url", "server/path", "http://", "file:///etc/passwd",
                          "http://host:99999/", "mailto:a@b.c"}) {
    TWebConnection conn;
    conn.SetURL("https://good:444/site");
    try {
      conn.SetURL(bad);
      ADD_FAILURE() << "accepted " << bad;
    } catch (const rtl::Exception& e) {
      EXPECT_EQ(e.Message(), expected) << bad;
      EXPECT_EQ(e.ClassName(), "Exception");
    }
    EXPECT_EQ(conn.GetURL(), "https://good:444/site") << bad;
    EXPECT_EQ(conn.GetURLHost(), "good");
    EXPECT_EQ(conn.GetURLPort(), 444);
    EXPECT_EQ(conn.GetURLScheme(), WebSchemeHTTPS);
    EXPECT_EQ(conn.GetURLSite(), "/site");
    EXPECT_FALSE(conn.GetConnected());
  }
}

TEST(WebURL, EmptyURLClearsThePartsAndConnectingNeedsOne) {
  TWebConnection conn;
  EXPECT_EQ(conn.GetURL(), WebDefaultURL);
  EXPECT_EQ(conn.GetAgent(), "DataSnap");
  EXPECT_EQ(conn.GetTimeOutInternetMS(), 60000);
  EXPECT_FALSE(conn.GetSupportCallbacks());
  conn.SetURL("");
  EXPECT_EQ(conn.GetURLScheme(), WebSchemeNone);
  EXPECT_EQ(conn.GetURLPort(), 0);
  EXPECT_EQ(conn.GetURLHost(), "");
  EXPECT_EQ(conn.GetURLSite(), "");
  conn.SetServerName("vt.Servidor");
  conn.SetTimeOutInternetMS(0);
  try {
    conn.SetConnected(true);
    FAIL() << "connected without a URL";
  } catch (const rtl::Exception& e) {
    EXPECT_EQ(e.Message(), "URL required");
  }
  EXPECT_FALSE(conn.GetConnected());
  EXPECT_FALSE(conn.InetGetConnected());
}

TEST(WebTimeouts, SetAtConnectForTheWholeProcessUnlessZero) {
  const InternetTimeouts saved = GetInternetTimeouts();
  SetInternetTimeouts({111, 222, 333});
  {
    // No server name: the connect fails after the options step.
    TWebConnection conn;
    conn.SetTimeOutInternetMS(0);
    EXPECT_THROW(conn.SetConnected(true), rtl::Exception);
    const InternetTimeouts t = GetInternetTimeouts();
    EXPECT_EQ(t.connect_ms, 111);
    EXPECT_EQ(t.send_ms, 222);
    EXPECT_EQ(t.receive_ms, 333);
  }
  {
    TWebConnection conn;
    EXPECT_THROW(conn.SetConnected(true), rtl::Exception);
    const InternetTimeouts t = GetInternetTimeouts();
    EXPECT_EQ(t.connect_ms, 60000);
    EXPECT_EQ(t.send_ms, 60000);
    EXPECT_EQ(t.receive_ms, 60000);
  }
  {
    // They stay for connections that set none.
    TWebConnection conn;
    conn.SetTimeOutInternetMS(0);
    EXPECT_THROW(conn.SetConnected(true), rtl::Exception);
    EXPECT_EQ(GetInternetTimeouts().receive_ms, 60000);
  }
  SetInternetTimeouts(saved);
}

TEST(WebTransport, ItsInterpreterChecksTheWebMark) {
  TWebConnection conn;
  auto* interp = dynamic_cast<TDataBlockInterpreter*>(conn.GetInterpreter());
  ASSERT_NE(interp, nullptr);
  EXPECT_EQ(conn.GetInterpreter(), interp) << "one interpreter, kept";
  TClassRegistry registry;
  const rtl::GUID web = rtl::StringToGUID("{11111111-2222-3333-4444-555555555555}");
  const rtl::GUID sockets = rtl::StringToGUID("{66666666-2222-3333-4444-555555555555}");
  registry.Register({web, "", {{"Web", "1"}}, nullptr});
  registry.Register({sockets, "", {{"Sockets", "1"}}, nullptr});
  interp->SetClassRegistry(&registry);
  EXPECT_TRUE(interp->CanCreateObject(web));
  EXPECT_FALSE(interp->CanCreateObject(sockets));
}

TEST(WebTransport, ExchangeWithoutAConnectHandleFails) {
  TWebConnection conn;
  IDataBlockPtr block = NewDataBlock();
  block->SetSignature(0xDA04);
  EXPECT_THROW(conn.InetSend(block), rtl::Exception);
  EXPECT_THROW(conn.InetReceive(true, 1), rtl::Exception);
}

TEST(WebCredentials, TheDefaultPromptCancels) {
  IWebCredentialsPrompt::Request request;
  EXPECT_EQ(GetWebCredentialsPrompt()->Ask(request), IWebCredentialsPrompt::Result::kCancelled);
}

TEST(WebStatusLine, CodeAndTextAsSent) {
  const struct {
    const char* line;
    bool is_status;
    int32_t status;
    const char* text;
  } cases[] = {
      {"HTTP/1.1 404 Not Found\r\n", true, 404, "Not Found"},
      {"HTTP/1.1 500 Internal  Server Error \r\n", true, 500, "Internal  Server Error "},
      {"HTTP/1.1 404  Not Found\n", true, 404, " Not Found"},
      {"HTTP/1.1 404\r\n", true, 404, ""},
      {"HTTP/1.1 200 \r\n", true, 200, ""},
      {"HTTP/1.0 302 Found", true, 302, "Found"},
      {"HTTP/1.1 4040 Odd\r\n", true, 0, ""},
      {"HTTP/1.1 4x4 Odd\r\n", true, 0, ""},
      {"HTTP/1.1\r\n", true, 0, ""},
      {"Content-Length: 12\r\n", false, 0, ""},
      {"\r\n", false, 0, ""},
  };
  for (const auto& c : cases) {
    int32_t status = -1;
    std::string_view text;
    EXPECT_EQ(ParseStatusLine(c.line, status, text), c.is_status) << c.line;
    EXPECT_EQ(status, c.status) << c.line;
    EXPECT_EQ(text, c.text) << c.line;
  }
}

// ---- reply assembly ----

// Feeds the bytes in pieces of the given size (0: all at once).
IDataBlockPtr Assemble(const Bytes& body, size_t piece, bool wait) {
  TWebReply reply;
  size_t at = 0;
  if (piece == 0) piece = body.size() == 0 ? 1 : body.size();
  while (at < body.size()) {
    const size_t n = std::min(piece, body.size() - at);
    reply.Append(body.data() + at, n);
    at += n;
  }
  return reply.Finish(wait);
}

void ExpectInvalid(const Bytes& body, bool wait, const std::string& what) {
  for (size_t piece : {size_t{0}, size_t{1}, size_t{3}, size_t{8}, size_t{9}}) {
    try {
      Assemble(body, piece, wait);
      ADD_FAILURE() << what << " accepted in pieces of " << piece;
    } catch (const rtl::Exception& e) {
      EXPECT_EQ(e.Message(), "Invalid data packet") << what;
    }
  }
}

TEST(WebReply, AWholeBlockInAnyPiecesIsTheSameBlock) {
  const Bytes body = Cat({Words({0xDB03, 16}), Words({3, 0, 3, 7})});
  for (size_t piece : {size_t{0}, size_t{1}, size_t{2}, size_t{7}, size_t{8}, size_t{9}, size_t{23}}) {
    IDataBlockPtr block = Assemble(body, piece, true);
    ASSERT_TRUE(block) << piece;
    EXPECT_EQ(block->GetSignature(), 0xDB03);
    EXPECT_EQ(test::WholeOf(*block), body) << piece;
    int32_t first = 0;
    EXPECT_EQ(block->Read(&first, 4), 4) << "read from the start of the data";
    EXPECT_EQ(first, 3);
  }
  // A header alone is an empty block; the upper signature bits are not examined.
  IDataBlockPtr empty = Assemble(Words({0x5A0DA05, 0}), 1, false);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->GetSize(), 0);
  EXPECT_EQ(empty->GetSignature(), 0x5A0DA05);
}

TEST(WebReply, EmptyBodyIsNothingUnlessAResultIsAwaited) {
  EXPECT_EQ(Assemble({}, 0, false), nullptr);
  ExpectInvalid({}, true, "empty body awaited");
}

TEST(WebReply, InvalidBodies) {
  const Bytes header = Words({0xDB02, 4});
  for (size_t n = 1; n <= 7; ++n) {
    const Bytes cut(header.begin(), header.begin() + static_cast<long>(n));
    ExpectInvalid(cut, true, std::to_string(n) + " bytes");
    ExpectInvalid(cut, false, std::to_string(n) + " bytes, not awaited");
  }
  ExpectInvalid(Cat({Words({0xDB02, 8}), Words({3})}), true, "declared larger than the body");
  ExpectInvalid(Cat({Words({0xDB02, 0x7FFFFFFF}), Words({3})}), true, "declared 2 GiB");
  ExpectInvalid(Cat({Words({0xDB02, 2}), Words({3})}), true, "body longer than declared");
  ExpectInvalid(Cat({Words({0xDB02, 0xFFFFFFFF}), Words({3})}), true, "negative size");
  ExpectInvalid(Words({0xDC02, 0}), true, "wrong signature");
  ExpectInvalid(Words({0x0002, 0}), false, "no signature");
}

TEST(WebReply, MemoryFollowsTheBytesReceivedNotTheDeclaredSize) {
  const Bytes data(1000, 0x5A);
  const Bytes header = Words({0xDB02, 0x0C800000});  // 200 MiB
  test::AllocationMeter meter;
  TWebReply reply;
  EXPECT_TRUE(reply.Append(header.data(), header.size()));
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(reply.Append(data.data(), data.size()));
  EXPECT_THROW(reply.Finish(true), rtl::Exception);
  EXPECT_LT(meter.PeakBytes(), 64 * 1024) << "bytes held at the highest point for 10 kB received";
}

TEST(WebReply, AHeaderOverTheCapIsRefusedAtOnce) {
  for (const uint32_t size : {0x7FFFFFFFu, static_cast<uint32_t>(kMaxBlockDataSize) + 1}) {
    TWebReply reply;
    const Bytes header = Words({0xDB02, size});
    EXPECT_FALSE(reply.Append(header.data(), header.size())) << size;
  }
  TWebReply reply;
  const Bytes header = Words({0xDB02, static_cast<uint32_t>(kMaxBlockDataSize)});
  EXPECT_TRUE(reply.Append(header.data(), header.size())) << "the cap itself is taken";
}

TEST(WebReply, StopsTakingBytesOnceInvalidAndCanStartAgain) {
  TWebReply reply;
  const Bytes wrong = Words({0xDC02, 0});
  EXPECT_FALSE(reply.Append(wrong.data(), wrong.size()));
  EXPECT_FALSE(reply.Append(wrong.data(), 1));
  EXPECT_THROW(reply.Finish(false), rtl::Exception);
  reply.Reset();
  const Bytes good = Words({0xDB05, 0});
  EXPECT_TRUE(reply.Append(good.data(), good.size()));
  ASSERT_TRUE(reply.Finish(true));
}

}  // namespace
}  // namespace vt
