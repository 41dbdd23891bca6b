#pragma once
// Helpers for tests that compare data blocks byte for byte.
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "connection/transport/uvtSCONNECT.h"

namespace vt::test {

using Bytes = std::vector<uint8_t>;

// The data part of a block (after the 8 header bytes).
inline Bytes DataOf(IDataBlock& block) {
  const uint8_t* p = block.GetMemory();
  return Bytes(p + 8, p + 8 + block.GetSize());
}

// The whole block, header first.
inline Bytes WholeOf(IDataBlock& block) {
  const uint8_t* p = block.GetMemory();
  return Bytes(p, p + 8 + block.GetSize());
}

// A block whose data is the given bytes, read position at the start of the data.
inline IDataBlockPtr BlockWith(const Bytes& data, int32_t signature = 0xDB02) {
  IDataBlockPtr block = NewDataBlock();
  block->SetSignature(signature);
  if (!data.empty()) block->Write(data.data(), static_cast<int32_t>(data.size()));
  return block;
}

// Little-endian 32-bit words as bytes.
inline Bytes Words(std::initializer_list<uint32_t> words) {
  Bytes out;
  for (uint32_t w : words) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
  }
  return out;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace vt::test
