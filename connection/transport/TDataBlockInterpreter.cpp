/*
 * Carries dispatch calls between two peers over data blocks. The Call methods encode a request as
 * a sequence of variants, send it and decode the answer. InterpretData decodes an incoming block
 * by its action byte, runs it against a locally held object and sends back the result or an error
 * message. Local objects handed to the peer are kept in FDispList and travel as slot indexes,
 * while objects the peer holds arrive as TDataDispatch proxies that forward calls through the
 * interpreter and free the remote slot when destroyed. Each variant goes on the wire as a 32-bit
 * type word followed by a body that depends on its type, and the readers check claimed counts
 * against the bytes left before allocating.
 */
#include "connection/transport/TDataBlockInterpreter.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "rtl/Utf.h"

namespace vt {

using rtl::SafeArray;
using rtl::Variant;

namespace {

// The message shows the 16-bit type code; bits 16 to 31 of a word read are not examined.
[[noreturn]] void Unsupported(uint32_t type_word) {
  char buf[16];
  // Masking to 16 bits keeps the text within four hex digits, so it always fits in the 16-byte
  // buffer.
  std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(type_word & 0xFFFF));
  throw EInterpreterError(std::string("Unsupported variant type: ") + buf);
}

// A value that claims more bytes than the block holds.
[[noreturn]] void Truncated() { throw EInterpreterError("Invalid data packet"); }

// Words are copied in host byte order, so both peers must share one byte order.
void PutWord(IDataBlock& data, uint32_t v) { std::memcpy(data.WriteSpan(4), &v, 4); }

// Reads one word and throws the truncation error instead of returning a value when fewer than 4
// bytes remain.
uint32_t GetWord(IDataBlock& data) {
  const uint8_t* p = data.ReadSpan(4);
  if (p == nullptr) Truncated();
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Largest UTF-8 length whose worst-case reservation, 4 + 2 * length, still fits an int32:
// 2147483647 / 2 - 4 = 1073741819, and 4 + 2 * 1073741819 = 2147483642.
constexpr size_t kMaxUnits = static_cast<size_t>(std::numeric_limits<int32_t>::max() / 2 - 4);

void WriteText(IDataBlock& data, const std::string& text) {
  if (text.size() > kMaxUnits) throw EInterpreterError("Text too long for a data block");
  // Room for as many units as bytes (never fewer bytes than units), converted in place.
  uint8_t* out = data.WriteSpan(static_cast<int32_t>(4 + 2 * text.size()));
  // The count of UTF-16 units written goes into the 4-byte prefix that was reserved ahead of the
  // text.
  const auto n = static_cast<uint32_t>(rtl::Utf8ToUtf16(text, out + 4));
  std::memcpy(out, &n, 4);
  // Give back the room the UTF-8 length reserved beyond the UTF-16 units.
  const size_t spare = 2 * (text.size() - n);
  if (spare > 0) data.Unwrite(static_cast<int32_t>(spare));
}

// Reads the 4-byte unit count written by WriteText, then that many UTF-16 units, and returns them
// as UTF-8.
std::string ReadText(IDataBlock& data) {
  const auto n = static_cast<int32_t>(GetWord(data));
  // Checking against half of what remains rejects a negative or oversized count before 2 * n is
  // formed, so the doubling cannot overflow an int32.
  if (n < 0 || n > data.Remaining() / 2) Truncated();
  const uint8_t* p = data.ReadSpan(2 * n);
  if (p == nullptr) Truncated();
  std::string text;
  text.reserve(static_cast<size_t>(n));  // exact for ASCII
  rtl::AppendUtf16AsUtf8(p, static_cast<size_t>(n), text);
  return text;
}

// Element types whose array storage is sent as one byte copy rather than element by element.
// Readers and writers must agree on this set, because it decides the array layout on the wire.
bool IsRawElement(rtl::VARTYPE t) {
  switch (t) {
    case rtl::VT_I2: case rtl::VT_I4: case rtl::VT_R4: case rtl::VT_R8: case rtl::VT_CY: case rtl::VT_DATE:
    case rtl::VT_BOOL: case rtl::VT_I1: case rtl::VT_UI1: case rtl::VT_UI2: case rtl::VT_UI4:
      return true;
    default:
      return false;
  }
}

// Advances the index vector, last position fastest; false after the element at all high bounds.
bool NextIndex(std::vector<int32_t>& index, const std::vector<rtl::ArrayBound>& bounds) {
  // For bounds [0..1][0..2], index {0,2} becomes {1,0}: the last position is at its high bound, so
  // it resets to 0 and the first position steps. After {1,2} both positions reset to their lows
  // and the loop ends.
  for (size_t d = index.size(); d-- > 0;) {
    if (index[d] < bounds[d].high) {
      ++index[d];
      return true;
    }
    index[d] = bounds[d].low;
  }
  return false;
}

// Builds a variant of the given base type from any value through AsInteger, AsBoolean or AsDouble;
// every other target type throws.
Variant ConvertTo(rtl::VARTYPE base, const Variant& v) {
  switch (base) {
    case rtl::VT_I1: return Variant(static_cast<int8_t>(v.AsInteger()));
    case rtl::VT_UI1: return Variant(static_cast<uint8_t>(v.AsInteger()));
    case rtl::VT_I2: return Variant(static_cast<int16_t>(v.AsInteger()));
    case rtl::VT_UI2: return Variant(static_cast<uint16_t>(v.AsInteger()));
    case rtl::VT_I4: return Variant(v.AsInteger());
    case rtl::VT_UI4: return Variant(static_cast<uint32_t>(v.AsInteger()));
    case rtl::VT_ERROR: return Variant::Error(v.AsInteger());
    case rtl::VT_BOOL: return Variant(v.AsBoolean());
    case rtl::VT_R4: return Variant(static_cast<float>(v.AsDouble()));
    case rtl::VT_R8: return Variant(v.AsDouble());
    case rtl::VT_DATE: return Variant::Date(v.AsDouble());
    // Currency is held as a 64-bit count of ten-thousandths, truncated toward zero: 1.5 becomes
    // 15000.
    case rtl::VT_CY: return Variant::Currency(static_cast<int64_t>(v.AsDouble() * 10000.0));
    default: throw rtl::EVariantError("Invalid variant type conversion");
  }
}

}  // namespace

// ---- class registration ----

void TClassRegistry::Register(Entry entry) { entries_.push_back(std::move(entry)); }

// Linear search. If a class id was registered twice, the first entry registered is the one
// returned.
const TClassRegistry::Entry* TClassRegistry::Find(const rtl::GUID& clsid) const {
  for (const Entry& e : entries_) {
    if (e.clsid == clsid) return &e;
  }
  return nullptr;
}

// Compares programmatic ids case-insensitively after lowering each byte. The lambda takes its
// argument by value, so the registry's strings are left unchanged.
const TClassRegistry::Entry* TClassRegistry::FindByProgID(const std::string& prog_id) const {
  const auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  const std::string wanted = lower(prog_id);
  for (const Entry& e : entries_) {
    if (lower(e.prog_id) == wanted) return &e;
  }
  return nullptr;
}

// ---- interpreter ----

TDataBlockInterpreter::TDataBlockInterpreter(ISendDataBlock* send_data_block, std::string check_reg_value)
    : FSendDataBlock(send_data_block), FCheckRegValue(std::move(check_reg_value)) {}

// Proxies still registered are detached first, so that none of them refers to this interpreter
// once it is gone.
TDataBlockInterpreter::~TDataBlockInterpreter() {
  for (TDataDispatch* dispatch : FDispatchList) dispatch->DetachInterpreter();
  FDispatchList.clear();
}

void TDataBlockInterpreter::AddDispatch(TDataDispatch* dispatch) { FDispatchList.insert(dispatch); }

void TDataBlockInterpreter::RemoveDispatch(TDataDispatch* dispatch) { FDispatchList.erase(dispatch); }

// Sends and waits for the peer's answer. Having no sender, or getting no answer, is reported as an
// exception and never as a null block.
IDataBlockPtr TDataBlockInterpreter::SendAndWait(const IDataBlockPtr& data) {
  IDataBlockPtr answer = FSendDataBlock != nullptr ? FSendDataBlock->Send(data, true) : nullptr;
  if (!answer) throw rtl::Exception("No answer: the connection is not open");
  return answer;
}

// One-way request: no answer is awaited. Without a sender the request is dropped.
void TDataBlockInterpreter::CallFreeObject(int32_t dispatch_index) {
  IDataBlockPtr data = NewDataBlock();
  data->SetSignature(CallSignature | ActionFreeObject);
  WriteVariant(Variant(dispatch_index), *data);
  if (FSendDataBlock != nullptr) FSendDataBlock->Send(data, false);
}

// The interface id and locale are not sent. The request carries the object index followed by the
// single name.
rtl::HRESULT TDataBlockInterpreter::CallGetIDsOfNames(int32_t dispatch_index, const rtl::GUID&,
                                                      const std::string* names, uint32_t name_count, rtl::LCID,
                                                      rtl::DISPID* ids) {
  // Only single-name lookups are supported. Asking for several names at once returns E_NOTIMPL
  // without sending anything.
  if (name_count != 1) return rtl::E_NOTIMPL;
  IDataBlockPtr data = NewDataBlock();
  data->SetSignature(CallSignature | ActionGetIDsOfNames);
  WriteVariant(Variant(dispatch_index), *data);
  WriteVariant(Variant(names[0]), *data);
  IDataBlockPtr answer = SendAndWait(data);
  const rtl::HRESULT hr = ReadVariant(*answer).AsInteger();
  // The peer adds the id only when it reports S_OK, so the id is read only then; otherwise ids is
  // left untouched.
  if (hr == rtl::S_OK) ids[0] = ReadVariant(*answer).AsInteger();
  return hr;
}

rtl::HRESULT TDataBlockInterpreter::CallInvoke(int32_t dispatch_index, rtl::DISPID member, const rtl::GUID&,
                                               rtl::LCID, uint16_t flags, rtl::DISPPARAMS& params,
                                               Variant* result, rtl::EXCEPINFO* excep_info, uint32_t*) {
  // The fields are written in the order DoInvoke reads them: index, member, flags, result wanted,
  // argument count, named count, named ids, then every argument in rgvarg order.
  IDataBlockPtr data = NewDataBlock();
  data->SetSignature(CallSignature | ActionInvoke);
  WriteVariant(Variant(dispatch_index), *data);
  WriteVariant(Variant(member), *data);
  WriteVariant(Variant(static_cast<int32_t>(flags)), *data);
  WriteVariant(Variant(result != nullptr), *data);
  WriteVariant(Variant(static_cast<int32_t>(params.cArgs)), *data);
  WriteVariant(Variant(static_cast<int32_t>(params.cNamedArgs)), *data);
  for (uint32_t i = 0; i < params.cNamedArgs; ++i) WriteVariant(Variant(params.rgdispidNamedArgs[i]), *data);
  for (uint32_t i = 0; i < params.cArgs; ++i) WriteVariant(params.rgvarg[i], *data);

  // The answer holds, in order, the HRESULT, then the scode and description for DISP_E_EXCEPTION,
  // then one value for each by-reference argument in argument order, then the result if one was
  // asked for.
  IDataBlockPtr answer = SendAndWait(data);
  const rtl::HRESULT hr = ReadVariant(*answer).AsInteger();
  if (hr == rtl::DISP_E_EXCEPTION) {
    const int32_t scode = ReadVariant(*answer).AsInteger();
    std::string description = VarToStr(ReadVariant(*answer));
    if (excep_info != nullptr) {
      excep_info->scode = scode;
      excep_info->bstrDescription = std::move(description);
    }
  }
  // The answer to a failed call may end after any value: its failure, with the server's text,
  // is what the caller sees, and what did not come leaves arguments and result as they were.
  const auto ended = [&] { return hr < 0 && answer->Remaining() == 0; };
  // Only by-reference arguments get a value back, and values are matched to them purely by
  // position.
  for (uint32_t i = 0; i < params.cArgs; ++i) {
    Variant& arg = params.rgvarg[i];
    if (!arg.IsByRef()) continue;
    if (ended()) return hr;
    const Variant value = ReadVariant(*answer);
    // A reference to a variant receives the value in the variant it points to, so the caller's
    // variant is updated instead of the reference being replaced.
    if (arg.vt() == (rtl::VT_VARIANT | rtl::VT_BYREF) && arg.RefPointer() != nullptr) {
      CopyToByRefArgument(value, *static_cast<Variant*>(arg.RefPointer()));
    } else {
      CopyToByRefArgument(value, arg);
    }
  }
  // The result is read only when the caller supplied storage for it, which matches the want_result
  // flag sent with the request.
  if (result != nullptr && !ended()) *result = ReadVariant(*answer);
  return hr;
}

// Asks the peer for its list of creatable class names: an array of strings, or Null when there are
// none.
Variant TDataBlockInterpreter::CallGetServerList() {
  IDataBlockPtr data = NewDataBlock();
  data->SetSignature(CallSignature | ActionGetAppServerList);
  IDataBlockPtr answer = SendAndWait(data);
  return ReadVariant(*answer);
}

// The answer is whatever value the peer's DoCreateObject wrote. For an object this is a dispatch
// word plus index, which ReadVariant turns into a TDataDispatch proxy.
Variant TDataBlockInterpreter::CallCreateObject(const std::string& name) {
  IDataBlockPtr data = NewDataBlock();
  data->SetSignature(CallSignature | ActionCreateObject);
  WriteVariant(Variant(name), *data);
  IDataBlockPtr answer = SendAndWait(data);
  return ReadVariant(*answer);
}

// ---- local objects ----

Variant TDataBlockInterpreter::CreateObject(const std::string& name) {
  rtl::GUID clsid;
  // A name in braces is taken as a class id string; any other name is looked up as a programmatic
  // id.
  if (!name.empty() && name.front() == '{' && name.back() == '}') {
    clsid = rtl::StringToGUID(name);
  } else {
    // An empty name is no programmatic id, even where a class was registered without one.
    const TClassRegistry::Entry* entry =
        registry_ != nullptr && !name.empty() ? registry_->FindByProgID(name) : nullptr;
    if (entry == nullptr) throw rtl::EOleSysError("Invalid class string", static_cast<rtl::HRESULT>(0x800401F3));
    clsid = entry->clsid;
  }
  // The availability check runs for both forms of name, so a class id given in braces cannot get
  // past FCheckRegValue.
  if (!CanCreateObject(clsid)) throw rtl::Exception("Object not available: " + rtl::GUIDToString(clsid));
  return InternalCreateObject(clsid);
}

// Creation needs a registry entry with a factory, and the factory must return a non-null object.
Variant TDataBlockInterpreter::InternalCreateObject(const rtl::GUID& clsid) {
  const TClassRegistry::Entry* entry = registry_ != nullptr ? registry_->Find(clsid) : nullptr;
  if (entry == nullptr || !entry->factory) {
    throw rtl::EOleSysError("Class not registered", static_cast<rtl::HRESULT>(0x80040154));
  }
  std::shared_ptr<rtl::IDispatch> object = entry->factory();
  if (!object) throw rtl::EOleSysError(rtl::E_NOINTERFACE);
  return Variant(std::move(object));
}

// An empty FCheckRegValue turns the check off. Otherwise the class must be registered and its
// values must map that key to exactly "1".
bool TDataBlockInterpreter::CanCreateObject(const rtl::GUID& clsid) {
  if (FCheckRegValue.empty()) return true;
  const TClassRegistry::Entry* entry = registry_ != nullptr ? registry_->Find(clsid) : nullptr;
  if (entry == nullptr) return false;
  const auto it = entry->values.find(FCheckRegValue);
  return it != entry->values.end() && it->second == "1";
}

// Returns the slot index that the peer uses to name this value in later calls. Each call takes a
// new slot, so the same object written twice gets two indexes.
int32_t TDataBlockInterpreter::StoreObject(const Variant& value) {
  if (free_slots_.empty()) {
    // No free slot: the table grows to the high bound index + 10.
    const size_t index = FDispList.size();
    // The new highest index is index + 10, and it must still fit the int32 that goes on the wire.
    if (index + 10 > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
      throw rtl::EVariantError("Error creating variant or safe array");
    }
    // For example, a table of size 0 grows to 11 entries, and slots 0 to 10 join the free list.
    FDispList.resize(index + 11);
    for (size_t i = index; i < FDispList.size(); ++i) free_slots_.push(i);
  }
  const size_t index = free_slots_.top();
  free_slots_.pop();
  FDispList[index] = value;
  if (FDispList[index].IsEmpty()) free_slots_.push(index);  // an empty value holds no slot
  return static_cast<int32_t>(index);
}

// Rejects indexes outside the table. A freed slot, or one holding a non-object, yields no dispatch
// pointer and raises the error instead.
std::shared_ptr<rtl::IDispatch> TDataBlockInterpreter::LockObject(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= FDispList.size()) {
    throw rtl::EVariantError("Variant or safe array index out of bounds");
  }
  std::shared_ptr<rtl::IDispatch> object = FDispList[index].AsDispatch();
  if (!object) throw EInterpreterError("Object not available: " + std::to_string(index));
  return object;
}

