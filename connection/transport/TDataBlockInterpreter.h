#pragma once
// The interpreter turns late-bound calls on remote objects into data blocks and their answers
// back into results, answers the calls that arrive from the other side, and holds the variant
// encoding of the blocks. TDataDispatch is a remote object as the caller sees it.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <queue>
#include <string>
#include <unordered_set>
#include <vector>

#include "connection/transport/uvtSCONNECT.h"
#include "rtl/Dispatch.h"
#include "rtl/Variant.h"

namespace vt {

class TDataDispatch;

// Classes that can be created for a peer by class id or programmatic id: the stand-in for the
// system's class registration. Values are the text values under the class's key ("Sockets").
class TClassRegistry {
 public:
  using Factory = std::function<std::shared_ptr<rtl::IDispatch>()>;
  struct Entry {
    rtl::GUID clsid;
    std::string prog_id;
    std::map<std::string, std::string> values;
    Factory factory;
  };

  void Register(Entry entry);
  const Entry* Find(const rtl::GUID& clsid) const;
  const Entry* FindByProgID(const std::string& prog_id) const;  // without regard to case
  const std::vector<Entry>& Entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

class TCustomDataBlockInterpreter {
 public:
  virtual ~TCustomDataBlockInterpreter() = default;
  virtual void AddDispatch(TDataDispatch* dispatch) = 0;
  virtual void RemoveDispatch(TDataDispatch* dispatch) = 0;
  virtual void CallFreeObject(int32_t dispatch_index) = 0;
  virtual rtl::HRESULT CallGetIDsOfNames(int32_t dispatch_index, const rtl::GUID& iid, const std::string* names,
                                         uint32_t name_count, rtl::LCID locale, rtl::DISPID* ids) = 0;
  virtual rtl::HRESULT CallInvoke(int32_t dispatch_index, rtl::DISPID member, const rtl::GUID& iid,
                                  rtl::LCID locale, uint16_t flags, rtl::DISPPARAMS& params, rtl::Variant* result,
                                  rtl::EXCEPINFO* excep_info, uint32_t* arg_err) = 0;
  virtual rtl::Variant CallGetServerList() = 0;
  virtual rtl::Variant InternalCreateObject(const rtl::GUID& clsid) = 0;
  virtual rtl::Variant CreateObject(const std::string& name) = 0;
  virtual int32_t StoreObject(const rtl::Variant& value) = 0;
  virtual std::shared_ptr<rtl::IDispatch> LockObject(int32_t index) = 0;
  virtual void UnlockObject(int32_t index, const std::shared_ptr<rtl::IDispatch>& dispatch) = 0;
  virtual void ReleaseObject(int32_t index) = 0;
  virtual bool CanCreateObject(const rtl::GUID& clsid) = 0;
  virtual rtl::Variant CallCreateObject(const std::string& name) = 0;
  virtual void InterpretData(const IDataBlockPtr& data) = 0;
};

class TDataBlockInterpreter : public TCustomDataBlockInterpreter {
 public:
  // Deepest nesting of values (variants by reference, arrays of variants) read or written; a
  // deeper value is refused instead of exhausting the stack.
  static constexpr int kMaxNesting = 32;

  TDataBlockInterpreter(ISendDataBlock* send_data_block, std::string check_reg_value);
  ~TDataBlockInterpreter() override;
  TDataBlockInterpreter(const TDataBlockInterpreter&) = delete;
  TDataBlockInterpreter& operator=(const TDataBlockInterpreter&) = delete;

  void AddDispatch(TDataDispatch* dispatch) override;
  void RemoveDispatch(TDataDispatch* dispatch) override;
  void CallFreeObject(int32_t dispatch_index) override;
  rtl::HRESULT CallGetIDsOfNames(int32_t dispatch_index, const rtl::GUID& iid, const std::string* names,
                                 uint32_t name_count, rtl::LCID locale, rtl::DISPID* ids) override;
  rtl::HRESULT CallInvoke(int32_t dispatch_index, rtl::DISPID member, const rtl::GUID& iid, rtl::LCID locale,
                          uint16_t flags, rtl::DISPPARAMS& params, rtl::Variant* result, rtl::EXCEPINFO* excep_info,
                          uint32_t* arg_err) override;
  rtl::Variant CallGetServerList() override;
  rtl::Variant InternalCreateObject(const rtl::GUID& clsid) override;
  rtl::Variant CreateObject(const std::string& name) override;
  int32_t StoreObject(const rtl::Variant& value) override;
  std::shared_ptr<rtl::IDispatch> LockObject(int32_t index) override;
  void UnlockObject(int32_t index, const std::shared_ptr<rtl::IDispatch>& dispatch) override;
  void ReleaseObject(int32_t index) override;
  bool CanCreateObject(const rtl::GUID& clsid) override;
  rtl::Variant CallCreateObject(const std::string& name) override;
  void InterpretData(const IDataBlockPtr& data) override;
  virtual bool DoCustomAction(int32_t action, const IDataBlockPtr& data);

