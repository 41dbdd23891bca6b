#pragma once
// Conversions, case rules, trimming and formatting with the run-time library's rules. Texts are
// UTF-8; nothing here reads the clock or the process locale (callers pass TFormatSettings).
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "os/datetime.h"
#include "rtl/Exception.h"

namespace rtl {

// --- integers -------------------------------------------------------------------------------
// Accepted form: leading blanks (' '), an optional '+' or '-', then decimal digits, or
// hexadecimal digits after "$", "x", "X", "0x" or "0X". Nothing may follow the digits, trailing
// blanks included. Decimal must fit the type; hexadecimal takes up to as many digits as fill the
// type and keeps the bit pattern ("$FFFFFFFF" is -1), as the platform does.
bool TryStrToInt(std::string_view text, int32_t& value);
int32_t StrToInt(std::string_view text);  // EConvertError "'%s' is not a valid integer value"
int32_t StrToIntDef(std::string_view text, int32_t default_value);
bool TryStrToInt64(std::string_view text, int64_t& value);
int64_t StrToInt64(std::string_view text);  // EConvertError as StrToInt
int64_t StrToInt64Def(std::string_view text, int64_t default_value);

// The value of one hexadecimal digit (0-9, a-f, A-F), or -1 for any other character.
int HexDigit(char c);

std::string IntToStr(int64_t value);
// Upper-case hexadecimal of the value's bit pattern, zero-padded to at least `digits` digits.
std::string IntToHex(int64_t value, int digits);

// --- trimming: removes code points <= 32 (blanks and control characters) ----------------------
std::string Trim(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);

// --- case -----------------------------------------------------------------------------------
// ASCII rules: only a-z / A-Z change.
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);
bool SameText(std::string_view a, std::string_view b);  // equal after LowerCase
// The user's locale: Unicode-aware for Latin, Greek and Cyrillic letters (accented letters
// change case); independent of the process locale. Invalid UTF-8 becomes U+FFFD.
std::string AnsiUpperCase(std::string_view text);
std::string AnsiLowerCase(std::string_view text);
bool AnsiSameText(std::string_view a, std::string_view b);  // equal after AnsiLowerCase

// --- Format ---------------------------------------------------------------------------------
// One argument of Format: a text or an integer.
class FormatArg {
 public:
  FormatArg(const char* text) : value_(std::string(text)) {}
  FormatArg(std::string text) : value_(std::move(text)) {}
  FormatArg(std::string_view text) : value_(std::string(text)) {}
  FormatArg(int value) : value_(int64_t{value}) {}
  FormatArg(long value) : value_(int64_t{value}) {}
  FormatArg(long long value) : value_(static_cast<int64_t>(value)) {}
  FormatArg(unsigned value) : value_(int64_t{value}) {}
  FormatArg(unsigned long value) : value_(static_cast<int64_t>(value)) {}
  FormatArg(unsigned long long value) : value_(static_cast<int64_t>(value)) {}

  bool IsText() const { return std::holds_alternative<std::string>(value_); }
  const std::string& Text() const { return std::get<std::string>(value_); }
  int64_t Integer() const { return std::get<int64_t>(value_); }

 private:
  std::variant<std::string, int64_t> value_;
};

// Placeholders: "%" [index ":"] ["-"] [width] ["." precision] type, type one of
//   s  text (precision = at most that many characters)
//   d  signed integer (precision = at least that many digits, zero-padded)
//   u  integer as unsigned 32-bit
//   x  upper-case hexadecimal (precision = at least that many digits)
// "%%" is a percent sign; width pads with blanks (left-justified with "-"); "*" takes the width
// or precision from the next integer argument. A placeholder without an argument, an argument
// of the wrong kind or an unknown type raises EConvertError
// "Format '%s' invalid or incompatible with argument". Unused arguments are ignored.
std::string Format(std::string_view pattern, const std::vector<FormatArg>& args = {});

// --- date and time --------------------------------------------------------------------------
// A broken-down date and time, as the os facets give it (local time, file stamps).
using DateTime = os::DateTime;

// The regional values that formatting uses; filled by the caller from the os Regional facet.
struct TFormatSettings {
  std::string DateSeparator = "/";
  std::string TimeSeparator = ":";
  std::string ShortDateFormat = "dd/mm/yyyy";
  std::string ShortTimeFormat = "hh:nn";
};

// Specifiers (letters in any case): d dd (day), ddddd (ShortDateFormat), m mm (month, or
// minutes right after an h specifier), yy yyyy, h hh, n nn, s ss, z zzz, t (ShortTimeFormat);
// '/' is the date separator and ':' the time separator; text in '...' or "..." is copied as it
// stands; any other character is copied. Specifiers that need names or a 12-hour clock (ddd,
// dddd, mmm, mmmm, am/pm, c, tt) are not supported and raise EConvertError.
std::string FormatDateTime(std::string_view pattern, const DateTime& value,
                           const TFormatSettings& settings);

}  // namespace rtl
