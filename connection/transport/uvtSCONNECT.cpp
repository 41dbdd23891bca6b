/*
 * The growable data block is one heap buffer: the first 8 bytes are the header and the rest is the
 * data. Its read and write positions are independent, and both start at offset 8. size_ counts
 * header plus data and capacity_ the allocated bytes; Reserve grows by at least half, so repeated
 * writes seldom reallocate. The header's data size is written only when GetMemory is called, so
 * the memory must be taken after the last write. LoadFromBuffer checks a received header and
 * copies its data in, while Extend appends bytes for a receiver without moving the positions.
 */
#include "connection/transport/uvtSCONNECT.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace vt {

// Header integers are copied with memcpy in host order, which matches the block layout only on
// little-endian machines.
static_assert(std::endian::native == std::endian::little, "the block layout is little-endian");

namespace {

constexpr size_t kHeader = 8;
// The largest block is the header plus the most data an int32 size can count.
constexpr size_t kMaxBlock = kHeader + static_cast<size_t>(std::numeric_limits<int32_t>::max());

int32_t LoadInt(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

[[noreturn]] void InvalidPacket() { throw rtl::Exception("Invalid data packet"); }

}  // namespace

void CheckSignature(int32_t signature) {
  // Only bits 8 to 15 are compared and the low byte is free: 0xDA05 passes as a call, while 0x1234
  // fails.
  const int32_t kind = signature & 0xFF00;
  if (kind != CallSignature && kind != ResultSignature) InvalidPacket();
}

TDataBlock::TDataBlock() {
  // Reserve must run before the memset so that the header bytes exist. The zeroed header gives
  // signature 0 and size 0 until they are set.
  Reserve(64);
  std::memset(data_.get(), 0, kHeader);
  Clear();
}

void TDataBlock::Reserve(size_t capacity) {
  if (capacity <= capacity_) return;
  if (capacity > kMaxBlock) throw rtl::EStreamError("Out of memory while expanding memory stream");
  // Grows to at least 1.5 times the old capacity, capped at kMaxBlock, and never below the
  // request. Example: from 64, a request of 70 gives 96.
  size_t grown = std::max(capacity, std::min(kMaxBlock, capacity_ + capacity_ / 2));
  auto fresh = std::make_unique_for_overwrite<uint8_t[]>(grown);
  // Only the used bytes are carried over; the rest of the new buffer is left uninitialised.
  if (size_ > 0) std::memcpy(fresh.get(), data_.get(), size_);
  data_ = std::move(fresh);
  capacity_ = grown;
}

uint8_t* TDataBlock::GetMemory() {
  const int32_t size = GetSize();
  // Bytes 4 to 7 are refreshed with the current data size before the buffer is handed out.
  std::memcpy(data_.get() + 4, &size, 4);
  return data_.get();
}

void TDataBlock::SetSize(int32_t size) {
  // A negative size counts as 0. Growing zero-fills the new data bytes; neither growing nor
  // shrinking moves the positions.
  if (size < 0) size = 0;
  const size_t wanted = kHeader + static_cast<size_t>(size);
  Reserve(wanted);
  if (wanted > size_) std::memset(data_.get() + size_, 0, wanted - size_);
  size_ = wanted;
}

int32_t TDataBlock::GetSignature() const { return LoadInt(data_.get()); }

void TDataBlock::SetSignature(int32_t signature) { std::memcpy(data_.get(), &signature, 4); }

void TDataBlock::Clear() {
  // The header bytes, and with them the signature, are kept; only the data and the positions are
  // reset.
  size_ = kHeader;
  FReadPos = 8;
  FWritePos = 8;
}

uint8_t* TDataBlock::WriteSpan(int32_t count) {
  if (count < 0) count = 0;
  // The sum is taken in size_t, so a write position near the int32 maximum plus count cannot
  // overflow before the kMaxBlock test.
  const size_t end = static_cast<size_t>(FWritePos) + static_cast<size_t>(count);
  if (end > kMaxBlock) throw rtl::EStreamError("Out of memory while expanding memory stream");
  if (end > capacity_) Reserve(std::max(end, capacity_ * 2));
  if (static_cast<size_t>(FWritePos) > size_) {  // a write position beyond the end leaves zeros
    std::memset(data_.get() + size_, 0, FWritePos - size_);
  }
  uint8_t* at = data_.get() + FWritePos;
  size_ = std::max(size_, end);
  FWritePos = static_cast<int32_t>(end);
  return at;
}

void TDataBlock::Unwrite(int32_t count) {
  // The clamp stops at offset 8, so header bytes are never taken back. The size shrinks only when
  // the write position is at the end of the data.
  count = std::clamp(count, 0, FWritePos - 8);
  if (size_ == static_cast<size_t>(FWritePos)) size_ -= static_cast<size_t>(count);
  FWritePos -= count;
}

int32_t TDataBlock::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  std::memcpy(WriteSpan(count), buffer, static_cast<size_t>(count));
  return count;
}

int32_t TDataBlock::Remaining() const {
  // A read position past the end, for example after SetSize shrank the block, gives 0 rather than
  // a negative count.
  return FReadPos >= static_cast<int32_t>(size_) ? 0 : static_cast<int32_t>(size_ - FReadPos);
}

const uint8_t* TDataBlock::ReadSpan(int32_t count) {
  if (count < 0 || count > Remaining()) return nullptr;
  const uint8_t* at = data_.get() + FReadPos;
  FReadPos += count;
  return at;
}

int32_t TDataBlock::Read(void* buffer, int32_t count) {
  // Copies fewer bytes than asked when fewer remain and returns how many it copied; a negative
  // count reads nothing.
  const int32_t n = std::clamp(count, 0, Remaining());
  if (n > 0) std::memcpy(buffer, data_.get() + FReadPos, static_cast<size_t>(n));
  FReadPos += n;
  return n;
}

uint8_t* TDataBlock::Extend(int32_t count) {
  if (count < 0) count = 0;
  const size_t end = size_ + static_cast<size_t>(count);
  // Growth past the largest block is raised as an invalid packet, not as a stream error.
  if (end > kMaxBlock) InvalidPacket();
  if (end > capacity_) Reserve(std::max(end, capacity_ * 2));
  uint8_t* at = data_.get() + size_;
  size_ = end;
  return at;
}

int32_t TDataBlock::LoadFromBuffer(const void* buffer, int32_t length, bool check_length) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  // Anything shorter than the 8-byte header is rejected before any field is read.
  if (length < 8 || bytes == nullptr) InvalidPacket();
  const int32_t signature = LoadInt(bytes);
  CheckSignature(signature);
  SetSignature(signature);
  const int32_t n = LoadInt(bytes + 4);
  const int32_t have = length - 8;
  // With check_length false a partial buffer is accepted and the declared size is still returned.
  // Example: 100 declared with 40 present returns 100 while the block holds 40, so 60 are still
  // due.
  if (check_length && have != n) InvalidPacket();
  // Clear runs after SetSignature and keeps the signature just set. The data is then written from
  // offset 8, and the read position stays at 8.
  Clear();
  if (have > 0) Write(bytes + 8, have);
  return n;
}

IDataBlockPtr NewDataBlock() { return std::make_shared<TDataBlock>(); }

}  // namespace vt
