#pragma once
// Conversions between the internal UTF-8 texts and UTF-16, which the wire formats and the
// key derivation count in. Invalid input never fails: each bad sequence becomes U+FFFD.
#include <string>
#include <string_view>

namespace rtl {

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// The same conversions on caller storage, so that large texts need no temporary. Units are two
// bytes each in the machine's order, at any alignment.
// Writes the units of `text` to `out`, which has room for text.size() units (UTF-8 never takes
// fewer bytes than UTF-16 takes units); returns how many units were written.
size_t Utf8ToUtf16(std::string_view text, void* out);
// Appends the UTF-8 of the `count` units at `units` to `out`.
void AppendUtf16AsUtf8(const void* units, size_t count, std::string& out);

// Number of UTF-16 code units the UTF-8 text occupies (what the platform calls its length).
size_t Utf16Length(std::string_view text);

}  // namespace rtl
