/*
 * Typed reads and writes of the variant stream over one memory stream. Writes copy the value's
 * bytes at the position. Reads go through a bounds check first, so a short stream raises
 * EReadError before any byte is taken. Strings and byte arrays travel as a 32-bit count followed
 * by their content, and their reads return to the count's start when the content is short. The
 * whole-stream conversions move to position 0 before copying.
 */
#include "connection/transport/uvtOleVariantStream.h"

#include <limits>

#include "rtl/Exception.h"
#include "rtl/Utf.h"

namespace vt {
namespace {

// Every read that finds too few bytes raises this same read error.
[[noreturn]] void ReadFailure() { throw rtl::EReadError("Stream read error"); }

}  // namespace

void TOleVariantStream::SetPosition(int64_t position) {
  // A position past the end is allowed here; ReadExact then finds no bytes left.
  if (position < 0) throw rtl::EStreamError("Invalid stream position");
  stream_.SetPosition(position);
}

void TOleVariantStream::ReadExact(void* buffer, size_t count) {
  // The first test keeps the subtraction from going negative when the position is past the end.
  // Example: size 10, position 8, count 4 leaves 2 bytes, so it fails without moving the position.
  if (Position() > Size() || static_cast<size_t>(Size() - Position()) < count) ReadFailure();
  Read(buffer, static_cast<int64_t>(count));
}

void TOleVariantStream::WriteBoolean(bool pbBoolean) {
  const uint8_t b = pbBoolean ? 1 : 0;
  Write(&b, 1);
}

void TOleVariantStream::WriteInteger(int32_t pnInteger) { Write(&pnInteger, 4); }
void TOleVariantStream::WriteDouble(double pnDouble) { Write(&pnDouble, 8); }
void TOleVariantStream::WriteDateTime(double pnDateTime) { Write(&pnDateTime, 8); }

void TOleVariantStream::WriteString(const std::string& psString) {
  // The count written is in UTF-16 units, not UTF-8 bytes: "é" is 2 UTF-8 bytes but 1 unit, so it
  // is written as count 1 followed by 2 bytes.
  const std::u16string units = rtl::Utf8ToUtf16(psString);
  // The unit count must fit the 4-byte integer written before the units.
  if (units.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    throw rtl::EWriteError("Stream write error");
  }
  WriteInteger(static_cast<int32_t>(units.size()));
  Write(units.data(), static_cast<int64_t>(units.size() * 2));
}

const rtl::SafeArray& TOleVariantStream::ByteArray(const rtl::Variant& value) {
  const rtl::Variant& v = value;
  if (!v.IsArray()) throw rtl::EVariantError("Invalid variant type conversion");
  const rtl::SafeArray& a = v.Array();
  // Only a one-dimensional byte array from 0 has high bound + 1 bytes of storage.
  if (a.ElementType() != rtl::VT_UI1 || a.Dimensions() != 1 || a.LowBound(1) != 0) {
    throw rtl::EVariantError("Invalid variant type conversion");
  }
  return a;
}

void TOleVariantStream::WriteOleVariant(const rtl::Variant& poOleVariant) {
  const rtl::SafeArray& a = ByteArray(poOleVariant);
  // The bound is widened before adding 1, so a high bound equal to the int32 maximum cannot
  // overflow. An array with high bound 4 writes count 5.
  const int64_t n = int64_t{a.HighBound(1)} + 1;
  WriteInteger(static_cast<int32_t>(n));
  Write(a.Data(), n);
}

bool TOleVariantStream::ReadBoolean() {
  uint8_t b;
  ReadExact(&b, 1);
  return b != 0;
}

int32_t TOleVariantStream::ReadInteger() {
  int32_t v;
  ReadExact(&v, 4);
  return v;
}

double TOleVariantStream::ReadDouble() {
  double v;
  ReadExact(&v, 8);
  return v;
}

double TOleVariantStream::ReadDateTime() { return ReadDouble(); }

std::string TOleVariantStream::ReadString() {
  const int64_t start = Position();
  const int32_t n = ReadInteger();
  // The check runs in 64 bits, so a count near the int32 maximum times 2 does not overflow. On
  // failure the position goes back before the count, so the count is not consumed.
  if (n < 0 || Size() - Position() < int64_t{n} * 2) {
    SetPosition(start);
    ReadFailure();
  }
  std::u16string units(static_cast<size_t>(n), u'\0');
  Read(units.data(), int64_t{n} * 2);
  return rtl::Utf16ToUtf8(units);
}

rtl::Variant TOleVariantStream::ReadOleVariant() {
  const int64_t start = Position();
  const int32_t n = ReadInteger();
  if (n < 0 || Size() - Position() < n) {
    SetPosition(start);
    ReadFailure();
  }
  // Bounds 0 to n - 1 match ByteArray's rule, so the result can be passed back to WriteOleVariant.
  rtl::SafeArray a = rtl::SafeArray::ForOverwrite(rtl::VT_UI1, {rtl::ArrayBound{0, n - 1}});
  Read(a.Data(), n);
  return rtl::Variant(std::move(a));
}

rtl::Variant TOleVariantStream::AsOleVariant() {
  // The size must fit the int32 bounds of the array.
  if (Size() > std::numeric_limits<int32_t>::max()) ReadFailure();
  SetPosition(0);
  const auto n = static_cast<int32_t>(Size());
  rtl::SafeArray a = rtl::SafeArray::ForOverwrite(rtl::VT_UI1, {rtl::ArrayBound{0, n - 1}});
  Read(a.Data(), n);
  return rtl::Variant(std::move(a));
}

void TOleVariantStream::LoadFromOleVariant(const rtl::Variant& poOleVariant) {
  // The empty and null tests and the copy all work on the dereferenced value.
  const rtl::Variant v = poOleVariant.Deref();
  if (v.IsEmpty() || v.IsNull()) return;
  const rtl::SafeArray& a = ByteArray(v);
  SetPosition(0);
  // Bytes beyond the array's length from earlier, longer content stay in the stream; the rewind
  // after this leaves the stream ready to read from the start.
  Write(a.Data(), int64_t{a.HighBound(1)} + 1);
  SetPosition(0);
}

}  // namespace vt
