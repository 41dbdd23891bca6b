// The FTP session against scripted servers that misbehave on purpose.
#include "loader/verification/FtpClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "tests/support/AllocationMeter.h"
#include "tests/support/ScriptedServer.h"

namespace {

using testsupport::ScriptedConnection;
using testsupport::ScriptedListener;
using testsupport::ScriptedServer;
using vt::ftp::Client;
using vt::ftp::EFTPServerError;
using vt::ftp::EFtpProtocolError;
using vt::ftp::ESocketError;

// Builds a client on the real network layer aimed at the scripted server on loopback; the default
// 2-second timeout bounds any test whose server goes quiet.
std::unique_ptr<Client> MakeClient(const ScriptedServer& server, int timeout_ms = 2000) {
  auto c = std::make_unique<Client>(vt::ftp::OsNetwork());
  c->SetAddress("127.0.0.1:" + std::to_string(server.port()));
  c->SetTimeout(timeout_ms);
  c->SetUser("u");
  c->SetPassword("p");
  return c;
}

// Sends the bytes one at a time with short pauses, so that each reply arrives in many reads.
void Trickle(ScriptedConnection& c, const std::string& bytes) {
  // One byte per Send, 200 microseconds apart, makes the client reassemble each reply from many
  // reads.
  for (char ch : bytes) {
    c.Send(std::string(1, ch));
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// Plays a successful login: greeting, then replies to USER and PASS; the two reads consume the
// commands without checking them.
void Login(ScriptedConnection& c) {
  c.Send("220 ready\r\n");
  c.ReadLine();
  c.Send("331 password\r\n");
  c.ReadLine();
  c.Send("230 in\r\n");
}

TEST(FtpClient, MultiLineRepliesSplitAcrossReads) {
  std::string seen_pass;
  ScriptedServer server([&](ScriptedConnection& c) {
    // The greeting spans three lines, and only "220 " (code and blank) ends it.
    Trickle(c, "220-Welcome\r\n220-to the\r\n220 server\r\n");
    c.ReadLine();
    Trickle(c, "331 Password required\r\n");
    // The PASS line is kept and checked on the test thread once the session is over.
    seen_pass = c.ReadLine();
    Trickle(c, "230-Line one\r\n230 Logged in\r\n");
    // The directory is sent as given, trailing slash included.
    EXPECT_EQ(c.ReadLine(), "CWD a/b/");
    c.Send("250 ok\r\n");
    EXPECT_EQ(c.ReadLine(), "QUIT");
    c.Send("221 bye\r\n");
  });
  auto client = MakeClient(server);
  client->Open();
  client->Login();
  client->ChangeDirectory("a/b/");
  client->Close();
  EXPECT_EQ(seen_pass, "PASS p");
}

TEST(FtpClient, NegativeRepliesCarryTheirCode) {
  const struct {
    const char* greeting;
    const char* user_reply;
    const char* pass_reply;
    int code;
    const char* text;
  } cases[] = {
      {"421 Too many connections\r\n", nullptr, nullptr, 421, "Too many connections"},
      {"220 ok\r\n", "331 pw\r\n", "530 Login incorrect.\r\n", 530, "Login incorrect."},
      {"220 ok\r\n", "530-Not\r\n530 allowed\r\n", nullptr, 530, "Not\r\nallowed"},
      {"220 ok\r\n", "331 pw\r\n", "500 What?\r\n", 500, "What?"},
  };
  for (const auto& k : cases) {
    ScriptedServer server([&](ScriptedConnection& c) {
      c.Send(k.greeting);
      // A null reply marks where the client must already have thrown, so the script ends there.
      if (!k.user_reply) return;
      c.ReadLine();
      c.Send(k.user_reply);
      if (!k.pass_reply) return;
      c.ReadLine();
      c.Send(k.pass_reply);
      c.ReadLine();
    });
    auto client = MakeClient(server);
    try {
      client->Open();
      client->Login();
      // Reaching this line means a negative reply raised nothing.
      ADD_FAILURE() << k.greeting;
    } catch (const EFTPServerError& e) {
      EXPECT_EQ(e.ReplyCode(), k.code);
      EXPECT_EQ(e.Message(), k.text);
      EXPECT_EQ(e.ClassName(), "EFTPServerError");
    }
  }
}

TEST(FtpClient, GarbageSilenceAndClosedConnections) {
  {
    // A greeting that is not FTP at all is a protocol error, not a server error.
    ScriptedServer server([](ScriptedConnection& c) { c.Send("HTTP/1.1 400 Bad Request\r\n\r\n"); });
    EXPECT_THROW(MakeClient(server)->Open(), EFtpProtocolError);
  }
  {
    // The 300 ms timeout must end the wait for a greeting well within the 5-second limit checked
    // below.
    ScriptedServer server([](ScriptedConnection& c) { c.ReadLine(); });  // never speaks
    auto client = MakeClient(server, 300);
    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(client->Open(), ESocketError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
  {
    // The connection closes right after USER, so Login sees a socket error.
    ScriptedServer server([](ScriptedConnection& c) { c.Send("220 ok\r\n"); c.ReadLine(); c.Close(); });
    auto client = MakeClient(server);
    client->Open();
    EXPECT_THROW(client->Login(), ESocketError);
  }
  {
    // An empty address fails at Open, with no server involved.
    Client client(vt::ftp::OsNetwork());
    client.SetAddress("");
    EXPECT_THROW(client.Open(), ESocketError);
  }
}

TEST(FtpClient, PassiveDataConnectionClosedEarly) {
  ScriptedListener data_listener;
  ScriptedServer server([&](ScriptedConnection& c) {
    Login(c);
    EXPECT_EQ(c.ReadLine(), "PASV");
    int p = data_listener.port();
    // The address in the reply is a foreign one: the client must use the session's host.
    c.Send("227 Entering Passive Mode (10,9,8,7," + std::to_string(p / 256) + "," + std::to_string(p % 256) + ")\r\n");
    auto data = data_listener.Accept();
    ASSERT_TRUE(data);
    EXPECT_EQ(c.ReadLine(), "RETR f.bin");
    c.Send("150 Opening\r\n");
    // Part of the data is sent, then the data connection closes and the control connection reports
    // 426.
    data->Send("partial");
    data->Close();
    c.Send("426 Connection closed; transfer aborted.\r\n");
    c.ReadLine();
  });
  auto client = MakeClient(server);
  client->SetPassive(true);
  client->Open();
  client->Login();
  std::string got;
  try {
    client->Retrieve("f.bin", [&](const char* d, size_t n) { got.append(d, n); });
    ADD_FAILURE();
  } catch (const EFTPServerError& e) {
    EXPECT_EQ(e.ReplyCode(), 426);
  }
  // Data received before the abort has still been handed to the callback.
  EXPECT_EQ(got, "partial");
}

TEST(FtpClient, ActiveModeListsAndRejectsBadPassiveReplies) {
  ScriptedServer server([&](ScriptedConnection& c) {
    Login(c);
    std::string port = c.ReadLine();
    // In active mode the client first announces its own loopback address in a PORT command.
    ASSERT_EQ(port.rfind("PORT 127,0,0,1,", 0), 0u) << port;
    int p1 = 0, p2 = 0;
    // PORT's last two numbers give the client's data port as p1 * 256 + p2.
    ASSERT_EQ(std::sscanf(port.c_str(), "PORT 127,0,0,1,%d,%d", &p1, &p2), 2);
    c.Send("200 ok\r\n");
    EXPECT_EQ(c.ReadLine(), "NLST");
    // The server connects to the client, as active mode requires.
    auto data = testsupport::ConnectTo("127.0.0.1", p1 * 256 + p2);
    c.Send("150 here\r\n");
    data->Send("a.txt\r\nB.TXT\r\n");
    data->Close();
    c.Send("226 done\r\n");
    EXPECT_EQ(c.ReadLine(), "PASV");
    // A 227 reply without the six numbers makes the client throw before any listing starts.
    c.Send("227 nothing useful here\r\n");
    c.ReadLine();
  });
  auto client = MakeClient(server);
  client->Open();
  client->Login();
  std::vector<std::string> names;
  client->NameList([&](std::string_view name) { names.emplace_back(name); });
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "B.TXT"}));
  client->SetPassive(true);
  EXPECT_THROW(client->LongList([](std::string_view) {}), EFtpProtocolError);
}

// Serves one name list in passive mode: `names` pieces of 64 KiB of names, then "wanted.exe".
ScriptedServer NameListServer(int pieces) {
  return ScriptedServer([pieces](ScriptedConnection& c) {
    Login(c);
    EXPECT_EQ(c.ReadLine(), "PASV");
    ScriptedListener data;
    c.Send("227 (127,0,0,1," + std::to_string(data.port() / 256) + "," + std::to_string(data.port() % 256) + ")\r\n");
    auto d = data.Accept();
    EXPECT_EQ(c.ReadLine(), "NLST");
    c.Send("150 here\r\n");
    // The piece grows from numbered names, each ending in CR LF, until it holds at least 64 KiB.
    std::string piece;
    while (piece.size() < 65536) piece += "file" + std::to_string(piece.size()) + ".dat\r\n";
    // Sending stops early once Send fails, which happens when the client has closed after refusing
    // an overlong list.
    for (int i = 0; i < pieces && d->Send(piece); ++i) {
    }
    // The wanted name comes last, so finding it proves the whole list was read.
    d->Send("wanted.exe\r\n");
    d->Close();
    c.Send("226 done\r\n");
    c.ReadLine();
  });
}

// A name list is searched while it arrives: memory does not grow with it, and one longer than
// the cap is refused.
TEST(FtpClient, NameListStreamsInUpToItsCap) {
  {
    // 640 pieces of 64 KiB come to 40 MiB.
    ScriptedServer server = NameListServer(640);  // about 40 MiB
    auto client = MakeClient(server);
    client->SetPassive(true);
    client->Open();
    client->Login();
    // The meter counts allocations from here on; a peak under 2 MiB while 40 MiB pass shows that
    // names are handled as they arrive.
    vt::test::AllocationMeter meter;
    bool found = false;
    size_t lines = 0;
    client->NameList([&](std::string_view name) {
      ++lines;
      found = found || name == "wanted.exe";
    });
    EXPECT_TRUE(found);
    // Each piece holds thousands of names, so over a million lines means every piece arrived.
    EXPECT_GT(lines, 1000000u);
    EXPECT_LT(meter.PeakBytes(), 2 * 1024 * 1024);
  }
  // Sixteen pieces more than kMaxListBytes holds put the list past the cap.
  ScriptedServer server = NameListServer(static_cast<int>(Client::kMaxListBytes / 65536) + 16);
  auto client = MakeClient(server);
  client->SetPassive(true);
  client->Open();
  client->Login();
  EXPECT_THROW(client->NameList([](std::string_view) {}), EFtpProtocolError);
}

TEST(FtpClient, LineBreaksInNamesNeverReachTheServer) {
  // The server's lines are read once its script has seen the connection end, not while it still
  // appends to them.
  std::promise<std::vector<std::string>> seen;
  ScriptedServer server([&](ScriptedConnection& c) {
    Login(c);
    std::vector<std::string> lines;
    // ReadLine returns an empty line once the client has closed, which ends the loop.
    for (std::string l = c.ReadLine(); !l.empty(); l = c.ReadLine()) lines.push_back(l);
    seen.set_value(lines);
  });
  auto client = MakeClient(server, 500);
  client->Open();
  client->Login();
  // A name containing CR LF is refused before anything is sent.
  EXPECT_THROW(client->ChangeDirectory("a\r\nDELE x"), EFtpProtocolError);
  client->Close();
  auto lines = seen.get_future();
  // Waits at most 10 seconds for the script to finish.
  ASSERT_EQ(lines.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // No line contains DELE, so the smuggled command never reached the server.
  for (const auto& l : lines.get()) EXPECT_EQ(l.find("DELE"), std::string::npos) << l;
}

TEST(FtpClient, PassiveReplyParsing) {
  // 195 * 256 + 80 gives port 50000.
  auto a = vt::ftp::ParsePassiveReply("Entering Passive Mode (127,0,0,1,195,80).");
  EXPECT_EQ(a.host, "127.0.0.1");
  EXPECT_EQ(a.port, 195 * 256 + 80);
  // Six numbers after "=" are accepted without parentheses.
  EXPECT_EQ(vt::ftp::ParsePassiveReply("=1,2,3,4,0,21").port, 21);
  // Rejected: an empty reply, five numbers, a part above 255, port 0 and an empty field.
  for (const char* bad : {"", "(1,2,3,4,5)", "(256,0,0,1,1,1)", "(1,2,3,4,0,0)", "(1,2,3,4,5,,6)"})
    EXPECT_THROW(vt::ftp::ParsePassiveReply(bad), EFtpProtocolError) << bad;
}

}  // namespace
