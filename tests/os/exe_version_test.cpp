#include "os/exe_version.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "os/host.h"
#include "os/posix/posix.h"
#include "tests/os/TempDir.h"

namespace {

using os::ExeVersion;
using os::ReadExeVersion;

void Put16(std::string& b, size_t at, uint32_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& b, size_t at, uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}
uint32_t Get32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v |= uint32_t{static_cast<unsigned char>(b[at + i])} << (8 * i);
  return v;
}

// Offsets of the pieces of the PE image that MakePe writes, for the damage tests.
struct PeLayout {
  static constexpr size_t kPe = 0x40;
  static constexpr size_t kCoff = kPe + 4;
  static constexpr size_t kOptional = kCoff + 20;
  static constexpr size_t kRaw = 0x200;          // .rsrc raw data
  static constexpr uint32_t kRva = 0x1000;       // .rsrc virtual address
  static constexpr size_t kNameDir = 0x18;       // relative to the resource root
  static constexpr size_t kLanguageDir = 0x30;
  static constexpr size_t kDataEntry = 0x48;
  static constexpr size_t kVersionInfo = 0x58;
};

// A minimal valid PE image (PE32, or PE32+ when wide) whose only section, .rsrc, holds a
// VS_VERSION_INFO resource with the given file version halves.
std::string MakePe(uint32_t ms, uint32_t ls, bool wide = false) {
  using L = PeLayout;
  std::string b(L::kRaw, '\0');
  b[0] = 'M';
  b[1] = 'Z';
  Put32(b, 0x3C, L::kPe);
  std::memcpy(&b[L::kPe], "PE\0\0", 4);
  Put16(b, L::kCoff + 0, wide ? 0x8664 : 0x14C);
  Put16(b, L::kCoff + 2, 1);  // sections
  const uint32_t optional_size = wide ? 240 : 224;
  Put16(b, L::kCoff + 16, optional_size);
  Put16(b, L::kCoff + 18, 0x0102);
  Put16(b, L::kOptional, wide ? 0x20B : 0x10B);
  const size_t count_at = L::kOptional + (wide ? 108 : 92);
  Put32(b, count_at, 16);
  const size_t resource_dir = count_at + 4 + 2 * 8;

  // Resource tree.
  std::string r(0x58, '\0');
  Put16(r, 14, 1);  // root: one id entry
  Put32(r, 16, 16);  // RT_VERSION
  Put32(r, 20, 0x80000000u | L::kNameDir);
  Put16(r, L::kNameDir + 14, 1);
  Put32(r, L::kNameDir + 16, 1);
  Put32(r, L::kNameDir + 20, 0x80000000u | L::kLanguageDir);
  Put16(r, L::kLanguageDir + 14, 1);
  Put32(r, L::kLanguageDir + 16, 0x409);
  Put32(r, L::kLanguageDir + 20, L::kDataEntry);
  // VS_VERSION_INFO with its fixed file information.
  std::string v(92, '\0');
  Put16(v, 0, 92);
  Put16(v, 2, 52);
  const char16_t key[] = u"VS_VERSION_INFO";
  for (size_t i = 0; i < std::size(key); ++i) Put16(v, 6 + 2 * i, key[i]);
  Put32(v, 40, 0xFEEF04BD);
  Put32(v, 44, 0x00010000);
  Put32(v, 48, ms);
  Put32(v, 52, ls);
  Put32(v, 56, ms);
  Put32(v, 60, ls);
  Put32(r, L::kDataEntry, L::kRva + L::kVersionInfo);
  Put32(r, L::kDataEntry + 4, static_cast<uint32_t>(v.size()));
  r += v;
  r.resize(0x200, '\0');

  Put32(b, resource_dir, L::kRva);
  Put32(b, resource_dir + 4, static_cast<uint32_t>(r.size()));
  const size_t section = L::kOptional + optional_size;
  std::memcpy(&b[section], ".rsrc\0\0\0", 8);
  Put32(b, section + 8, static_cast<uint32_t>(r.size()));
  Put32(b, section + 12, L::kRva);
  Put32(b, section + 16, static_cast<uint32_t>(r.size()));
  Put32(b, section + 20, L::kRaw);
  Put32(b, section + 36, 0x40000040);
  return b + r;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ExeVersion, ReadsThePeVersionResource) {
  EXPECT_EQ(ReadExeVersion(MakePe(0x00050000, 0x00060000)), (ExeVersion{5, 0, 6, 0}));
  EXPECT_EQ(ReadExeVersion(MakePe(0x0001000C, 0x00000000, true)), (ExeVersion{1, 12, 0, 0}));
  EXPECT_EQ(ReadExeVersion(MakePe(0xFFFFFFFF, 0xFFFEFFFD)), (ExeVersion{65535, 65535, 65534, 65533}));
}

