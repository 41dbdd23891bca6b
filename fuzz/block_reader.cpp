// The client's reading of whatever the server sends: blocks taken from the socket, every value
// in them decoded, and an invocation's answer read into by-reference arguments. Nothing may
// crash, read outside the data, or allocate more than the input justifies.
#include <cstddef>
#include <cstdint>

#include "fuzz/ReadBlocks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vt::fuzz::MemoryConnection socket(data, size);
  vt::fuzz::ReadEveryBlock(socket, nullptr);
  return 0;
}
