/*
 * Implements text helpers: integer parsing with width checks, trimming, case mapping, a Format for
 * %s, %d, %u and %x, and FormatDateTime. The Try forms of parsing report failure by their result
 * and leave the output untouched, while the plain forms and both formatters raise EConvertError.
 * Case mapping and case-insensitive comparison take a byte-wise path for pure ASCII text and
 * otherwise go through UTF-16 and the code-point tables below. FormatDateTime walks its pattern in
 * runs of one repeated character and may expand the settings' short date or time format once, one
 * level deep.
 */
#include "rtl/SysUtils.h"

#include <climits>

#include "os/datetime.h"
#include "rtl/Utf.h"

namespace rtl {
namespace {

// --- integers -------------------------------------------------------------------------------

// Parses into a value of `bits` width (32 or 64); see the header for the accepted form.
bool ParseInteger(std::string_view text, int bits, int64_t& value) {
  // Only spaces are skipped before the sign; other blanks, and any character after the digits,
  // make the parse fail.
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // An empty text, only spaces, or a lone sign gives false.
  if (i >= text.size()) return false;

  bool hex = false;
  // Hex is marked by '$', a bare 'x' or 'X', or "0x"/"0X", each after the optional sign.
  if (text[i] == '$' || text[i] == 'x' || text[i] == 'X') {
    hex = true;
    ++i;
  } else if (text[i] == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // A prefix with no digits after it, such as "$" or "0x", fails.
  if (i >= text.size()) return false;

  // mask has the low `bits` bits set: 0xFFFFFFFF for 32 and all ones for 64, where a shift by 64
  // would not be defined.
  const uint64_t mask = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
  uint64_t magnitude = 0;
  if (hex) {
    // Eight hex digits fit 32 bits: after seven, magnitude is at most 0x0FFFFFFF, equal to mask >>
    // 4, so an eighth is taken and a ninth fails. Leading zeros leave magnitude at 0 and do not
    // count.
    for (; i < text.size(); ++i) {
      const int d = HexDigit(text[i]);
      if (d < 0) return false;
      if (magnitude > (mask >> 4)) return false;  // one more digit would not fit the width
      magnitude = (magnitude << 4) | static_cast<uint64_t>(d);
    }
    // The bit pattern of the type: "$FFFFFFFF" is -1 for 32 bits.
    uint64_t pattern = negative ? (~magnitude + 1) & mask : magnitude;
    // A minus sign takes the two's complement within the width, so "-$1" gives 0xFFFFFFFF and then
    // -1; for 32 bits the pattern is read as int32, so "$80000000" gives -2147483648.
    if (bits == 32) {
      value = static_cast<int32_t>(static_cast<uint32_t>(pattern));
    } else {
      value = static_cast<int64_t>(pattern);
    }
    return true;
  }

  // A positive value may reach 2^(bits-1) - 1 in magnitude and a negative one 2^(bits-1), so
  // "-2147483648" parses for 32 bits while "2147483648" does not.
  const uint64_t limit = (uint64_t{1} << (bits - 1)) - (negative ? 0 : 1);  // max magnitude
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    const auto d = static_cast<uint64_t>(c - '0');
    // magnitude * 10 + d stays within limit exactly when magnitude <= (limit - d) / 10. For
    // "2147483648" the last step has 214748364 against (2147483647 - 8) / 10 = 214748363 and
    // fails; with a minus sign the bound is 214748364 and it passes.
    if (magnitude > (limit - d) / 10) return false;
    magnitude = magnitude * 10 + d;
  }
  // Negating in unsigned arithmetic lets a magnitude of 2^63 come back as INT64_MIN without signed
  // overflow.
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

[[noreturn]] void ThrowInvalidInteger(std::string_view text) {
  throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
}

// Every byte from 0 to 32 counts as blank, so control characters are trimmed along with spaces;
// bytes of UTF-8 sequences, all 0x80 or above, never are.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

// --- case mapping ---------------------------------------------------------------------------

// Upper case of a lower-case letter (Latin-1, Latin Extended-A and Additional, Greek,
// Cyrillic); other code points come back unchanged.
char16_t ToUpper(char16_t c) {
  // ASCII letters move by 32, and 0xE0..0xFE move down by 0x20, except 0xF7.
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? static_cast<char16_t>(c - 32) : c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
  if (c == 0xFF) return 0x178;
  // In these runs upper case sits on even code points and lower case on odd ones, so 0x101 becomes
  // 0x100 and 0x100 is returned as is.
  if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) {
    return (c & 1) ? static_cast<char16_t>(c - 1) : c;
  }
  // These runs pair the other way round, with upper case on the odd code point: 0x13A becomes
  // 0x139 and 0x17A becomes 0x179.
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) {
    return (c & 1) ? c : static_cast<char16_t>(c - 1);
  }
  if ((c >= 0x1E00 && c <= 0x1E95) || (c >= 0x1EA0 && c <= 0x1EFF)) {
    return (c & 1) ? static_cast<char16_t>(c - 1) : c;
  }
  // 0x3C2 maps to 0x3A3, as 0x3C3 does, since 0x3A2 is not used; the code points that follow lie
  // at irregular distances and are mapped one by one.
  if (c >= 0x3B1 && c <= 0x3C9) return c == 0x3C2 ? char16_t{0x3A3} : static_cast<char16_t>(c - 0x20);
  if (c == 0x3AC) return 0x386;
  if (c >= 0x3AD && c <= 0x3AF) return static_cast<char16_t>(c - 0x25);
  if (c == 0x3CC) return 0x38C;
  if (c == 0x3CD || c == 0x3CE) return static_cast<char16_t>(c - 0x3F);
  // 0x430..0x44F lie 0x20 above their upper case, and 0x450..0x45F lie 0x50 above theirs at
  // 0x400..0x40F.
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
  return c;
}

// Mirrors ToUpper, including 0x178 back to 0xFF; leaving out 0x3A2 means 0x3C2 is never produced,
// and 0x3A3 lowers to 0x3C3.
char16_t ToLower(char16_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? static_cast<char16_t>(c + 32) : c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 0x20);
  if (c == 0x178) return 0xFF;
  if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) {
    return (c & 1) ? c : static_cast<char16_t>(c + 1);
  }
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) {
    return (c & 1) ? static_cast<char16_t>(c + 1) : c;
  }
  if ((c >= 0x1E00 && c <= 0x1E95) || (c >= 0x1EA0 && c <= 0x1EFF)) {
    return (c & 1) ? c : static_cast<char16_t>(c + 1);
  }
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return static_cast<char16_t>(c + 0x20);
  if (c == 0x386) return 0x3AC;
  if (c >= 0x388 && c <= 0x38A) return static_cast<char16_t>(c + 0x25);
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return static_cast<char16_t>(c + 0x3F);
  if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 0x20);
  if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 0x50);
  return c;
}