// Does nothing here. DoInvoke and DoGetIDsOfNames pair it with each LockObject, including on
// failure.
void TDataBlockInterpreter::UnlockObject(int32_t, const std::shared_ptr<rtl::IDispatch>&) {}

void TDataBlockInterpreter::ReleaseObject(int32_t index) {
  // Out-of-range or already-empty slots are ignored, so a repeated release cannot put one slot on
  // the free list twice.
  if (index < 0 || static_cast<size_t>(index) >= FDispList.size() || FDispList[index].IsEmpty()) return;
  FDispList[index].Clear();
  free_slots_.push(static_cast<size_t>(index));
}

// ---- incoming calls ----

void TDataBlockInterpreter::InterpretData(const IDataBlockPtr& data) {
  // Only the low byte of the signature selects the action.
  const int32_t action = data->GetSignature() & 0xFF;
  // The peer's error message is thrown as rtl::Exception outside the try block, so it reaches this
  // method's caller and is not answered.
  if (action == ActionError) DoException(data);
  try {
    switch (action) {
      case ActionInvoke: DoInvoke(data); break;
      case ActionGetIDsOfNames: DoGetIDsOfNames(data); break;
      case ActionCreateObject: DoCreateObject(data); break;
      case ActionFreeObject: DoFreeObject(data); break;
      case ActionGetServerList: DoGetServerList(data, ResultSignature | ActionGetServerList); break;
      case ActionGetAppServerList: DoGetServerList(data, ResultSignature | ActionGetAppServerList); break;
      default:
        // Actions not handled here go to DoCustomAction. If that declines, the request fails like
        // any other error.
        if (!DoCustomAction(action, data)) {
          throw EInterpreterError("Invalid action received: " + std::to_string(action));
        }
    }
  } catch (const rtl::Exception& e) {
    // The request block is reused for the answer: any exception derived from rtl::Exception
    // becomes an error answer carrying only its message. Exceptions of other types pass to the
    // caller without any answer.
    data->Clear();
    WriteVariant(Variant(e.Message()), *data);
    data->SetSignature(ResultSignature | ActionError);
    if (FSendDataBlock != nullptr) FSendDataBlock->Send(data, false);
  }
}

