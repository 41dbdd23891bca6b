#pragma once
// The common base of the socket and web connections: opens and closes the transport that the
// subclass supplies, obtains the server's remote object when the connection opens, owns the
// interpreter, and carries every block out and its answer back (ISendDataBlock).
//
// Only connections without callbacks are built: the transport is used on the caller's thread.
// The transport thread, its hidden window and the registry lists serve only connections with
// callbacks, which this system never opens; opening one raises an error.
#include <memory>
#include <string>

#include "connection/transport/TDataBlockInterpreter.h"
#include "connection/transport/uvtSCONNECT.h"
#include "rtl/DispatchConnection.h"

namespace vt {

// One policy for every call to the server, over either transport. A server that is only slow
// is waited for; each call (its block out and the whole answer back) must be done within its
// deadline, which a peer that trickles bytes cannot stretch; TCP keep-alive finds a server that
// is gone (no answer to kKeepAliveCount probes kKeepAliveIntervalS apart, after
// kKeepAliveIdleS of silence: two minutes). After a call fails in the transport (a time-out, a
// broken link, an answer that cannot be read) the link is closed and the next call opens a new
// one, so a late answer is never read as the answer to another call.
constexpr int kDefaultCallDeadlineMS = 300000;
constexpr int kKeepAliveIdleS = 60;
constexpr int kKeepAliveIntervalS = 10;
constexpr int kKeepAliveCount = 6;
// The largest block data taken from the network: a header that declares more is refused before
// anything is allocated for it.
constexpr int32_t kMaxBlockDataSize = 256 * 1024 * 1024;

class TStreamedConnection : public rtl::TDispatchConnection, public ISendDataBlock {
 public:
  TStreamedConnection();
  ~TStreamedConnection() override;

  IDataBlockPtr Send(const IDataBlockPtr& data, bool wait_for_result) override;
  rtl::Variant GetServerList() override;

  bool GetSupportCallbacks() const { return FSupportCallbacks; }
  void SetSupportCallbacks(bool value);
  std::string GetInterceptGUID() const;
  void SetInterceptGUID(const std::string& value);
  const std::string& GetInterceptName() const { return FInterceptName; }
  void SetInterceptName(const std::string& value);

  virtual TCustomDataBlockInterpreter* GetInterpreter();

 protected:
  void DoConnect() override;
  void DoDisconnect() override;
  virtual void InternalOpen();
  virtual void InternalClose();
  virtual std::shared_ptr<ITransport> CreateTransport() = 0;

  // Drops the interpreter before a subclass's members go (its remote objects are detached).
  void FreeInterpreter() { FInterpreter.reset(); }
  // Whether the transport itself drops a link whose state a failed call left unknown, so that
  // the link can stay open after the failure; otherwise the connection closes it.
  virtual bool TransportDropsBrokenLinks() const { return false; }

 private:
  std::shared_ptr<ITransport> FTransIntf;
  bool transport_lost_ = false;  // closed after a failed call; the next call opens a new one
  std::unique_ptr<TCustomDataBlockInterpreter> FInterpreter;
  bool FSupportCallbacks = true;
  rtl::GUID FInterceptGUID;
  std::string FInterceptName;
};

}  // namespace vt
