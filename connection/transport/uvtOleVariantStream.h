#pragma once
// An in-memory byte stream with typed little-endian reads and writes, and conversions between
// the whole stream and a byte-array variant, so that a block of bytes can travel as one variant.
// Every read and write works at the position and moves it on. Reads that find fewer bytes than
// they need raise EReadError and leave the position where it was.
#include <cstdint>
#include <string>
#include <vector>

#include "rtl/Classes.h"
#include "rtl/Variant.h"

namespace vt {

class TOleVariantStream {
 public:
  // The memory stream: size, position, raw reads and writes (a write past the end grows it).
  int64_t Size() const { return stream_.Size(); }
  int64_t Position() const { return stream_.Position(); }
  void SetPosition(int64_t position);
  int64_t Read(void* buffer, int64_t count) { return stream_.Read(buffer, count); }
  int64_t Write(const void* buffer, int64_t count) { return stream_.Write(buffer, count); }
  std::vector<uint8_t> Bytes() const { return {stream_.Bytes().begin(), stream_.Bytes().end()}; }

  void WriteBoolean(bool pbBoolean);        // 1 byte: 0 or 1
  void WriteInteger(int32_t pnInteger);     // 4 bytes
  void WriteDouble(double pnDouble);        // 8 bytes
  void WriteDateTime(double pnDateTime);    // 8 bytes: days, time as fraction
  void WriteString(const std::string& psString);  // UTF-16 unit count, then the units
  void WriteOleVariant(const rtl::Variant& poOleVariant);  // byte count, then the bytes

  bool ReadBoolean();
  int32_t ReadInteger();
  double ReadDouble();
  double ReadDateTime();
  std::string ReadString();
  rtl::Variant ReadOleVariant();

  // The whole stream as a byte array (bounds 0 to size - 1); the position ends at the end.
  rtl::Variant AsOleVariant();
  // Writes the array's bytes at position 0 (the stream is not cut) and goes back to 0; an empty
  // or null variant changes nothing.
  void LoadFromOleVariant(const rtl::Variant& poOleVariant);

 private:
  void ReadExact(void* buffer, size_t count);
  static const rtl::SafeArray& ByteArray(const rtl::Variant& value);

  rtl::TMemoryStream stream_;
};

}  // namespace vt
