// The peer's HTTP endpoint started and stopped.
#include <gtest/gtest.h>

#include "peer/HttpEndpoint.h"
#include "peer/Scenario.h"

namespace vt::peer {
namespace {

// The server ignores a stop that comes before it runs: a Stop right after Start must still end
// its thread (before, the join waited for ever).
TEST(HttpEndpoint, StopRightAfterStartEnds) {
  const Scenario scenario = Scenario::Parse("[server]\nalias = A\n", ".");
  BlockAnswerer answerer(1, scenario, nullptr);
  for (int i = 0; i < 20; ++i) {
    HttpEndpoint endpoint(answerer, 0);
    EXPECT_GT(endpoint.Port(), 0);
    endpoint.Start();
    endpoint.Stop();
  }
}

}  // namespace
}  // namespace vt::peer
