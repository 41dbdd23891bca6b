/*
 * Reads the four-part file version of an executable from a byte source, without loading it.
 * ReadExeVersion picks the format by the first bytes. For PE it walks the resource tree to the
 * version resource and reads its fixed file information. For ELF it looks for a note named
 * kVersionNoteName of type kVersionNoteType, first in note sections, then in note segments. Every
 * read goes through Reader, which checks bounds, and any malformed or out-of-range structure gives
 * nullopt rather than a partial result.
 */
#include "os/exe_version.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace os {
namespace {

// Bounded little- or big-endian reads from the source.
class Reader {
 public:
  // The size is asked of the source once, and every later read is checked against it.
  explicit Reader(ByteSource& source) : source_(source), size_(source.Size()) {}

  std::uint64_t Size() const { return size_; }
  bool Has(std::uint64_t offset, std::uint64_t count) const {
    // Written as count <= size - offset, so a huge offset plus count cannot wrap round and pass
    // the check.
    return offset <= size_ && count <= size_ - offset;
  }
  bool Bytes(std::uint64_t offset, void* buffer, std::size_t count) {
    return Has(offset, count) && source_.ReadAt(offset, buffer, count);
  }
  bool U16(std::uint64_t offset, std::uint16_t& v) { return Int(offset, 2, v); }
  bool U32(std::uint64_t offset, std::uint32_t& v) { return Int(offset, 4, v); }
  bool U64(std::uint64_t offset, std::uint64_t& v) { return Int(offset, 8, v); }

  bool big_endian = false;

 private:
  template <typename T>
  bool Int(std::uint64_t offset, std::size_t width, T& v) {
    std::array<unsigned char, 8> b{};
    if (!Bytes(offset, b.data(), width)) return false;
    std::uint64_t x = 0;
    for (std::size_t i = 0; i < width; ++i) {
      // Little-endian bytes are taken from the last one back: bytes 34 12 read as 0x1234.
      // Big-endian bytes are taken in order.
      const std::size_t k = big_endian ? i : width - 1 - i;
      x = (x << 8) | b[k];
    }
    v = static_cast<T>(x);
    return true;
  }

  ByteSource& source_;
  std::uint64_t size_;
};

// Each half holds two parts, the high word first: ms 0x00030002 and ls 0x00010000 give 3.2.1.0.
ExeVersion FromHalves(std::uint32_t ms, std::uint32_t ls) {
  return ExeVersion{static_cast<std::uint16_t>(ms >> 16), static_cast<std::uint16_t>(ms & 0xFFFF),
                    static_cast<std::uint16_t>(ls >> 16), static_cast<std::uint16_t>(ls & 0xFFFF)};
}

// ---- PE ----------------------------------------------------------------------------------

constexpr std::uint32_t kRtVersion = 16;
constexpr std::uint32_t kVsVersionInfoId = 1;
constexpr std::uint32_t kFixedSignature = 0xFEEF04BD;
// The high bit marks an entry pointing at a subdirectory, or, in an entry's name word, a name
// given as a string rather than an id.
constexpr std::uint32_t kSubdirectoryBit = 0x80000000u;

// The parts of a section header needed to map an address to a file offset.
struct Section {
  std::uint32_t virtual_address;
  std::uint32_t virtual_size;
  std::uint32_t raw_size;
  std::uint32_t raw_offset;
};

class PeImage {
 public:
  explicit PeImage(Reader& r) : r_(r) {}

