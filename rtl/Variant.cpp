/*
 * Implements variant values, their conversions and safe arrays. A Variant keeps its type code in
 * vt_, fixed-size values or a by-reference pointer in the union s_, and owned text, dispatch
 * references or arrays in obj_. Every conversion first follows references through Deref, which
 * copies the target into a by-value variant, and then switches on the type code. A SafeArray
 * stores fixed-size elements as raw bytes located by Offset and other elements as Variants in
 * items_. Put converts an incoming value to the element type, and Get rebuilds a Variant from
 * those bytes with FromBytes.
 */
#include "rtl/Variant.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "rtl/Dispatch.h"

namespace rtl {
namespace {

// Indexed by base type code: for example VT_I2 (2) takes 2 bytes, VT_CY (6) takes 8 and VT_BOOL
// (11) takes 2; a zero means the value is not kept in the scalar union.
constexpr size_t kFixedSizes[] = {0, 0, 2, 4, 4, 8, 8, 8, 0, 0, 4, 2, 0, 0, 0, 0, 1, 1, 2, 4, 8, 8};

[[noreturn]] void BadArray(const char* text) { throw EVariantError(text); }

int32_t RoundToInt32(double d, VARTYPE from) {
  // Under the default rounding mode nearbyint gives 2 for 2.5 and 4 for 3.5.
  const double r = std::nearbyint(d);  // the platform rounds half to even
  // The negated test also rejects NaN, which fails both comparisons; 2147483647.6 rounds to
  // 2147483648 and raises.
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) {
    throw EVariantError("Could not convert variant of type (" + VarTypeName(from) + ") into type (Integer)");
  }
  return static_cast<int32_t>(r);
}

// Accepts leading bytes up to and including ' ', an optional sign, an optional "$" or "0x"/"0X"
// prefix, then digits to the very end with nothing after them. "$FFFFFFFF" yields 4294967295, so
// callers must range-check the result.
bool ParseInt(const std::string& s, int64_t& out) {
  size_t i = 0;
  while (i < s.size() && static_cast<unsigned char>(s[i]) <= ' ') ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  int base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16, ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16, i += 2;
  }
  // A sign or prefix with no digits, as in "-" or "$", fails.
  if (i >= s.size()) return false;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    int d;
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    v = v * base + d;
    // Checked after each digit so that v stays far inside int64; 4294967296 itself still passes.
    if (v > (int64_t{1} << 32)) return false;
  }
  out = neg ? -v : v;
  return true;
}

std::string DoubleText(double d) {
  char buf[64];
  // Gives up to 15 significant digits, with %g choosing fixed or exponent form: 0.1 gives "0.1"
  // and 1e20 gives "1e+20".
  std::snprintf(buf, sizeof buf, "%.15g", d);
  return buf;
}

}  // namespace

// The caller must mask off VT_ARRAY and VT_BYREF; codes past the table's end give 0.
size_t FixedSize(VARTYPE base_type) {
  return base_type < std::size(kFixedSizes) ? kFixedSizes[base_type] : 0;
}

std::string VarTypeName(VARTYPE type) {
  static const char* const names[] = {"Empty",  "Null",     "Smallint", "Integer", "Single",  "Double",
                                      "Currency", "Date",   "OleStr",   "Dispatch", "Error", "Boolean",
                                      "Variant", "Unknown", "Decimal",  "$0F",      "ShortInt", "Byte",
                                      "Word",   "LongWord", "Int64",    "UInt64"};
  // The flags are masked off first, so VT_BYREF never shows in the name. VT_ARRAY | VT_I4 becomes
  // "Array Integer", and codes above 21 become "Unknown".
  const VARTYPE base = type & VT_TYPEMASK;
  std::string name = base < std::size(names) ? names[base] : "Unknown";
  if (type & VT_ARRAY) name = "Array " + name;
  return name;
}

// ---- Variant ----

Variant::Variant(SafeArray array)
    : vt_(static_cast<VARTYPE>(VT_ARRAY | array.ElementType())),
      obj_(std::make_unique<SafeArray>(std::move(array))) {}

