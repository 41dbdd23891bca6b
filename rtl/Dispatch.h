#pragma once
// Automation dispatch: the IDispatch interface (member numbers by name, invocation with the
// arguments in an array, last argument first), class ids, and the late-bound call by name that
// the platform makes for a method call on a dispatch variant.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/Exception.h"
#include "rtl/Variant.h"

namespace rtl {

struct GUID {
  uint32_t d1 = 0;
  uint16_t d2 = 0;
  uint16_t d3 = 0;
  std::array<uint8_t, 8> d4{};
  bool operator==(const GUID&) const = default;
  bool IsNull() const { return *this == GUID{}; }
};

constexpr GUID GUID_NULL{};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal.
std::string GUIDToString(const GUID& guid);
// Parses that form (any case); raises EOleSysError "Invalid class string" otherwise.
GUID StringToGUID(std::string_view text);
bool TryStringToGUID(std::string_view text, GUID& guid);

constexpr uint16_t DISPATCH_METHOD = 1;
constexpr uint16_t DISPATCH_PROPERTYGET = 2;
constexpr uint16_t DISPATCH_PROPERTYPUT = 4;

// The arguments of an invocation: rgvarg[0] is the LAST argument of the call.
struct DISPPARAMS {
  Variant* rgvarg = nullptr;
  DISPID* rgdispidNamedArgs = nullptr;
  uint32_t cArgs = 0;
  uint32_t cNamedArgs = 0;
};

struct EXCEPINFO {
  uint16_t wCode = 0;
  std::string bstrSource;
  std::string bstrDescription;
  std::string bstrHelpFile;
  uint32_t dwHelpContext = 0;
  int32_t scode = 0;
};

class IDispatch {
 public:
  virtual ~IDispatch() = default;
  virtual HRESULT GetTypeInfoCount(uint32_t& count) {
    count = 0;
    return S_OK;
  }
  virtual HRESULT GetIDsOfNames(const GUID& riid, const std::string* names, uint32_t count, LCID lcid,
                                DISPID* ids) = 0;
  virtual HRESULT Invoke(DISPID member, const GUID& riid, LCID lcid, uint16_t flags, DISPPARAMS& params,
                         Variant* result, EXCEPINFO* excep_info, uint32_t* arg_err) = 0;
};

// Failure of an automation operation with its COM result code (the system's text for the code).
class EOleSysError : public Exception {
 public:
  EOleSysError(std::string message, HRESULT code) : Exception(std::move(message)), code_(code) {}
  explicit EOleSysError(HRESULT code);
  HRESULT ErrorCode() const noexcept { return code_; }
  std::string ClassName() const override { return "EOleSysError"; }

 private:
  HRESULT code_;
};

// An exception raised by the automation object itself (DISP_E_EXCEPTION), with its description.
class EOleException : public EOleSysError {
 public:
  EOleException(std::string description, HRESULT code, std::string source)
      : EOleSysError(std::move(description), code), source_(std::move(source)) {}
  const std::string& Source() const noexcept { return source_; }
  std::string ClassName() const override { return "EOleException"; }

 private:
  std::string source_;
};

// The system's text for a COM result code ("Unknown name", ...).
std::string ComErrorText(HRESULT code);

// The late-bound call by name on a dispatch variant, as the platform makes it: GetIDsOfNames
// for the one name, then Invoke with the arguments last-first; method, or method and property
// read when there are no arguments and a result is wanted. By-reference arguments
// (Variant::ByRef) receive what the object leaves in them. A failure code raises EOleSysError,
// DISP_E_EXCEPTION raises EOleException with the object's description; a variant that holds
// no dispatch object raises EVariantError "Invalid variant operation".
Variant DispCall(const Variant& object, std::string_view name, std::vector<Variant> args, bool want_result = true);
inline Variant DispCall(const Variant& object, std::string_view name) { return DispCall(object, name, {}, true); }

}  // namespace rtl