  std::optional<ExeVersion> Version() {
    std::uint32_t pe = 0;
    // The offset of the PE header is stored at 0x3C of the DOS header.
    if (!r_.U32(0x3C, pe)) return std::nullopt;
    std::array<char, 4> sig{};
    if (!r_.Bytes(pe, sig.data(), sig.size()) || std::memcmp(sig.data(), "PE\0\0", 4) != 0) {
      return std::nullopt;
    }
    // The COFF header follows the 4-byte signature: the number of sections is at +2 and the size
    // of the optional header at +16.
    const std::uint64_t coff = std::uint64_t{pe} + 4;
    std::uint16_t sections = 0, optional_size = 0, magic = 0;
    if (!r_.U16(coff + 2, sections) || !r_.U16(coff + 16, optional_size)) return std::nullopt;
    const std::uint64_t opt = coff + 20;
    if (!r_.U16(opt, magic)) return std::nullopt;
    std::uint64_t count_at = 0;
    // 0x10B is PE32 and 0x20B is PE32+. The data-directory count sits later in PE32+ because some
    // of its fields are 64-bit.
    if (magic == 0x10B) {
      count_at = 92;
    } else if (magic == 0x20B) {
      count_at = 108;
    } else {
      return std::nullopt;
    }
    std::uint32_t directories = 0;
    if (optional_size < count_at + 4 || !r_.U32(opt + count_at, directories)) return std::nullopt;
    // The resource directory is entry 2 and must lie inside the optional header.
    const std::uint64_t resource_entry = opt + count_at + 4 + 2 * 8;
    // Directory entries are 8 bytes each, so entry 2 starts 16 bytes after the first entry.
    if (directories < 3 || resource_entry + 8 > opt + optional_size) return std::nullopt;
    std::uint32_t resource_rva = 0, resource_size = 0;
    if (!r_.U32(resource_entry, resource_rva) || !r_.U32(resource_entry + 4, resource_size)) {
      return std::nullopt;
    }
    if (resource_rva == 0 || resource_size == 0) return std::nullopt;

    // The section table follows the optional header, 40 bytes per section. The whole table is
    // checked at once, so a large count in a short file stops before anything is reserved.
    const std::uint64_t table = opt + optional_size;
    if (!r_.Has(table, std::uint64_t{sections} * 40)) return std::nullopt;
    sections_.reserve(sections);
    for (std::uint16_t i = 0; i < sections; ++i) {
      Section s{};
      const std::uint64_t at = table + std::uint64_t{i} * 40;
      if (!r_.U32(at + 8, s.virtual_size) || !r_.U32(at + 12, s.virtual_address) ||
          !r_.U32(at + 16, s.raw_size) || !r_.U32(at + 20, s.raw_offset)) {
        return std::nullopt;
      }
      sections_.push_back(s);
    }

    std::uint64_t root = 0, root_limit = 0;
    if (!Map(resource_rva, root, root_limit)) return std::nullopt;
    // The resource tree: type, then name, then language. Each level is read once, so a
    // directory that points back at itself cannot make the walk go round.
    std::uint32_t name_dir = 0, language_dir = 0, data_entry = 0;
    // The levels are type 16 (exact), then name 1 or else the first name, then the first language.
    // The last one must be a data entry, not a subdirectory.
    if (!Find(root, root_limit, 0, Pick::kExact, kRtVersion, true, name_dir) ||
        !Find(root, root_limit, name_dir, Pick::kPreferred, kVsVersionInfoId, true, language_dir) ||
        !Find(root, root_limit, language_dir, Pick::kFirst, 0, false, data_entry)) {
      return std::nullopt;
    }

    std::uint32_t data_rva = 0, data_size = 0;
    // The data entry's offset is relative to the resource root. It starts with the data's address
    // and size.
    if (!r_.U32(root + data_entry, data_rva) || !r_.U32(root + data_entry + 4, data_size)) {
      return std::nullopt;
    }
    std::uint64_t data = 0, data_limit = 0;
    if (!Map(data_rva, data, data_limit)) return std::nullopt;
    // The declared size is cut to the bytes the section actually has in the file.
    return FixedInfo(data, std::min<std::uint64_t>(data_size, data_limit - data));
  }