// True for an empty text; any byte at or above 0x80 means the text is not plain ASCII.
bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

template <typename Map>
std::string MapCase(std::string_view text, Map map) {
  // Pure ASCII is mapped byte by byte; the maps change only a-z or A-Z there, so each result fits
  // back in a char. Other text goes through UTF-16, where code points above 0xFFFF appear as
  // surrogates that no range of the maps touches, so they pass unchanged.
  if (IsAscii(text)) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(map(static_cast<char16_t>(c)));
    return out;
  }
  std::u16string wide = Utf8ToUtf16(text);
  for (char16_t& c : wide) c = map(c);
  return Utf16ToUtf8(wide);
}

// --- Format ---------------------------------------------------------------------------------

[[noreturn]] void ThrowInvalidFormat(std::string_view pattern) {
  // Every malformed spec and every missing or mismatched argument ends here, with the whole
  // pattern in the message.
  throw EConvertError("Format '" + std::string(pattern) + "' invalid or incompatible with argument");
}

// Unsigned bit pattern used by %u and %x: 32 bits for values that fit 32 bits.
uint64_t BitPattern(int64_t value) {
  // -1 lies in the 32-bit range and gives 0xFFFFFFFF, so %x prints FFFFFFFF and %u prints
  // 4294967295; -2147483649 lies outside and keeps all 64 bits.
  if (value >= INT32_MIN && value <= static_cast<int64_t>(UINT32_MAX)) {
    return static_cast<uint32_t>(value);
  }
  return static_cast<uint64_t>(value);
}

std::string UnsignedToText(uint64_t value, unsigned base) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // The do-while makes 0 give "0"; digits come lowest first and are put in front, so 255 in base
  // 16 gives "F" and then "FF".
  do {
    out.insert(out.begin(), kDigits[value % base]);
    value /= base;
  } while (value != 0);
  return out;
}

std::string PadDigits(std::string digits, int precision) {
  // A precision of -1 (none given) or 0 adds nothing; "7" with 3 gives "007", and longer digits
  // are never cut.
  if (precision > 0 && static_cast<int>(digits.size()) < precision) {
    digits.insert(0, static_cast<size_t>(precision) - digits.size(), '0');
  }
  return digits;
}

