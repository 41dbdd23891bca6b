/*
 * Tests the rtl conversion and text helpers: integer parsing and printing, trimming, ASCII and
 * locale case rules, Format and FormatDateTime. Most tests are tables of input and expected
 * output. Failures must raise EConvertError with the platform's message text. TryStrToInt and
 * StrToIntDef are run on the same inputs as StrToInt, so all three agree on what is valid.
 */
#include "rtl/SysUtils.h"

#include <gtest/gtest.h>

#include <climits>

#include "os/datetime.h"

namespace {

// The accepted forms are an optional sign, leading spaces, decimal, and hex after $, 0x, 0X, x or
// X. Decimal must fit in int32, while hex may use all 32 bits and wraps: $FFFFFFFF is -1 and
// $80000000 is INT32_MIN.
TEST(StrToInt, AcceptsTheRuntimeForms) {
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {
      {"0", 0},
      {"42", 42},
      {"+42", 42},
      {"-42", -42},
      {"   7", 7},           // leading blanks are skipped
      {"007", 7},
      {"$1F", 31},
      {"$1f", 31},
      {"0x1F", 31},
      {"0X1F", 31},
      {"x1F", 31},
      {"X1F", 31},
      {"-$10", -16},
      {"+0x10", 16},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"$7FFFFFFF", INT32_MAX},
      {"$FFFFFFFF", -1},           // hexadecimal keeps the 32-bit pattern
      {"$80000000", INT32_MIN},
      {"$000000001F", 31},         // leading zeros do not count against the width
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(rtl::StrToInt(c.text), c.value);
    // Starts at 12345, so a success that failed to store its value would be caught.
    int32_t v = 12345;
    EXPECT_TRUE(rtl::TryStrToInt(c.text, v));
    EXPECT_EQ(v, c.value);
  }
}

// The rejected forms are empty text, bare signs or prefixes, trailing or inner blanks, a leading
// tab, stray letters, doubled signs, decimal past int32, more than 32 significant hex bits, a
// decimal point and a non-ASCII digit.
TEST(StrToInt, RejectsEverythingElseWithThePlatformMessage) {
  const char* bad[] = {
      "",  " ",  "-",   "+",    "$",     "0x",        "12 ",         "1 2",    "\t5",
      "1a", "$G", "0x1G", "--1", "+-1",  "2147483648", "-2147483649", "$100000000",
      "99999999999999999999", "1.0", "١",  // Arabic-Indic digit one
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    int32_t v = 99;
    EXPECT_FALSE(rtl::TryStrToInt(text, v));
    EXPECT_EQ(v, 99) << "a failed conversion must leave the value alone";
    EXPECT_EQ(rtl::StrToIntDef(text, -5), -5);
    try {
      rtl::StrToInt(text);
      ADD_FAILURE() << "no exception";
    } catch (const rtl::EConvertError& e) {
      // The message quotes the input; for "1a" it reads '1a' is not a valid integer value.
      EXPECT_EQ(e.Message(), std::string("'") + text + "' is not a valid integer value");
      EXPECT_EQ(e.ClassName(), "EConvertError");
    }
  }
}