TEST(ExeVersion, ReadsTheElfNoteThatTheBuildEmbeds) {
  const std::string probe = ReadAll(VT_VERSION_PROBE);
  ASSERT_FALSE(probe.empty());
  EXPECT_EQ(ReadExeVersion(probe), (ExeVersion{5, 1, 0, 0}));
  // A program built without the note has no version.
  EXPECT_EQ(ReadExeVersion(ReadAll("/proc/self/exe")), std::nullopt);
}

TEST(ExeVersion, NoVersionInOtherFiles) {
  for (const std::string& bytes : {std::string(), std::string("MZ"), std::string("\x7F" "ELF", 4),
                                   std::string("plain text, not an executable"), std::string(4096, '\0')}) {
    EXPECT_EQ(ReadExeVersion(bytes), std::nullopt) << bytes.size();
  }
}

TEST(ExeVersion, TruncatedImagesNeverReadPastTheirEnd) {
  for (const std::string& full : {MakePe(0x00050000, 0x00060000), ReadAll(VT_VERSION_PROBE)}) {
    for (size_t n = 0; n < full.size(); ++n) {
      // Only the bytes of the copy exist, so a read beyond them shows up under the sanitizer.
      const std::string cut = full.substr(0, n);
      const auto v = ReadExeVersion(cut);
      if (v.has_value()) {
        // Only a cut behind everything the version needs may still give it.
        EXPECT_EQ(v, ReadExeVersion(full)) << n;
      }
    }
  }
  // The PE version lies at the end of the version block: any cut before it loses it.
  const std::string pe = MakePe(0x00050000, 0x00060000);
  const size_t needed = PeLayout::kRaw + PeLayout::kVersionInfo + 40 + 16;
  EXPECT_EQ(ReadExeVersion(pe.substr(0, needed - 1)), std::nullopt);
}

// Each damage names a field to overwrite in an otherwise valid image.
struct Damage {
  const char* what;
  size_t at;
  uint32_t value;
  bool wide;  // 32-bit field (else 16-bit)
};

TEST(ExeVersion, DamagedPeImagesGiveNoVersion) {
  using L = PeLayout;
  const size_t root = L::kRaw;
  const size_t resource_dir = L::kOptional + 92 + 4 + 16;
  const size_t section = L::kOptional + 224;
  const Damage damages[] = {
      {"header offset past the end", 0x3C, 0xFFFFFFF0u, true},
      {"header offset into the middle", 0x3C, 0x41, true},
      {"wrong optional magic", L::kOptional, 0x999, false},
      {"optional header too short for the directories", L::kCoff + 16, 96, false},
      {"too few directories", L::kOptional + 92, 2, true},
      {"huge number of sections", L::kCoff + 2, 0xFFFF, false},
      {"resource address outside every section", resource_dir, 0x7FFFF000u, true},
      {"no resource directory", resource_dir, 0, true},
      {"section raw data past the end", section + 20, 0xFFFFFF00u, true},
      {"section raw size zero", section + 16, 0, true},
      {"no version type", root + 16, 3, true},
      {"huge entry count", root + 12, 0xFFFF, false},
      {"type entry points outside", root + 20, 0x8FFFFFF0u, true},
      {"directory loop: name level points at the root", root + L::kNameDir + 20, 0x80000000u, true},
      {"directory loop: name level points at itself", root + L::kNameDir + 20, 0x80000000u | L::kNameDir, true},
      {"language level points at a directory again", root + L::kLanguageDir + 20, 0x80000000u | L::kLanguageDir, true},
      {"data address outside", root + L::kDataEntry, 0xFFFFFFF0u, true},
      {"data size too small", root + L::kDataEntry + 4, 91, true},
      {"block length too small", root + L::kVersionInfo, 20, false},
      {"value length too small", root + L::kVersionInfo + 2, 10, false},
      {"wrong key", root + L::kVersionInfo + 6, 'X', false},
      {"wrong signature", root + L::kVersionInfo + 40, 0xFEEF04BE, true},
  };
  for (const Damage& d : damages) {
    std::string pe = MakePe(0x00050000, 0x00060000);
    if (d.wide) {
      Put32(pe, d.at, d.value);
    } else {
      Put16(pe, d.at, d.value);
    }
    EXPECT_EQ(ReadExeVersion(pe), std::nullopt) << d.what;
  }
}

