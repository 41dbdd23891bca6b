// CRC-32 throughput beside zlib's crc32, same buffers and same file, in one run.
//   Zlib/Ours/OursTableOnly  in-memory buffers of 1 MiB and 64 MiB (OursTableOnly: the portable
//                            table method that processors without carry-less multiply use)
//   ZlibFile/OursFile        a 256 MiB file in the page cache, read in 65520-byte pieces
//                            through the os file facet; OursFile is CalculeCRCArquivo.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "loader/verification/aCRC32.h"
#include "loader/verification/uvtUpdFileUtilCRC.h"
#include "os/files.h"
#include "os/os.h"
#include "os/posix/paths.h"

namespace {

constexpr int64_t kMiB = 1 << 20;

// One static buffer serves every benchmark. It grows only when a larger size is asked for, so
// callers must pass their own size rather than use data.size().
const std::vector<unsigned char>& Buffer(size_t size) {
  static std::vector<unsigned char> data;
  if (data.size() < size) {
    std::mt19937 gen(7);
    data.resize(size);
    // Each growth refills the whole buffer from the same fixed seed, so a 64 MiB buffer begins
    // with the same bytes the 1 MiB one had.
    for (auto& b : data) b = static_cast<unsigned char>(gen());
  }
  return data;
}

void Ours(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const auto& data = Buffer(size);
  for (auto _ : state) {
    // DoNotOptimize keeps the otherwise unused result, so the CRC loop cannot be dropped.
    uint32_t crc = vt::CRC32Final(vt::CRC32Update(data.data(), vt::CRC32Init(), size));
    benchmark::DoNotOptimize(crc);
  }
  // Reported bytes are iterations times size; for example, 100 iterations of 1 MiB report 100 MiB,
  // giving a throughput rate.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

void OursTableOnly(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const auto& data = Buffer(size);
  for (auto _ : state) {
    // Calling the portable path directly gives the table method's figure on any processor.
    uint32_t crc = vt::CRC32Final(vt::crc32_detail::UpdatePortable(data.data(), vt::CRC32Init(), size));
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

void Zlib(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const auto& data = Buffer(size);
  for (auto _ : state) {
    // crc32(0, Z_NULL, 0) yields zlib's starting value; the uInt cast holds because 64 MiB fits.
    uLong crc = crc32(crc32(0L, Z_NULL, 0), data.data(), static_cast<uInt>(size));
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

BENCHMARK(Zlib)->Arg(kMiB)->Arg(64 * kMiB);
BENCHMARK(Ours)->Arg(kMiB)->Arg(64 * kMiB);
BENCHMARK(OursTableOnly)->Arg(kMiB)->Arg(64 * kMiB);

constexpr int64_t kFileSize = 256 * kMiB;

// The benchmark file: written once, removed at exit.
class BenchFile {
 public:
  BenchFile() {
    std::random_device seed;
    // The random suffix keeps two runs from sharing one temporary file.
    native_ = std::filesystem::temp_directory_path() / ("vt_bench_crc_" + std::to_string(seed()));
    std::ofstream out(native_, std::ios::binary);
    const auto& data = Buffer(64 * kMiB);
    // Writes the 64 MiB buffer four times, since 256 / 64 = 4.
    for (int64_t written = 0; written < kFileSize; written += 64 * kMiB) {
      out.write(reinterpret_cast<const char*>(data.data()), 64 * kMiB);
    }
    // The os file facet and CalculeCRCArquivo take the logical path, not the native one.
    logical_ = os::posix::ToLogicalPath(native_.string());
  }
  ~BenchFile() {
    // The error_code overload keeps a failed remove from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove(native_, ignored);
  }
  const std::string& Logical() const { return logical_; }

 private:
  std::filesystem::path native_;
  std::string logical_;
};

// The file is created on the first call from a file row and removed at program exit; the in-memory
// rows never create it.
const BenchFile& File() {
  static BenchFile file;
  return file;
}

void OursFile(benchmark::State& state) {
  const std::string& path = File().Logical();
  for (auto _ : state) {
    int32_t crc = vt::CalculeCRCArquivo(path);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

void ZlibFile(benchmark::State& state) {
  const std::string& path = File().Logical();
  for (auto _ : state) {
    auto opened = os::Current().Files().Open(path, os::OpenMode::kRead);
    // A failed open ends the row with an error instead of reporting throughput for nothing read.
    if (!opened) {
      state.SkipWithError(opened.Message().c_str());
      return;
    }
    std::vector<unsigned char> buffer(vt::kTamanhoBufferCRC32);
    uLong crc = crc32(0L, Z_NULL, 0);
    while (true) {
      auto n = opened.Value()->Read(buffer.data(), buffer.size());
      // A read error and end of file (zero bytes) both end the loop.
      if (!n || n.Value() == 0) break;
      crc = crc32(crc, buffer.data(), static_cast<uInt>(n.Value()));
    }
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

// Each pass reads 256 MiB, so time is shown in milliseconds with at least two seconds per row.
BENCHMARK(ZlibFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(OursFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
