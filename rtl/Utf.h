#pragma once
// Conversions between the internal UTF-8 texts and UTF-16, which the wire formats and the
// key derivation count in. Invalid input never fails: each bad sequence becomes U+FFFD.
#include <string>
#include <string_view>

namespace rtl {

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// Number of UTF-16 code units the UTF-8 text occupies (what the platform calls its length).
size_t Utf16Length(std::string_view text);

}  // namespace rtl