TEST(ExeVersion, HugeDataSizeReadsOnlyTheFixedInformation) {
  std::string pe = MakePe(0x00040000, 0x001E0000);
  Put32(pe, PeLayout::kRaw + PeLayout::kDataEntry + 4, 0xFFFFFFF0u);
  EXPECT_EQ(ReadExeVersion(pe), (ExeVersion{4, 0, 30, 0}));
}

// A minimal ELF image holding the version note, reachable through a note section, a note
// segment, or both; 32- or 64-bit, either byte order.
std::string MakeElf(bool is64, bool big_endian, bool with_section, bool with_segment, uint32_t build = 0) {
  auto put = [big_endian](std::string& b, size_t at, uint64_t v, size_t width) {
    if (b.size() < at + width) b.resize(at + width);
    for (size_t i = 0; i < width; ++i) {
      const size_t shift = 8 * (big_endian ? width - 1 - i : i);
      b[at + i] = static_cast<char>((v >> shift) & 0xFF);
    }
  };
  std::string note;
  put(note, 0, sizeof os::kVersionNoteName, 4);
  put(note, 4, 16, 4);
  put(note, 8, os::kVersionNoteType, 4);
  note.append(os::kVersionNoteName, sizeof os::kVersionNoteName);
  note.resize(12 + 12, '\0');
  for (uint32_t part : {5u, 1u, 2u, build}) {
    put(note, note.size(), part, 4);
  }
  const size_t ehsize = is64 ? 64 : 52, phentsize = is64 ? 56 : 32, shentsize = is64 ? 64 : 40;
  const size_t phoff = ehsize, note_at = phoff + phentsize, shoff = note_at + note.size();
  std::string b(ehsize, '\0');
  b[0] = 0x7F;
  b[1] = 'E';
  b[2] = 'L';
  b[3] = 'F';
  b[4] = is64 ? 2 : 1;
  b[5] = big_endian ? 2 : 1;
  b[6] = 1;
  const size_t word = is64 ? 8 : 4;
  put(b, 0x10, 2, 2);
  put(b, 0x14, 1, 4);
  put(b, 0x18 + word, with_segment ? phoff : 0, word);             // e_phoff
  put(b, 0x18 + 2 * word, with_section ? shoff : 0, word);         // e_shoff
  put(b, 0x18 + 3 * word + 4, ehsize, 2);                          // e_ehsize
  put(b, 0x18 + 3 * word + 6, phentsize, 2);
  put(b, 0x18 + 3 * word + 8, with_segment ? 1 : 0, 2);            // e_phnum
  put(b, 0x18 + 3 * word + 10, shentsize, 2);
  put(b, 0x18 + 3 * word + 12, with_section ? 2 : 0, 2);           // e_shnum
  std::string ph(phentsize, '\0');
  put(ph, 0, 4, 4);  // PT_NOTE
  if (is64) {
    put(ph, 0x08, note_at, 8);
    put(ph, 0x20, note.size(), 8);
    put(ph, 0x30, 4, 8);
  } else {
    put(ph, 0x04, note_at, 4);
    put(ph, 0x10, note.size(), 4);
    put(ph, 0x1C, 4, 4);
  }
  b += ph + note;
  std::string sh(2 * shentsize, '\0');
  put(sh, shentsize + 4, 7, 4);  // SHT_NOTE
  if (is64) {
    put(sh, shentsize + 0x18, note_at, 8);
    put(sh, shentsize + 0x20, note.size(), 8);
    put(sh, shentsize + 0x30, 4, 8);
  } else {
    put(sh, shentsize + 0x10, note_at, 4);
    put(sh, shentsize + 0x14, note.size(), 4);
    put(sh, shentsize + 0x20, 4, 4);
  }
  return b + sh;
}

TEST(ExeVersion, ElfNoteInEveryLayout) {
  for (bool is64 : {false, true}) {
    for (bool big_endian : {false, true}) {
      for (auto [section, segment] : {std::pair{true, true}, std::pair{true, false}, std::pair{false, true}}) {
        const std::string elf = MakeElf(is64, big_endian, section, segment, 9);
        EXPECT_EQ(ReadExeVersion(elf), (ExeVersion{5, 1, 2, 9}))
            << is64 << big_endian << section << segment;
        // A cut image gives no version or the right one, and reads nothing past its end.
        for (size_t n = 0; n < elf.size(); ++n) {
          const auto cut = ReadExeVersion(elf.substr(0, n));
          EXPECT_TRUE(!cut.has_value() || *cut == (ExeVersion{5, 1, 2, 9})) << n;
        }
      }
      EXPECT_EQ(ReadExeVersion(MakeElf(is64, big_endian, false, false)), std::nullopt);
    }
  }
}

