#include "rtl/Utf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(Utf, RoundTripsLatinAndAstralText) {
  const std::string text = "Atualiza\xC3\xA7\xC3\xA3o \xF0\x9F\x98\x80";  // "Atualização 😀"
  const std::u16string wide = rtl::Utf8ToUtf16(text);
  EXPECT_EQ(wide.size(), 14u);  // the emoji takes a surrogate pair
  EXPECT_EQ(wide[9], u'\u00E3');
  EXPECT_EQ(rtl::Utf16ToUtf8(wide), text);
  EXPECT_EQ(rtl::Utf16Length(text), 14u);
}

TEST(Utf, BadInputBecomesReplacementCharacters) {
  const struct {
    std::string utf8;
    std::u16string wide;
  } cases[] = {
      {"\xFF", u"\uFFFD"},                  // not a lead byte
      {"a\xC3", u"a\uFFFD"},                // truncated sequence
      {"\xC0\xAF", u"\uFFFD"},              // overlong "/"
      {"\xED\xA0\x80", u"\uFFFD"},          // encoded surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(rtl::Utf8ToUtf16(c.utf8), c.wide);
  EXPECT_EQ(rtl::Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");  // lone surrogate
}

// ASCII is converted in blocks: a character that needs the full decoder is found at any place of
// a block, and what follows it is converted again.
TEST(Utf, NonAsciiAtEveryPlaceOfTheAsciiBlocks) {
  const struct {
    std::string utf8;
    std::u16string wide;
  } inserts[] = {
      {"\xC3\xA7", u"\u00E7"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xEF\xBF\xBD", u"\uFFFD"},
      {"\xE8\x80\x81", u"\u8001"},  // a unit above 0x7FFF
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xFF", u"\uFFFD"},
  };
  for (const auto& insert : inserts) {
    for (size_t at = 0; at <= 40; ++at) {
      std::string utf8;
      std::u16string wide;
      for (size_t i = 0; i < 40; ++i) {
        if (i == at) {
          utf8 += insert.utf8;
          wide += insert.wide;
        }
        utf8 += static_cast<char>('a' + i % 26);
        wide += static_cast<char16_t>('a' + i % 26);
      }
      if (at == 40) {
        utf8 += insert.utf8;
        wide += insert.wide;
      }
      SCOPED_TRACE(testing::Message() << "insert " << std::hex << static_cast<int>(insert.wide[0]) << " at " << std::dec << at);
      EXPECT_EQ(rtl::Utf8ToUtf16(utf8), wide);
      if (insert.utf8 != "\xFF") {
        EXPECT_EQ(rtl::Utf16ToUtf8(wide), utf8);
      }
    }
  }
}

// Caller storage at any alignment; a surrogate pair across the narrowing's 4096-unit pieces; lone
// surrogates at the ends.
TEST(Utf, CallerStorageAtAnyAlignment) {
  std::string utf8(4095, 'x');
  utf8 += "\xF0\x9F\x98\x80" "fim";
  std::vector<unsigned char> storage(1 + 2 * utf8.size());
  const size_t units = rtl::Utf8ToUtf16(utf8, storage.data() + 1);
  ASSERT_EQ(units, 4095u + 2 + 3);
  std::u16string wide(units, u'\0');
  std::memcpy(wide.data(), storage.data() + 1, 2 * units);
  EXPECT_EQ(wide, std::u16string(4095, u'x') + u"\U0001F600fim");

  std::string back = "prefixo ";
  rtl::AppendUtf16AsUtf8(storage.data() + 1, units, back);
  EXPECT_EQ(back, "prefixo " + utf8);

  const std::u16string lone = std::u16string(20, u'a') + char16_t(0xDC00) + u"b" + char16_t(0xD800);
  std::string text;
  rtl::AppendUtf16AsUtf8(lone.data(), lone.size(), text);
  EXPECT_EQ(text, std::string(20, 'a') + "\xEF\xBF\xBD" "b" "\xEF\xBF\xBD");
}

}  // namespace
