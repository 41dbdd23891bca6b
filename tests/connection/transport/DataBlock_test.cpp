// Data blocks and the variant encoding, byte for byte.
#include <gtest/gtest.h>

#include <cstring>

#include "connection/transport/TDataBlockInterpreter.h"
#include "tests/support/AllocationMeter.h"
#include "tests/support/BlockBytes.h"

namespace vt {
namespace {

using rtl::SafeArray;
using rtl::Variant;
using test::Bytes;
using test::Cat;
using test::Words;

class DataBlockTest : public ::testing::Test {
 protected:
  // Returns only the data bytes after the 8-byte header.
  Bytes Encode(const Variant& v) {
    IDataBlockPtr block = NewDataBlock();
    interp_.WriteVariant(v, *block);
    return test::DataOf(*block);
  }
  // Checking Remaining() makes every decode also prove that the value's length matched its
  // encoding.
  Variant Decode(const Bytes& data, bool* by_ref = nullptr, bool* is_variant = nullptr) {
    IDataBlockPtr block = test::BlockWith(data);
    bool r = false;
    bool v = false;
    Variant out = interp_.ReadVariant(*block, r, v);
    if (by_ref) *by_ref = r;
    if (is_variant) *is_variant = v;
    // Catches readers that stop early or read into bytes that belong to a following value.
    EXPECT_EQ(block->Remaining(), 0) << "the value must consume exactly its bytes";
    return out;
  }
  // No sender is given, so the helpers only write and read bytes and send nothing.
  TDataBlockInterpreter interp_{nullptr, ""};
};

TEST_F(DataBlockTest, FreshBlockAndSignature) {
  TDataBlock block;
  EXPECT_EQ(block.GetSize(), 0);
  // The header is a 32-bit signature and a 32-bit data size, both little-endian.
  EXPECT_EQ(block.GetHeaderSize(), 8);
  block.SetSignature(0xDA02);
  EXPECT_EQ(test::WholeOf(block), (Bytes{0x02, 0xDA, 0, 0, 0, 0, 0, 0}));
}

TEST_F(DataBlockTest, SizeFieldFollowsTheData) {
  TDataBlock block;
  block.SetSignature(0xDB03);
  const uint8_t bytes[] = {1, 2, 3};
  block.Write(bytes, 3);
  EXPECT_EQ(test::WholeOf(block), (Bytes{0x03, 0xDB, 0, 0, 3, 0, 0, 0, 1, 2, 3}));
  uint8_t back[8] = {};
  // Read returns the count actually copied, which is at most the data that remains.
  EXPECT_EQ(block.Read(back, 8), 3) << "a read stops at the end of the data";
  block.Clear();
  EXPECT_EQ(block.GetSize(), 0);
  EXPECT_EQ(block.GetSignature(), 0xDB03) << "Clear keeps the signature";
  block.SetSize(2);
  EXPECT_EQ(block.GetSize(), 2);
}

struct Encoding {
  const char* name;
  Variant value;
  Bytes bytes;
};

TEST_F(DataBlockTest, ScalarAndTextEncodings) {
  // Text counts 16-bit units. U+00E9 fits in one unit, while a code point outside the basic plane
  // takes a surrogate pair of two units.
  const Encoding cases[] = {
      {"text abc", Variant("abc"), {8, 0, 0, 0, 3, 0, 0, 0, 0x61, 0, 0x62, 0, 0x63, 0}},
      {"empty text", Variant(""), {8, 0, 0, 0, 0, 0, 0, 0}},
      {"true", Variant(true), {0x0B, 0, 0, 0, 0xFF, 0xFF}},
      {"false", Variant(false), {0x0B, 0, 0, 0, 0, 0}},
      {"integer 5", Variant(5), {3, 0, 0, 0, 5, 0, 0, 0}},
      {"null", Variant::Null(), {1, 0, 0, 0}},
      {"empty", Variant(), {0, 0, 0, 0}},
      {"smallint -2", Variant(int16_t{-2}), {2, 0, 0, 0, 0xFE, 0xFF}},
      {"byte", Variant(uint8_t{0xAB}), {0x11, 0, 0, 0, 0xAB}},
      {"double 1.0", Variant(1.0), {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {"text with accent", Variant("\xC3\xA9"), {8, 0, 0, 0, 1, 0, 0, 0, 0xE9, 0}},
      {"surrogate pair", Variant("\xF0\x9F\x98\x80"), {8, 0, 0, 0, 2, 0, 0, 0, 0x3D, 0xD8, 0x00, 0xDE}},
  };
  for (const Encoding& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Encode(c.value), c.bytes);
    const Variant back = Decode(c.bytes);
    EXPECT_EQ(back.vt(), c.value.vt());
    // Only text is compared by content here; the other types are checked by the type the round
    // trip keeps.
    if (c.value.BaseType() == rtl::VT_BSTR) {
      EXPECT_EQ(back.AsString(), c.value.AsString());
    }
  }
}

TEST_F(DataBlockTest, VariantByReference) {
  Variant inner(5);
  // 0x4000 marks a variant held by reference, and the inner value follows as a full value.
  const Bytes expected{0x00, 0x40, 0, 0, 3, 0, 0, 0, 5, 0, 0, 0};
  EXPECT_EQ(Encode(Variant::ByRef(inner)), expected);
  bool by_ref = false;
  bool is_variant = false;
  // The reader returns the inner value and reports both flags, so a by-reference variant can be
  // told apart from a typed reference.
  const Variant back = Decode(expected, &by_ref, &is_variant);
  EXPECT_EQ(back.vt(), rtl::VT_I4);
  EXPECT_EQ(back.AsInteger(), 5);
  EXPECT_TRUE(by_ref);
  EXPECT_TRUE(is_variant);
}

TEST_F(DataBlockTest, ScalarAndTextByReference) {
  int32_t n = 7;
  EXPECT_EQ(Encode(Variant::ByRef(n)), (Bytes{0x03, 0x40, 0, 0, 7, 0, 0, 0}));
  bool by_ref = false;
  bool is_variant = true;
  // A typed reference keeps the by-reference bit in its type word, 0x4003, and no inner type word
  // follows.
  const Variant back = Decode({0x03, 0x40, 0, 0, 7, 0, 0, 0}, &by_ref, &is_variant);
  EXPECT_EQ(back.vt(), rtl::VT_I4) << "the reader clears the flag";
  EXPECT_EQ(back.AsInteger(), 7);
  EXPECT_TRUE(by_ref);
  EXPECT_FALSE(is_variant);

  std::string text = "ab";
  EXPECT_EQ(Encode(Variant::ByRef(text)), (Bytes{0x08, 0x40, 0, 0, 2, 0, 0, 0, 'a', 0, 'b', 0}));
}

TEST_F(DataBlockTest, IntegerArray) {
  SafeArray a = rtl::MakeArray(rtl::VT_I4, 0, 2);
  for (int32_t i = 0; i <= 2; ++i) a.Put({&i, 1}, Variant(10 + i));
  const Bytes expected =
      Cat({Words({0x2003, 1, 0, 2, 12}), Bytes{10, 0, 0, 0, 11, 0, 0, 0, 12, 0, 0, 0}});
  EXPECT_EQ(Encode(Variant(a)), expected);
  const Variant back = Decode(expected);
  ASSERT_TRUE(back.IsArray());
  EXPECT_EQ(back.Array().LowBound(1), 0);
  EXPECT_EQ(back.Array().HighBound(1), 2);
  int32_t i = 2;
  EXPECT_EQ(back.Array().Get({&i, 1}).AsInteger(), 12);
}

TEST_F(DataBlockTest, TextArrayTravelsElementByElement) {
  SafeArray a = rtl::MakeArray(rtl::VT_BSTR, 1, 2);
  int32_t i = 1;
  a.Put({&i, 1}, Variant("x"));
  i = 2;
  a.Put({&i, 1}, Variant("yz"));
  // Text elements have no byte count. Each one is a complete text value with its own type word and
  // length.
  const Bytes expected = Cat({Words({0x2008, 1, 1, 2}), Words({8, 1}), Bytes{'x', 0}, Words({8, 2}),
                              Bytes{'y', 0, 'z', 0}});
  EXPECT_EQ(Encode(Variant(a)), expected);
  const Variant back = Decode(expected);
  EXPECT_EQ(back.Array().Get({&i, 1}).AsString(), "yz");
}

TEST_F(DataBlockTest, EmptyRawArrayKeepsItsBounds) {
  // Bounds 5..4 mean zero elements. The byte count 0 still follows, and the bounds survive the
  // round trip.
  const Bytes expected = Words({0x2011, 1, 5, 4, 0});
  EXPECT_EQ(Encode(Variant(rtl::MakeArray(rtl::VT_UI1, 5, 4))), expected);
  const Variant back = Decode(expected);
  EXPECT_EQ(back.Array().ElementCount(), 0u);
  EXPECT_EQ(back.Array().LowBound(1), 5);
}

TEST_F(DataBlockTest, MultiDimensionalVariantArrayRoundTrip) {
  SafeArray a(rtl::VT_VARIANT, {{0, 1}, {1, 3}});
  int n = 0;
  for (int32_t i = 0; i <= 1; ++i) {
    for (int32_t j = 1; j <= 3; ++j) {
      const int32_t idx[] = {i, j};
      // n++ gives the old value for the test and the new one for the element. (0,1) gets integer
      // 1, (0,2) gets text "2", and so on alternately.
      a.Put(idx, (n++ % 2) ? Variant(std::to_string(n)) : Variant(n));
    }
  }
  const Bytes bytes = Encode(Variant(a));
  // Elements follow the index vector with its last position fastest: (0,1), (0,2), ...
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 24), Words({0x200C, 2, 0, 1, 1, 3}));
  // The first element is integer 1, a full value with its own type word.
  EXPECT_EQ(Bytes(bytes.begin() + 24, bytes.begin() + 32), Words({3, 1}));
  const Variant back = Decode(bytes);
  for (int32_t i = 0; i <= 1; ++i) {
    for (int32_t j = 1; j <= 3; ++j) {
      const int32_t idx[] = {i, j};
      // Comparing text forms covers both element kinds at once.
      EXPECT_EQ(back.Array().Get(idx).AsString(), a.Get(idx).AsString());
    }
  }
}

TEST_F(DataBlockTest, ErrorCodeArrayTravelsElementByElement) {
  SafeArray a = rtl::MakeArray(rtl::VT_ERROR, 0, 1);
  int32_t i = 1;
  a.Put({&i, 1}, Variant::Error(-5));
  // Error codes travel as full values. The unset element 0 is 0, and -5 travels as 0xFFFFFFFB.
  const Bytes expected = Cat({Words({0x200A, 1, 0, 1}), Words({0x0A, 0}), Words({0x0A, 0xFFFFFFFB})});
  EXPECT_EQ(Encode(Variant(a)), expected);
  const Variant back = Decode(expected);
  EXPECT_EQ(back.Array().Get({&i, 1}).AsInteger(), -5);
  EXPECT_EQ(back.Array().Get({&i, 1}).vt(), rtl::VT_ERROR);
}

TEST_F(DataBlockTest, RefusedTypes) {
  struct Case {
    Variant value;
    const char* text;
  };
  std::shared_ptr<rtl::IDispatch> none;
  Variant wrapped(1);
  const Case cases[] = {
      {Variant::FromBytes(rtl::VT_I8, "\0\0\0\0\0\0\0\0", 8), "Unsupported variant type: 0014"},
      {Variant::FromBytes(rtl::VT_UNKNOWN, nullptr, 0), "Unsupported variant type: 000D"},
      {Variant::ByRef(none), "Unsupported variant type: 4009"},
      {Variant::FromBytes(rtl::VT_VARIANT, nullptr, 0), "Unsupported variant type: 000C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    IDataBlockPtr block = NewDataBlock();
    try {
      interp_.WriteVariant(c.value, *block);
      ADD_FAILURE() << "no exception";
    } catch (const EInterpreterError& e) {
      EXPECT_EQ(e.Message(), c.text);
    }
  }
}

// The message shows the 16-bit type code whatever bits 16 to 31 of the word read hold, and
// those bits are passed over alike in scalar and array words.
TEST_F(DataBlockTest, TypeWordsReadWithTheirUpperHalf) {
  const struct {
    const char* name;
    Bytes bytes;
    const char* text;
  } refused[] = {
      {"unknown value", Words({0x0D}), "Unsupported variant type: 000D"},
      {"unknown value, upper half set", Words({0x0001000D}), "Unsupported variant type: 000D"},
      {"unknown by reference", Words({0x400D}), "Unsupported variant type: 000D"},
      {"64-bit, upper half set", Cat({Words({0xFFFF0014}), Bytes(8, 0)}), "Unsupported variant type: 0014"},
      {"array of unknown, upper half set", Cat({Words({0x8000200D, 1, 0, 0}), Words({0x0D})}),
       "Unsupported variant type: 200D"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    IDataBlockPtr block = test::BlockWith(c.bytes);
    try {
      interp_.ReadVariant(*block);
      ADD_FAILURE() << "no exception";
    } catch (const EInterpreterError& e) {
      EXPECT_EQ(e.Message(), c.text);
    }
  }
  // The upper half of a scalar type word is passed over, so the value reads as a plain integer.
  EXPECT_EQ(Decode(Words({0x00010003, 5})).vt(), rtl::VT_I4);
  // The same goes for an array type word, where the element type still comes from the low half.
  const Variant array = Decode(Cat({Words({0x00012003, 1, 0, 0, 4}), Words({7})}));
  ASSERT_EQ(array.vt(), rtl::VT_ARRAY | rtl::VT_I4);
  int32_t i = 0;
  EXPECT_EQ(array.Array().Get({&i, 1}).AsInteger(), 7);
}

TEST_F(DataBlockTest, LoadFromBuffer) {
  TDataBlock block;
  const uint8_t ok[] = {0x01, 0xDB, 0, 0, 0, 0, 0, 0};
  // The return value is the data size declared in the header.
  EXPECT_EQ(block.LoadFromBuffer(ok, 8, true), 0);
  EXPECT_EQ(block.GetSignature(), 0xDB01);
  EXPECT_EQ(block.GetSize(), 0);

  const uint8_t high_bits[] = {0x02, 0xDA, 0x34, 0x12, 1, 0, 0, 0, 9};
  TDataBlock b2;
  // With the check on, bits above the kind byte of the signature are kept, not refused.
  EXPECT_EQ(b2.LoadFromBuffer(high_bits, 9, true), 1);
  EXPECT_EQ(b2.GetSignature(), 0x1234DA02);
  uint8_t x = 0;
  EXPECT_EQ(b2.Read(&x, 1), 1);
  EXPECT_EQ(x, 9);

  const uint8_t declared_more[] = {0x02, 0xDB, 0, 0, 5, 0, 0, 0, 1};
  TDataBlock b3;
  // Without the check, the declared size 5 is returned but only the one byte present is loaded.
  EXPECT_EQ(b3.LoadFromBuffer(declared_more, 9, false), 5) << "unchecked: the size as received";
  EXPECT_EQ(b3.GetSize(), 1);

  struct Bad {
    const char* name;
    Bytes bytes;
    bool check;
  };
  const Bad bad[] = {
      {"wrong kind", {0x02, 0xDC, 0, 0, 0, 0, 0, 0}, true},
      {"short", {0x02, 0xDA, 0, 0, 0, 0, 0}, true},
      {"short unchecked", {0x02, 0xDA}, false},
      {"size mismatch", {0x02, 0xDB, 0, 0, 2, 0, 0, 0, 1}, true},
  };
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.name);
    TDataBlock b;
    try {
      // Every failure is a base Exception with one message, whether it comes from the kind, a
      // short header or the size.
      b.LoadFromBuffer(c.bytes.data(), static_cast<int32_t>(c.bytes.size()), c.check);
      ADD_FAILURE() << "no exception";
    } catch (const rtl::Exception& e) {
      EXPECT_EQ(e.Message(), "Invalid data packet");
      EXPECT_EQ(e.ClassName(), "Exception");
    }
  }
}

TEST_F(DataBlockTest, CheckSignature) {
  EXPECT_NO_THROW(CheckSignature(0xDA05));
  // Only bits 8 to 15 are checked: 0xDA and 0xDB pass whatever the upper bits hold.
  EXPECT_NO_THROW(CheckSignature(0x7FFFDB00));
  EXPECT_THROW(CheckSignature(0xDC02), rtl::Exception);
  // A kind byte of zero is refused.
  EXPECT_THROW(CheckSignature(0x02), rtl::Exception);
}

// Hand-made data that a faulty or hostile peer might send: each must fail cleanly, without
// reading past the data or allocating what the bytes do not justify.
TEST_F(DataBlockTest, MalformedValuesFailCleanly) {
  Bytes deep;
  // 5000 nested variant references with no value at the end. The reader must refuse them without
  // unbounded recursion.
  for (int i = 0; i < 5000; ++i) {
    const Bytes w = Words({0x4000});
    deep.insert(deep.end(), w.begin(), w.end());
  }
  // Arrays of variants nested in each other, each claiming as many elements as the rest of the
  // block could hold: together they claim far more than the block holds.
  Bytes nested_claims;
  for (int level = 0; level < 20; ++level) {
    const Bytes w = Words({0x200C, 1, 0, 999});
    nested_claims.insert(nested_claims.end(), w.begin(), w.end());
  }
  // The padding makes each single claim of 1000 elements look plausible, because it fits the bytes
  // that remain.
  nested_claims.resize(nested_claims.size() + 4000, 0);
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"no type word", {}},
      {"partial type word", {3, 0}},
      {"integer without payload", {3, 0, 0, 0, 1, 2}},
      {"negative text count", Words({8, 0xFFFFFFFF})},
      {"huge text count", Words({8, 0x7FFFFFFF})},
      {"text count beyond data", Cat({Words({8, 3}), Bytes{'a', 0}})},
      {"unknown type word", Words({0x18})},
      {"type 64-bit", Cat({Words({0x14}), Bytes(8, 0)})},
      {"unknown value", Words({0x0D})},
      {"unknown by ref", Words({0x400D})},
      {"variant word", Words({0x0C})},
      {"vector flag", Words({0x1003, 1})},
      {"array zero dims", Words({0x2003, 0})},
      {"array huge dims", Words({0x2003, 0x7FFFFFFF})},
      {"array negative dims", Words({0x2003, 0x80000000})},
      {"array inverted bounds", Words({0x2003, 1, 10, 2, 0})},
      {"array huge bounds", Words({0x2011, 1, 0x80000000, 0x7FFFFFFF, 16})},
      {"array many elements few bytes", Words({0x200C, 2, 0, 0, 0xFFFF, 0xFFFF})},
      {"raw count mismatch", Cat({Words({0x2011, 1, 0, 3, 8}), Bytes(8, 0)})},
      {"raw count beyond data", Words({0x2011, 1, 0, 3, 4})},
      {"array of unknown", Cat({Words({0x200D, 1, 0, 0}), Words({0x0D})})},
      {"array of 64-bit", Cat({Words({0x2014, 1, 0, 0, 8}), Bytes(8, 0)})},
      {"deep variant nesting", deep},
      {"nested arrays claiming the same bytes", nested_claims},
      {"dispatch without index", Words({9})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IDataBlockPtr block = test::BlockWith(c.bytes);
    // Every case throws an rtl::Exception instead of returning a partial value.
    EXPECT_THROW(interp_.ReadVariant(*block), rtl::Exception);
  }
}