// The default declines every custom action.
bool TDataBlockInterpreter::DoCustomAction(int32_t, const IDataBlockPtr&) { return false; }

void TDataBlockInterpreter::DoException(const IDataBlockPtr& data) {
  throw rtl::Exception(VarToStr(ReadVariant(*data)));
}

// Reads the request in the order CallInvoke writes it, invokes the local object and writes the
// answer in the order CallInvoke reads it.
void TDataBlockInterpreter::DoInvoke(const IDataBlockPtr& data) {
  const int32_t index = ReadVariant(*data).AsInteger();
  std::shared_ptr<rtl::IDispatch> object = LockObject(index);
  // Calls UnlockObject on every way out of this method, including exceptions thrown while decoding
  // or invoking.
  struct Unlock {
    TDataBlockInterpreter* self;
    int32_t index;
    const std::shared_ptr<rtl::IDispatch>& object;
    ~Unlock() { self->UnlockObject(index, object); }
  } unlock{this, index, object};

  const rtl::DISPID member = ReadVariant(*data).AsInteger();
  const int32_t flags = ReadVariant(*data).AsInteger();
  const bool want_result = ReadVariant(*data).AsBoolean();
  const int32_t argc = ReadVariant(*data).AsInteger();
  const int32_t named = ReadVariant(*data).AsInteger();
  // Every value takes at least its 4-byte type word: counts beyond that are not believed.
  if (argc < 0 || named < 0 || argc > data->Remaining() / 4 || named > data->Remaining() / 4) Truncated();
  std::vector<rtl::DISPID> named_ids(static_cast<size_t>(named));
  for (auto& id : named_ids) id = ReadVariant(*data).AsInteger();

  // values is sized once, before any element is filled, so it is never reallocated. The
  // by-reference arguments point into its elements, and those pointers stay valid until Invoke has
  // returned.
  std::vector<Variant> values(static_cast<size_t>(argc));  // the private array of the call
  std::vector<Variant> args(static_cast<size_t>(argc));
  // The by-reference type each argument came with (0x4000 alone for a variant), 0 for a value.
  std::vector<rtl::VARTYPE> by_ref_types(static_cast<size_t>(argc), 0);
  for (int32_t i = 0; i < argc; ++i) {
    bool by_ref = false;
    bool is_variant = false;
    values[i] = ReadVariant(*data, by_ref, is_variant);
    if (!by_ref) {
      args[i] = std::move(values[i]);
      continue;
    }
    by_ref_types[i] = is_variant ? rtl::VT_BYREF : static_cast<rtl::VARTYPE>(values[i].vt() | rtl::VT_BYREF);
    // Variants, Empty and Null are passed as references to the whole variant; any other type is
    // passed as a reference to the value's own data.
    if (is_variant || values[i].IsEmpty() || values[i].IsNull()) {
      args[i] = Variant::ByRef(values[i]);
    } else {
      args[i] = Variant::ByRefRaw(values[i].vt(), GetVariantDataPointer(values[i]));
    }
  }

  // All request values have been read by now, so the block can be cleared and refilled with the
  // answer.
  data->Clear();
  rtl::DISPPARAMS params;
  params.rgvarg = args.empty() ? nullptr : args.data();
  params.cArgs = static_cast<uint32_t>(argc);
  params.rgdispidNamedArgs = named_ids.empty() ? nullptr : named_ids.data();
  params.cNamedArgs = static_cast<uint32_t>(named);
  Variant result;
  rtl::EXCEPINFO excep;
  const rtl::HRESULT hr = object->Invoke(member, rtl::GUID_NULL, 0, static_cast<uint16_t>(flags & 0xFFFF), params,
                                         &result, &excep, nullptr);
  WriteVariant(Variant(hr), *data);
  if (hr == rtl::DISP_E_EXCEPTION) {
    WriteVariant(Variant(excep.scode), *data);
    WriteVariant(Variant(excep.bstrDescription), *data);
  }
  // Only arguments that came by reference are sent back, in argument order, as CallInvoke expects.
  for (int32_t i = 0; i < argc; ++i) {
    if (by_ref_types[i] != 0) WriteByRefAs(by_ref_types[i], args[i], *data);
  }
  if (want_result) WriteVariant(result, *data);
  data->SetSignature(ResultSignature | ActionInvoke);
  if (FSendDataBlock != nullptr) FSendDataBlock->Send(data, false);
}