// The host reads the version from the file in blocks: fields that straddle two blocks are read
// whole, and a file cut anywhere gives what its bytes give.
TEST(ExeVersion, HostReadsTheVersionFromTheFileInBlocks) {
  os::testing::TempDir dir;
  auto from_file = [&dir](const std::string& bytes) {
    std::ofstream(dir.Native("image"), std::ios::binary | std::ios::trunc) << bytes;
    return os::posix::Host()->FileVersion(dir.Logical("image"));
  };
  EXPECT_EQ(from_file(ReadAll(VT_VERSION_PROBE)), (ExeVersion{5, 1, 0, 0}));
  EXPECT_EQ(os::posix::Host()->FileVersion(dir.Logical("missing")), std::nullopt);

  // A 64-bit image whose note straddles the first block boundary and whose section table lies
  // blocks further on, straddling another.
  const std::string elf = MakeElf(true, false, true, false, 9);
  const uint32_t shoff = Get32(elf, 0x28);
  const uint32_t note_at = Get32(elf, shoff + 64 + 0x18);
  const uint32_t note_size = Get32(elf, shoff + 64 + 0x20);
  std::string moved = elf.substr(0, shoff);
  moved.resize(4096 - 20, '\0');
  const size_t new_note = moved.size();
  moved += elf.substr(note_at, note_size);
  moved.resize(6 * 4096 - 70, '\0');
  const size_t new_shoff = moved.size();
  moved += elf.substr(shoff);
  Put32(moved, 0x28, static_cast<uint32_t>(new_shoff));
  Put32(moved, new_shoff + 64 + 0x18, static_cast<uint32_t>(new_note));
  ASSERT_EQ(ReadExeVersion(moved), (ExeVersion{5, 1, 2, 9}));
  EXPECT_EQ(from_file(moved), (ExeVersion{5, 1, 2, 9}));
  for (const size_t n : {size_t{0}, size_t{4}, size_t{64}, size_t{4095}, size_t{4096}, new_note + 30,
                         new_shoff + 64, 6 * size_t{4096}, moved.size() - 1}) {
    EXPECT_EQ(from_file(moved.substr(0, n)), ReadExeVersion(moved.substr(0, n))) << n;
  }
}

TEST(ExeVersion, DamagedElfImagesGiveNoVersion) {
  const std::string probe = ReadAll(VT_VERSION_PROBE);
  ASSERT_GT(probe.size(), 64u);
  // A damaged section table: the reader falls back to the program headers.
  const Damage damages[] = {
      {"section table past the end", 0x28, 0xFFFFFF00u, true},
      {"section entry size too small", 0x3A, 8, false},
  };
  for (const Damage& d : damages) {
    std::string elf = probe;
    if (d.wide) {
      Put32(elf, d.at, d.value);
      Put32(elf, d.at + 4, 0xFFFFFFFFu);
    } else {
      Put16(elf, d.at, d.value);
    }
    // The note segment of the program headers still names the version.
    EXPECT_EQ(ReadExeVersion(elf), (ExeVersion{5, 1, 0, 0})) << d.what;
  }
  // Every note header size blown up: find the note by its owner name and damage it.
  const std::string owner = std::string(os::kVersionNoteName, sizeof os::kVersionNoteName);
  const size_t name_at = probe.find(owner);
  ASSERT_NE(name_at, std::string::npos);
  for (uint32_t descsz : {0u, 8u, 0xFFFFFFF0u}) {
    std::string elf = probe;
    Put32(elf, name_at - 8, descsz);
    EXPECT_EQ(ReadExeVersion(elf), std::nullopt) << descsz;
  }
  std::string elf = probe;
  Put32(elf, name_at + 12 + 4, 0x10000);  // a part that does not fit 16 bits
  EXPECT_EQ(ReadExeVersion(elf), std::nullopt);
  // Both tables gone: no version.
  elf = probe;
  Put32(elf, 0x20, 0xFFFFFF00u);  // program headers
  Put32(elf, 0x24, 0xFFFFFFFFu);
  Put32(elf, 0x28, 0xFFFFFF00u);  // sections
  Put32(elf, 0x2C, 0xFFFFFFFFu);
  EXPECT_EQ(ReadExeVersion(elf), std::nullopt);
}

}  // namespace
