#include <locale.h>
#include <wctype.h>

#include "os/names.h"
#include "rtl/Utf.h"

namespace os {
namespace {

// Case mapping by the Unicode tables of the C.UTF-8 locale, independent of the process locale.
locale_t FoldLocale() {
  static const locale_t locale = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return l != static_cast<locale_t>(nullptr) ? l : newlocale(LC_CTYPE_MASK, "C", nullptr);
  }();
  return locale;
}

}  // namespace

std::string FoldNameCaseBeyondAscii(std::string_view name) {
  std::u16string wide = rtl::Utf8ToUtf16(name);
  const locale_t locale = FoldLocale();
  for (char16_t& unit : wide) {
    if (unit >= 0xD800 && unit <= 0xDFFF) continue;  // surrogates stay as they are
    const wint_t upper = towupper_l(static_cast<wint_t>(unit), locale);
    if (upper <= 0xFFFF && !(upper >= 0xD800 && upper <= 0xDFFF)) unit = static_cast<char16_t>(upper);
  }
  return rtl::Utf16ToUtf8(wide);
}

}  // namespace os