// The peer reads each by-reference value back into storage of the type it sent, whatever the
// member put into the argument.
void TDataBlockInterpreter::WriteByRefAs(rtl::VARTYPE type, const Variant& arg, IDataBlock& data) {
  // A reference to a variant, or an argument still of the type it came with, goes out unchanged.
  if (type == rtl::VT_BYREF || arg.vt() == type) {
    WriteVariant(arg, data);
    return;
  }
  const rtl::VARTYPE base = type & rtl::VT_TYPEMASK;
  // Empty and Null references carry no body, so the type word alone is sent.
  if (base == rtl::VT_EMPTY || base == rtl::VT_NULL) {
    PutWord(data, type);
    return;
  }
  if (type & rtl::VT_ARRAY) throw EInterpreterError("Invalid by-reference argument");
  const Variant current = arg.Deref();
  // The member's new value is converted to the type the argument came with. For example, a double
  // put into an I4 reference is sent as an I4, so the type word sent matches the one received.
  Variant value = base == rtl::VT_BSTR ? Variant(VarToStr(current)) : ConvertTo(base, current);
  WriteVariant(Variant::ByRefRaw(base, value.DataPointer()), data);
}

// Each answer carries the HRESULT, followed by the id only on S_OK, which is the order
// CallGetIDsOfNames reads.
void TDataBlockInterpreter::DoGetIDsOfNames(const IDataBlockPtr& data) {
  const int32_t index = ReadVariant(*data).AsInteger();
  std::shared_ptr<rtl::IDispatch> object = LockObject(index);
  rtl::HRESULT hr;
  rtl::DISPID id = 0;
  // The object is unlocked by hand on both paths. If LockObject itself threw, there is nothing to
  // unlock.
  try {
    const std::string name = ReadVariant(*data).AsString();
    data->Clear();
    hr = object->GetIDsOfNames(rtl::GUID_NULL, &name, 1, 0, &id);
  } catch (...) {
    UnlockObject(index, object);
    throw;
  }
  UnlockObject(index, object);
  WriteVariant(Variant(hr), *data);
  if (hr == rtl::S_OK) WriteVariant(Variant(id), *data);
  data->SetSignature(ResultSignature | ActionGetIDsOfNames);
  if (FSendDataBlock != nullptr) FSendDataBlock->Send(data, false);
}

