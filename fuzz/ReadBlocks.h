#pragma once
// The client's reading of whatever the server sends, shared by the block reader targets: blocks
// taken from the socket (deciphered when a cipher is given), every value in them decoded, and an
// invocation's answer read into by-reference arguments. Each complete block goes to `each`.
#include <cstdint>
#include <functional>
#include <string>

#include "connection/transport/TDataBlockInterpreter.h"
#include "connection/transport/TSocketConnection.h"
#include "fuzz/MemoryConnection.h"

namespace vt::fuzz {

namespace detail {

// Answers every call with the block under test.
struct Answer final : vt::ISendDataBlock {
  vt::IDataBlockPtr block;
  vt::IDataBlockPtr Send(const vt::IDataBlockPtr&, bool wait) override { return wait ? block : nullptr; }
};

}  // namespace detail

inline void ReadEveryBlock(MemoryConnection& socket, vt::IPayloadCipher* cipher,
                           const std::function<void(const vt::IDataBlockPtr&)>& each = {}) {
  detail::Answer answer;
  vt::TDataBlockInterpreter interp(&answer, "");
  while (!socket.AtEnd()) {
    vt::IDataBlockPtr block;
    try {
      block = vt::ReceiveBlock(socket, -1, -1, cipher);
    } catch (const rtl::Exception&) {
      break;  // a broken stream ends the connection
    }
    if (!block) break;
    if (each) each(block);
    // Every value of the block, as the interpreter reads answers.
    try {
      while (block->Remaining() > 0) {
        bool by_ref = false;
        bool is_variant = false;
        rtl::Variant v = interp.ReadVariant(*block, by_ref, is_variant);
        (void)v;
      }
    } catch (const rtl::Exception&) {
    }

    // The same bytes as the answer of an invocation with by-reference arguments.
    const std::string bytes(reinterpret_cast<const char*>(block->GetMemory()), 8 + block->GetSize());
    answer.block = vt::NewDataBlock();
    answer.block->LoadFromBuffer(bytes.data(), static_cast<int32_t>(bytes.size()), true);
    int32_t n = 0;
    int16_t small = 0;
    std::string text;
    rtl::Variant var;
    rtl::Variant args[4] = {rtl::Variant::ByRef(n), rtl::Variant::ByRefRaw(rtl::VT_I2, &small),
                            rtl::Variant::ByRef(text), rtl::Variant::ByRef(var)};
    rtl::DISPPARAMS params;
    params.rgvarg = args;
    params.cArgs = 4;
    rtl::Variant result;
    rtl::EXCEPINFO excep;
    try {
      interp.CallInvoke(0, 1, rtl::GUID_NULL, 0, 1, params, &result, &excep, nullptr);
    } catch (const rtl::Exception&) {
    }
  }
}

}  // namespace vt::fuzz
