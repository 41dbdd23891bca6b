// Executable version reader: PE version resources and ELF notes from arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "os/exe_version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto version = os::ReadExeVersion(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)version;
  return 0;
}
