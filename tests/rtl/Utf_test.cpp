#include "rtl/Utf.h"

#include <gtest/gtest.h>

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

}  // namespace
