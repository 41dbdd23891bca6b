#include "connection/transport/TStreamedConnection.h"

namespace vt {

TStreamedConnection::TStreamedConnection() = default;

TStreamedConnection::~TStreamedConnection() {
  try {
    SetConnected(false);
  } catch (...) {
    // A release that fails while the connection goes away has nobody left to tell.
  }
  InternalClose();
  FInterpreter.reset();
}

void TStreamedConnection::DoConnect() {
  std::string name = GetServerGUID();
  if (name.empty()) name = GetServerName();
  if (name.empty()) {
    throw rtl::Exception("Cannot connect, " + GetName() + " must contain a valid ServerName or ServerGUID");
  }
  transport_lost_ = false;
  try {
    InternalOpen();
    SetAppServer(GetInterpreter()->CallCreateObject(name));
  } catch (...) {
    InternalClose();
    throw;
  }
}

void TStreamedConnection::DoDisconnect() {
  transport_lost_ = false;
  // The server's object is released while the transport is still open, so that the server hears
  // of it (ActionFreeObject) before the connection closes.
  try {
    rtl::TDispatchConnection::DoDisconnect();
  } catch (...) {
    InternalClose();
    throw;
  }
  InternalClose();
}

void TStreamedConnection::InternalOpen() {
  if (FSupportCallbacks) {
    throw rtl::Exception("Connections with callbacks are not supported: set SupportCallbacks to False");
  }
  std::shared_ptr<ITransport> transport = CreateTransport();
  if (!transport) throw rtl::Exception("No transport for the connection");
  transport->SetConnected(true);
  FTransIntf = std::move(transport);
}

void TStreamedConnection::InternalClose() {
  if (!FTransIntf) return;
  std::shared_ptr<ITransport> transport = std::move(FTransIntf);
  FTransIntf.reset();
  transport->SetConnected(false);
}

TCustomDataBlockInterpreter* TStreamedConnection::GetInterpreter() {
  if (!FInterpreter) FInterpreter = std::make_unique<TDataBlockInterpreter>(this, "Sockets");
  return FInterpreter.get();
}

IDataBlockPtr TStreamedConnection::Send(const IDataBlockPtr& data, bool wait_for_result) {
  if (!FTransIntf) {
    // A release after a failed call goes nowhere: the server's session went with the old link.
    if (!transport_lost_ || !wait_for_result) return nullptr;
    InternalOpen();
  }
  IDataBlockPtr result;
  try {
    const int32_t context = FTransIntf->Send(data);
    result = FTransIntf->Receive(wait_for_result, context);
  } catch (...) {
    // What the old link still carries (the rest of this answer) must never be read.
    if (!TransportDropsBrokenLinks()) {
      InternalClose();
      transport_lost_ = true;
    }
    throw;
  }
  if (result && (result->GetSignature() & 0xFF) == ActionError) GetInterpreter()->InterpretData(result);
  return result;
}

rtl::Variant TStreamedConnection::GetServerList() {
  const bool open_here = !GetConnected() && !FTransIntf;
  if (open_here) InternalOpen();
  try {
    rtl::Variant list = GetInterpreter()->CallGetServerList();
    if (open_here) InternalClose();
    return list;
  } catch (...) {
    if (open_here) InternalClose();
    throw;
  }
}

void TStreamedConnection::SetSupportCallbacks(bool value) {
  if (GetConnected()) SetConnected(false);
  FSupportCallbacks = value;
}

std::string TStreamedConnection::GetInterceptGUID() const {
  if (FInterceptGUID.d1 == 0 && FInterceptGUID.d2 == 0 && FInterceptGUID.d3 == 0) return {};
  return rtl::GUIDToString(FInterceptGUID);
}

void TStreamedConnection::SetInterceptGUID(const std::string& value) {
  SetConnected(false);
  // No class registration names programmatic ids here, so the interceptor name is left as it is.
  FInterceptGUID = value.empty() ? rtl::GUID{} : rtl::StringToGUID(value);
}

void TStreamedConnection::SetInterceptName(const std::string& value) {
  if (value == FInterceptName) return;
  SetConnected(false);
  FInterceptGUID = rtl::GUID{};  // unknown programmatic id: no class id
  FInterceptName = value;
}

}  // namespace vt
