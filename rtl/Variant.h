#pragma once
// The COM automation variant: a 16-bit type code (base type, VT_ARRAY, VT_BYREF), scalars, BSTR
// text (UTF-8 inside; UTF-16 only where a wire format counts in it), dispatch references, safe
// arrays with bounds, and by-reference values that point at storage the caller keeps alive (as
// the platform does: a by-reference variant owns nothing).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "rtl/Exception.h"

namespace rtl {

using VARTYPE = uint16_t;
using HRESULT = int32_t;
using DISPID = int32_t;
using LCID = uint32_t;

constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_NULL = 1;
constexpr VARTYPE VT_I2 = 2;
constexpr VARTYPE VT_I4 = 3;
constexpr VARTYPE VT_R4 = 4;
constexpr VARTYPE VT_R8 = 5;
constexpr VARTYPE VT_CY = 6;
constexpr VARTYPE VT_DATE = 7;
constexpr VARTYPE VT_BSTR = 8;
constexpr VARTYPE VT_DISPATCH = 9;
constexpr VARTYPE VT_ERROR = 10;
constexpr VARTYPE VT_BOOL = 11;
constexpr VARTYPE VT_VARIANT = 12;
constexpr VARTYPE VT_UNKNOWN = 13;
constexpr VARTYPE VT_DECIMAL = 14;
constexpr VARTYPE VT_I1 = 16;
constexpr VARTYPE VT_UI1 = 17;
constexpr VARTYPE VT_UI2 = 18;
constexpr VARTYPE VT_UI4 = 19;
constexpr VARTYPE VT_I8 = 20;
constexpr VARTYPE VT_UI8 = 21;
constexpr VARTYPE VT_TYPEMASK = 0x0FFF;
constexpr VARTYPE VT_ARRAY = 0x2000;
constexpr VARTYPE VT_BYREF = 0x4000;

constexpr HRESULT S_OK = 0;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003);
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005);
constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006);
constexpr HRESULT DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009);
constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000E);
constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = static_cast<HRESULT>(0x8002000F);

// Size in bytes of a fixed-size value of the base type as a variant stores it; 0 for text,
// dispatch, variant, unknown, empty and null.
size_t FixedSize(VARTYPE base_type);
// The platform's name of a base type, as conversion errors show it ("Integer", "OleStr", ...).
std::string VarTypeName(VARTYPE type);

class IDispatch;
class SafeArray;
class Variant;

// Bounds of one dimension, dimension 1 first.
struct ArrayBound {
  int32_t low = 0;
  int32_t high = -1;
};

class Variant {
 public:
  Variant() = default;
  Variant(int32_t v) : vt_(VT_I4) { s_.i4 = v; }
  Variant(int16_t v) : vt_(VT_I2) { s_.i2 = v; }
  Variant(int8_t v) : vt_(VT_I1) { s_.i1 = v; }
  Variant(uint8_t v) : vt_(VT_UI1) { s_.ui1 = v; }
  Variant(uint16_t v) : vt_(VT_UI2) { s_.ui2 = v; }
  Variant(uint32_t v) : vt_(VT_UI4) { s_.ui4 = v; }
  Variant(float v) : vt_(VT_R4) { s_.r4 = v; }
  Variant(double v) : vt_(VT_R8) { s_.r8 = v; }
  Variant(bool v) : vt_(VT_BOOL) { s_.i2 = v ? -1 : 0; }
  Variant(std::string v) : vt_(VT_BSTR), obj_(std::move(v)) {}
  Variant(const char* v) : Variant(std::string(v)) {}
  Variant(std::shared_ptr<IDispatch> v) : vt_(VT_DISPATCH), obj_(std::move(v)) {}
  Variant(SafeArray array);

  Variant(const Variant& other);
  Variant(Variant&& other) noexcept;
  Variant& operator=(const Variant& other);
  Variant& operator=(Variant&& other) noexcept;
  ~Variant();

  static Variant Null();
  static Variant Date(double days);
  static Variant Currency(int64_t scaled);  // the value times 10000
  static Variant Error(int32_t scode);
  // A value of any fixed-size or payload-less base type whose storage receives the given bytes
  // (FixedSize(type) of them; missing bytes are zero).
  static Variant FromBytes(VARTYPE type, const void* bytes, size_t count);

  // By-reference values: the variant points at the caller's storage.
  static Variant ByRef(int32_t& v) { return MakeRef(VT_I4, &v); }
  static Variant ByRef(int16_t& v) { return MakeRef(VT_I2, &v); }
  static Variant ByRef(uint8_t& v) { return MakeRef(VT_UI1, &v); }
  static Variant ByRef(double& v) { return MakeRef(VT_R8, &v); }
  static Variant ByRef(std::string& v) { return MakeRef(VT_BSTR, &v); }
  static Variant ByRef(std::shared_ptr<IDispatch>& v) { return MakeRef(VT_DISPATCH, &v); }
  static Variant ByRef(Variant& v) { return MakeRef(VT_VARIANT, &v); }
  static Variant ByRef(SafeArray& v, VARTYPE element_type);
  // A VT_BOOL by reference points at a 16-bit VARIANT_BOOL.
  static Variant ByRefBool(int16_t& v) { return MakeRef(VT_BOOL, &v); }
  // Any base type by reference to raw storage of that type (the receiving side of a call).
  static Variant ByRefRaw(VARTYPE type, void* storage) { return MakeRef(type, storage); }