// The 64-bit forms take the whole int64 range; 4294967296 is one past the 32-bit unsigned maximum,
// and 64-bit all-ones hex wraps to -1.
TEST(StrToInt64, CoversTheWholeRange) {
  EXPECT_EQ(rtl::StrToInt64("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(rtl::StrToInt64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(rtl::StrToInt64("4294967296"), 4294967296LL);
  EXPECT_EQ(rtl::StrToInt64("$FFFFFFFFFFFFFFFF"), -1);
  // One past INT64_MAX is invalid, so the default 3 comes back.
  EXPECT_EQ(rtl::StrToInt64Def("9223372036854775808", 3), 3);
  EXPECT_THROW(rtl::StrToInt64("12x"), rtl::EConvertError);
}

TEST(IntToStr, DecimalAndHex) {
  EXPECT_EQ(rtl::IntToStr(0), "0");
  EXPECT_EQ(rtl::IntToStr(-2147483648LL), "-2147483648");
  // IntToHex pads to the given digit count but never cuts: 0x12345 with 4 digits keeps five, and
  // -1 prints sixteen F's, so it works in 64 bits.
  EXPECT_EQ(rtl::IntToHex(13, 4), "000D");
  EXPECT_EQ(rtl::IntToHex(0x12345, 4), "12345");
  EXPECT_EQ(rtl::IntToHex(-1, 1), "FFFFFFFFFFFFFFFF");
}

TEST(Trim, RemovesBlanksAndControlCharactersOnly) {
  // Only characters with code 32 or below are removed, and only at the ends; \x1F survives because
  // \x7F stops the right-hand trim.
  const std::string text = "\t\r\n \x01" "a b\xC3\xA9 \x1F\x7F \x0B";
  EXPECT_EQ(rtl::Trim(text), "a b\xC3\xA9 \x1F\x7F");  // DEL (127) is not <= 32
  EXPECT_EQ(rtl::TrimLeft(text), "a b\xC3\xA9 \x1F\x7F \x0B");
  EXPECT_EQ(rtl::TrimRight(text), "\t\r\n \x01" "a b\xC3\xA9 \x1F\x7F");
  EXPECT_EQ(rtl::Trim(" \t "), "");
  EXPECT_EQ(rtl::Trim(""), "");
  // A non-breaking space (U+00A0) is a character above 32 and stays.
  EXPECT_EQ(rtl::Trim("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");
}

TEST(Case, AsciiRulesChangeOnlyAToZ) {
  // These compare and change single bytes in a-z and A-Z only, so multibyte accented letters pass
  // through and "ação" does not equal "AÇÃO".
  EXPECT_EQ(rtl::UpperCase("vtExec.exe ação"), "VTEXEC.EXE AçãO");
  EXPECT_EQ(rtl::LowerCase("VTEXEC.EXE AÇÃO"), "vtexec.exe aÇÃo");
  EXPECT_TRUE(rtl::SameText("vtCFG.ini", "VTCFG.INI"));
  EXPECT_FALSE(rtl::SameText("ação", "AÇÃO"));
  EXPECT_FALSE(rtl::SameText("a", "ab"));
}

// The Ansi variants map each letter that has a single upper or lower partner, in Latin, extended
// Latin, Greek and Cyrillic, in both directions, and AnsiSameText compares through that mapping.
TEST(Case, LocaleRulesChangeAccentedLetters) {
  const struct {
    const char* lower;
    const char* upper;
  } pairs[] = {
      {"ação configurações", "AÇÃO CONFIGURAÇÕES"},
      {"àáâãäåæçèéêëìíîïðñòóôõöøùúûüýþ", "ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÐÑÒÓÔÕÖØÙÚÛÜÝÞ"},
      {"āăąćčďđēěğīłńňőœřśşšťůűźżž", "ĀĂĄĆČĎĐĒĚĞĪŁŃŇŐŒŘŚŞŠŤŮŰŹŻŽ"},
      {"ÿ", "Ÿ"},
      {"αβγ ωάέ", "ΑΒΓ ΩΆΈ"},
      {"привет ёж", "ПРИВЕТ ЁЖ"},
      {"ạệ", "ẠỆ"},
  };
  for (const auto& p : pairs) {
    SCOPED_TRACE(p.lower);
    EXPECT_EQ(rtl::AnsiUpperCase(p.lower), p.upper);
    EXPECT_EQ(rtl::AnsiLowerCase(p.upper), p.lower);
    EXPECT_TRUE(rtl::AnsiSameText(p.lower, p.upper));
  }
  // Different letters, different lengths, and one mixed-case pair that is equal.
  EXPECT_FALSE(rtl::AnsiSameText("a", "á"));
  EXPECT_FALSE(rtl::AnsiSameText("IP:1", "IPS:1"));
  EXPECT_TRUE(rtl::AnsiSameText("Url:X", "uRL:x"));
  // Letters without a one-to-one partner, signs and other scripts stay as they are.
  EXPECT_EQ(rtl::AnsiUpperCase("ß×÷µ 中文 €"), "ß×÷µ 中文 €");
  EXPECT_EQ(rtl::AnsiLowerCase("×÷ 中文 €"), "×÷ 中文 €");
  // Characters outside the basic plane survive.
  EXPECT_EQ(rtl::AnsiUpperCase("a\xF0\x9F\x98\x80"), "A\xF0\x9F\x98\x80");
}

TEST(Case, LocaleRulesDoNotDependOnTheProcessLocale) {
  // The process runs in the "C" locale under the tests; accented letters must change anyway.
  EXPECT_EQ(rtl::AnsiUpperCase("é"), "É");
}

// The cases cover width, '-' for left alignment, and precision (minimum digits for integers,
// maximum characters for strings). They also cover '*', which takes the width from the next
// argument, and 'n:', which picks argument n and makes the next plain specifier use n+1: "%1:s
// %0:s %s" gives b a b. %x and %u print a negative int as its 32-bit pattern, while a 64-bit value
// prints in full under %d.
TEST(Format, TextsAndIntegers) {
  const struct {
    const char* pattern;
    std::vector<rtl::FormatArg> args;
    const char* expected;
  } cases[] = {
      {"no placeholders", {}, "no placeholders"},
      {"%s", {"x"}, "x"},
      {"TestarTelnetEnderecos: '%s' Telnet:%d", {"IP:1.2.3.4:211", 1}, "TestarTelnetEnderecos: 'IP:1.2.3.4:211' Telnet:1"},
      {"%d%%", {50}, "50%"},
      {"%d", {-7}, "-7"},
      {"%5d|%-5d|", {42, 42}, "   42|42   |"},
      {"%.4d", {-42}, "-0042"},
      {"%3s|%-3s|", {"a", "b"}, "  a|b  |"},
      {"%.2s", {"ação"}, "aç"},
      {"%4s", {"ção"}, " ção"},  // width counts characters, not bytes
      {"%x %.4X", {255, 13}, "FF 000D"},
      {"%x", {-1}, "FFFFFFFF"},
      {"%u", {-1}, "4294967295"},
      {"%1:s %0:s %s", {"a", "b"}, "b a b"},
      {"%*d", {4, 7}, "   7"},
      {"%S %D", {"up", 3}, "up 3"},
      {"Não foi possível localizar o %s.", {"C:\\x.dfm"}, "Não foi possível localizar o C:\\x.dfm."},
      {"%s", {"only"}, "only"},
      {"%s", {"a", "ignored"}, "a"},
      {"%d", {static_cast<long long>(5000000000LL)}, "5000000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(rtl::Format(c.pattern, c.args), c.expected);
  }
}

// Every listed error raises EConvertError with one message that quotes the pattern: a missing or
// mistyped argument, an unknown type, a trailing '%', a missing type, a non-integer '*' width, or
// '.' without digits.
TEST(Format, BadPlaceholdersRaiseConvertError) {
  const struct {
    const char* pattern;
    std::vector<rtl::FormatArg> args;
  } cases[] = {
      {"%s", {}},            // no argument
      {"%s %s", {"a"}},      // too few
      {"%d", {"text"}},      // wrong kind
      {"%s", {5}},           // wrong kind
      {"%x", {"text"}},
      {"%q", {1}},           // unknown type
      {"50%", {}},           // lone percent at the end
      {"%5", {1}},           // no type
      {"%*d", {"w", 1}},     // width argument not an integer
      {"%.d", {1}},          // precision without digits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    try {
      rtl::Format(c.pattern, c.args);
      ADD_FAILURE() << "no exception";
    } catch (const rtl::EConvertError& e) {
      EXPECT_EQ(e.Message(), std::string("Format '") + c.pattern + "' invalid or incompatible with argument");
    }
  }
}

// '/' and ':' print the settings' DateSeparator and TimeSeparator. m and mm mean minutes right
// after an h or hh (even across quoted text) and the month otherwise, including after ss. Quoted
// text is copied as it is, an unclosed quote runs to the end, ddddd and t expand to the short date
// and time formats, and brackets are copied.
TEST(FormatDateTime, LoaderPatterns) {
  const rtl::DateTime t{2024, 12, 9, 14, 5, 3, 750};
  const rtl::DateTime early{2024, 2, 1, 7, 8, 9, 5};
  // slash keeps the default settings, which the expected results show as '/' and ':'.
  rtl::TFormatSettings slash;
  rtl::TFormatSettings dot;
  dot.DateSeparator = ".";
  dot.TimeSeparator = ":";
  rtl::TFormatSettings odd;
  odd.DateSeparator = "-";
  odd.TimeSeparator = "h";
  const struct {
    const char* pattern;
    const rtl::DateTime& value;
    const rtl::TFormatSettings& settings;
    const char* expected;
  } cases[] = {
      {"DD/MM/YYYY HH:MM:SS", t, slash, "09/12/2024 14:05:03"},
      {"DD/MM/YYYY HH:MM:SS", t, dot, "09.12.2024 14:05:03"},
      {"dd/mm/yyyy hh:nn:ss", early, slash, "01/02/2024 07:08:09"},
      {"dd/mm/yyyy hh:mm:ss", early, odd, "01-02-2024 07h08h09"},
      {"YYYYMMDD", t, dot, "20241209"},
      {"yyyymmdd", early, slash, "20240201"},
      {"d/m/yy h:n:s", early, slash, "1/2/24 7:8:9"},
      {"hh:nn:ss.zzz", early, slash, "07:08:09.005"},
      {"hh 'at' mm", t, slash, "14 at 05"},              // quoted text keeps the minutes rule
      {"mm hh mm", t, slash, "12 14 05"},                // month first, minutes after hh
      {"hh:ss mm", t, slash, "14:03 12"},                // after ss, mm is the month again
      {"\"dd/mm\" dd", t, slash, "dd/mm 09"},            // separators inside quotes stay
      {"'unclosed", t, slash, "unclosed"},
      {"ddddd", t, slash, "09/12/2024"},                 // ShortDateFormat
      {"t", t, slash, "14:05"},                          // ShortTimeFormat
      {"[hh]", t, slash, "[14]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(rtl::FormatDateTime(c.pattern, c.value, c.settings), c.expected);
  }
}

// An os::DateTime formats like an rtl::DateTime with the same fields; dot sets only the date
// separator, so ':' stays.
TEST(FormatDateTime, TakesTheCalendarFormOfTheOsFacets) {
  const os::DateTime file_time{2024, 12, 9, 14, 5, 3, 750};
  rtl::TFormatSettings dot;
  dot.DateSeparator = ".";
  EXPECT_EQ(rtl::FormatDateTime("DD/MM/YYYY HH:MM:SS", file_time, dot), "09.12.2024 14:05:03");
  EXPECT_EQ(rtl::FormatDateTime("zzz", file_time, dot), "750");
}

// Day and month names, 12-hour markers, 'c' and 'tt' raise EConvertError instead of printing
// anything.
TEST(FormatDateTime, NamedAndTwelveHourSpecifiersAreRefused) {
  const rtl::DateTime t{2024, 12, 9, 14, 5, 3, 0};
  for (const char* pattern : {"ddd", "dddd", "mmm", "mmmm", "hh:nn am/pm", "h a/p", "ampm", "c", "tt"}) {
    SCOPED_TRACE(pattern);
    EXPECT_THROW(rtl::FormatDateTime(pattern, t, {}), rtl::EConvertError);
  }
}

}  // namespace
