#pragma once
// Small address-text functions of the connection classes.
#include <cstdint>
#include <string>

namespace vt {

class TvtConexaoGenericaUtils {
 public:
  TvtConexaoGenericaUtils() = delete;

  // Line pnIndex (from 0) of the text; empty when pnIndex is negative or past the last line.
  // Lines end at CR LF, CR or LF; a final line break adds no empty line.
  static std::string GetStringFromList(const std::string& psList, int32_t pnIndex);
  // Every CR LF replaced by "; " (an address list on one log line).
  static std::string ReplaceBreakLine(const std::string& psList);
  // The address without a leading "IP:", "IPS:" or "URL:" (in any letter case); any other text
  // comes back unchanged.
  static std::string RetirarPrefixoEndereco(const std::string& psEndereco);
};

}  // namespace vt
