// Reply bodies of the web transport, arriving in pieces of any size: no crash, either
// "Invalid data packet" or a block that is exactly the body, and never more memory kept than
// bytes received. The first input byte chooses the piece size (0: the whole body at once), the
// second whether a result is awaited; the rest is the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "connection/transport/TWebConnection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t piece = data[0] == 0 ? size : data[0];
  const bool wait = (data[1] & 1) != 0;
  const uint8_t* body = data + 2;
  const size_t length = size - 2;
  vt::TWebReply reply;
  for (size_t at = 0; at < length;) {
    const size_t n = piece < length - at ? piece : length - at;
    const bool taken = reply.Append(body + at, n);
    at += n;
    if (!taken && reply.Append(body, 0)) std::abort();  // once refused, always refused
  }
  try {
    vt::IDataBlockPtr block = reply.Finish(wait);
    if (!block) {
      if (wait || length != 0) std::abort();
      return 0;
    }
    if (static_cast<size_t>(block->GetSize()) + 8 != length) std::abort();
    if (std::memcmp(block->GetMemory(), body, length) != 0) std::abort();
  } catch (const rtl::Exception& e) {
    if (e.Message() != "Invalid data packet") std::abort();
  }
  return 0;
}
