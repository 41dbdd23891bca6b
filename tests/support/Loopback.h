#pragma once
// Two interpreters joined in one process: each block the client sends is copied, handed to the
// server side's InterpretData, and the server's answer comes back as the client's result, as a
// streamed connection without callbacks would deliver it (an ActionError answer raises).
#include <memory>
#include <vector>

#include "connection/transport/TDataBlockInterpreter.h"
#include "tests/support/BlockBytes.h"

namespace vt::test {

class Loopback {
 public:
  Loopback() : client_(&to_server_, "Sockets"), server_(&to_client_, "Sockets") {
    to_server_.self = this;
  }

  TDataBlockInterpreter& Client() { return client_; }
  TDataBlockInterpreter& Server() { return server_; }
  // Every block the client sent, whole (header first).
  std::vector<Bytes>& Sent() { return to_server_.sent; }
  // Every answer the server sent.
  std::vector<Bytes>& Answers() { return to_client_.sent; }

 private:
  struct ToClient : ISendDataBlock {
    IDataBlockPtr pending;
    std::vector<Bytes> sent;
    IDataBlockPtr Send(const IDataBlockPtr& data, bool) override {
      sent.push_back(WholeOf(*data));
      pending = Copy(*data);
      return nullptr;
    }
  };
  struct ToServer : ISendDataBlock {
    Loopback* self = nullptr;
    std::vector<Bytes> sent;
    IDataBlockPtr Send(const IDataBlockPtr& data, bool wait_for_result) override {
      sent.push_back(WholeOf(*data));
      self->to_client_.pending = nullptr;
      self->server_.InterpretData(Copy(*data));
      IDataBlockPtr answer = std::move(self->to_client_.pending);
      if (answer && (answer->GetSignature() & 0xFF) == ActionError) self->client_.InterpretData(answer);
      return wait_for_result ? answer : nullptr;
    }
  };
  static IDataBlockPtr Copy(IDataBlock& data) {
    const Bytes whole = WholeOf(data);
    IDataBlockPtr copy = NewDataBlock();
    copy->LoadFromBuffer(whole.data(), static_cast<int32_t>(whole.size()), true);
    return copy;
  }

  ToServer to_server_;
  ToClient to_client_;
  TDataBlockInterpreter client_;
  TDataBlockInterpreter server_;
};

}  // namespace vt::test