// What the reader makes from a block stays proportional to the block: nested arrays that each
// claim the whole rest of the block share one allowance.
TEST_F(DataBlockTest, ClaimsNeverOutgrowTheBytesReceived) {
  constexpr uint32_t kClaim = 100000;
  Bytes data;
  for (int level = 0; level < 20; ++level) {
    // Each level claims 100000 variant elements, bounds 1 to kClaim. Alone, one claim fits the
    // 400000 padding bytes at a minimum of 4 bytes per element.
    const Bytes w = Words({0x200C, 1, 1, kClaim});
    data.insert(data.end(), w.begin(), w.end());
  }
  data.resize(data.size() + 4 * kClaim, 0);
  IDataBlockPtr block = test::BlockWith(data);
  test::AllocationMeter meter;
  EXPECT_THROW(interp_.ReadVariant(*block), EInterpreterError);
  // The reader's peak memory must stay under 20 times the block size, however much the nested
  // claims add up to.
  EXPECT_LT(meter.PeakBytes(), static_cast<int64_t>(20 * data.size())) << "bytes held at the highest point";

  // a well-formed nesting within the allowance still reads
  const Bytes nested = Cat({Words({0x200C, 1, 0, 1}), Words({0x200C, 1, 0, 0}), Words({3, 5}), Words({1})});
  const Variant v = Decode(nested);
  int32_t i = 0;
  EXPECT_EQ(v.Array().Get({&i, 1}).Array().Get({&i, 1}).AsInteger(), 5);
}

