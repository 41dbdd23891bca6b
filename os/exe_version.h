#pragma once
// The four-part file version of an executable: the fixed file information of a Windows PE
// version resource (VS_VERSION_INFO), or the ELF note that our build embeds (section
// ".note.vtversion"). A pure parser of outside input: every offset, count and size read from
// the file is checked against the file before it is used, and damaged input gives no version.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace os {

struct ExeVersion {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::uint16_t release = 0;
  std::uint16_t build = 0;

  friend bool operator==(const ExeVersion&, const ExeVersion&) = default;
};

// Random access to the bytes of a file.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t Size() = 0;
  // Reads exactly `count` bytes at `offset`; false when they are not all there.
  virtual bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count) = 0;
};

// The version of the executable whose bytes the source gives; nothing when it has none or
// cannot be read.
std::optional<ExeVersion> ReadExeVersion(ByteSource& source);
std::optional<ExeVersion> ReadExeVersion(std::string_view bytes);

// The ELF note that carries the version: owner name and note type.
inline constexpr char kVersionNoteName[] = "vtLoader";
inline constexpr std::uint32_t kVersionNoteType = 1;

}  // namespace os
