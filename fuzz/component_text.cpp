// Reading the component text of the request object (as a file or a peer would hand it in).
// Whatever is accepted is written again, and that text reads back into the same values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "loader/uvtObjDadosRequisito.h"
#include "loader/uvtTransferenciaObjeto.h"
#include "rtl/Component.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = [] {
    vt::uvtObjDadosRequisito::Initialization();
    return true;
  }();
  (void)registered;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<rtl::TComponent> first;
  try {
    first = vt::TvtTransferenciaObjeto::AsComponentEx(std::string(text));
  } catch (const rtl::Exception&) {
    return 0;
  }
  const std::string written = rtl::ComponentToText(*first);
  for (char c : written)
    if (static_cast<unsigned char>(c) >= 128) std::abort();  // the format is plain ASCII
  std::unique_ptr<rtl::TComponent> second = rtl::TextToComponent(written);
  if (rtl::ComponentToText(*second) != written) std::abort();
  return 0;
}
