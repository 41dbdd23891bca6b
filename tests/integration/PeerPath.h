#pragma once
// The reference peer as the build makes it (VT_BINARY_DIR: defined for the integration tests).
#include <string>

namespace vt::test {

inline std::string PeerPath() { return std::string(VT_BINARY_DIR) + "/peer/vtPeer"; }

}  // namespace vt::test
