// Unscrambling of the update-location password a requirement record carries, under any key the
// setting may give: the first line of the input is the key, the rest the scrambled password.
// Nothing may crash, and the plain password is at most 20 characters with no blank at either end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "loader/uvtUpdCriptografia.h"
#include "rtl/Utf.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool Blank(char c) { return static_cast<unsigned char>(c) <= ' '; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t line_end = input.find('\n');
  const std::string_view key = line_end == std::string_view::npos ? std::string_view() : input.substr(0, line_end);
  const std::string_view scrambled = line_end == std::string_view::npos ? input : input.substr(line_end + 1);
  vt::DefinaChave(key);

  Check(rtl::Utf16Length(vt::InvertaBlocosDeQuatro(scrambled)) == 20);
  const std::string plain = vt::Descriptografe(scrambled);
  Check(rtl::Utf16Length(plain) <= 20);
  Check(plain.empty() || (!Blank(plain.front()) && !Blank(plain.back())));
  return 0;
}
