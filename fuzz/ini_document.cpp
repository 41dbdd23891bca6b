// INI document parsing, lookups and writes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "rtl/IniFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  rtl::TIniDocument doc(bytes);

  for (const auto& section : doc.Sections()) {
    if (!doc.SectionExists(section)) std::abort();
    for (const auto& key : doc.SectionKeys(section)) {
      if (!doc.Find(section, key)) std::abort();
    }
    (void)doc.SectionValues(section);
  }

  // Saving and parsing again sees the same sections and values.
  const std::string saved = doc.Save();
  const rtl::TIniDocument reparsed(saved);
  if (reparsed.Sections() != doc.Sections()) std::abort();
  for (const auto& section : doc.Sections()) {
    if (reparsed.SectionValues(section) != doc.SectionValues(section)) std::abort();
  }

  // A write is read back, and a refused write changes nothing.
  const std::string section = doc.Sections().empty() ? "S" : doc.Sections().front();
  rtl::TIniDocument written(bytes);
  if (written.WriteString(section, "FuzzKey", "value")) {
    if (written.ReadString(section, "fuzzkey", "") != "value") std::abort();
    // The index kept up to date by the write agrees with a fresh parse.
    const rtl::TIniDocument fresh(written.Save());
    if (fresh.Sections() != written.Sections()) std::abort();
    for (const auto& name : fresh.Sections()) {
      if (fresh.SectionValues(name) != written.SectionValues(name)) std::abort();
    }
    written.DeleteKey(section, "FuzzKey");
    if (written.ValueExists(section, "FuzzKey")) std::abort();
  } else if (written.Save() != saved) {
    std::abort();
  }
  written.EraseSection(section);
  if (written.SectionExists(section)) std::abort();
  return 0;
}
