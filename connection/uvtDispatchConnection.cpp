/*
 * Wraps an optional connection and records, at construction, an ID taken from the wrapper's own
 * address and the creating thread's id. Each method here checks for a missing connection.
 */
#include "connection/uvtDispatchConnection.h"

#include <cstdint>

#include "os/process.h"
#include "rtl/Exception.h"

namespace vt {

TvtDispatchConnection::TvtDispatchConnection(std::unique_ptr<rtl::TDispatchConnection> poConnection)
    : FoConnection(std::move(poConnection)),
      FsID(std::to_string(reinterpret_cast<std::uintptr_t>(this))),
      FnThreadID(static_cast<int32_t>(os::CurrentThreadId())) {}

TvtDispatchConnection::~TvtDispatchConnection() = default;

bool TvtDispatchConnection::GetConnected() const { return FoConnection != nullptr && FoConnection->GetConnected(); }

void TvtDispatchConnection::SetConnected(bool value) {
  if (FoConnection == nullptr) throw rtl::Exception("FoConnection not exists");
  FoConnection->SetConnected(value);
}

rtl::Variant TvtDispatchConnection::GetAppServer() const {
  if (FoConnection == nullptr) return rtl::Variant();
  return FoConnection->GetAppServer();
}

// Afterwards GetConnected gives false, GetAppServer gives an empty variant and SetConnected
// raises.
std::unique_ptr<rtl::TDispatchConnection> TvtDispatchConnection::ReleaseConnection() {
  return std::move(FoConnection);
}

}  // namespace vt
