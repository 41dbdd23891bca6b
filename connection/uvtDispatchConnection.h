#pragma once
// The owning wrapper of one open connection to a server (a TSocketConnection or a
// TWebConnection): whoever holds the wrapper frees it, and with it the connection. Closing the
// connection when it goes is the connection's own business.
#include <cstdint>
#include <memory>
#include <string>

#include "rtl/DispatchConnection.h"
#include "rtl/System.h"
#include "rtl/Variant.h"

namespace vt {

class TvtDispatchConnection : public rtl::TObject {
 public:
  // Takes the connection (null: a wrapper without one); ID and ThreadID are set here.
  explicit TvtDispatchConnection(std::unique_ptr<rtl::TDispatchConnection> poConnection);
  ~TvtDispatchConnection() override;

  // The wrapped connection (null when there is none); test its class with dynamic_cast.
  rtl::TDispatchConnection* GetConnection() const { return FoConnection.get(); }
  // Decimal text of a number that identifies the wrapper while it lives (its own address).
  const std::string& GetID() const { return FsID; }
  void SetID(const std::string& value) { FsID = value; }
  // The thread that created the wrapper.
  int32_t GetThreadID() const { return FnThreadID; }

  // False without a connection, else the connection's own Connected.
  bool GetConnected() const;
  // Sets the connection's Connected; without a connection raises "FoConnection not exists".
  void SetConnected(bool value);
  // The server's remote dispatch object; an empty variant without a connection.
  rtl::Variant GetAppServer() const;

  // Hands the connection back without freeing it; the wrapper holds none afterwards. For the
  // connection classes, which drop a wrapper but keep its connection for the next address.
  std::unique_ptr<rtl::TDispatchConnection> ReleaseConnection();

 private:
  std::unique_ptr<rtl::TDispatchConnection> FoConnection;
  std::string FsID;
  int32_t FnThreadID;
};

}  // namespace vt
