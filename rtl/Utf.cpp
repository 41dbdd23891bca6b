#include "rtl/Utf.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define RTL_UTF_AVX2 1
#endif

namespace rtl {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at text[i], advancing i; malformed or overlong input gives U+FFFD.
char32_t DecodeUtf8(std::string_view text, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i++);
  if (lead < 0x80) return lead;
  int extra;
  char32_t cp;
  char32_t min;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07, min = 0x10000;
  } else {
    return kReplacement;
  }
  for (int k = 0; k < extra; ++k) {
    if (i >= text.size() || (byte(i) & 0xC0) != 0x80) return kReplacement;
    cp = (cp << 6) | (byte(i++) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// --- ASCII runs ---------------------------------------------------------------------------
// Most texts on the wire are ASCII: runs of it are converted many bytes at a time, stopping
// before the first byte or unit that needs the full decoder.

uint16_t LoadUnit(const unsigned char* p) {
  uint16_t unit;
  std::memcpy(&unit, p, 2);
  return unit;
}

void StoreUnit(unsigned char* p, uint16_t unit) { std::memcpy(p, &unit, 2); }

#if defined(RTL_UTF_AVX2)
// 32 bytes at a time where the processor has AVX2 (chosen at run time; the build targets the
// baseline instruction set). Each returns how far it got; the caller finishes the run.
bool HasAvx2() {
  static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return has;
}

__attribute__((target("avx2"))) size_t WidenAsciiAvx2(const unsigned char* src, size_t n, unsigned char* dst) {
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    if (_mm256_movemask_epi8(bytes) != 0) break;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 2 * i), _mm256_cvtepu8_epi16(_mm256_castsi256_si128(bytes)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 2 * i + 32),
                        _mm256_cvtepu8_epi16(_mm256_extracti128_si256(bytes, 1)));
  }
  return i;
}

__attribute__((target("avx2"))) size_t NarrowAsciiAvx2(const unsigned char* src, size_t n, char* dst) {
  const __m256i high = _mm256_set1_epi16(static_cast<short>(0xFF80));
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 2 * i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 2 * i + 32));
    if (!_mm256_testz_si256(_mm256_or_si256(a, b), high)) break;
    // The pack works per 128-bit lane; the permute puts the four quarters back in order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), packed);
  }
  return i;
}
#endif

// Widens the leading ASCII bytes of src[0, n) to units at dst; returns how many.
size_t WidenAsciiRun(const unsigned char* src, size_t n, unsigned char* dst) {
  size_t i = 0;
#if defined(RTL_UTF_AVX2)
  if (HasAvx2()) i = WidenAsciiAvx2(src, n, dst);
#endif
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    if (_mm_movemask_epi8(bytes) != 0) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * i), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * i + 16), _mm_unpackhi_epi8(bytes, zero));
  }
#endif
  // Portable, and the rest of a block that the wider steps stopped at.
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, src + i, 8);
    if ((word & 0x8080808080808080ULL) != 0) break;
    for (size_t k = 0; k < 8; ++k) StoreUnit(dst + 2 * (i + k), src[i + k]);
  }
  for (; i < n && src[i] < 0x80; ++i) StoreUnit(dst + 2 * i, src[i]);
  return i;
}

// Narrows the leading ASCII units of src[0, n) to bytes at dst; returns how many.
size_t NarrowAsciiRun(const unsigned char* src, size_t n, char* dst) {
  size_t i = 0;
#if defined(RTL_UTF_AVX2)
  if (HasAvx2()) i = NarrowAsciiAvx2(src, n, dst);
#endif
#if defined(__SSE2__)
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * i + 16));
    const __m128i above = _mm_and_si128(_mm_or_si128(a, b), high);
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(above, zero)) != 0xFFFF) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(a, b));
  }
#endif
  for (; i + 4 <= n; i += 4) {
    uint64_t word;
    std::memcpy(&word, src + 2 * i, 8);
    if ((word & 0xFF80FF80FF80FF80ULL) != 0) break;
    for (size_t k = 0; k < 4; ++k) dst[i + k] = static_cast<char>(LoadUnit(src + 2 * (i + k)));
  }
  for (uint16_t unit; i < n && (unit = LoadUnit(src + 2 * i)) < 0x80; ++i) dst[i] = static_cast<char>(unit);
  return i;
}

}  // namespace

size_t Utf8ToUtf16(std::string_view text, void* out) {
  const auto* src = reinterpret_cast<const unsigned char*>(text.data());
  auto* dst = static_cast<unsigned char*>(out);
  size_t units = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t run = WidenAsciiRun(src + i, text.size() - i, dst + 2 * units);
    i += run;
    units += run;
    // Then the full decoder up to the next ASCII byte.
    while (i < text.size() && src[i] >= 0x80) {
      const char32_t cp = DecodeUtf8(text, i);
      if (cp >= 0x10000) {
        StoreUnit(dst + 2 * units++, static_cast<uint16_t>(0xD800 + ((cp - 0x10000) >> 10)));
        StoreUnit(dst + 2 * units++, static_cast<uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
      } else {
        StoreUnit(dst + 2 * units++, static_cast<uint16_t>(cp));
      }
    }
  }
  return units;
}

void AppendUtf16AsUtf8(const void* units, size_t count, std::string& out) {
  const auto* src = static_cast<const unsigned char*>(units);
  char piece[4096];  // stays in the cache between the narrowing and the append
  for (size_t i = 0; i < count;) {
    const size_t run = NarrowAsciiRun(src + 2 * i, std::min(count - i, sizeof piece), piece);
    out.append(piece, run);
    i += run;
    for (char32_t cp; i < count && (cp = LoadUnit(src + 2 * i)) >= 0x80; ++i) {
      const char32_t next = i + 1 < count ? LoadUnit(src + 2 * (i + 1)) : 0;
      if (cp >= 0xD800 && cp <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (next - 0xDC00);
        ++i;
      } else if (cp >= 0xD800 && cp <= 0xDFFF) {
        cp = kReplacement;
      }
      AppendUtf8(out, cp);
    }
  }
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out(text.size(), u'\0');
  out.resize(Utf8ToUtf16(text, out.data()));
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendUtf16AsUtf8(text.data(), text.size(), out);
  return out;
}

size_t Utf16Length(std::string_view text) {
  size_t units = 0;
  for (size_t i = 0; i < text.size();) units += DecodeUtf8(text, i) >= 0x10000 ? 2 : 1;
  return units;
}

}  // namespace rtl
