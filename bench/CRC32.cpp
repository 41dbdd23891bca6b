// CRC-32 throughput beside zlib's crc32, same buffers, same run.
#include "loader/verification/aCRC32.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

const std::vector<unsigned char>& Buffer(size_t size) {
  static std::vector<unsigned char> data;
  if (data.size() < size) {
    std::mt19937 gen(7);
    data.resize(size);
    for (auto& b : data) b = static_cast<unsigned char>(gen());
  }
  return data;
}

void Ours(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const auto& data = Buffer(size);
  for (auto _ : state) {
    uint32_t crc = vt::CRC32Final(vt::CRC32Update(data.data(), vt::CRC32Init(), size));
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

void OursTableOnly(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const auto& data = Buffer(size);
  for (auto _ : state) {
    uint32_t crc = vt::CRC32Final(vt::crc32_detail::UpdatePortable(data.data(), vt::CRC32Init(), size));
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

void Zlib(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const auto& data = Buffer(size);
  for (auto _ : state) {
    uLong crc = crc32(crc32(0L, Z_NULL, 0), data.data(), static_cast<uInt>(size));
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

constexpr int64_t kMiB = 1 << 20;

BENCHMARK(Zlib)->Arg(kMiB)->Arg(64 * kMiB);
BENCHMARK(Ours)->Arg(kMiB)->Arg(64 * kMiB);
BENCHMARK(OursTableOnly)->Arg(kMiB)->Arg(64 * kMiB);

}  // namespace