 private:
  // File offset of an address, and the end of its section's bytes in the file.
  bool Map(std::uint32_t rva, std::uint64_t& offset, std::uint64_t& limit) const {
    for (const Section& s : sections_) {
      // An address may fall in the part of a section that has no bytes in the file. Then Map
      // fails: with virtual address 0x1000, virtual size 0x2000 and raw size 0x800, address 0x1900
      // gives delta 0x900, which is not below 0x800.
      const std::uint64_t span = std::max(s.virtual_size, s.raw_size);
      if (rva >= s.virtual_address && rva - s.virtual_address < span) {
        const std::uint64_t delta = rva - s.virtual_address;
        if (delta >= s.raw_size) return false;
        offset = std::uint64_t{s.raw_offset} + delta;
        // The limit is also cut to the file's size.
        limit = std::min<std::uint64_t>(std::uint64_t{s.raw_offset} + s.raw_size, r_.Size());
        return offset < limit;
      }
    }
    return false;
  }

  enum class Pick { kExact, kPreferred, kFirst };

  // In the directory at `dir` (relative to the resource root): the entry with the given id
  // (kExact), that entry or else the first one (kPreferred), or the first one (kFirst), among
  // the entries whose target is a subdirectory exactly when `want_dir`.
  bool Find(std::uint64_t root, std::uint64_t limit, std::uint32_t dir, Pick pick, std::uint32_t id,
            bool want_dir, std::uint32_t& target) {
    const std::uint64_t at = root + dir;
    std::uint16_t named = 0, ids = 0;
    // A directory has a 16-byte header with the counts of named entries and id entries at +12 and
    // +14. Its 8-byte entries follow it.
    if (at + 16 > limit || !r_.U16(at + 12, named) || !r_.U16(at + 14, ids)) return false;
    const std::uint64_t total = std::uint64_t{named} + ids;
    if (at + 16 + total * 8 > limit) return false;
    std::optional<std::uint32_t> chosen;
    for (std::uint64_t i = 0; i < total; ++i) {
      std::uint32_t name = 0, offset = 0;
      if (!r_.U32(at + 16 + i * 8, name) || !r_.U32(at + 16 + i * 8 + 4, offset)) return false;
      if (((offset & kSubdirectoryBit) != 0) != want_dir) continue;
      // Named entries have the high bit set in their name word, so they never match an id.
      if (pick != Pick::kFirst && (name & kSubdirectoryBit) == 0 && name == id) {
        chosen = offset;
        break;
      }
      // The first entry that passes the filter is kept as the fallback. kFirst never matches by
      // id, so it always takes that entry.
      if (pick != Pick::kExact && !chosen.has_value()) chosen = offset;
    }
    if (!chosen.has_value()) return false;
    target = *chosen & ~kSubdirectoryBit;
    // The target's first 16 bytes, which is a directory header or a data entry, must lie within
    // the section.
    return root + target + 16 <= limit;
  }

  // VS_VERSIONINFO: wLength, wValueLength, wType, L"VS_VERSION_INFO", padding, then the fixed
  // file information.
  std::optional<ExeVersion> FixedInfo(std::uint64_t at, std::uint64_t size) {
    // 6 bytes of lengths and type, plus 32 bytes of the key with its terminator, padded to 4
    // bytes, give 40. The fixed information takes 52 bytes.
    constexpr std::uint64_t kFixedAt = 40;
    constexpr std::uint64_t kFixedSize = 52;
    if (size < kFixedAt + kFixedSize) return std::nullopt;
    std::uint16_t length = 0, value_length = 0;
    if (!r_.U16(at, length) || !r_.U16(at + 2, value_length)) return std::nullopt;
    if (length < kFixedAt + kFixedSize || value_length < kFixedSize) return std::nullopt;
    static constexpr char16_t kKey[] = u"VS_VERSION_INFO";
    // std::size counts the terminating zero, so all 16 units, the zero included, must match.
    for (std::size_t i = 0; i < std::size(kKey); ++i) {
      std::uint16_t c = 0;
      if (!r_.U16(at + 6 + 2 * i, c) || c != kKey[i]) return std::nullopt;
    }
    std::uint32_t signature = 0, ms = 0, ls = 0;
    if (!r_.U32(at + kFixedAt, signature) || signature != kFixedSignature) return std::nullopt;
    // The signature and a structure version come first, so the file version's two halves are at +8
    // and +12.
    if (!r_.U32(at + kFixedAt + 8, ms) || !r_.U32(at + kFixedAt + 12, ls)) return std::nullopt;
    return FromHalves(ms, ls);
  }

