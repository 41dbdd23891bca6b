/*
 * Converts GUIDs to and from their braced 8-4-4-4-12 hexadecimal text, turns HRESULT codes into
 * messages, and makes late-bound calls through IDispatch. DispCall resolves a member name to a
 * DISPID with GetIDsOfNames and then calls Invoke with the arguments reversed. Failures become
 * EOleSysError, or EOleException when the callee fills in exception information.
 */
#include "rtl/Dispatch.h"

#include <algorithm>
#include <cstdio>

#include "rtl/SysUtils.h"

namespace rtl {
namespace {

// Reads a fixed number of hex digits starting at `at` and stops with false at the first non-hex
// character; the caller must keep the range inside the text.
bool ReadHex(std::string_view text, size_t at, size_t digits, uint64_t& out) {
  out = 0;
  for (size_t i = 0; i < digits; ++i) {
    const int d = HexDigit(text[at + i]);
    if (d < 0) return false;
    out = (out << 4) | static_cast<uint64_t>(d);
  }
  return true;
}

}  // namespace

std::string GUIDToString(const GUID& g) {
  char buf[40];
  // Upper-case hex at fixed widths; the 38 characters and the terminator fit in the 40-byte
  // buffer.
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.d1, g.d2, g.d3, g.d4[0],
                g.d4[1], g.d4[2], g.d4[3], g.d4[4], g.d4[5], g.d4[6], g.d4[7]);
  return buf;
}

bool TryStringToGUID(std::string_view t, GUID& g) {
  // The length and the brace and dash positions are checked first, which keeps every ReadHex below
  // inside the text.
  if (t.size() != 38 || t[0] != '{' || t[37] != '}' || t[9] != '-' || t[14] != '-' || t[19] != '-' ||
      t[24] != '-') {
    return false;
  }
  uint64_t v;
  GUID r;
  if (!ReadHex(t, 1, 8, v)) return false;
  r.d1 = static_cast<uint32_t>(v);
  if (!ReadHex(t, 10, 4, v)) return false;
  r.d2 = static_cast<uint16_t>(v);
  if (!ReadHex(t, 15, 4, v)) return false;
  r.d3 = static_cast<uint16_t>(v);
  // Two bytes sit between the third and fourth dashes (offsets 20 and 22), and six follow the
  // fourth dash (offsets 25 to 35).
  static constexpr size_t pos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (size_t i = 0; i < 8; ++i) {
    if (!ReadHex(t, pos[i], 2, v)) return false;
    r.d4[i] = static_cast<uint8_t>(v);
  }
  // The output is written only when the whole text has parsed.
  g = r;
  return true;
}

GUID StringToGUID(std::string_view text) {
  GUID g;
  if (!TryStringToGUID(text, g)) throw EOleSysError("Invalid class string", static_cast<HRESULT>(0x800401F3));
  return g;
}

std::string ComErrorText(HRESULT code) {
  switch (code) {
    case E_NOTIMPL: return "Not implemented";
    case E_NOINTERFACE: return "No such interface supported";
    case E_FAIL: return "Unspecified error";
    case E_INVALIDARG: return "The parameter is incorrect";
    case DISP_E_MEMBERNOTFOUND: return "Member not found";
    case DISP_E_TYPEMISMATCH: return "Type mismatch";
    case DISP_E_UNKNOWNNAME: return "Unknown name";
    case DISP_E_EXCEPTION: return "Exception occurred";
    case DISP_E_BADPARAMCOUNT: return "Invalid number of parameters";
    case DISP_E_PARAMNOTOPTIONAL: return "Parameter not optional";
    case static_cast<HRESULT>(0x80010108): return "The object invoked has disconnected from its clients";
    default: {
      char buf[48];
      // Codes without a listed text are shown as eight hex digits; 0x1234 gives "OLE error
      // 00001234".
      std::snprintf(buf, sizeof buf, "OLE error %08X", static_cast<uint32_t>(code));
      return buf;
    }
  }
}

EOleSysError::EOleSysError(HRESULT code) : Exception(ComErrorText(code)), code_(code) {}

Variant DispCall(const Variant& object, std::string_view name, std::vector<Variant> args, bool want_result) {
  const Variant target = object.Deref();
  std::shared_ptr<IDispatch> disp;
  if (target.vt() == VT_DISPATCH) disp = target.AsDispatch();
  // Only a dispatch variant holding a non-null interface can be called.
  if (!disp) throw EVariantError("Invalid variant operation");

  const std::string member(name);
  DISPID id = 0;
  HRESULT hr = disp->GetIDsOfNames(GUID_NULL, &member, 1, 0, &id);
  // Any result other than S_OK, success codes included, raises EOleSysError.
  if (hr != S_OK) throw EOleSysError(hr);

  // The platform hands the arguments over last-first.
  std::reverse(args.begin(), args.end());
  DISPPARAMS params;
  params.rgvarg = args.empty() ? nullptr : args.data();
  params.cArgs = static_cast<uint32_t>(args.size());
  uint16_t flags = DISPATCH_METHOD;
  // With no arguments and a result wanted, the call may also be a property read.
  if (args.empty() && want_result) flags |= DISPATCH_PROPERTYGET;
  Variant result;
  EXCEPINFO excep;
  // A result slot is passed only when the caller wants the result.
  hr = disp->Invoke(id, GUID_NULL, 0, flags, params, want_result ? &result : nullptr, &excep, nullptr);
  if (hr == DISP_E_EXCEPTION) {
    // The exception's own scode is used when it is non-zero, and the Invoke result otherwise.
    throw EOleException(excep.bstrDescription, excep.scode != 0 ? excep.scode : hr, excep.bstrSource);
  }
  // A negative HRESULT is a failure; non-negative codes return the result.
  if (hr < 0) throw EOleSysError(hr);
  return result;
}

}  // namespace rtl
