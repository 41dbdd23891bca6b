// The automation variant, safe arrays, class ids and the late-bound call by name.
#include <gtest/gtest.h>

#include "rtl/Dispatch.h"
#include "rtl/Variant.h"

namespace rtl {
namespace {

TEST(Variant, ConversionsFollowThePlatform) {
  // Numeric text, including $ hex, converts to an integer. True becomes -1, doubles round half to
  // even (2.5 to 2, 3.5 to 4), and Empty gives 0 and "".
  EXPECT_EQ(Variant("42").AsInteger(), 42);
  EXPECT_EQ(Variant("$1F").AsInteger(), 31);
  EXPECT_EQ(Variant(true).AsInteger(), -1);
  EXPECT_EQ(Variant(2.5).AsInteger(), 2) << "half to even";
  EXPECT_EQ(Variant(3.5).AsInteger(), 4);
  EXPECT_EQ(Variant().AsInteger(), 0);
  EXPECT_EQ(Variant().AsString(), "");
  EXPECT_EQ(Variant(true).AsString(), "True");
  EXPECT_EQ(Variant(int16_t{-3}).AsString(), "-3");
  EXPECT_TRUE(Variant("true").AsBoolean());
  EXPECT_FALSE(Variant(0).AsBoolean());
  // VarToStr maps Null to "", while AsString on Null raises with both type names in the message.
  EXPECT_EQ(VarToStr(Variant::Null()), "");
  try {
    Variant::Null().AsString();
    FAIL() << "no exception";
  } catch (const EVariantError& e) {
    EXPECT_EQ(e.Message(), "Could not convert variant of type (Null) into type (String)");
  }
  EXPECT_THROW(Variant("abc").AsInteger(), EVariantError);
  // 5e10 lies outside the 32-bit range, so AsInteger raises, and an array has no string form.
  EXPECT_THROW(Variant(5e10).AsInteger(), EVariantError);
  EXPECT_THROW(Variant(MakeArray(VT_I4, 0, 1)).AsString(), EVariantError);
}

// A ByRef variant has VT_BYREF added to the pointee's type and reads and writes the caller's
// variable: after n = 6 it reads 6, and SetText changes s.
TEST(Variant, ByReferencePointsAtTheCallersStorage) {
  int32_t n = 5;
  std::string s = "a";
  Variant inner(1.5);
  Variant rn = Variant::ByRef(n);
  Variant rs = Variant::ByRef(s);
  Variant rv = Variant::ByRef(inner);
  EXPECT_EQ(rn.vt(), VT_I4 | VT_BYREF);
  EXPECT_EQ(rn.AsInteger(), 5);
  n = 6;
  EXPECT_EQ(rn.Deref().AsInteger(), 6);
  EXPECT_EQ(rn.DataPointer(), &n);
  rs.SetText("b");
  EXPECT_EQ(s, "b");
  EXPECT_EQ(rv.vt(), VT_VARIANT | VT_BYREF);
  EXPECT_EQ(rv.Deref().vt(), VT_R8);
  Variant copy = rs;  // a copy refers to the same storage
  copy.SetText("c");
  EXPECT_EQ(s, "c");
}

// Copying a variant that holds a SafeArray copies the array, so setting w's element 2 to 1 leaves
// v's at 9.
TEST(Variant, CopiesOwnTheirArrays) {
  SafeArray a = MakeArray(VT_I4, 1, 3);
  int32_t i = 2;
  // {&i, 1} is the index list: one dimension, at index 2.
  a.Put({&i, 1}, Variant(9));
  Variant v(std::move(a));
  Variant w = v;
  w.Array().Put({&i, 1}, Variant(1));
  EXPECT_EQ(v.Array().Get({&i, 1}).AsInteger(), 9);
  EXPECT_EQ(w.Array().Get({&i, 1}).AsInteger(), 1);
}

TEST(SafeArray, BoundsAndElements) {
  // Bounds are {low, high} per dimension, so 2 × 3 = 6 elements. LowBound numbers the dimensions
  // from 1.
  SafeArray a(VT_VARIANT, {{0, 1}, {-1, 1}});
  EXPECT_EQ(a.Dimensions(), 2);
  EXPECT_EQ(a.ElementCount(), 6u);
  EXPECT_EQ(a.LowBound(2), -1);
  const int32_t at[] = {1, -1};
  a.Put(at, Variant("x"));
  EXPECT_EQ(a.Get(at).AsString(), "x");
  const int32_t outside[] = {2, 0};
  EXPECT_THROW(a.Get(outside), EVariantError);
  EXPECT_THROW(a.LowBound(3), EVariantError);
  EXPECT_THROW(SafeArray(VT_I4, {}), EVariantError);
  EXPECT_THROW(SafeArray(VT_I4, {{5, 3}}), EVariantError) << "high below low - 1";
  EXPECT_THROW(SafeArray(VT_UNKNOWN, {{0, 1}}), EVariantError);
  // {5, 4} has high = low - 1, which is allowed and gives an empty array.
  EXPECT_EQ(SafeArray(VT_UI1, {{5, 4}}).ElementCount(), 0u);
  // fixed-size storage: dimension 1 varies fastest
  SafeArray raw(VT_UI1, {{0, 1}, {0, 1}});
  const int32_t one_zero[] = {1, 0};
  raw.Put(one_zero, Variant(uint8_t{7}));
  // Index {1, 0} lands at byte offset 1 because dimension 1 varies fastest.
  EXPECT_EQ(raw.Data()[1], 7);
  raw.Put(one_zero, Variant(300));  // converted, low byte kept
  // 300 stored in a byte keeps its low byte: 300 - 256 = 44.
  EXPECT_EQ(raw.Data()[1], 44);
}

TEST(Guid, TextForm) {
  // Input of either case prints back in upper case inside braces. Missing braces, a non-hex digit
  // or a wrong separator fail TryStringToGUID, and StringToGUID raises EOleSysError.
  const GUID g = StringToGUID("{28b2c08a-2aac-4ecc-8e8e-0def8bf8a5d5}");
  EXPECT_EQ(GUIDToString(g), "{28B2C08A-2AAC-4ECC-8E8E-0DEF8BF8A5D5}");
  for (const char* bad : {"", "28B2C08A-2AAC-4ECC-8E8E-0DEF8BF8A5D5", "{28B2C08A-2AAC-4ECC-8E8E-0DEF8BF8A5DZ}",
                          "{28B2C08A+2AAC-4ECC-8E8E-0DEF8BF8A5D5}"}) {
    GUID out;
    EXPECT_FALSE(TryStringToGUID(bad, out)) << bad;
  }
  try {
    StringToGUID("{x}");
    FAIL() << "no exception";
  } catch (const EOleSysError& e) {
    EXPECT_EQ(e.Message(), "Invalid class string");
  }
}

// Records what the late binding hands to the object.
class Recorder : public IDispatch {
 public:
  // Records the requested names, fails "Missing" with DISP_E_UNKNOWNNAME, and gives every other
  // name the dispatch id 17.
  HRESULT GetIDsOfNames(const GUID&, const std::string* names, uint32_t count, LCID, DISPID* ids) override {
    names_seen.assign(names, names + count);
    if (names[0] == "Missing") return DISP_E_UNKNOWNNAME;
    ids[0] = 17;
    return S_OK;
  }
  // Keeps the id, flags and arguments and writes 99 through a by-reference first argument. When
  // fail is set, it fills EXCEPINFO and returns DISP_E_EXCEPTION.
  HRESULT Invoke(DISPID id, const GUID&, LCID, uint16_t f, DISPPARAMS& p, Variant* result, EXCEPINFO* e,
                 uint32_t*) override {
    member = id;
    flags = f;
    had_result = result != nullptr;
    args.assign(p.rgvarg, p.rgvarg + p.cArgs);
    if (p.cArgs > 0 && p.rgvarg[0].IsByRef()) *static_cast<int32_t*>(p.rgvarg[0].RefPointer()) = 99;
    if (fail) {
      e->bstrDescription = "quebrou";
      e->scode = static_cast<HRESULT>(0x80004005);
      return DISP_E_EXCEPTION;
    }
    if (result != nullptr) *result = Variant("ok");
    return S_OK;
  }
  std::vector<std::string> names_seen;
  DISPID member = 0;
  uint16_t flags = 0;
  bool had_result = false;
  bool fail = false;
  std::vector<Variant> args;
};

TEST(DispCall, NameLookupThenInvokeLastArgumentFirst) {
  auto object = std::make_shared<Recorder>();
  const Variant target{std::shared_ptr<IDispatch>(object)};
  int32_t out = 0;
  // DispCall looks the name up and then invokes with the arguments reversed: rgvarg[0] is the last
  // one, so out receives 99 and args[2] holds the first value, 1.
  EXPECT_EQ(DispCall(target, "M", {Variant(1), Variant("b"), Variant::ByRef(out)}).AsString(), "ok");
  EXPECT_EQ(object->names_seen, std::vector<std::string>{"M"});
  EXPECT_EQ(object->member, 17);
  EXPECT_EQ(object->flags, DISPATCH_METHOD);
  ASSERT_EQ(object->args.size(), 3u);
  EXPECT_EQ(object->args[0].vt(), VT_I4 | VT_BYREF) << "the last argument comes first";
  EXPECT_EQ(object->args[2].AsInteger(), 1);
  EXPECT_EQ(out, 99);

  // With no arguments and a result wanted, DISPATCH_PROPERTYGET is added; passing false drops both
  // that flag and the result pointer.
  DispCall(target, "P");
  EXPECT_EQ(object->flags, DISPATCH_METHOD | DISPATCH_PROPERTYGET) << "no arguments, a result";
  DispCall(target, "P", {}, false);
  EXPECT_EQ(object->flags, DISPATCH_METHOD);
  EXPECT_FALSE(object->had_result);
}

TEST(DispCall, FailuresBecomeExceptions) {
  auto object = std::make_shared<Recorder>();
  const Variant target{std::shared_ptr<IDispatch>(object)};
  // Failed lookups raise EOleSysError carrying the HRESULT. DISP_E_EXCEPTION raises EOleException
  // with the object's description and scode, and a target holding no object raises EVariantError.
  try {
    DispCall(target, "Missing");
    FAIL() << "no exception";
  } catch (const EOleSysError& e) {
    EXPECT_EQ(e.ErrorCode(), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(e.ClassName(), "EOleSysError");
  }
  object->fail = true;
  try {
    DispCall(target, "M");
    FAIL() << "no exception";
  } catch (const EOleException& e) {
    EXPECT_EQ(e.Message(), "quebrou");
    EXPECT_EQ(e.ErrorCode(), static_cast<HRESULT>(0x80004005));
  }
  try {
    DispCall(Variant::Null(), "M");
    FAIL() << "no exception";
  } catch (const EVariantError& e) {
    EXPECT_EQ(e.Message(), "Invalid variant operation");
  }
}

}  // namespace
}  // namespace rtl