// An owned array is copied deeply, while a dispatch reference is shared. A by-reference variant
// copies only the pointer in s_, so both copies point at the same caller storage.
Variant::Variant(const Variant& other) : vt_(other.vt_), s_(other.s_) {
  if (auto* a = std::get_if<std::unique_ptr<SafeArray>>(&other.obj_)) {
    obj_ = std::make_unique<SafeArray>(**a);
  } else if (auto* t = std::get_if<std::string>(&other.obj_)) {
    obj_ = *t;
  } else if (auto* d = std::get_if<std::shared_ptr<IDispatch>>(&other.obj_)) {
    obj_ = *d;
  }
}

// The source is left Empty; its s_ keeps its old bits, but vt_ no longer reads them.
Variant::Variant(Variant&& other) noexcept : vt_(other.vt_), s_(other.s_), obj_(std::move(other.obj_)) {
  other.vt_ = VT_EMPTY;
  other.obj_ = std::monostate{};
}

Variant& Variant::operator=(const Variant& other) {
  // The copy is made before anything is overwritten, so a throwing copy leaves *this unchanged.
  if (this != &other) *this = Variant(other);
  return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept {
  if (this != &other) {
    vt_ = other.vt_;
    s_ = other.s_;
    obj_ = std::move(other.obj_);
    other.vt_ = VT_EMPTY;
    other.obj_ = std::monostate{};
  }
  return *this;
}

Variant::~Variant() = default;

Variant Variant::Null() {
  Variant v;
  v.vt_ = VT_NULL;
  return v;
}

Variant Variant::Date(double days) {
  Variant v(days);
  v.vt_ = VT_DATE;
  return v;
}

Variant Variant::Currency(int64_t scaled) {
  Variant v;
  v.vt_ = VT_CY;
  v.s_.i8 = scaled;
  return v;
}

Variant Variant::Error(int32_t scode) {
  Variant v(scode);
  v.vt_ = VT_ERROR;
  return v;
}

Variant Variant::FromBytes(VARTYPE type, const void* bytes, size_t count) {
  Variant v;
  v.vt_ = type;
  // Copies at most FixedSize(base) bytes and never more than the 8-byte union. The remaining bytes
  // stay zero from s_'s initialiser, and text or dispatch types copy nothing, leaving obj_ empty.
  const size_t n = std::min(count, std::min(FixedSize(type & VT_TYPEMASK), sizeof v.s_.raw));
  if (n > 0) std::memcpy(v.s_.raw, bytes, n);
  return v;
}

Variant Variant::ByRef(SafeArray& v, VARTYPE element_type) {
  // Only the element's base type is kept in the code, together with VT_ARRAY and VT_BYREF.
  return MakeRef(static_cast<VARTYPE>(VT_ARRAY | (element_type & VT_TYPEMASK)), &v);
}

void* Variant::DataPointer() { return const_cast<void*>(std::as_const(*this).DataPointer()); }

const void* Variant::DataPointer() const {
  // The reference is checked first, so a by-reference value gives its stored pointer even when
  // that pointer is null.
  if (IsByRef()) return s_.ref;
  if (IsArray()) {
    auto* a = std::get_if<std::unique_ptr<SafeArray>>(&obj_);
    return a != nullptr ? a->get() : nullptr;
  }
  switch (BaseType()) {
    case VT_EMPTY:
    case VT_NULL:
      return nullptr;
    case VT_BSTR:
      return std::get_if<std::string>(&obj_);
    case VT_DISPATCH:
      return std::get_if<std::shared_ptr<IDispatch>>(&obj_);
    case VT_VARIANT:
      // A by-value VT_VARIANT has no separate storage, so the variant itself is the data.
      return this;
    default:
      return s_.raw;
  }
}

Variant Variant::Deref() const {
  if (!IsByRef()) return *this;
  const VARTYPE base = BaseType();
  if (IsArray()) {
    const auto* a = static_cast<const SafeArray*>(s_.ref);
    // A null array reference gives Empty rather than raising.
    return a != nullptr ? Variant(*a) : Variant();
  }
  if (s_.ref == nullptr) return Variant();
  switch (base) {
    case VT_BSTR:
      return Variant(*static_cast<const std::string*>(s_.ref));
    case VT_DISPATCH:
      return Variant(*static_cast<const std::shared_ptr<IDispatch>*>(s_.ref));
    case VT_VARIANT:
      // A reference to a variant is followed recursively, so chains of references resolve to the
      // final value.
      return static_cast<const Variant*>(s_.ref)->Deref();
    default:
      // Reads exactly FixedSize(base) bytes from the target: 2 for VT_BOOL, 8 for VT_CY.
      return FromBytes(base, s_.ref, FixedSize(base));
  }
}

void Variant::CastError(const char* to) const {
  // The name comes from vt_, so an array shows as "Array ..."; by-reference values reach here only
  // after Deref.
  throw EVariantError("Could not convert variant of type (" + VarTypeName(vt_) + ") into type (" + to + ")");
}

int32_t Variant::AsInteger() const {
  if (IsByRef()) return Deref().AsInteger();
  switch (vt_) {
    case VT_EMPTY: return 0;
    case VT_I1: return s_.i1;
    case VT_UI1: return s_.ui1;
    case VT_I2: return s_.i2;
    case VT_UI2: return s_.ui2;
    case VT_I4:
    case VT_ERROR: return s_.i4;
    case VT_UI4:
      if (s_.ui4 > 0x7FFFFFFFu) CastError("Integer");
      return static_cast<int32_t>(s_.ui4);
    // A VT_BOOL holds -1 for true, and AsInteger keeps that value.
    case VT_BOOL: return s_.i2 != 0 ? -1 : 0;
    case VT_R4: return RoundToInt32(s_.r4, vt_);
    case VT_R8:
    case VT_DATE: return RoundToInt32(s_.r8, vt_);
    // Currency is scaled by 10000: 12345 gives 1.2345, which rounds to 1.
    case VT_CY: return RoundToInt32(static_cast<double>(s_.i8) / 10000.0, vt_);
    // The whole text must parse and lie in int32: "$7FFFFFFF" gives 2147483647, while "$80000000"
    // raises.
    case VT_BSTR: {
      int64_t v;
      if (!ParseInt(std::get<std::string>(obj_), v) || v < std::numeric_limits<int32_t>::min() ||
          v > std::numeric_limits<int32_t>::max()) {
        CastError("Integer");
      }
      return static_cast<int32_t>(v);
    }
    // Null, dispatch, arrays, VT_I8 and VT_UI8 all raise here.
    default: CastError("Integer");
  }
}

double Variant::AsDouble() const {
  if (IsByRef()) return Deref().AsDouble();
  switch (vt_) {
    case VT_R4: return s_.r4;
    case VT_R8:
    case VT_DATE: return s_.r8;
    case VT_CY: return static_cast<double>(s_.i8) / 10000.0;
    case VT_BSTR: {
      const std::string& t = std::get<std::string>(obj_);
      char* end = nullptr;
      // strtod skips leading blanks and uses the decimal point of the C locale in effect. Any
      // trailing text left unread makes the conversion fail.
      const double d = std::strtod(t.c_str(), &end);
      if (t.empty() || end == nullptr || *end != '\0') CastError("Double");
      return d;
    }
    // Integer types therefore convert exactly and Empty gives 0.0, but a failure raises with the
    // name Integer rather than Double.
    default: return AsInteger();
  }
}

bool Variant::AsBoolean() const {
  if (IsByRef()) return Deref().AsBoolean();
  switch (vt_) {
    case VT_BOOL: return s_.i2 != 0;
    case VT_R4:
    case VT_R8:
    case VT_DATE:
    case VT_CY: return AsDouble() != 0.0;
    case VT_BSTR: {
      std::string t = std::get<std::string>(obj_);
      // The text is compared without regard to case with "true" and "false"; any other text must
      // parse as an integer, so "" raises.
      for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (t == "true") return true;
      if (t == "false") return false;
      int64_t v;
      if (!ParseInt(t, v)) CastError("Boolean");
      return v != 0;
    }
    case VT_NULL:
    case VT_DISPATCH:
    case VT_VARIANT:
    case VT_UNKNOWN: CastError("Boolean");
    default:
      // An array's vt_ carries VT_ARRAY and matches no case above, so it is caught here; Empty
      // reaches AsInteger and gives false.
      if (IsArray()) CastError("Boolean");
      return AsInteger() != 0;
  }
}

std::string Variant::AsString() const {
  if (IsByRef()) return Deref().AsString();
  switch (vt_) {
    case VT_EMPTY: return {};
    case VT_BSTR: return std::get<std::string>(obj_);
    case VT_BOOL: return s_.i2 != 0 ? "True" : "False";
    case VT_R4:
    case VT_R8:
    case VT_DATE:
    // Currency passes through AsDouble, so 12345 scaled gives "1.2345".
    case VT_CY: return DoubleText(AsDouble());
    // Printed directly, so values above 2147483647 avoid AsInteger's range error.
    case VT_UI4: return std::to_string(s_.ui4);
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_ERROR: return std::to_string(AsInteger());
    default: CastError("String");
  }
}

std::shared_ptr<IDispatch> Variant::AsDispatch() const {
  if (IsByRef()) return Deref().AsDispatch();
  // Empty gives a null reference rather than raising.
  if (vt_ == VT_EMPTY) return nullptr;
  if (vt_ != VT_DISPATCH) CastError("Dispatch");
  return std::get<std::shared_ptr<IDispatch>>(obj_);
}

const SafeArray& Variant::Array() const {
  // For a by-reference array DataPointer returns the caller's SafeArray, and a null reference
  // raises.
  const auto* a = static_cast<const SafeArray*>(IsArray() ? DataPointer() : nullptr);
  if (a == nullptr) throw EVariantError("Variant is not an array");
  return *a;
}

SafeArray& Variant::Array() { return const_cast<SafeArray&>(std::as_const(*this).Array()); }

void Variant::Clear() {
  vt_ = VT_EMPTY;
  // Zeroes the union so that later byte copies see no stale bits.
  s_.i8 = 0;
  obj_ = std::monostate{};
}

void Variant::SetText(std::string text) {
  // Only a text held by reference is written through. Any other variant, including a reference of
  // another type, is replaced by a by-value text and loses its reference.
  if (vt_ == (VT_BSTR | VT_BYREF)) {
    *static_cast<std::string*>(s_.ref) = std::move(text);
  } else {
    *this = Variant(std::move(text));
  }
}

std::string VarToStr(const Variant& v) {
  const Variant d = v.Deref();
  return d.IsNull() ? std::string() : d.AsString();
}

// ---- SafeArray ----

bool SafeArray::ElementTypeSupported(VARTYPE t) {
  // VT_EMPTY, VT_NULL, VT_UNKNOWN, VT_DECIMAL, VT_I8 and VT_UI8 cannot form arrays.
  switch (t) {
    case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE: case VT_BSTR:
    case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_VARIANT: case VT_I1: case VT_UI1:
    case VT_UI2: case VT_UI4:
      return true;
    default:
      return false;
  }
}

SafeArray::SafeArray(VARTYPE element_type, std::vector<ArrayBound> bounds)
    : SafeArray(element_type, std::move(bounds), true) {}

SafeArray SafeArray::ForOverwrite(VARTYPE element_type, std::vector<ArrayBound> bounds) {
  return SafeArray(element_type, std::move(bounds), false);
}

SafeArray::SafeArray(VARTYPE element_type, std::vector<ArrayBound> bounds, bool zeroed)
    : element_type_(element_type), bounds_(std::move(bounds)) {
  if (!ElementTypeSupported(element_type_)) BadArray("Error creating variant or safe array");
  if (bounds_.empty()) BadArray("Error creating variant or safe array");
  uint64_t count = 1;
  for (const ArrayBound& b : bounds_) {
    // Computed in 64 bits so that extreme bounds cannot overflow; high = low - 1 gives an empty
    // dimension, and the total then stays 0.
    const int64_t n = int64_t{b.high} - b.low + 1;
    if (n < 0) BadArray("Error creating variant or safe array");
    count *= static_cast<uint64_t>(n);
    // The limit of 2^31 elements is checked after each multiply: bounds {1,10} and {0,4} give 10 *
    // 5 = 50.
    if (count > (uint64_t{1} << 31)) BadArray("Error creating variant or safe array");
  }
  count_ = static_cast<size_t>(count);
  element_size_ = FixedSize(element_type_);
  if (element_size_ != 0) {
    // Zeroed, as the platform does, unless the caller fills every byte itself.
    raw_ = zeroed ? std::make_unique<uint8_t[]>(count_ * element_size_)
                  : std::make_unique_for_overwrite<uint8_t[]>(count_ * element_size_);
  } else {
    // Elements that are neither text nor dispatch, that is VT_VARIANT ones, start Empty.
    items_.resize(count_);
    if (element_type_ == VT_BSTR) {
      for (Variant& v : items_) v = Variant(std::string());
    } else if (element_type_ == VT_DISPATCH) {
      for (Variant& v : items_) v = Variant(std::shared_ptr<IDispatch>());
    }
  }
}

SafeArray::SafeArray(const SafeArray& other)
    : element_type_(other.element_type_), bounds_(other.bounds_), count_(other.count_),
      element_size_(other.element_size_), items_(other.items_) {
  // Variant elements were copied deeply through items_; raw bytes are copied here.
  if (other.raw_) {
    raw_ = std::make_unique_for_overwrite<uint8_t[]>(ByteCount());
    if (ByteCount() > 0) std::memcpy(raw_.get(), other.raw_.get(), ByteCount());
  }
}

SafeArray& SafeArray::operator=(const SafeArray& other) {
  if (this != &other) *this = SafeArray(other);
  return *this;
}

SafeArray::~SafeArray() = default;

int32_t SafeArray::LowBound(int dimension) const {
  // Dimensions are counted from 1, so index 0 raises.
  if (dimension < 1 || dimension > Dimensions()) BadArray("Variant or safe array index out of bounds");
  return bounds_[dimension - 1].low;
}

int32_t SafeArray::HighBound(int dimension) const {
  if (dimension < 1 || dimension > Dimensions()) BadArray("Variant or safe array index out of bounds");
  return bounds_[dimension - 1].high;
}

size_t SafeArray::Offset(std::span<const int32_t> index) const {
  if (index.size() != bounds_.size()) BadArray("Variant or safe array index out of bounds");
  size_t offset = 0;
  size_t stride = 1;
  for (size_t d = 0; d < bounds_.size(); ++d) {
    if (index[d] < bounds_[d].low || index[d] > bounds_[d].high) {
      BadArray("Variant or safe array index out of bounds");
    }
    offset += static_cast<size_t>(int64_t{index[d]} - bounds_[d].low) * stride;
    // Dimension 1 varies fastest. With bounds {1,3},{0,1}, index {2,1} gives (2-1)*1 + (1-0)*3 =
    // 4.
    stride *= static_cast<size_t>(int64_t{bounds_[d].high} - bounds_[d].low + 1);
  }
  return offset;
}

Variant SafeArray::Get(std::span<const int32_t> index) const {
  const size_t at = Offset(index);
  // Raw elements come back as a new by-value Variant; other elements come back as a copy of the
  // stored one.
  if (IsRaw()) return Variant::FromBytes(element_type_, raw_.get() + at * element_size_, element_size_);
  return items_[at];
}

void SafeArray::Put(std::span<const int32_t> index, const Variant& value) {
  const size_t at = Offset(index);
  // Dereferenced first, so the array never keeps a reference to caller storage.
  const Variant v = value.Deref();
  if (element_type_ == VT_VARIANT) {
    items_[at] = v;
    return;
  }
  if (element_type_ == VT_BSTR) {
    items_[at] = Variant(v.AsString());
    return;
  }
  if (element_type_ == VT_DISPATCH) {
    items_[at] = Variant(v.AsDispatch());
    return;
  }
  uint8_t* p = raw_.get() + at * element_size_;
  // A value of exactly the element type is copied byte for byte, which keeps VT_UI4 values above
  // 2147483647 that AsInteger would reject.
  if (v.BaseType() == element_type_ && !v.IsArray()) {
    std::memcpy(p, v.DataPointer(), element_size_);
    return;
  }
  switch (element_type_) {
    case VT_R4: { const float f = static_cast<float>(v.AsDouble()); std::memcpy(p, &f, 4); break; }
    case VT_R8:
    case VT_DATE: { const double d = v.AsDouble(); std::memcpy(p, &d, 8); break; }
    case VT_CY: { const int64_t c = std::llround(v.AsDouble() * 10000.0); std::memcpy(p, &c, 8); break; }
    case VT_BOOL: { const int16_t b = v.AsBoolean() ? -1 : 0; std::memcpy(p, &b, 2); break; }
    default: {
      const int32_t i = v.AsInteger();
      // Integer element types take the low bytes of the int32: 300 (0x12C) stored into VT_UI1
      // becomes 44 (0x2C).
      std::memcpy(p, &i, element_size_);  // little-endian: the low bytes
      break;
    }
  }
}

Variant& SafeArray::At(std::span<const int32_t> index) {
  // Raw arrays hold no Variant objects, so there is nothing to return a reference to.
  if (IsRaw()) BadArray("Invalid variant operation");
  return items_[Offset(index)];
}

SafeArray MakeArray(VARTYPE element_type, int32_t low, int32_t high) {
  return SafeArray(element_type, {ArrayBound{low, high}});
}

}  // namespace rtl