TEST_F(DataBlockTest, DispatchValueBecomesRemoteObject) {
  const Variant v = Decode(Words({9, 4}));
  ASSERT_EQ(v.vt(), rtl::VT_DISPATCH);
  // A dispatch value is read as a proxy that carries the sender's table index.
  auto remote = std::dynamic_pointer_cast<TDataDispatch>(v.AsDispatch());
  ASSERT_TRUE(remote);
  EXPECT_EQ(remote->DispatchIndex(), 4);
}

TEST_F(DataBlockTest, CopyToByRefArgument) {
  // text into a text held by reference: the caller's text changes
  std::string text = "old";
  Variant arg = Variant::ByRef(text);
  // The by-reference type stays as it was. Only the referenced storage takes the new value.
  TDataBlockInterpreter::CopyToByRefArgument(Variant("new"), arg);
  EXPECT_EQ(text, "new");
  EXPECT_EQ(arg.vt(), rtl::VT_BSTR | rtl::VT_BYREF);

  // integer into an integer held by reference
  int32_t n = 0;
  Variant iarg = Variant::ByRef(n);
  TDataBlockInterpreter::CopyToByRefArgument(Variant(42), iarg);
  EXPECT_EQ(n, 42);

  // a value of another type is converted to the storage's type, never copied over it
  int16_t small = 0;
  Variant sarg = Variant::ByRefRaw(rtl::VT_I2, &small);
  // The double 1234.0 is converted to the 16-bit storage's type, not written as 8 raw bytes into
  // 2.
  TDataBlockInterpreter::CopyToByRefArgument(Variant(1234.0), sarg);
  EXPECT_EQ(small, 1234);

  // a number into a text held by reference: the caller's text gets its text form
  std::string number_text;
  Variant targ = Variant::ByRef(number_text);
  TDataBlockInterpreter::CopyToByRefArgument(Variant(12), targ);
  EXPECT_EQ(number_text, "12");

  // a value that has no form in the referenced storage's type fails cleanly
  Variant garg = Variant::ByRef(n);
  // The decimal has no integer form here, so the conversion throws and leaves n alone.
  EXPECT_THROW(TDataBlockInterpreter::CopyToByRefArgument(Variant::FromBytes(rtl::VT_DECIMAL, nullptr, 0), garg),
               rtl::Exception);

  // text into a non-text argument: the argument becomes text
  Variant other(5);
  // A target that is not by reference is replaced outright, type included.
  TDataBlockInterpreter::CopyToByRefArgument(Variant("t"), other);
  EXPECT_EQ(other.vt(), rtl::VT_BSTR);

  // null and empty
  Variant to_null(5);
  TDataBlockInterpreter::CopyToByRefArgument(Variant::Null(), to_null);
  EXPECT_TRUE(to_null.IsNull());

  // an array replaces the argument
  Variant to_array(1);
  TDataBlockInterpreter::CopyToByRefArgument(Variant(rtl::MakeArray(rtl::VT_I4, 0, 1)), to_array);
  EXPECT_TRUE(to_array.IsArray());
}

TEST_F(DataBlockTest, LargeValuesRoundTrip) {
  std::string big(1 << 20, 'q');
  // The 1 MiB text makes the writer use a general UTF-8 to UTF-16 conversion, not a per-byte copy.
  big[12345] = '\xC3';  // not ASCII: takes the general path
  big[12346] = '\xA9';
  EXPECT_EQ(Decode(Encode(Variant(big))).AsString(), big);
  SafeArray bytes = rtl::MakeArray(rtl::VT_UI1, 0, (1 << 20) - 1);
  // i * 7 truncated to a byte gives a repeating pattern, so an error anywhere in the copy changes
  // the comparison.
  for (size_t i = 0; i < bytes.ByteCount(); ++i) bytes.Data()[i] = static_cast<uint8_t>(i * 7);
  const Variant back = Decode(Encode(Variant(bytes)));
  ASSERT_EQ(back.Array().ByteCount(), bytes.ByteCount());
  EXPECT_EQ(std::memcmp(back.Array().Data(), bytes.Data(), bytes.ByteCount()), 0);
}

}  // namespace
}  // namespace vt
