#pragma once
// Automation objects of the reference peer: members by name (without regard to case), each a
// function of the call's arguments. A member that throws DispatchFault answers the call with
// DISP_E_EXCEPTION and the fault's text; any other rtl::Exception leaves Invoke, so that the
// interpreter answers the whole call with an ActionError block.
#include <functional>
#include <string>
#include <vector>

#include "rtl/Dispatch.h"
#include "rtl/Variant.h"

namespace vt::peer {

// The arguments of one call in the caller's order (the invocation's array holds them last-first).
class CallArgs {
 public:
  explicit CallArgs(rtl::DISPPARAMS& params) : params_(params) {}
  size_t Count() const { return params_.cArgs; }
  // The argument's value, references followed; index 0 is the caller's first argument.
  rtl::Variant Value(size_t index) const;
  // The argument as passed (by reference or not).
  const rtl::Variant& Raw(size_t index) const;
  // Stores a value into a by-reference argument; a by-value argument cannot be changed.
  void Set(size_t index, const rtl::Variant& value);

 private:
  rtl::Variant& At(size_t index) const;
  rtl::DISPPARAMS& params_;
};

class DispatchFault : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
  std::string ClassName() const override { return "DispatchFault"; }
};

class DispatchObject : public rtl::IDispatch {
 public:
  using Member = std::function<rtl::Variant(CallArgs&)>;

  void Add(std::string name, Member member);
  // The name of a member number; empty when there is no such member.
  std::string MemberName(rtl::DISPID member) const;

  rtl::HRESULT GetIDsOfNames(const rtl::GUID& riid, const std::string* names, uint32_t count, rtl::LCID lcid,
                             rtl::DISPID* ids) override;
  rtl::HRESULT Invoke(rtl::DISPID member, const rtl::GUID& riid, rtl::LCID lcid, uint16_t flags,
                      rtl::DISPPARAMS& params, rtl::Variant* result, rtl::EXCEPINFO* excep_info,
                      uint32_t* arg_err) override;

 private:
  struct Entry {
    std::string name;
    Member member;
  };
  std::vector<Entry> members_;  // member number = position + 1
};

}  // namespace vt::peer
