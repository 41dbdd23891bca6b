/*
 * Tests the FTP parsing pieces on fixed strings, with no network. ReplyParser takes bytes through
 * Feed and yields complete replies through Next; ParseListLine reads one Unix- or DOS-style
 * listing line; LineSplitter cuts a stream into lines through a callback, and Finish flushes the
 * last line. Input is fed whole, byte by byte and split at every position, since data arrives in
 * arbitrary pieces. Each size cap is checked with input just past it.
 */
#include "loader/verification/FtpParsers.h"

#include <gtest/gtest.h>

namespace {

using vt::ftp::EFtpProtocolError;
using vt::ftp::EntryKind;
using vt::ftp::ParseListLine;
using vt::ftp::ReplyParser;

TEST(FtpReplyParser, SingleAndMultiLineReplies) {
  // The text excludes the code and its separator. A missing text gives "", and a bare LF ends a
  // line. Inner lines of a multi-line reply need no code and keep their leading blanks; they are
  // joined with CR LF.
  const struct {
    const char* wire;
    int code;
    const char* text;
  } cases[] = {
      {"220 Service ready\r\n", 220, "Service ready"},
      {"230 \r\n", 230, ""},
      {"200\r\n", 200, ""},
      {"530 Login incorrect.\n", 530, "Login incorrect."},  // bare LF
      {"230-Welcome\r\n  second line\r\n230-third\r\n230 Done\r\n", 230, "Welcome\r\n  second line\r\nthird\r\nDone"},
      // A line in the middle that starts with another code does not end the reply.
      {"211-Features:\r\n200 not the end\r\n211 End\r\n", 211, "Features:\r\n200 not the end\r\nEnd"},
  };
  for (const auto& c : cases) {
    ReplyParser p;
    p.Feed(c.wire);
    auto r = p.Next();
    ASSERT_TRUE(r) << c.wire;
    EXPECT_EQ(r->code, c.code) << c.wire;
    EXPECT_EQ(r->text, c.text) << c.wire;
    // After the one reply there is nothing more to yield and no bytes are left buffered.
    EXPECT_FALSE(p.Next());
    EXPECT_TRUE(p.Empty());
  }
}

TEST(FtpReplyParser, RepliesSplitAcrossReadsAtEveryPosition) {
  const std::string wire = "150-Opening\r\n150 data\r\n226 Transfer complete\r\n";
  // Every cut from 0 to the full length is tried, including an empty first or second feed.
  for (size_t cut = 0; cut <= wire.size(); ++cut) {
    ReplyParser p;
    // A partial feed yields only the replies completed before the cut.
    p.Feed(wire.substr(0, cut));
    std::vector<vt::ftp::Reply> got;
    while (auto r = p.Next()) got.push_back(*r);
    p.Feed(wire.substr(cut));
    while (auto r = p.Next()) got.push_back(*r);
    ASSERT_EQ(got.size(), 2u) << cut;
    EXPECT_EQ(got[0].code, 150);
    // The two lines of the 150 reply come back as one text.
    EXPECT_EQ(got[0].text, "Opening\r\ndata");
    EXPECT_EQ(got[1].code, 226);
  }
}

TEST(FtpReplyParser, ByteByByteFeeding) {
  const std::string wire = "331 Password required\r\n230-a\r\n230 b\r\n";
  ReplyParser p;
  std::vector<int> codes;
  for (char c : wire) {
    p.Feed(std::string_view(&c, 1));
    while (auto r = p.Next()) codes.push_back(r->code);
  }
  EXPECT_EQ(codes, (std::vector<int>{331, 230}));
}

TEST(FtpReplyParser, GarbageIsAProtocolError) {
  // Rejected: no numeric code, two digits only, no separator after the code, an empty line, a
  // first digit outside 1 to 5, and letters.
  for (const char* wire : {"HTTP/1.1 400 Bad Request\r\n", "22 short\r\n", "220x\r\n", "\r\n", "620 code\r\n",
                           "abc\n"}) {
    ReplyParser p;
    p.Feed(wire);
    EXPECT_THROW(p.Next(), EFtpProtocolError) << wire;
  }
}

TEST(FtpReplyParser, EndlessReplyIsBounded) {
  ReplyParser p;
  p.Feed("220-start\r\n");
  std::string filler(1000, 'x');
  filler += "\r\n";
  bool thrown = false;
  // 400 lines of about 1 KB each; a reply that never reaches its end line must be refused before
  // that much arrives.
  for (int i = 0; i < 400 && !thrown; ++i) {
    p.Feed(filler);
    try {
      EXPECT_FALSE(p.Next());
    } catch (const EFtpProtocolError&) {
      thrown = true;
    }
  }
  EXPECT_TRUE(thrown);

  ReplyParser no_newline;
  // One byte past kMaxReplyBytes with no line end is refused without waiting for a newline.
  no_newline.Feed(std::string(ReplyParser::kMaxReplyBytes + 1, '2'));
  EXPECT_THROW(no_newline.Next(), EFtpProtocolError);
}

TEST(FtpListParser, UnixAndDosLines) {
  // Unix names take the rest of the line after the time or year, keeping inner blanks and any
  // beyond the single separator. Owners named like months (Jan, Feb) do not mislead the parser,
  // the group column may be missing, and sizes can exceed 32 bits. A link name stops before " -> "
  // and a trailing CR is dropped. DOS <DIR> lines give size -1.
  const struct {
    const char* line;
    const char* name;
    EntryKind kind;
    int64_t size;
  } cases[] = {
      {"-rw-r--r--   1 owner    group        1234 Dec 12 18:00 vtExec.exe", "vtExec.exe", EntryKind::File, 1234},
      {"-rw-r--r--   1 owner    group           0 Jan  1  2024 with  two blanks.txt", "with  two blanks.txt",
       EntryKind::File, 0},
      {"-rw-r--r-- 1 ftp ftp 5368709120 Mar 03 09:07 big.bin", "big.bin", EntryKind::File, 5368709120},
      {"-rw-r--r--   1 owner        77 Feb 28 23:59 nogroup", "nogroup", EntryKind::File, 77},
      {"drwxr-xr-x   2 owner    group        4096 Dec 12 18:00 sub dir", "sub dir", EntryKind::Directory, 4096},
      {"lrwxrwxrwx   1 owner    group          10 Dec 12 18:00 link -> target", "link", EntryKind::Link, 10},
      {"-rw-r--r--   1 Jan      Feb          12 Dec 12 18:00  leading", " leading", EntryKind::File, 12},
      {"prw-r--r--   1 owner    group           0 Dec 12 18:00 fifo", "fifo", EntryKind::Unknown, 0},
      {"-rw-r--r--   1 owner    group        1234 Dec 12 18:00 crlf.exe\r", "crlf.exe", EntryKind::File, 1234},
      {"12-12-26  06:00PM       <DIR>          Program Files", "Program Files", EntryKind::Directory, -1},
      {"12-12-26  06:00PM              123456 VTEXEC.EXE", "VTEXEC.EXE", EntryKind::File, 123456},
      {"01-31-2026  18:00                  9 a b.txt", "a b.txt", EntryKind::File, 9},
  };
  for (const auto& c : cases) {
    auto e = ParseListLine(c.line);
    ASSERT_TRUE(e) << c.line;
    EXPECT_EQ(e->name, c.name) << c.line;
    EXPECT_EQ(e->kind, c.kind) << c.line;
    EXPECT_EQ(e->size, c.size) << c.line;
  }
}

TEST(FtpListParser, LinesThatDoNotParse) {
  // Rejected: empty, a "total" header, a bare name, no name, a size past 64 bits, an unknown
  // month, a DOS size that is not a number, and fact-style lines.
  for (const char* line : {"", "total 12", "vtExec.exe", "-rw-r--r-- 1 o g 12 Dec 12 18:00",
                           "-rw-r--r-- 1 o g 99999999999999999999 Dec 12 18:00 huge",
                           "-rw-r--r-- 1 o g 12 Foo 12 18:00 nomonth", "12-12-26  06:00PM  abc name",
                           "type=file;size=12; name"}) {
    EXPECT_FALSE(ParseListLine(line)) << line;
  }
}

// The lines of a text fed in pieces of `piece` bytes.
std::vector<std::string> Lines(std::string_view text, size_t piece) {
  std::vector<std::string> lines;
  // Each line goes to the callback as soon as its end is seen.
  vt::ftp::LineSplitter splitter([&](std::string_view line) { lines.emplace_back(line); });
  for (size_t at = 0; at < text.size(); at += piece) splitter.Feed(text.substr(at, piece));
  // Finish hands over a last line that has no line end, such as "d" in the first case.
  splitter.Finish();
  return lines;
}

TEST(FtpListParser, LinesAsTheyArrive) {
  const std::string too_long(vt::ftp::LineSplitter::kMaxLineBytes + 1, 'x');
  const std::string longest(vt::ftp::LineSplitter::kMaxLineBytes, 'y');
  // Pieces of 1, 2 and 7 bytes, and one larger than any input.
  for (size_t piece : {1u, 2u, 7u, 100000u}) {
    // CR LF and bare LF both end a line, empty lines are dropped, and the unterminated "d" is
    // kept.
    EXPECT_EQ(Lines("a\r\nb c\n\r\n\nd", piece), (std::vector<std::string>{"a", "b c", "d"})) << piece;
    EXPECT_TRUE(Lines("", piece).empty());
    // An overlong line is dropped whole, never cut into a shorter name.
    EXPECT_TRUE(Lines("a\r\n" + too_long + "\r\nb\r\n" + too_long, piece) == (std::vector<std::string>{"a", "b"}))
        << piece;
    // A line of exactly kMaxLineBytes is kept, while one byte more drops it whole.
    EXPECT_TRUE(Lines(longest + "\r\n", piece) == std::vector<std::string>{longest}) << piece;
    EXPECT_TRUE(Lines(longest + "y\r\n", piece).empty()) << piece;
  }
}

}  // namespace
