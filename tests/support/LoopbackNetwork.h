#pragma once
// The FTP session's network on the host's sockets, for tests that run before (or beside) the
// os layer's network facet.
#include "loader/verification/FtpClient.h"

namespace testsupport {

vt::ftp::Network& LoopbackNetwork();

}  // namespace testsupport