// Keeps the first `count` characters (code points) of a UTF-8 text.
std::string CutCharacters(const std::string& text, int count) {
  size_t i = 0;
  // Each step takes a lead byte and then its continuation bytes (10xxxxxx), so a multi-byte
  // character is kept whole; a count of 0 gives an empty text.
  for (int n = 0; i < text.size() && n < count; ++n) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

size_t CharacterCount(std::string_view text) {
  size_t n = 0;
  // Counts the bytes that are not continuation bytes, that is the characters, so Format pads by
  // characters rather than bytes.
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// --- FormatDateTime -------------------------------------------------------------------------

std::string TwoDigits(int value) {
  std::string s = std::to_string(value);
  // Pads only up to two digits: 5 gives "05", and 123 stays "123".
  return s.size() < 2 ? "0" + s : s;
}

std::string PaddedNumber(int value, int digits) {
  std::string s = std::to_string(value);
  if (static_cast<int>(s.size()) < digits) s.insert(0, static_cast<size_t>(digits) - s.size(), '0');
  return s;
}

// ASCII only; used on pattern tokens and Format type letters.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

void AppendDateTime(std::string& out, std::string_view pattern, const DateTime& v,
                    const TFormatSettings& fs, int depth) {
  const auto unsupported = [&](std::string_view what) {
    throw EConvertError("Date-time format specifier '" + std::string(what) + "' is not supported");
  };
  // The last letter token seen, so that M after H reads as minutes. In "hh:mm" the ':' is not a
  // letter and leaves 'H' in place; in "hh dd mm" the 'D' comes between them and mm stays the
  // month.
  char last_token = 0;
  size_t i = 0;
  while (i < pattern.size()) {
    const char starter = pattern[i];
    char token = Upper(starter);
    // Count of repeats of the very same character.
    size_t count = 1;
    while (i + count < pattern.size() && pattern[i + count] == starter) ++count;
    // Every letter updates last_token, even a letter that the switch copies as a literal. Runs are
    // case-sensitive, so "Mm" is two runs of one.
    if (token >= 'A' && token <= 'Z') {
      if (token == 'M' && last_token == 'H') token = 'N';
      last_token = token;
    }
    switch (token) {
      case 'Y':
        // One or two y give the year modulo 100 in two digits; three or more give four, so 987
        // prints as "87" or "0987".
        out += count <= 2 ? TwoDigits(v.year % 100) : PaddedNumber(v.year, 4);
        i += count;
        break;
      case 'M':
        // Runs of three or more are refused.
        if (count > 2) unsupported(pattern.substr(i, count));
        out += count == 1 ? std::to_string(v.month) : TwoDigits(v.month);
        i += count;
        break;
      case 'D':
        // ddddd expands the short date format one depth down and is refused when already inside an
        // expansion, so a short format holding ddddd or t cannot recurse without end; d and dd
        // print the day, and other run lengths are refused.
        if (count == 5) {
          if (depth > 0) unsupported("ddddd");
          AppendDateTime(out, fs.ShortDateFormat, v, fs, depth + 1);
        } else if (count <= 2) {
          out += count == 1 ? std::to_string(v.day) : TwoDigits(v.day);
        } else {
          unsupported(pattern.substr(i, count));
        }
        i += count;
        break;
      case 'H':
        out += count == 1 ? std::to_string(v.hour) : TwoDigits(v.hour);
        i += count;
        break;
      case 'N':
        out += count == 1 ? std::to_string(v.minute) : TwoDigits(v.minute);
        i += count;
        break;
      case 'S':
        out += count == 1 ? std::to_string(v.second) : TwoDigits(v.second);
        i += count;
        break;
      case 'Z':
        // z prints the milliseconds plainly, while zz and longer pad them to three digits: 5 gives
        // "005".
        out += count == 1 ? std::to_string(v.millisecond) : PaddedNumber(v.millisecond, 3);
        i += count;
        break;
      case 'T':
        // Only a single t at the top level expands the short time format; tt, or a t met inside an
        // expansion, is refused.
        if (count > 1 || depth > 0) unsupported(pattern.substr(i, count));
        AppendDateTime(out, fs.ShortTimeFormat, v, fs, depth + 1);
        i += count;
        break;
      case 'C':
        unsupported("c");
        break;
      case 'A': {
        // The next five characters at most are checked for the am/pm forms, which are refused; any
        // other a is copied as a literal, one character at a time.
        const std::string rest = UpperCase(pattern.substr(i, 5));
        if (rest.starts_with("AM/PM") || rest.starts_with("A/P") || rest.starts_with("AMPM")) unsupported("am/pm");
        out += starter;
        ++i;
        break;
      }
      case '/':
        out += fs.DateSeparator;
        ++i;
        break;
      case ':':
        out += fs.TimeSeparator;
        ++i;
        break;
      case '\'':
      case '"': {
        // Quoted text is copied without its quotes up to the next quote of the same kind, and an
        // unclosed quote takes the rest of the pattern; letters inside are never read as tokens.
        const size_t close = pattern.find(starter, i + 1);
        const size_t stop = close == std::string_view::npos ? pattern.size() : close;
        out.append(pattern.substr(i + 1, stop - i - 1));
        i = close == std::string_view::npos ? pattern.size() : close + 1;
        break;
      }
      default:
        // Any other character, including a letter with no token, is copied once and the loop moves
        // on one character, so such a run is copied character by character.
        out += starter;
        ++i;
        break;
    }
  }
}

}  // namespace

// -1 for anything that is not 0-9, a-f or A-F.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// value changes only on success; ParseInteger with 32 bits already keeps the result within int32
// range.
bool TryStrToInt(std::string_view text, int32_t& value) {
  int64_t v = 0;
  if (!ParseInteger(text, 32, v)) return false;
  value = static_cast<int32_t>(v);
  return true;
}

// Raises EConvertError quoting the text, for example "'12a' is not a valid integer value".
int32_t StrToInt(std::string_view text) {
  int32_t value = 0;
  if (!TryStrToInt(text, value)) ThrowInvalidInteger(text);
  return value;
}

int32_t StrToIntDef(std::string_view text, int32_t default_value) {
  int32_t value = 0;
  return TryStrToInt(text, value) ? value : default_value;
}

bool TryStrToInt64(std::string_view text, int64_t& value) { return ParseInteger(text, 64, value); }

int64_t StrToInt64(std::string_view text) {
  int64_t value = 0;
  if (!TryStrToInt64(text, value)) ThrowInvalidInteger(text);
  return value;
}

int64_t StrToInt64Def(std::string_view text, int64_t default_value) {
  int64_t value = 0;
  return TryStrToInt64(text, value) ? value : default_value;
}

std::string IntToStr(int64_t value) { return std::to_string(value); }

// The value is taken as 64 unsigned bits, so -1 gives sixteen F digits; `digits` is only a
// minimum, and 255 with 4 gives "00FF".
std::string IntToHex(int64_t value, int digits) {
  return PadDigits(UnsignedToText(static_cast<uint64_t>(value), 16), digits);
}

// Strips every byte from 0 to 32 at both ends, not only spaces; an all-blank text gives an empty
// result.
std::string Trim(std::string_view text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && IsBlank(text[first])) ++first;
  while (last > first && IsBlank(text[last - 1])) --last;
  return std::string(text.substr(first, last - first));
}

