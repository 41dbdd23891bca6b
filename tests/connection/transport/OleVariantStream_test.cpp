// The typed variant stream.
#include <gtest/gtest.h>

#include "connection/transport/uvtOleVariantStream.h"

namespace vt {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds a one-dimensional VT_UI1 array with bounds 0..size-1. For an empty vector the upper bound
// is -1, which gives zero elements, and the copy is skipped so nothing is written through Data().
rtl::Variant ByteArray(const Bytes& bytes) {
  rtl::SafeArray a = rtl::MakeArray(rtl::VT_UI1, 0, static_cast<int32_t>(bytes.size()) - 1);
  if (!bytes.empty()) std::copy(bytes.begin(), bytes.end(), a.Data());
  return rtl::Variant(std::move(a));
}

// Takes ByteCount() raw bytes from Data(), so the result is the array's storage whatever its
// element type.
Bytes BytesOf(const rtl::Variant& v) {
  const rtl::SafeArray& a = v.Array();
  return Bytes(a.Data(), a.Data() + a.ByteCount());
}

TEST(OleVariantStream, Layouts) {
  TOleVariantStream s;
  s.WriteString("abc");
  // A string is a 4-byte little-endian character count (3 here), followed by each character as two
  // bytes, low byte first.
  EXPECT_EQ(s.Bytes(), (Bytes{3, 0, 0, 0, 'a', 0, 'b', 0, 'c', 0}));
  s.SetPosition(0);
  EXPECT_EQ(s.ReadString(), "abc");

  TOleVariantStream e;
  e.WriteString("");
  EXPECT_EQ(e.Bytes(), (Bytes{0, 0, 0, 0}));
  e.SetPosition(0);
  EXPECT_EQ(e.ReadString(), "");

  TOleVariantStream i;
  i.WriteInteger(-2);
  i.WriteBoolean(true);
  i.WriteBoolean(false);
  // -2 is written as four two's-complement bytes, low byte first. Each boolean then adds a single
  // byte, 1 for true and 0 for false.
  EXPECT_EQ(i.Bytes(), (Bytes{0xFE, 0xFF, 0xFF, 0xFF, 1, 0}));
}

TEST(OleVariantStream, RoundTripOfEveryElement) {
  TOleVariantStream s;
  s.WriteBoolean(true);
  s.WriteInteger(123456);
  s.WriteDouble(2.5);
  s.WriteDateTime(45000.75);
  // The explicit length of 5 keeps the embedded NUL and the two bytes after it. The literal on its
  // own would end at the NUL.
  s.WriteString(std::string("a\0b\xC3\xA9", 5));
  s.WriteOleVariant(ByteArray({9, 8, 7}));
  s.SetPosition(0);
  EXPECT_TRUE(s.ReadBoolean());
  EXPECT_EQ(s.ReadInteger(), 123456);
  EXPECT_EQ(s.ReadDouble(), 2.5);
  EXPECT_EQ(s.ReadDateTime(), 45000.75);
  EXPECT_EQ(s.ReadString(), std::string("a\0b\xC3\xA9", 5)) << "a NUL stays part of the text";
  EXPECT_EQ(BytesOf(s.ReadOleVariant()), (Bytes{9, 8, 7}));
  // The position equals the size, so the reads used up exactly the bytes that were written, with
  // none left over.
  EXPECT_EQ(s.Position(), s.Size());
}

TEST(OleVariantStream, WholeStreamAsVariant) {
  TOleVariantStream s;
  s.Write("\x01\x02\x03\x04\x05", 5);
  // The 3 loaded bytes overwrite the start of the 5-byte stream, and bytes 4 and 5 survive.
  // Loading also resets the position to 0.
  s.LoadFromOleVariant(ByteArray({7, 7, 7}));
  EXPECT_EQ(s.Bytes(), (Bytes{7, 7, 7, 4, 5})) << "not cut first";
  EXPECT_EQ(s.Position(), 0);
  // Copies the whole stream whatever the position is, and leaves the position at the end (5).
  const rtl::Variant all = s.AsOleVariant();
  EXPECT_EQ(BytesOf(all), (Bytes{7, 7, 7, 4, 5}));
  EXPECT_EQ(s.Position(), 5);
  TOleVariantStream copy;
  copy.LoadFromOleVariant(all);
  EXPECT_EQ(copy.Bytes(), s.Bytes());
  TOleVariantStream empty;
  EXPECT_EQ(empty.AsOleVariant().Array().ElementCount(), 0u);
  // Null and empty variants load nothing and raise no error.
  empty.LoadFromOleVariant(rtl::Variant::Null());
  empty.LoadFromOleVariant(rtl::Variant());
  EXPECT_EQ(empty.Size(), 0);
}

TEST(OleVariantStream, ShortAndBadInput) {
  TOleVariantStream s;
  s.Write("\x10\x00\x00\x00\x01", 5);  // claims 16 bytes, holds 1
  s.SetPosition(0);
  // A failed read puts the position back to 0. ReadString then starts from the same place, reads a
  // count of 16 characters (32 bytes) and finds only 1 byte after the count.
  EXPECT_THROW(s.ReadOleVariant(), rtl::EReadError);
  EXPECT_EQ(s.Position(), 0);
  EXPECT_THROW(s.ReadString(), rtl::EReadError);
  TOleVariantStream neg;
  neg.WriteInteger(-1);
  neg.SetPosition(0);
  // A length of -1 is rejected rather than read as a very large size.
  EXPECT_THROW(neg.ReadOleVariant(), rtl::EReadError);
  // From position 2 only 2 of the 4 bytes are left, so both the 4-byte and the 8-byte reads run
  // short.
  neg.SetPosition(2);
  EXPECT_THROW(neg.ReadInteger(), rtl::EReadError);
  EXPECT_THROW(neg.ReadDouble(), rtl::EReadError);
  // A plain number, a string, and an array of a type other than VT_UI1 (here VT_I4) are refused
  // with EVariantError.
  EXPECT_THROW(s.WriteOleVariant(rtl::Variant(5)), rtl::EVariantError);
  EXPECT_THROW(s.LoadFromOleVariant(rtl::Variant("x")), rtl::EVariantError);
  EXPECT_THROW(s.WriteOleVariant(rtl::Variant(rtl::MakeArray(rtl::VT_I4, 0, 3))), rtl::EVariantError);
}

}  // namespace
}  // namespace vt
