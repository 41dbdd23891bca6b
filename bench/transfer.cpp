// Download of one large file from the local nginx and from the local FTP server: the fetch's
// HTTP and FTP transfers side by side with the curl command line on the same file, in one run.
// Counters: bytes per second, and the peak resident memory of whoever downloaded (this
// process for the transfers, the curl process for the reference), in KiB. Run with
// VT_BENCH_MIB=16 and =256 to see that the transfers' memory does not grow with the file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "loader/uvtUpdConstante.h"
#include "loader/verification/uvtUpdFileUtil.h"
#include "tests/support/TestServers.h"

namespace {

using namespace testsupport;

uint64_t FileBytes() {
  const char* mib = std::getenv("VT_BENCH_MIB");
  return (mib ? std::strtoull(mib, nullptr, 10) : 256ull) * 1024 * 1024;
}

struct Servers {
  Servers() {
    vt::uvtUpdConstante::Initialization();
    FtpServerOptions o;
    o.users = {{"bench", "bench"}};
    ftp = std::make_unique<FtpServer>(o);
    std::string path = web.root() + "/big.bin";
    {
      std::ofstream out(path, std::ios::binary);
      std::string chunk(1 << 20, '\0');
      for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 131 + 17);
      for (uint64_t left = FileBytes(); left > 0; left -= chunk.size()) out.write(chunk.data(), chunk.size());
    }
    std::filesystem::create_hard_link(path, ftp->root() + "/big.bin");
  }
  NginxServer web;
  std::unique_ptr<FtpServer> ftp;
  TempDir out;
};

Servers& Get() {
  static Servers servers;
  return servers;
}

std::string Logical(const std::string& native) {
  std::string s = "Z:" + native;
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

// Peak resident memory of this process since the last reset, in KiB.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }
double PeakKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6));
  return 0;
}

void Finish(benchmark::State& state, double peak_kib) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileBytes()));
  state.counters["peak_rss_KiB"] = peak_kib;
  if (std::filesystem::file_size(Get().out / "got.bin") != FileBytes()) state.SkipWithError("wrong size");
  std::filesystem::remove(Get().out / "got.bin");
}

void Curl(benchmark::State& state, const std::string& url) {
  auto& s = Get();
  double peak = 0;
  for (auto _ : state) {
    std::string cmd = "/usr/bin/time -f %M -o " + (s.out / "rss") + " curl -s -S -o " + (s.out / "got.bin") +
                      " --user bench:bench " + url;
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("curl failed");
    std::ifstream rss(s.out / "rss");
    double kib = 0;
    rss >> kib;
    peak = std::max(peak, kib);
  }
  Finish(state, peak);
}

void BM_Http_CurlCommandLine(benchmark::State& state) { Curl(state, Get().web.http_url("big.bin")); }

void BM_Http_BaixeArquivoHTTP(benchmark::State& state) {
  auto& s = Get();
  ResetPeak();
  for (auto _ : state)
    if (!vt::BaixeArquivoHTTP(s.web.http_url("big.bin"), Logical(s.out / "got.bin"), "", "", "", 0))
      state.SkipWithError("fetch failed");
  Finish(state, PeakKiB());
}

void BM_Ftp_CurlCommandLine(benchmark::State& state) {
  Curl(state, "ftp://127.0.0.1:" + std::to_string(Get().ftp->port()) + "/big.bin");
}

void BM_Ftp_TransfiraArquivoFTP(benchmark::State& state) {
  auto& s = Get();
  ResetPeak();
  std::string source = "ftppassivo:127.0.0.1:" + std::to_string(s.ftp->port()) + "\\big.bin";
  for (auto _ : state)
    if (!vt::TransfiraArquivoFTP(source, Logical(s.out / "got.bin"), "bench", "bench"))
      state.SkipWithError(vt::MensagemUltimoErro.c_str());
  Finish(state, PeakKiB());
}

BENCHMARK(BM_Http_CurlCommandLine)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Http_BaixeArquivoHTTP)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ftp_CurlCommandLine)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ftp_TransfiraArquivoFTP)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
