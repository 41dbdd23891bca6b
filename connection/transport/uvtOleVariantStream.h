#pragma once
// An in-memory byte stream with typed little-endian reads and writes, and conversions between
// the whole stream and a byte-array variant, so that a block of bytes can travel as one variant.
// Every read and write works at the position and moves it on. Reads that find fewer bytes than
// they need raise EReadError and leave the position where it was.
#include <cstdint>
#include <string>
#include <vector>

#include "rtl/Variant.h"

namespace vt {

class TOleVariantStream {
 public:
  // The memory stream: size, position, raw reads and writes (a write past the end grows it).
  int64_t Size() const { return static_cast<int64_t>(data_.size()); }
  int64_t Position() const { return position_; }
  void SetPosition(int64_t position);
  int64_t Read(void* buffer, int64_t count);
  int64_t Write(const void* buffer, int64_t count);
  const std::vector<uint8_t>& Bytes() const { return data_; }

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

  std::vector<uint8_t> data_;
  int64_t position_ = 0;
};

}  // namespace vt
