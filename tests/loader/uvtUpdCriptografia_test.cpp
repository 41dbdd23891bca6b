#include "loader/uvtUpdCriptografia.h"

#include <gtest/gtest.h>

#include <string>

#include "rtl/Encoding.h"
#include "tests/support/ScopedEnv.h"

namespace {

using namespace vt;

constexpr char kChave[] = "m3kqzp8wcxh2anvdoue5";

class Criptografia : public ::testing::Test {
 protected:
  void SetUp() override { DefinaChave(kChave); }
  void TearDown() override { uvtUpdCriptografia::Finalization(); }

  // The application server's side: pad to 20, reverse each group of four, add the key.
  static std::string Scramble(const std::string& plain, const std::string& key = kChave) {
    std::string p = rtl::Utf8ToAnsi(plain);
    p.resize(20, ' ');
    std::string r;
    for (size_t g = 0; g < 20; g += 4) r += std::string{p[g + 3], p[g + 2], p[g + 1], p[g]};
    const std::string k = rtl::Utf8ToAnsi(key);
    for (size_t i = 0; i < 20; ++i) {
      r[i] = static_cast<char>(static_cast<unsigned char>(r[i]) + static_cast<unsigned char>(k[i]));
    }
    return rtl::AnsiToUtf8(r);
  }
};

TEST_F(Criptografia, KeyIsPaddedToTwentyCharacters) {
  EXPECT_EQ(ChaveCriptografia(), kChave);
  DefinaChave("abc");
  EXPECT_EQ(ChaveCriptografia(), "abc" + std::string(17, ' '));
  uvtUpdCriptografia::Finalization();
  EXPECT_EQ(ChaveCriptografia(), "");
}

TEST_F(Criptografia, CompleteComEspacos) {
  EXPECT_EQ(CompleteComEspacos("abc", 5), "abc  ");
  EXPECT_EQ(CompleteComEspacos("", 3), "   ");
  const std::string longer(25, 'x');
  EXPECT_EQ(CompleteComEspacos(longer, 20), longer);
  // Characters, not bytes: "ção" is three characters.
  EXPECT_EQ(CompleteComEspacos("ção", 5), "ção  ");
  EXPECT_EQ(CompleteComEspacos("abc", 0), "abc");
}

TEST_F(Criptografia, InvertaBlocosDeQuatro) {
  EXPECT_EQ(InvertaBlocosDeQuatro("abcdefgh"), "dcbahgfe" + std::string(12, ' '));
  EXPECT_EQ(InvertaBlocosDeQuatro("abcdefghijklmnopqrstUVWX"), "dcbahgfelkjiponmtsrq");
  EXPECT_EQ(InvertaBlocosDeQuatro(""), std::string(20, ' '));
  EXPECT_EQ(InvertaBlocosDeQuatro("áé"), "  éá" + std::string(16, ' '));
}

TEST_F(Criptografia, RoundTripOfScrambledPasswords) {
  for (const std::string plain : {"senha", "a", "12345678901234567890", "Pão de Açúcar €1", "x y z",
                                  "\x7f\x7e", "ÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿ"}) {
    const std::string scrambled = Scramble(plain);
    EXPECT_EQ(rtl::Utf8ToAnsi(scrambled).size(), 20u);
    EXPECT_EQ(Descriptografe(scrambled), plain) << plain;
  }
  // Leading and trailing blanks do not survive.
  EXPECT_EQ(Descriptografe(Scramble("  abc  ")), "abc");
}

TEST_F(Criptografia, BlankPasswordGivesEmptyText) {
  EXPECT_EQ(SubtraiaChave(""), "");
  EXPECT_EQ(SubtraiaChave(" \t\r\n "), "");
  EXPECT_EQ(Descriptografe(""), "");
  EXPECT_EQ(Descriptografe("    "), "");
  EXPECT_EQ(Descriptografe("\x01\x02 "), "");
}

TEST_F(Criptografia, OnlyTheFirstTwentyBytesCount) {
  const std::string scrambled = Scramble("segredo");
  EXPECT_EQ(Descriptografe(scrambled + "anything after"), "segredo");
  EXPECT_EQ(SubtraiaChave(scrambled + "xyz"), SubtraiaChave(scrambled));
}

// A shorter scrambled password reads nothing past its end: the missing positions unscramble to
// blanks, and the positions that are there as in a whole password.
TEST_F(Criptografia, ShortScrambledPassword) {
  const std::string scrambled = rtl::Utf8ToAnsi(Scramble("abcdefghijklmnop"));  // 16 + 4 blanks
  for (size_t n = 1; n < 20; ++n) {
    const std::string cut = rtl::AnsiToUtf8(scrambled.substr(0, n));
    const std::string subtracted = rtl::Utf8ToAnsi(SubtraiaChave(cut));
    ASSERT_EQ(subtracted.size(), 20u) << n;
    const std::string whole = rtl::Utf8ToAnsi(SubtraiaChave(rtl::AnsiToUtf8(scrambled)));
    EXPECT_EQ(subtracted.substr(0, n), whole.substr(0, n)) << n;
    EXPECT_EQ(subtracted.substr(n), std::string(20 - n, ' ')) << n;
  }
  // 16 bytes: the last group is missing, which the plain text had as blanks anyway.
  EXPECT_EQ(Descriptografe(rtl::AnsiToUtf8(scrambled.substr(0, 16))), "abcdefghijklmnop");
}

TEST_F(Criptografia, AnotherKeyGivesAnotherPassword) {
  const std::string key = "outra chave qualquer";
  const std::string scrambled = Scramble("segredo", key);
  EXPECT_NE(Descriptografe(scrambled), "segredo");
  DefinaChave(key);
  EXPECT_EQ(Descriptografe(scrambled), "segredo");
}

// The key is fixed: the unit's start-up sets the one the application server scrambles with,
// whatever the environment holds.
TEST(CriptografiaInicio, StartUpSetsTheServersKey) {
  {
    vt::test::ScopedEnv environment("VT_CHAVE_CRIPTOGRAFIA", "chave do ambiente");
    uvtUpdCriptografia::Initialization();
    EXPECT_EQ(ChaveCriptografia(), kChave);
    uvtUpdCriptografia::Finalization();
  }
  EXPECT_EQ(ChaveCriptografia(), "");
}

}  // namespace
