#pragma once
// Data blocks: the unit of every exchange with the application server and the balancer.
// A block is an 8-byte header (signature, data size; little-endian) and the data. This unit
// also holds the signature check, the action codes, the interfaces that connect the
// interpreter, the streamed connection and the transports, and their exception classes.
#include <cstdint>
#include <memory>
#include <string>

#include "rtl/Exception.h"

namespace vt {

constexpr int32_t CallSignature = 0xDA00;
constexpr int32_t ResultSignature = 0xDB00;

constexpr int32_t ActionError = 0x01;
constexpr int32_t ActionInvoke = 0x02;
constexpr int32_t ActionGetIDsOfNames = 0x03;
constexpr int32_t ActionCreateObject = 0x04;
constexpr int32_t ActionFreeObject = 0x05;
constexpr int32_t ActionGetServerList = 0x10;
constexpr int32_t ActionGetAppServerList = 0x12;

using rtl::Exception;
RTL_DECLARE_EXCEPTION(EInterpreterError, Exception);
RTL_DECLARE_EXCEPTION(ESocketConnectionError, Exception);

// Returns when bits 8 to 15 of the signature are 0xDA or 0xDB; else raises the base exception
// class with "Invalid data packet".
void CheckSignature(int32_t signature);

class IDataBlock {
 public:
  virtual ~IDataBlock() = default;
  virtual int32_t GetHeaderSize() const = 0;
  virtual uint8_t* GetMemory() = 0;  // header first; writes the data size into bytes 4 to 7
  virtual int32_t GetSize() const = 0;
  virtual void SetSize(int32_t size) = 0;
  virtual int32_t GetSignature() const = 0;
  virtual void SetSignature(int32_t signature) = 0;
  virtual void Clear() = 0;
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  virtual int32_t LoadFromBuffer(const void* buffer, int32_t length, bool check_length) = 0;

  // Beyond the platform's interface, so that long values are copied once: the bytes still to be
  // read; a view of the next count bytes, consumed (null, nothing consumed, when fewer remain);
  // count new bytes at the write position for the caller to fill.
  virtual int32_t Remaining() const = 0;
  virtual const uint8_t* ReadSpan(int32_t count) = 0;
  virtual uint8_t* WriteSpan(int32_t count) = 0;
  // Takes back the last count bytes of a WriteSpan that turned out larger than needed.
  virtual void Unwrite(int32_t count) = 0;
};

using IDataBlockPtr = std::shared_ptr<IDataBlock>;

// The growable in-memory block. The header is kept in the same buffer as the data so that a
// transport sends the whole block from its own memory.
class TDataBlock final : public IDataBlock {
 public:
  TDataBlock();

  int32_t GetHeaderSize() const override { return 8; }
  uint8_t* GetMemory() override;
  int32_t GetSize() const override { return static_cast<int32_t>(size_ - 8); }
  void SetSize(int32_t size) override;
  int32_t GetSignature() const override;
  void SetSignature(int32_t signature) override;
  void Clear() override;
  int32_t Write(const void* buffer, int32_t count) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t LoadFromBuffer(const void* buffer, int32_t length, bool check_length) override;

  int32_t Remaining() const override;
  const uint8_t* ReadSpan(int32_t count) override;
  uint8_t* WriteSpan(int32_t count) override;
  void Unwrite(int32_t count) override;

  // Grows the data by count bytes left for the caller to fill (a receiving transport), without
  // moving the positions.
  uint8_t* Extend(int32_t count);

 private:
  void Reserve(size_t capacity);

  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
  int32_t FReadPos = 8;
  int32_t FWritePos = 8;
};

IDataBlockPtr NewDataBlock();

class ISendDataBlock {
 public:
  virtual ~ISendDataBlock() = default;
  // Sends the block; with WaitForResult returns the answer (an ActionError answer raises).
  virtual IDataBlockPtr Send(const IDataBlockPtr& data, bool wait_for_result) = 0;
};

class ITransport {
 public:
  virtual ~ITransport() = default;
  virtual bool GetConnected() const = 0;
  virtual void SetConnected(bool value) = 0;
  virtual IDataBlockPtr Receive(bool wait_for_input, int32_t context) = 0;
  virtual int32_t Send(const IDataBlockPtr& data) = 0;
};

}  // namespace vt