  Reader& r_;
  std::vector<Section> sections_;
};

// ---- ELF ---------------------------------------------------------------------------------

constexpr std::uint32_t kShtNote = 7;
constexpr std::uint32_t kPtNote = 4;

class ElfImage {
 public:
  explicit ElfImage(Reader& r) : r_(r) {}

  std::optional<ExeVersion> Version() {
    std::array<unsigned char, 16> ident{};
    if (!r_.Bytes(0, ident.data(), ident.size())) return std::nullopt;
    // Byte 4 gives the class (1 for 32-bit, 2 for 64-bit) and byte 5 the byte order (1 little, 2
    // big). The order must be set before any multi-byte read.
    const bool is64 = ident[4] == 2;
    if ((ident[4] != 1 && !is64) || (ident[5] != 1 && ident[5] != 2)) return std::nullopt;
    r_.big_endian = ident[5] == 2;

    std::uint64_t shoff = 0, phoff = 0;
    std::uint16_t shentsize = 0, shnum = 0, phentsize = 0, phnum = 0;
    if (is64) {
      if (!r_.U64(0x20, phoff) || !r_.U64(0x28, shoff) || !r_.U16(0x36, phentsize) ||
          !r_.U16(0x38, phnum) || !r_.U16(0x3A, shentsize) || !r_.U16(0x3C, shnum)) {
        return std::nullopt;
      }
    } else {
      std::uint32_t ph = 0, sh = 0;
      if (!r_.U32(0x1C, ph) || !r_.U32(0x20, sh) || !r_.U16(0x2A, phentsize) ||
          !r_.U16(0x2C, phnum) || !r_.U16(0x2E, shentsize) || !r_.U16(0x30, shnum)) {
        return std::nullopt;
      }
      phoff = ph;
      shoff = sh;
    }

    // Note sections first; program headers serve a file whose section table was stripped.
    if (shoff != 0 && shentsize >= (is64 ? 64 : 40)) {
      for (std::uint16_t i = 0; i < shnum; ++i) {
        const std::uint64_t at = shoff + std::uint64_t{i} * shentsize;
        // The scan stops at the first header that does not fit in the file. A table whose entry
        // size is below the header size is skipped whole.
        if (!r_.Has(at, shentsize)) break;
        std::uint32_t type = 0;
        std::uint64_t offset = 0, size = 0, align = 0;
        if (!r_.U32(at + 4, type)) break;
        // Only note sections are read. Their offset, size and alignment sit at 0x18, 0x20 and 0x30
        // in ELF64, and at 0x10, 0x14 and 0x20 in ELF32.
        if (type != kShtNote) continue;
        if (!Field(at, is64, is64 ? 0x18 : 0x10, offset) || !Field(at, is64, is64 ? 0x20 : 0x14, size) ||
            !Field(at, is64, is64 ? 0x30 : 0x20, align)) {
          break;
        }
        // A note section without the version note does not end the search; the next one is tried.
        if (auto v = Notes(offset, size, align)) return v;
      }
    }
    if (phoff != 0 && phentsize >= (is64 ? 56 : 32)) {
      for (std::uint16_t i = 0; i < phnum; ++i) {
        const std::uint64_t at = phoff + std::uint64_t{i} * phentsize;
        if (!r_.Has(at, phentsize)) break;
        std::uint32_t type = 0;
        std::uint64_t offset = 0, size = 0, align = 0;
        if (!r_.U32(at, type)) break;
        if (type != kPtNote) continue;
        if (!Field(at, is64, is64 ? 0x08 : 0x04, offset) || !Field(at, is64, is64 ? 0x20 : 0x10, size) ||
            !Field(at, is64, is64 ? 0x30 : 0x1C, align)) {
          break;
        }
        if (auto v = Notes(offset, size, align)) return v;
      }
    }
    return std::nullopt;
  }