void TDataBlockInterpreter::DoCreateObject(const IDataBlockPtr& data) {
  // The name may be a programmatic id or a braced class id, and is resolved by CreateObject.
  const std::string name = ReadVariant(*data).AsString();
  const Variant object = CreateObject(name);
  data->Clear();
  // A creator that returns a plain I4 has its integer sent as an object index under a dispatch
  // type word. Any other result, an object included, goes through WriteVariant, which stores
  // objects in FDispList.
  if (object.BaseType() == rtl::VT_I4 && !object.IsArray()) {
    PutWord(*data, rtl::VT_DISPATCH);
    PutWord(*data, static_cast<uint32_t>(object.AsInteger()));
  } else {
    WriteVariant(object, *data);
  }
  data->SetSignature(ResultSignature | ActionCreateObject);
  if (FSendDataBlock != nullptr) FSendDataBlock->Send(data, false);
}

// A free request gets no answer, so any failure is dropped here.
void TDataBlockInterpreter::DoFreeObject(const IDataBlockPtr& data) {
  try {
    ReleaseObject(ReadVariant(*data).AsInteger());
  } catch (...) {
    // A release that cannot be carried out has nobody to tell.
  }
}

// Both list actions answer with the same list and differ only in the signature passed in.
void TDataBlockInterpreter::DoGetServerList(const IDataBlockPtr& data, int32_t signature) {
  data->Clear();
  std::vector<std::string> names;
  if (registry_ != nullptr) {
    for (const TClassRegistry::Entry& e : registry_->Entries()) {
      if (!CanCreateObject(e.clsid)) continue;
      // A class without a programmatic id is listed by its class id string.
      names.push_back(e.prog_id.empty() ? rtl::GUIDToString(e.clsid) : e.prog_id);
    }
  }
  if (names.empty()) {
    WriteVariant(Variant::Null(), *data);
  } else {
    // One dimension with bounds 0 to n - 1: three names give bounds 0..2.
    SafeArray list = rtl::MakeArray(rtl::VT_BSTR, 0, static_cast<int32_t>(names.size()) - 1);
    for (int32_t i = 0; i < static_cast<int32_t>(names.size()); ++i) list.At({&i, 1}) = Variant(names[i]);
    WriteVariant(Variant(std::move(list)), *data);
  }
  data->SetSignature(signature);
  if (FSendDataBlock != nullptr) FSendDataBlock->Send(data, false);
}

