#pragma once
// The end of a bounded wait, shared by the socket units of the platforms and of the transport.
#include <chrono>

namespace os {

// Milliseconds left until the deadline (negative time-out: no limit, -1).
class Deadline {
 public:
  using Clock = std::chrono::steady_clock;
  explicit Deadline(int timeout_ms)
      : unlimited_(timeout_ms < 0), end_(Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms)) {}
  int Left() const {
    if (unlimited_) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
  }

 private:
  bool unlimited_;
  Clock::time_point end_;
};

}  // namespace os
