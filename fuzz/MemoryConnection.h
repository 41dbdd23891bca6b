#pragma once
// A connection whose peer has sent the given bytes and then closed: what a socket delivers,
// for the fuzz targets of the block readers.
#include <algorithm>
#include <cstring>

#include "os/net.h"

namespace vt::fuzz {

class MemoryConnection final : public os::Connection {
 public:
  MemoryConnection(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  using os::Connection::Send;
  void Send(const void*, size_t, int) override {}
  size_t Receive(void* into, size_t count, int) override {
    // Deliver in small, uneven pieces, as TCP may.
    const size_t n = std::min({count, size_ - at_, size_t{1} + (at_ % 7) * 97});
    std::memcpy(into, data_ + at_, n);
    at_ += n;
    return n;
  }
  bool WaitReadable(int) override { return true; }
  os::Endpoint LocalAddress() const override { return {"127.0.0.1", 1}; }
  os::Endpoint PeerAddress() const override { return {"127.0.0.1", 2}; }
  void ShutdownSend() override {}
  void SetNoDelay(bool) override {}
  bool AtEnd() const { return at_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace vt::fuzz