  // The variant encoding of a block's data.
  void WriteVariant(const rtl::Variant& value, IDataBlock& data);
  rtl::Variant ReadVariant(IDataBlock& data, bool& by_ref, bool& is_variant);
  rtl::Variant ReadVariant(IDataBlock& data);
  void WriteArray(const rtl::Variant& value, IDataBlock& data);
  rtl::Variant ReadArray(uint32_t type_word, IDataBlock& data);
  static void* GetVariantDataPointer(rtl::Variant& value);
  static void CopyToByRefArgument(const rtl::Variant& source, rtl::Variant& argument);

  // The classes this side can create for its peer (none unless set; not owned).
  void SetClassRegistry(const TClassRegistry* registry) { registry_ = registry; }
  // Local objects handed to the peer: the slots of the table (an empty slot is free).
  size_t ObjectTableSize() const { return FDispList.size(); }

 private:
  void WriteValue(const rtl::Variant& value, IDataBlock& data, int depth);
  void WriteArrayAt(const rtl::Variant& value, IDataBlock& data, int depth);
  // budget: how many more elements of arrays sent one by one the block can still hold; nested
  // arrays share it, so that their claims together never outgrow the bytes received.
  rtl::Variant ReadValue(IDataBlock& data, bool& by_ref, bool& is_variant, int depth, int64_t& budget);
  rtl::Variant ReadArrayAt(uint32_t type_word, IDataBlock& data, int depth, int64_t& budget);
  IDataBlockPtr SendAndWait(const IDataBlockPtr& data);

  void DoException(const IDataBlockPtr& data);
  void DoInvoke(const IDataBlockPtr& data);
  void WriteByRefAs(rtl::VARTYPE type, const rtl::Variant& arg, IDataBlock& data);
  void DoGetIDsOfNames(const IDataBlockPtr& data);
  void DoCreateObject(const IDataBlockPtr& data);
  void DoFreeObject(const IDataBlockPtr& data);
  void DoGetServerList(const IDataBlockPtr& data, int32_t signature);

  // Hashed and heap-ordered so that a reply holding many objects is read and freed in linear
  // time: neither list is searched.
  std::unordered_set<TDataDispatch*> FDispatchList;
  std::vector<rtl::Variant> FDispList;  // unassigned until the first StoreObject
  // The free slots of FDispList, lowest first.
  std::priority_queue<size_t, std::vector<size_t>, std::greater<>> free_slots_;
  ISendDataBlock* FSendDataBlock;
  std::string FCheckRegValue;
  const TClassRegistry* registry_ = nullptr;
};

// A remote object: every call goes to the peer through the interpreter that made it. When the
// last reference goes it tells the peer (ActionFreeObject), unless the interpreter is gone.
class TDataDispatch final : public rtl::IDispatch {
 public:
  TDataDispatch(TCustomDataBlockInterpreter* interpreter, int32_t dispatch_index);
  ~TDataDispatch() override;

  rtl::HRESULT GetIDsOfNames(const rtl::GUID& riid, const std::string* names, uint32_t count, rtl::LCID lcid,
                             rtl::DISPID* ids) override;
  rtl::HRESULT Invoke(rtl::DISPID member, const rtl::GUID& riid, rtl::LCID lcid, uint16_t flags,
                      rtl::DISPPARAMS& params, rtl::Variant* result, rtl::EXCEPINFO* excep_info,
                      uint32_t* arg_err) override;

  int32_t DispatchIndex() const { return FDispatchIndex; }
  // The interpreter is going: later calls fail and the release sends nothing.
  void DetachInterpreter() { FInterpreter = nullptr; }

 private:
  int32_t FDispatchIndex;
  TCustomDataBlockInterpreter* FInterpreter;
};

// A call through a remote object whose connection is gone.
constexpr rtl::HRESULT RPC_E_DISCONNECTED = static_cast<rtl::HRESULT>(0x80010108);

}  // namespace vt
