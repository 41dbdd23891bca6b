// The loader saves its run's log in front of the older runs of vtVerify.log at every start.
// Each row saves a new run of 200 lines in front of an old log of 1 MiB or 16 MiB, and copies the
// same old bytes atomically (block reads, a new file beside it, flushed to the disk, renamed
// over) as the reference; both run in every iteration, one after the other, on real files. The
// counter "vs_copy" is the median ratio of the save's time to the copy's. The last row starts at
// a 16 MiB limit, so the save also looks for the oldest runs to drop.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "loader/uvtUpdLog.h"
#include "os/files.h"
#include "os/os.h"
#include "os/posix/paths.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kMiB = 1024 * 1024;

// An old log of about `size` bytes: runs of 1,000 stamped lines, separated by the divider.
std::string OldLog(uint64_t size) {
  const std::string divider = "\r\n" + std::string(54, '=') + "\r\n\r\n";
  const std::string line = "01/02/2024 07:08:09 :  - Verificando o requisito app.dll (versão 5.1.0.0)\r\n";
  std::string run;
  for (int i = 0; i < 1000; ++i) run += line;
  std::string old;
  old.reserve(size + run.size());
  while (old.size() < size) old += old.empty() ? run : divider + run;
  return old;
}

void Write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Logical(const fs::path& path) { return os::posix::ToLogicalPath(path.string()); }

// The reference: the old bytes copied atomically, as a save that adds nothing would.
void CopyAtomically(const std::string& from, const std::string& to) {
  os::FileSystem& files = os::Current().Files();
  std::unique_ptr<os::File> in = std::move(files.Open(from, os::OpenMode::kRead).Value());
  std::unique_ptr<os::ReplacementFile> out = std::move(files.CreateReplacement(to, to).Value());
  std::vector<char> block(64 * 1024);
  for (;;) {
    const size_t n = in->Read(block.data(), block.size()).Value();
    if (n == 0) break;
    if (!out->Write(block.data(), n)) throw std::runtime_error("copy failed");
  }
  if (!out->Commit()) throw std::runtime_error("copy failed");
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_SaveNewRun(benchmark::State& state) {
  const uint64_t old_size = static_cast<uint64_t>(state.range(0)) * kMiB;
  const uint64_t limit = static_cast<uint64_t>(state.range(1)) * kMiB;
  const fs::path dir = fs::temp_directory_path() / "bench_Log";
  fs::create_directories(dir);
  const fs::path log = dir / "vtVerify.log";
  const fs::path copy = dir / "copia.log";
  const std::string old = OldLog(old_size);

  std::vector<double> ratios;
  for (auto _ : state) {
    Write(log, old);
    vt::TvtUpdLog run;
    for (int i = 0; i < 200; ++i) run.AddSubLog("Verificando o requisito app.dll");
    const Clock::time_point t0 = Clock::now();
    run.SalveLog(Logical(log), true, limit);
    const Clock::time_point t1 = Clock::now();
    Write(log, old);
    const Clock::time_point t2 = Clock::now();
    CopyAtomically(Logical(log), Logical(copy));
    const Clock::time_point t3 = Clock::now();
    state.SetIterationTime(Seconds(t1 - t0));
    ratios.push_back(Seconds(t1 - t0) / Seconds(t3 - t2));
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["vs_copy"] = ratios[ratios.size() / 2];
  state.SetLabel(std::to_string(state.range(0)) + " MiB old log, limit " + std::to_string(state.range(1)) +
                 " MiB; vs_copy = save / atomic copy of the old bytes (median)");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * old_size));
  fs::remove_all(dir);
}
BENCHMARK(BM_SaveNewRun)
    ->Args({1, 64})
    ->Args({16, 64})
    ->Args({16, 16})
    ->Iterations(15)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
