#include "rtl/DispatchConnection.h"

namespace rtl {

std::string TDispatchConnection::GetServerGUID() const {
  // Empty when the first three fields are zero, as the platform reports it.
  if (server_guid_.d1 == 0 && server_guid_.d2 == 0 && server_guid_.d3 == 0) return {};
  return GUIDToString(server_guid_);
}

void TDispatchConnection::SetServerGUID(const std::string& text) {
  server_guid_ = text.empty() ? GUID{} : StringToGUID(text);
}

void TDispatchConnection::SetConnected(bool value) {
  if (value == GetConnected()) return;
  if (value) {
    DoConnect();
  } else {
    DoDisconnect();
  }
}

void TDispatchConnection::DoDisconnect() {
  if (!app_server_.IsNull()) app_server_.Clear();
}

}  // namespace rtl