 private:
  // A word of a header: 64-bit in ELF64, 32-bit in ELF32.
  bool Field(std::uint64_t at, bool is64, std::uint64_t offset, std::uint64_t& v) {
    if (is64) return r_.U64(at + offset, v);
    std::uint32_t x = 0;
    if (!r_.U32(at + offset, x)) return false;
    v = x;
    return true;
  }

  // Each note has a 12-byte header (name size, descriptor size, type), then the name and the
  // descriptor, each padded to the alignment: 8 when the section is 8-aligned, otherwise 4.
  std::optional<ExeVersion> Notes(std::uint64_t offset, std::uint64_t size, std::uint64_t align) {
    if (!r_.Has(offset, size)) return std::nullopt;
    const std::uint64_t pad = align == 8 ? 8 : 4;
    auto round = [pad](std::uint64_t n) { return (n + pad - 1) / pad * pad; };
    const std::uint64_t end = offset + size;
    std::uint64_t at = offset;
    while (end - at >= 12) {
      std::uint32_t namesz = 0, descsz = 0, type = 0;
      if (!r_.U32(at, namesz) || !r_.U32(at + 4, descsz) || !r_.U32(at + 8, type)) break;
      const std::uint64_t name_at = at + 12;
      const std::uint64_t desc_at = name_at + round(namesz);
      const std::uint64_t next = desc_at + round(descsz);
      // A note that runs past the end of its area ends the scan of that area.
      if (next > end) break;
      // The descriptor must be exactly four 32-bit parts.
      if (namesz == sizeof kVersionNoteName && type == kVersionNoteType && descsz == 16) {
        std::array<char, sizeof kVersionNoteName> name{};
        if (r_.Bytes(name_at, name.data(), name.size()) &&
            std::memcmp(name.data(), kVersionNoteName, name.size()) == 0) {
          std::array<std::uint32_t, 4> parts{};
          for (std::size_t i = 0; i < parts.size(); ++i) {
            // A part above 0xFFFF fails the whole lookup, not just this note.
            if (!r_.U32(desc_at + 4 * i, parts[i]) || parts[i] > 0xFFFF) return std::nullopt;
          }
          return ExeVersion{static_cast<std::uint16_t>(parts[0]), static_cast<std::uint16_t>(parts[1]),
                            static_cast<std::uint16_t>(parts[2]), static_cast<std::uint16_t>(parts[3])};
        }
      }
      at = next;
    }
    return std::nullopt;
  }

  Reader& r_;
};

// Reads from bytes held elsewhere, which must outlive the source.
class StringSource : public ByteSource {
 public:
  explicit StringSource(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t Size() override { return bytes_.size(); }
  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override {
    if (offset > bytes_.size() || count > bytes_.size() - offset) return false;
    // With a count of 0 no copy is made, so the data of an empty view is never passed to memcpy.
    if (count > 0) std::memcpy(buffer, bytes_.data() + offset, count);
    return true;
  }

 private:
  std::string_view bytes_;
};

}  // namespace

std::optional<ExeVersion> ReadExeVersion(ByteSource& source) {
  Reader r(source);
  std::array<unsigned char, 4> magic{};
  if (!r.Bytes(0, magic.data(), magic.size())) return std::nullopt;
  // "MZ" opens the DOS header that precedes a PE image.
  if (magic[0] == 'M' && magic[1] == 'Z') return PeImage(r).Version();
  if (magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F') return ElfImage(r).Version();
  return std::nullopt;
}

std::optional<ExeVersion> ReadExeVersion(std::string_view bytes) {
  StringSource source(bytes);
  return ReadExeVersion(source);
}

}  // namespace os