std::string TrimLeft(std::string_view text) {
  size_t first = 0;
  while (first < text.size() && IsBlank(text[first])) ++first;
  return std::string(text.substr(first));
}

std::string TrimRight(std::string_view text) {
  size_t last = text.size();
  while (last > 0 && IsBlank(text[last - 1])) --last;
  return std::string(text.substr(0, last));
}

// Only ASCII letters change; the bytes of other characters pass through unchanged.
std::string UpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

std::string LowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// The byte lengths must match first; after that only ASCII letters fold, so non-ASCII bytes must
// be identical.
bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::string AnsiUpperCase(std::string_view text) { return MapCase(text, ToUpper); }
std::string AnsiLowerCase(std::string_view text) { return MapCase(text, ToLower); }

bool AnsiSameText(std::string_view a, std::string_view b) {
  // Plain ASCII on both sides (the usual case: names, addresses) compares without copies.
  if (IsAscii(a) && IsAscii(b)) return SameText(a, b);
  // Both sides go through the UTF-16 tables, so the upper and lower forms that the tables pair
  // compare equal.
  return AnsiLowerCase(a) == AnsiLowerCase(b);
}

std::string Format(std::string_view pattern, const std::vector<FormatArg>& args) {
  std::string out;
  size_t next_arg = 0;
  size_t i = 0;
  // Consumes the next argument, which must be an integer; '*' widths and precisions therefore take
  // the argument just before the value they apply to.
  const auto take_integer = [&]() -> int64_t {
    if (next_arg >= args.size() || args[next_arg].IsText()) ThrowInvalidFormat(pattern);
    return args[next_arg++].Integer();
  };
  // Reads digits or '*' (taken from the arguments); -1 when neither is there.
  const auto read_number = [&]() -> int64_t {
    if (i < pattern.size() && pattern[i] == '*') {
      ++i;
      return take_integer();
    }
    if (i >= pattern.size() || pattern[i] < '0' || pattern[i] > '9') return -1;
    int64_t n = 0;
    while (i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9') {
      n = n * 10 + (pattern[i++] - '0');
      if (n > 1000000) ThrowInvalidFormat(pattern);  // no sane width; keeps the output bounded
    }
    return n;
  };

  while (i < pattern.size()) {
    const size_t percent = pattern.find('%', i);
    if (percent == std::string_view::npos) {
      out.append(pattern.substr(i));
      break;
    }
    out.append(pattern.substr(i, percent - i));
    i = percent + 1;
    if (i >= pattern.size()) ThrowInvalidFormat(pattern);
    if (pattern[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // The first number is either an argument index, when ':' follows, or the width. A '-' is
    // looked for only when no number came first, so "%-5d" and "%1:-5d" align left while "%5-d"
    // fails at the type letter.
    int64_t number = read_number();
    if (i < pattern.size() && pattern[i] == ':') {  // argument index
      if (number < 0) ThrowInvalidFormat(pattern);
      // The index moves the argument position and later specs continue from there, so "%1:s %s"
      // takes arguments 1 and 2.
      next_arg = static_cast<size_t>(number);
      ++i;
      number = -1;
    }
    bool left = false;
    if (number < 0 && i < pattern.size() && pattern[i] == '-') {
      left = true;
      ++i;
    }
    const int64_t width = number >= 0 ? number : read_number();
    int64_t precision = -1;
    if (i < pattern.size() && pattern[i] == '.') {
      ++i;
      precision = read_number();
      // A '.' needs digits or '*' after it, and a '*' that gives a negative number is refused too.
      if (precision < 0) ThrowInvalidFormat(pattern);
    }
    // The type letter and its argument must both be present; the letter is case-free, so %x and %X
    // both print upper-case hex digits.
    if (i >= pattern.size() || next_arg >= args.size()) ThrowInvalidFormat(pattern);
    const char type = Upper(pattern[i++]);
    const FormatArg& arg = args[next_arg++];
    std::string piece;
    switch (type) {
      case 'S':
        if (!arg.IsText()) ThrowInvalidFormat(pattern);
        // For %s the precision caps the length in characters, not bytes.
        piece = precision >= 0 ? CutCharacters(arg.Text(), static_cast<int>(precision)) : arg.Text();
        break;
      case 'D': {
        if (arg.IsText()) ThrowInvalidFormat(pattern);
        const int64_t v = arg.Integer();
        // The magnitude is taken in unsigned arithmetic so INT64_MIN does not overflow; the sign
        // goes before the zeros, so -7 with precision 3 gives "-007".
        const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        piece = (v < 0 ? "-" : "") + PadDigits(UnsignedToText(magnitude, 10), static_cast<int>(precision));
        break;
      }
      case 'U':
        if (arg.IsText()) ThrowInvalidFormat(pattern);
        piece = PadDigits(UnsignedToText(BitPattern(arg.Integer()), 10), static_cast<int>(precision));
        break;
      case 'X':
        if (arg.IsText()) ThrowInvalidFormat(pattern);
        piece = PadDigits(UnsignedToText(BitPattern(arg.Integer()), 16), static_cast<int>(precision));
        break;
      default:
        ThrowInvalidFormat(pattern);
    }
    const size_t length = CharacterCount(piece);
    // A width of 0, none (-1), or a negative '*' value pads nothing; for 7, "%-4d" gives "7   "
    // and "%4d" gives "   7".
    if (width > 0 && length < static_cast<size_t>(width)) {
      const std::string pad(static_cast<size_t>(width) - length, ' ');
      piece = left ? piece + pad : pad + piece;
    }
    out += piece;
  }
  return out;
}

std::string FormatDateTime(std::string_view pattern, const DateTime& value, const TFormatSettings& settings) {
  std::string out;
  // Starts at depth 0, so the first ddddd or t may expand once.
  AppendDateTime(out, pattern, value, settings, 0);
  return out;
}


}  // namespace rtl