  VARTYPE vt() const { return vt_; }
  VARTYPE BaseType() const { return vt_ & VT_TYPEMASK; }
  bool IsEmpty() const { return vt_ == VT_EMPTY; }
  bool IsNull() const { return vt_ == VT_NULL; }
  bool IsByRef() const { return (vt_ & VT_BYREF) != 0; }
  bool IsArray() const { return (vt_ & VT_ARRAY) != 0; }

  // Where the value lives: the variant's own storage, or the referenced storage when held by
  // reference. For text a std::string*, dispatch a std::shared_ptr<IDispatch>*, variant a
  // Variant*, array a SafeArray*; null for empty and null values.
  void* DataPointer();
  const void* DataPointer() const;
  void* RefPointer() const { return s_.ref; }

  // The value with references followed (a by-value copy).
  Variant Deref() const;

  // Conversions with the platform's rules; a value that does not convert raises EVariantError.
  int32_t AsInteger() const;
  bool AsBoolean() const;
  double AsDouble() const;
  std::string AsString() const;  // Null raises; Empty gives ""
  std::shared_ptr<IDispatch> AsDispatch() const;
  const SafeArray& Array() const;
  SafeArray& Array();

  void Clear();
  // Text replaced in place, for a text or a text held by reference.
  void SetText(std::string text);

 private:
  static Variant MakeRef(VARTYPE base, void* target) {
    Variant v;
    v.vt_ = static_cast<VARTYPE>(base | VT_BYREF);
    v.s_.ref = target;
    return v;
  }
  [[noreturn]] void CastError(const char* to) const;

  VARTYPE vt_ = VT_EMPTY;
  union Scalar {
    int8_t i1;
    uint8_t ui1;
    int16_t i2;
    uint16_t ui2;
    int32_t i4;
    uint32_t ui4;
    float r4;
    double r8;
    int64_t i8;
    void* ref;
    unsigned char raw[8];
  } s_{.i8 = 0};
  std::variant<std::monostate, std::string, std::shared_ptr<IDispatch>, std::unique_ptr<SafeArray>> obj_;
};

// The variant's text, with Empty and Null both giving "" (the platform's VarToStr).
std::string VarToStr(const Variant& v);

// A safe array: element type, one or more dimensions with bounds, and the elements. Fixed-size
// elements lie in one piece of storage, dimension 1 varying fastest (the platform's order);
// texts, dispatch references and variants are kept as variants of the element type.
class SafeArray {
 public:
  // Raises EVariantError for an element type that cannot form an array, no dimension, or a
  // high bound below its low bound minus 1.
  SafeArray(VARTYPE element_type, std::vector<ArrayBound> bounds);
  // The same, with the fixed-size element storage left for the caller to fill completely.
  static SafeArray ForOverwrite(VARTYPE element_type, std::vector<ArrayBound> bounds);
  SafeArray(const SafeArray& other);
  SafeArray(SafeArray&&) noexcept = default;
  SafeArray& operator=(const SafeArray& other);
  SafeArray& operator=(SafeArray&&) noexcept = default;
  ~SafeArray();

  VARTYPE ElementType() const { return element_type_; }
  int Dimensions() const { return static_cast<int>(bounds_.size()); }
  const std::vector<ArrayBound>& Bounds() const { return bounds_; }
  int32_t LowBound(int dimension) const;   // dimension counted from 1
  int32_t HighBound(int dimension) const;  // dimension counted from 1
  size_t ElementCount() const { return count_; }
  bool IsRaw() const { return element_size_ != 0; }
  size_t ElementSize() const { return element_size_; }
  size_t ByteCount() const { return count_ * element_size_; }
  uint8_t* Data() { return raw_.get(); }
  const uint8_t* Data() const { return raw_.get(); }

  // Elements by index vector (dimension 1 first); an index outside the bounds raises
  // EVariantError.
  Variant Get(std::span<const int32_t> index) const;
  void Put(std::span<const int32_t> index, const Variant& value);
  // The element of an array of variants (or texts, dispatch references) itself.
  Variant& At(std::span<const int32_t> index);

  // Whether an element type can form an array, and whether it is kept as raw storage.
  static bool ElementTypeSupported(VARTYPE element_type);

 private:
  SafeArray(VARTYPE element_type, std::vector<ArrayBound> bounds, bool zeroed);
  size_t Offset(std::span<const int32_t> index) const;

  VARTYPE element_type_;
  std::vector<ArrayBound> bounds_;
  size_t count_ = 0;
  size_t element_size_ = 0;
  std::unique_ptr<uint8_t[]> raw_;
  std::vector<Variant> items_;
};

// One-dimensional arrays, the usual kind.
SafeArray MakeArray(VARTYPE element_type, int32_t low, int32_t high);

}  // namespace rtl
