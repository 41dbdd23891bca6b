/*
 * Converts file bytes to UTF-8 text and back, choosing the encoding by the byte-order mark at the
 * start. DecodeText detects the mark, strips it and sends the rest through the UTF-16 helpers or
 * the Windows-1252 mapping. EncodeText writes the mark and then runs the reverse path. For
 * Windows-1252, bytes below 80 and from A0 up map to the code point of the same number, and bytes
 * 80..9F map through kHigh1252, whose reverse lookup AnsiByte builds on first use.
 */
#include "rtl/Encoding.h"

#include <unordered_map>

#include "rtl/Utf.h"

namespace rtl {
namespace {

// Code points of Windows-1252 bytes 80..9F; the five undefined bytes keep their own number.
constexpr char16_t kHigh1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88..8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98..9F
};

// Windows-1252 byte of a code point, or -1.
int AnsiByte(char16_t c) {
  // Only 80..9F needs the table; every other byte up to FF is its own code point.
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return c;
  // A function-local static, so the language guarantees the map is built once, on the first call
  // that reaches this line.
  static const std::unordered_map<char16_t, int> reverse = [] {
    std::unordered_map<char16_t, int> map;
    for (int k = 0; k < 32; ++k) map.emplace(kHigh1252[k], 0x80 + k);
    return map;
  }();
  const auto it = reverse.find(c);
  return it == reverse.end() ? -1 : it->second;
}

// substr clamps to the input's size, so input shorter than the mark compares unequal instead of
// throwing.
bool StartsWith(std::string_view bytes, std::string_view mark) { return bytes.substr(0, mark.size()) == mark; }

constexpr std::string_view kBomUtf8 = "\xEF\xBB\xBF";
constexpr std::string_view kBomUtf16LE = "\xFF\xFE";
constexpr std::string_view kBomUtf16BE = "\xFE\xFF";

std::string DecodeUtf16(std::string_view bytes, bool big_endian) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  // A lone last byte is dropped: pairs only.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    // Little-endian bytes 41 00 give unit 0x0041; read as big-endian, the same bytes would give
    // 0x4100.
    units += static_cast<char16_t>(big_endian ? (a << 8) | b : (b << 8) | a);
  }
  return Utf16ToUtf8(units);
}

std::string EncodeUtf16(std::string_view text, bool big_endian) {
  const std::u16string units = Utf8ToUtf16(text);
  std::string out;
  out.reserve(units.size() * 2);
  // Each unit becomes two bytes, high byte first for big-endian: U+00E9 is written E9 00
  // little-endian and 00 E9 big-endian.
  for (char16_t u : units) {
    const char hi = static_cast<char>(u >> 8);
    const char lo = static_cast<char>(u & 0xFF);
    out += big_endian ? hi : lo;
    out += big_endian ? lo : hi;
  }
  return out;
}

}  // namespace

TextEncoding DetectEncoding(std::string_view bytes) {
  if (StartsWith(bytes, kBomUtf8)) return TextEncoding::Utf8;
  if (StartsWith(bytes, kBomUtf16LE)) return TextEncoding::Utf16LE;
  if (StartsWith(bytes, kBomUtf16BE)) return TextEncoding::Utf16BE;
  return TextEncoding::Ansi;
}

DecodedText DecodeText(std::string_view bytes) {
  DecodedText result;
  result.encoding = DetectEncoding(bytes);
  switch (result.encoding) {
    case TextEncoding::Utf8:
      // Through UTF-16 and back so that malformed sequences become U+FFFD.
      result.text = Utf16ToUtf8(Utf8ToUtf16(bytes.substr(kBomUtf8.size())));
      break;
    case TextEncoding::Utf16LE:
      result.text = DecodeUtf16(bytes.substr(kBomUtf16LE.size()), false);
      break;
    case TextEncoding::Utf16BE:
      result.text = DecodeUtf16(bytes.substr(kBomUtf16BE.size()), true);
      break;
    case TextEncoding::Ansi:
      // No mark, so the whole input, first byte included, is text.
      result.text = AnsiToUtf8(bytes);
      break;
  }
  return result;
}

std::string EncodeText(std::string_view text, TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::Utf8:
      return std::string(kBomUtf8) + Utf16ToUtf8(Utf8ToUtf16(text));
    case TextEncoding::Utf16LE:
      return std::string(kBomUtf16LE) + EncodeUtf16(text, false);
    case TextEncoding::Utf16BE:
      return std::string(kBomUtf16BE) + EncodeUtf16(text, true);
    case TextEncoding::Ansi:
      break;
  }
  // Ansi gets no mark; characters outside Windows-1252 come out as '?'.
  return Utf8ToAnsi(text);
}

std::string AnsiToUtf8(std::string_view bytes) {
  std::u16string units;
  units.reserve(bytes.size());
  bool ascii = true;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80) ascii = false;
    units += (b >= 0x80 && b <= 0x9F) ? kHigh1252[b - 0x80] : static_cast<char16_t>(b);
  }
  // Pure ASCII is returned as is, skipping the UTF-16 round trip, since bytes below 80 are the
  // same in both encodings.
  if (ascii) return std::string(bytes);
  return Utf16ToUtf8(units);
}

std::string Utf8ToAnsi(std::string_view text) {
  const std::u16string units = Utf8ToUtf16(text);
  std::string out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    // A surrogate pair is one character outside Windows-1252: one '?'.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) ++i;
    // After a pair, u still holds the high surrogate, which AnsiByte maps to -1, so the whole pair
    // yields the single '?'.
    const int b = AnsiByte(u);
    out += b < 0 ? '?' : static_cast<char>(b);
  }
  return out;
}

}  // namespace rtl
