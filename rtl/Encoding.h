#pragma once
// Text-file encodings. A file's byte-order mark selects UTF-8, UTF-16LE or UTF-16BE; without one
// the file is in the system's ANSI code page, which is Windows-1252 here (files are shared with
// Windows peers). Decoding never fails: bad input becomes U+FFFD.
#include <string>
#include <string_view>

namespace rtl {

enum class TextEncoding {
  Ansi,     // Windows-1252, no byte-order mark
  Utf8,     // EF BB BF
  Utf16LE,  // FF FE
  Utf16BE,  // FE FF
};

struct DecodedText {
  std::string text;  // UTF-8, without the byte-order mark
  TextEncoding encoding = TextEncoding::Ansi;
};

// The encoding that the byte-order mark at the start of `bytes` names (Ansi without one).
TextEncoding DetectEncoding(std::string_view bytes);

// Decodes file bytes by their byte-order mark. UTF-16 with an odd byte count: the lone last byte
// is dropped (it cannot be half of a character that was ever written whole).
DecodedText DecodeText(std::string_view bytes);

// Encodes UTF-8 text as file bytes: the byte-order mark for the Unicode kinds, then the text.
std::string EncodeText(std::string_view text, TextEncoding encoding);

// Windows-1252 <-> UTF-8. The five bytes that Windows-1252 leaves undefined (81 8D 8F 90 9D) map
// to the code points of the same number, so every byte survives a round trip. Characters that
// Windows-1252 cannot hold become '?'.
std::string AnsiToUtf8(std::string_view bytes);
std::string Utf8ToAnsi(std::string_view text);

}  // namespace rtl
