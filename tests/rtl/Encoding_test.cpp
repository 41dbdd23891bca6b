/*
 * Checks conversion between bytes and UTF-8 text: detecting a byte order mark, converting to and
 * from the Windows-1252 ANSI code page, and reading and writing UTF-16 in both byte orders. It
 * also covers what happens to an odd trailing byte, malformed sequences and characters the code
 * page lacks. DecodeText and DetectEncoding must agree on every case.
 */
#include "rtl/Encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using rtl::TextEncoding;

// All 256 byte values in order, for the ANSI round trip.
std::string AllBytes() {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  return bytes;
}

// A complete mark chooses its encoding and is dropped from the text; anything else, empty input
// and half a mark included, is ANSI.
TEST(Encoding, DetectsTheByteOrderMark) {
  const struct {
    std::string bytes;
    TextEncoding encoding;
    const char* text;
  } cases[] = {
      {"\xEF\xBB\xBF" "a\xC3\xA7", TextEncoding::Utf8, "aç"},
      {std::string("\xFF\xFE" "a\0\xE7\0", 6), TextEncoding::Utf16LE, "aç"},
      {std::string("\xFE\xFF\0a\0\xE7", 6), TextEncoding::Utf16BE, "aç"},
      {"a\xE7", TextEncoding::Ansi, "aç"},
      {"", TextEncoding::Ansi, ""},
      {"\xEF\xBB", TextEncoding::Ansi, "ï»"},  // half a mark is Windows-1252 text
      {"\xEF\xBB\xBF", TextEncoding::Utf8, ""},
      {"\xFF\xFE", TextEncoding::Utf16LE, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const rtl::DecodedText decoded = rtl::DecodeText(c.bytes);
    EXPECT_EQ(decoded.encoding, c.encoding);
    EXPECT_EQ(rtl::DetectEncoding(c.bytes), c.encoding);
    EXPECT_EQ(decoded.text, c.text);
  }
}

TEST(Encoding, Windows1252HighRange) {
  EXPECT_EQ(rtl::AnsiToUtf8("\x80\x8A\x9F\xA0\xFF"), "€Š\xC5\xB8\xC2\xA0ÿ");
  EXPECT_EQ(rtl::Utf8ToAnsi("€Šÿ\xC2\xA0"), "\x80\x8A\xFF\xA0");
  // Outside Windows-1252: one '?' per character, also for characters outside the basic plane.
  EXPECT_EQ(rtl::Utf8ToAnsi("a中\xF0\x9F\x98\x80z"), "a??z");
}

TEST(Encoding, EveryAnsiByteSurvivesARoundTrip) {
  const std::string bytes = AllBytes();
  const std::string text = rtl::AnsiToUtf8(bytes);
  EXPECT_EQ(rtl::Utf8ToAnsi(text), bytes);
  // The undefined bytes become the C1 code points of the same number.
  EXPECT_EQ(rtl::AnsiToUtf8("\x81\x8D\x8F\x90\x9D"), "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D");
  // Without byte 0 the bytes start with no mark, so they decode as ANSI and encode back unchanged.
  EXPECT_EQ(rtl::EncodeText(rtl::DecodeText(bytes.substr(1)).text, TextEncoding::Ansi), bytes.substr(1));
}

TEST(Encoding, EncodeWritesTheMarkOfTheUnicodeKinds) {
  EXPECT_EQ(rtl::EncodeText("aç", TextEncoding::Utf8), "\xEF\xBB\xBF" "a\xC3\xA7");
  EXPECT_EQ(rtl::EncodeText("aç", TextEncoding::Utf16LE), std::string("\xFF\xFE" "a\0\xE7\0", 6));
  EXPECT_EQ(rtl::EncodeText("aç", TextEncoding::Utf16BE), std::string("\xFE\xFF\0a\0\xE7", 6));
  EXPECT_EQ(rtl::EncodeText("aç", TextEncoding::Ansi), "a\xE7");
  // The Unicode encodings write their mark even for empty text.
  EXPECT_EQ(rtl::EncodeText("", TextEncoding::Utf16LE), "\xFF\xFE");
  // A surrogate pair in UTF-16LE.
  EXPECT_EQ(rtl::EncodeText("\xF0\x9F\x98\x80", TextEncoding::Utf16LE), std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6));
}

TEST(Encoding, UnicodeRoundTrips) {
  const std::string text = "Configurações\r\n€ 中文 \xF0\x9F\x98\x80\r\n";
  for (TextEncoding e : {TextEncoding::Utf8, TextEncoding::Utf16LE, TextEncoding::Utf16BE}) {
    const rtl::DecodedText decoded = rtl::DecodeText(rtl::EncodeText(text, e));
    EXPECT_EQ(decoded.encoding, e);
    EXPECT_EQ(decoded.text, text);
  }
}

// A lone byte after whole 16-bit units is dropped, so a mark followed by one byte decodes to empty
// text.
TEST(Encoding, Utf16WithAnOddByteCountDropsTheLoneByte) {
  EXPECT_EQ(rtl::DecodeText(std::string("\xFF\xFE" "a\0b", 5)).text, "a");
  EXPECT_EQ(rtl::DecodeText(std::string("\xFE\xFF\0a\0", 5)).text, "a");
  EXPECT_EQ(rtl::DecodeText(std::string("\xFF\xFE" "x", 3)).text, "");
}

TEST(Encoding, GarbageBecomesReplacementCharacters) {
  // Malformed UTF-8 after a UTF-8 mark.
  EXPECT_EQ(rtl::DecodeText("\xEF\xBB\xBF" "a\xFF\xC3" "b").text, "a\xEF\xBF\xBD\xEF\xBF\xBD" "b");
  // A lone surrogate in UTF-16.
  EXPECT_EQ(rtl::DecodeText(std::string("\xFF\xFE\x00\xD8" "a\0", 6)).text, "\xEF\xBF\xBD" "a");
  // Invalid UTF-8 given to the ANSI encoder.
  EXPECT_EQ(rtl::Utf8ToAnsi("a\xFF" "b"), "a?b");
}

}  // namespace
