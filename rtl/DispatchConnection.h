#pragma once
// The remote-server connection base: server class id or name, the server's remote object
// (AppServer) and the connected state, which holds while AppServer holds a dispatch object.
// Setting Connected runs DoConnect or DoDisconnect of the concrete connection.
#include <string>

#include "rtl/Dispatch.h"
#include "rtl/Variant.h"

namespace rtl {

class TDispatchConnection {
 public:
  TDispatchConnection() = default;
  virtual ~TDispatchConnection() = default;
  TDispatchConnection(const TDispatchConnection&) = delete;
  TDispatchConnection& operator=(const TDispatchConnection&) = delete;

  // The component's name, used in messages.
  const std::string& GetName() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

  // The class id in braces; empty when none is set. Setting an empty text clears it; any other
  // text must be a class id (EOleSysError "Invalid class string" otherwise).
  std::string GetServerGUID() const;
  void SetServerGUID(const std::string& text);
  const std::string& GetServerName() const { return server_name_; }
  void SetServerName(std::string name) { server_name_ = std::move(name); }

  const Variant& GetAppServer() const { return app_server_; }
  bool GetConnected() const { return app_server_.vt() == VT_DISPATCH; }
  void SetConnected(bool value);

  virtual Variant GetServerList() { return Variant(); }

 protected:
  virtual void DoConnect() = 0;
  // Releases the server's remote object.
  virtual void DoDisconnect();
  void SetAppServer(Variant value) { app_server_ = std::move(value); }

 private:
  std::string name_;
  GUID server_guid_;
  std::string server_name_;
  Variant app_server_;
};

}  // namespace rtl
