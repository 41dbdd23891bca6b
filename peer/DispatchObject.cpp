/*
 * Member numbers are positions plus one in the list that Add builds. GetIDsOfNames maps a name to
 * that number by a case-blind compare, and Invoke calls the member at that number through
 * CallArgs, which reverses the invocation's last-first argument array. Invoke turns a
 * DispatchFault into DISP_E_EXCEPTION, a variant error into DISP_E_TYPEMISMATCH, and a plain OLE
 * system error into its code.
 */
#include "peer/DispatchObject.h"

#include <cctype>

#include "connection/transport/TDataBlockInterpreter.h"

namespace vt::peer {
namespace {

// Compares byte by byte after tolower, so only single-byte letters fold; differing lengths never
// match.
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

rtl::Variant& CallArgs::At(size_t index) const {
  if (index >= params_.cArgs) throw rtl::EOleSysError(rtl::DISP_E_BADPARAMCOUNT);
  // Index 0 is the last array slot: with cArgs 3, index 0 reads rgvarg[2] and index 2 reads
  // rgvarg[0].
  return params_.rgvarg[params_.cArgs - 1 - index];
}

rtl::Variant CallArgs::Value(size_t index) const { return At(index).Deref(); }

const rtl::Variant& CallArgs::Raw(size_t index) const { return At(index); }

void CallArgs::Set(size_t index, const rtl::Variant& value) {
  rtl::Variant& arg = At(index);
  if (!arg.IsByRef()) return;
  // A by-reference variant is replaced whole through its pointer; any other by-reference type goes
  // through the interpreter's typed copy.
  if (arg.vt() == (rtl::VT_VARIANT | rtl::VT_BYREF)) {
    *static_cast<rtl::Variant*>(arg.RefPointer()) = value;
    return;
  }
  TDataBlockInterpreter::CopyToByRefArgument(value, arg);
}

void DispatchObject::Add(std::string name, Member member) {
  members_.push_back(Entry{std::move(name), std::move(member)});
}

std::string DispatchObject::MemberName(rtl::DISPID member) const {
  if (member < 1 || static_cast<size_t>(member) > members_.size()) return {};
  return members_[member - 1].name;
}

rtl::HRESULT DispatchObject::GetIDsOfNames(const rtl::GUID&, const std::string* names, uint32_t count, rtl::LCID,
                                           rtl::DISPID* ids) {
  // Only the member name is mapped; a request that also names parameters (count above 1) gets
  // E_NOTIMPL.
  if (count != 1) return rtl::E_NOTIMPL;
  for (size_t i = 0; i < members_.size(); ++i) {
    if (SameName(members_[i].name, names[0])) {
      ids[0] = static_cast<rtl::DISPID>(i + 1);
      return rtl::S_OK;
    }
  }
  return rtl::DISP_E_UNKNOWNNAME;
}

rtl::HRESULT DispatchObject::Invoke(rtl::DISPID member, const rtl::GUID&, rtl::LCID, uint16_t,
                                    rtl::DISPPARAMS& params, rtl::Variant* result, rtl::EXCEPINFO* excep_info,
                                    uint32_t*) {
  if (member < 1 || static_cast<size_t>(member) > members_.size()) return rtl::DISP_E_MEMBERNOTFOUND;
  CallArgs args(params);
  try {
    rtl::Variant value = members_[member - 1].member(args);
    if (result != nullptr) *result = std::move(value);
    return rtl::S_OK;
  } catch (const DispatchFault& fault) {
    if (excep_info != nullptr) {
      excep_info->scode = rtl::E_FAIL;
      excep_info->bstrDescription = fault.Message();
      excep_info->bstrSource = members_[member - 1].name;
    }
    return rtl::DISP_E_EXCEPTION;
  } catch (const rtl::EVariantError&) {
    return rtl::DISP_E_TYPEMISMATCH;
  } catch (const rtl::EOleSysError& e) {
    // An EOleException is rethrown and leaves Invoke; any other EOleSysError, such as the bad
    // argument count from At, answers with its own code.
    if (dynamic_cast<const rtl::EOleException*>(&e) == nullptr) return e.ErrorCode();
    throw;
  }
}

}  // namespace vt::peer
