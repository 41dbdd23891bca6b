#include "connection/uvtConexaoGenericaUtils.h"

#include <cstddef>
#include <string_view>

#include "rtl/Classes.h"
#include "rtl/SysUtils.h"

namespace vt {

namespace {

// Byte length of the first `count` code points of a UTF-8 text (less when it is shorter).
size_t CodePointBytes(std::string_view text, size_t count) {
  size_t at = 0;
  for (size_t n = 0; n < count && at < text.size(); ++n) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return at;
}

// Whether the text, upper-cased by the locale, begins with the ASCII prefix. Compared code point
// by code point, so a letter that upper-cases to an ASCII one ("ı" to "I") counts as it would on
// the platform, and the cut falls after the same number of characters.
bool BeginsWithPrefix(std::string_view text, std::string_view prefix, size_t& cut) {
  cut = CodePointBytes(text, prefix.size());
  return rtl::AnsiUpperCase(text.substr(0, cut)) == prefix;
}

}  // namespace

std::string TvtConexaoGenericaUtils::GetStringFromList(const std::string& psList, int32_t pnIndex) {
  if (pnIndex < 0) return std::string();
  const std::vector<std::string> lines = rtl::SplitLines(psList);
  if (static_cast<size_t>(pnIndex) >= lines.size()) return std::string();
  return lines[static_cast<size_t>(pnIndex)];
}

std::string TvtConexaoGenericaUtils::ReplaceBreakLine(const std::string& psList) {
  std::string out;
  out.reserve(psList.size());
  for (size_t i = 0; i < psList.size(); ++i) {
    if (psList[i] == '\r' && i + 1 < psList.size() && psList[i + 1] == '\n') {
      out += "; ";
      ++i;
    } else {
      out += psList[i];
    }
  }
  return out;
}

std::string TvtConexaoGenericaUtils::RetirarPrefixoEndereco(const std::string& psEndereco) {
  size_t cut = 0;
  if (BeginsWithPrefix(psEndereco, "IP:", cut)) return psEndereco.substr(cut);
  if (BeginsWithPrefix(psEndereco, "IPS:", cut) || BeginsWithPrefix(psEndereco, "URL:", cut))
    return psEndereco.substr(cut);
  return psEndereco;
}

}  // namespace vt