// ---- variant encoding ----

void TDataBlockInterpreter::WriteVariant(const Variant& value, IDataBlock& data) { WriteValue(value, data, 0); }

// depth counts levels of by-reference variants and array elements. Beyond kMaxNesting the write is
// refused instead of recursing further.
void TDataBlockInterpreter::WriteValue(const Variant& value, IDataBlock& data, int depth) {
  if (depth > kMaxNesting) throw EInterpreterError("Variant nested too deeply");
  const rtl::VARTYPE t = value.vt();
  // Arrays are handed to WriteArrayAt before any base-type check, whatever their element type.
  if (t & rtl::VT_ARRAY) {
    WriteArrayAt(value, data, depth);
    return;
  }
  const rtl::VARTYPE base = t & rtl::VT_TYPEMASK;
  if (t & 0x9000) Unsupported(t);  // vector and reserved flags are no variant of this protocol
  switch (base) {
    case rtl::VT_EMPTY:
    case rtl::VT_NULL:
      PutWord(data, t);
      return;
    case rtl::VT_BSTR: {
      const auto* text = static_cast<const std::string*>(value.DataPointer());
      PutWord(data, t);
      static const std::string kNone;
      // Text with no string storage is sent as zero units.
      WriteText(data, text != nullptr ? *text : kNone);
      return;
    }
    case rtl::VT_DISPATCH: {
      if (value.IsByRef()) Unsupported(t);
      // The object gets a slot in FDispList and only its index is sent; the peer reads it back as
      // a TDataDispatch proxy.
      const int32_t index = StoreObject(value);
      PutWord(data, t);
      PutWord(data, static_cast<uint32_t>(index));
      return;
    }
    case rtl::VT_VARIANT: {
      if (!value.IsByRef() || value.RefPointer() == nullptr) Unsupported(t);
      // The bare VT_BYREF word marks a variant by reference, and the variant it points to follows
      // as a complete value. ReadValue recognises exactly this word.
      PutWord(data, rtl::VT_BYREF);
      WriteValue(*static_cast<const Variant*>(value.RefPointer()), data, depth + 1);
      return;
    }
    case rtl::VT_UNKNOWN:
      Unsupported(t);
    default: {
      // Types from VT_I8 upward are refused, along with any fixed-size type whose data pointer is
      // null.
      if (base >= rtl::VT_I8) Unsupported(t);
      const size_t size = rtl::FixedSize(base);
      const void* from = value.DataPointer();
      if (size > 0 && from == nullptr) Unsupported(t);
      uint8_t* out = data.WriteSpan(static_cast<int32_t>(4 + size));
      // The full type word is kept, by-reference flag included, and is followed by the FixedSize
      // bytes of the value.
      const uint32_t word = t;
      std::memcpy(out, &word, 4);
      if (size > 0) std::memcpy(out + 4, from, size);
      return;
    }
  }
}

void TDataBlockInterpreter::WriteArray(const Variant& value, IDataBlock& data) { WriteArrayAt(value, data, 0); }

// Writes the type word, the dimension count, every low bound, then every high bound. After that
// come either a byte count and the raw storage, or each element as a full variant with the last
// index varying fastest.
void TDataBlockInterpreter::WriteArrayAt(const Variant& value, IDataBlock& data, int depth) {
  const auto* array = static_cast<const SafeArray*>(value.DataPointer());
  if (array == nullptr) throw rtl::EVariantError("Variant is not an array");
  const rtl::VARTYPE element = array->ElementType();
  PutWord(data, static_cast<uint32_t>((value.vt() & rtl::VT_BYREF) | rtl::VT_ARRAY | element));
  PutWord(data, static_cast<uint32_t>(array->Dimensions()));
  for (const rtl::ArrayBound& b : array->Bounds()) PutWord(data, static_cast<uint32_t>(b.low));
  for (const rtl::ArrayBound& b : array->Bounds()) PutWord(data, static_cast<uint32_t>(b.high));
  if (IsRawElement(element)) {
    const size_t bytes = array->ByteCount();
    // Keeps 4 + bytes within the int32 size that WriteSpan takes.
    if (bytes > static_cast<size_t>(std::numeric_limits<int32_t>::max() - 8)) {
      throw EInterpreterError("Array too large for a data block");
    }
    uint8_t* out = data.WriteSpan(static_cast<int32_t>(4 + bytes));
    const auto n = static_cast<uint32_t>(bytes);
    std::memcpy(out, &n, 4);
    if (bytes > 0) std::memcpy(out + 4, array->Data(), bytes);
    return;
  }
  if (array->ElementCount() == 0) return;  // bounds alone: there is no element to send
  std::vector<int32_t> index;
  for (const rtl::ArrayBound& b : array->Bounds()) index.push_back(b.low);
  do {
    WriteValue(array->Get(index), data, depth + 1);
  } while (NextIndex(index, array->Bounds()));
}

// The budget lets every value in the block claim at least one 4-byte word. Arrays nested inside
// arrays draw on one shared budget, so together they cannot claim more elements than the block
// could hold.
Variant TDataBlockInterpreter::ReadVariant(IDataBlock& data) {
  bool by_ref = false;
  bool is_variant = false;
  int64_t budget = data.Remaining() / 4;
  return ReadValue(data, by_ref, is_variant, 0, budget);
}

Variant TDataBlockInterpreter::ReadVariant(IDataBlock& data, bool& by_ref, bool& is_variant) {
  int64_t budget = data.Remaining() / 4;
  return ReadValue(data, by_ref, is_variant, 0, budget);
}

// On return, by_ref tells whether the type word carried the by-reference flag, and is_variant
// whether it was the bare flag that marks a variant by reference.
Variant TDataBlockInterpreter::ReadValue(IDataBlock& data, bool& by_ref, bool& is_variant, int depth,
                                         int64_t& budget) {
  by_ref = false;
  is_variant = false;
  if (depth > kMaxNesting) throw EInterpreterError("Variant nested too deeply");
  uint32_t t = GetWord(data);
  if (t & rtl::VT_BYREF) by_ref = true;
  if (t == rtl::VT_BYREF) {
    is_variant = true;
    bool inner_ref = false;
    bool inner_variant = false;
    // The inner value's own flags are discarded; the caller sees only that a variant came by
    // reference.
    return ReadValue(data, inner_ref, inner_variant, depth + 1, budget);
  }
  if (by_ref) t &= ~uint32_t{rtl::VT_BYREF};
  // The array reader receives the type word with the by-reference flag already removed.
  if (t & rtl::VT_ARRAY) return ReadArrayAt(t, data, depth, budget);
  const auto type = static_cast<rtl::VARTYPE>(t & 0xFFFF);
  const rtl::VARTYPE base = type & rtl::VT_TYPEMASK;
  if (type & 0x9000) Unsupported(t);
  switch (base) {
    case rtl::VT_EMPTY: return Variant();
    case rtl::VT_NULL: return Variant::Null();
    case rtl::VT_BSTR: return Variant(ReadText(data));
    case rtl::VT_DISPATCH: {
      const auto index = static_cast<int32_t>(GetWord(data));
      // Each object index the peer sends becomes a new proxy, which registers itself with this
      // interpreter when it is constructed.
      return Variant(std::shared_ptr<rtl::IDispatch>(std::make_shared<TDataDispatch>(this, index)));
    }
    case rtl::VT_VARIANT:  // no writer sends one; it would be no usable value
    case rtl::VT_UNKNOWN:
      Unsupported(t);
    default: {
      if (base >= rtl::VT_I8) Unsupported(t);
      const size_t size = rtl::FixedSize(base);
      const uint8_t* p = data.ReadSpan(static_cast<int32_t>(size));
      if (p == nullptr) Truncated();
      // The value is built without the by-reference flag, from exactly FixedSize(base) bytes.
      return Variant::FromBytes(type, p, size);
    }
  }
}

Variant TDataBlockInterpreter::ReadArray(uint32_t type_word, IDataBlock& data) {
  int64_t budget = data.Remaining() / 4;
  return ReadArrayAt(type_word, data, 0, budget);
}

Variant TDataBlockInterpreter::ReadArrayAt(uint32_t type_word, IDataBlock& data, int depth, int64_t& budget) {
  const auto dims = static_cast<int32_t>(GetWord(data));
  // Each dimension needs a low and a high word (8 bytes), which limits the dimension count to the
  // bytes that remain.
  if (dims < 1 || dims > data.Remaining() / 8) {
    if (dims < 1) throw rtl::EVariantError("Error creating variant or safe array");
    Truncated();
  }
  std::vector<rtl::ArrayBound> bounds(static_cast<size_t>(dims));
  for (auto& b : bounds) b.low = static_cast<int32_t>(GetWord(data));
  for (auto& b : bounds) b.high = static_cast<int32_t>(GetWord(data));
  const auto element = static_cast<rtl::VARTYPE>(type_word & rtl::VT_TYPEMASK);
  if (!SafeArray::ElementTypeSupported(element) || (type_word & 0x9000u) != 0) Unsupported(type_word);

  // What the bounds claim must fit in what the block still holds before anything is made.
  uint64_t count = 1;
  for (const auto& b : bounds) {
    // For bounds 5..3 n is -1 and is refused; for bounds 4..3 n is 0, an empty dimension, which is
    // allowed.
    const int64_t n = int64_t{b.high} - b.low + 1;
    if (n < 0) throw rtl::EVariantError("Error creating variant or safe array");
    count *= static_cast<uint64_t>(n);
    // Checking after every multiplication keeps the running product from overflowing. For example,
    // bounds 0..9 by 0..9 give a count of 100.
    if (count > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) Truncated();
  }
  const bool raw = IsRawElement(element);
  // Raw arrays need their 4-byte count plus the data; other arrays need at least one 4-byte type
  // word per element. For a count of 100 that is at least 400 bytes.
  const uint64_t least = raw ? 4 + count * rtl::FixedSize(element) : count * 4;
  if (least > static_cast<uint64_t>(data.Remaining())) Truncated();
  if (!raw) {
    budget -= static_cast<int64_t>(count);
    if (budget < 0) Truncated();
  }

  if (raw) {
    SafeArray array = SafeArray::ForOverwrite(element, std::move(bounds));
    const auto n = static_cast<int32_t>(GetWord(data));
    // The byte count sent must equal the storage of the declared bounds exactly, so the copy can
    // neither fall short nor overrun the array.
    if (n < 0 || static_cast<size_t>(n) != array.ByteCount()) Truncated();
    const uint8_t* p = data.ReadSpan(n);
    if (p == nullptr) Truncated();
    if (n > 0) std::memcpy(array.Data(), p, static_cast<size_t>(n));
    return Variant(std::move(array));
  }
  SafeArray array(element, bounds);
  if (count > 0) {
    std::vector<int32_t> index;
    for (const auto& b : bounds) index.push_back(b.low);
    do {
      bool by_ref = false;
      bool is_variant = false;
      Variant v = ReadValue(data, by_ref, is_variant, depth + 1, budget);
      // A variant array, or an element that already has the array's type, is moved straight into
      // place; anything else goes through Put.
      if (!array.IsRaw() && (element == rtl::VT_VARIANT || v.vt() == element)) {
        array.At(index) = std::move(v);
      } else {
        array.Put(index, v);
      }
    } while (NextIndex(index, bounds));
  }
  Variant result(std::move(array));
  return result;
}

// Gives the address that a by-reference argument should point at: none for Empty or Null, the
// variant itself for a variant, otherwise the value's own storage.
void* TDataBlockInterpreter::GetVariantDataPointer(Variant& value) {
  if (value.IsEmpty() || value.IsNull()) return nullptr;
  if (value.BaseType() == rtl::VT_VARIANT && !value.IsArray()) return &value;
  return value.DataPointer();
}

void TDataBlockInterpreter::CopyToByRefArgument(const Variant& source, Variant& argument) {
  if (source.IsArray()) {
    // A by-reference array receives the new array in the storage it points to; any other argument
    // is replaced by the array.
    if (argument.IsArray() && argument.IsByRef() && argument.RefPointer() != nullptr) {
      *static_cast<SafeArray*>(argument.RefPointer()) = source.Array();
    } else {
      argument = source;
    }
    return;
  }
  const rtl::VARTYPE base = source.BaseType();
  switch (base) {
    case rtl::VT_EMPTY:
      // Empty and Null replace the whole argument, so a reference the argument held is dropped.
      argument = Variant();
      return;
    case rtl::VT_NULL:
      argument = Variant::Null();
      return;
    case rtl::VT_BSTR:
      // A text argument keeps its own string storage and only receives the new text.
      if (argument.BaseType() == rtl::VT_BSTR && !argument.IsArray()) {
        argument.SetText(source.AsString());
      } else {
        argument = Variant(source.AsString());
      }
      return;
    case rtl::VT_DISPATCH:
      argument = source;
      return;
    default:
      break;
  }
  // An Empty argument has no storage of its own, so it simply takes the value.
  if (argument.IsEmpty()) {
    argument = source;
    return;
  }
  if (argument.IsByRef() && !argument.IsArray() && argument.RefPointer() != nullptr) {
    // The referenced storage has the size of the argument's own type: a value of another type
    // is converted to it rather than copied over it.
    const rtl::VARTYPE target = argument.BaseType();
    if (target == rtl::VT_BSTR) {
      argument.SetText(source.AsString());
      return;
    }
    const size_t size = rtl::FixedSize(target);
    // Only fixed-size types below VT_I8 can be copied into referenced storage; anything else
    // throws.
    if (size == 0 || target >= rtl::VT_I8) throw EInterpreterError("Invalid by-reference argument");
    const Variant value = target == base ? source : ConvertTo(target, source);
    // Exactly FixedSize(target) bytes are written, which is the size of the storage the reference
    // points to.
    std::memcpy(argument.RefPointer(), value.DataPointer(), size);
    return;
  }
  argument = source;
}

// ---- remote object ----

TDataDispatch::TDataDispatch(TCustomDataBlockInterpreter* interpreter, int32_t dispatch_index)
    : FDispatchIndex(dispatch_index), FInterpreter(interpreter) {
  // Registration lets the interpreter detach this proxy when the interpreter is destroyed first.
  if (FInterpreter != nullptr) FInterpreter->AddDispatch(this);
}

TDataDispatch::~TDataDispatch() {
  if (FInterpreter == nullptr) return;
  TCustomDataBlockInterpreter* interpreter = FInterpreter;
  try {
    // Asks the peer to release its slot for this index before the proxy leaves the interpreter's
    // list.
    interpreter->CallFreeObject(FDispatchIndex);
  } catch (...) {
    // A release that cannot reach the peer (connection failed) is not a failure of the caller;
    // the peer frees the object with the connection.
  }
  interpreter->RemoveDispatch(this);
}

rtl::HRESULT TDataDispatch::GetIDsOfNames(const rtl::GUID& riid, const std::string* names, uint32_t count,
                                          rtl::LCID lcid, rtl::DISPID* ids) {
  // A detached proxy has no connection, so it reports RPC_E_DISCONNECTED instead of calling
  // anything.
  if (FInterpreter == nullptr) return RPC_E_DISCONNECTED;
  return FInterpreter->CallGetIDsOfNames(FDispatchIndex, riid, names, count, lcid, ids);
}

rtl::HRESULT TDataDispatch::Invoke(rtl::DISPID member, const rtl::GUID& riid, rtl::LCID lcid, uint16_t flags,
                                   rtl::DISPPARAMS& params, Variant* result, rtl::EXCEPINFO* excep_info,
                                   uint32_t* arg_err) {
  if (FInterpreter == nullptr) return RPC_E_DISCONNECTED;
  return FInterpreter->CallInvoke(FDispatchIndex, member, riid, lcid, flags, params, result, excep_info, arg_err);
}

}  // namespace vt
