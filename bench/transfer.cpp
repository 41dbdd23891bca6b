// Download of one large file from the local nginx and from the local FTP server: the fetch's
// HTTP and FTP transfers beside the curl command line on the same file, in one run. Each round
// runs both sides in turn, so that both meet the same machine load, and both do the same work:
// curl writes the file with -o and the file is then flushed to the disk, as the fetch flushes
// the file it wrote. Counters: fetch_over_curl, the median of the rounds' ratios of the times;
// each side's median time; the peak resident memory of whoever downloaded (this process for the
// fetch, the curl process for the reference), in KiB. Run with VT_BENCH_MIB=16 and =256 to see
// that the fetch's memory does not grow with the file.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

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

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Throws unless the file came whole; removes it, so that each side writes a new file.
void CheckAndRemove(const std::filesystem::path& file) {
  if (std::filesystem::file_size(file) != FileBytes()) throw std::runtime_error("wrong size");
  std::filesystem::remove(file);
}

// curl -o, then the file flushed to the disk; the seconds, and curl's peak memory in KiB.
double Curl(const std::string& url, double& peak_kib) {
  auto& s = Get();
  const std::string got = s.out / "got.bin";
  const std::string cmd = "/usr/bin/time -f %M -o " + (s.out / "rss") + " curl -s -S -o " + got +
                          " --user bench:bench " + url;
  const auto start = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("curl failed");
  const int fd = ::open(got.c_str(), O_WRONLY);
  if (fd < 0 || ::fsync(fd) != 0) throw std::runtime_error("cannot flush curl's file");
  ::close(fd);
  const double seconds = Seconds(start);
  std::ifstream rss(s.out / "rss");
  double kib = 0;
  rss >> kib;
  peak_kib = std::max(peak_kib, kib);
  CheckAndRemove(got);
  return seconds;
}

// The fetch; the seconds, and this process's peak memory in KiB.
double Fetch(const std::function<bool(const std::string&)>& fetch, double& peak_kib) {
  const std::filesystem::path got = Get().out / "got.bin";
  ResetPeak();
  const auto start = std::chrono::steady_clock::now();
  if (!fetch(Logical(got))) throw std::runtime_error("fetch failed: " + vt::MensagemUltimoErro);
  const double seconds = Seconds(start);
  peak_kib = std::max(peak_kib, PeakKiB());
  CheckAndRemove(got);
  return seconds;
}

void Compare(benchmark::State& state, const std::string& url, const std::function<bool(const std::string&)>& fetch) {
  constexpr int kRounds = 7;
  try {
    for (auto _ : state) {
      std::vector<double> ratios, fetch_s, curl_s;
      double fetch_peak = 0;
      double curl_peak = 0;
      for (int round = 0; round < kRounds; ++round) {
        fetch_s.push_back(Fetch(fetch, fetch_peak));
        curl_s.push_back(Curl(url, curl_peak));
        ratios.push_back(fetch_s.back() / curl_s.back());
      }
      state.SetIterationTime(Median(fetch_s));
      state.counters["fetch_over_curl"] = Median(ratios);
      state.counters["fetch_ms"] = Median(fetch_s) * 1000;
      state.counters["curl_ms"] = Median(curl_s) * 1000;
      state.counters["fetch_peak_rss_KiB"] = fetch_peak;
      state.counters["curl_peak_rss_KiB"] = curl_peak;
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
  state.SetBytesProcessed(static_cast<int64_t>(FileBytes()));
  state.SetLabel("fetch / (curl -o, then the file flushed)");
}

void Http(benchmark::State& state) {
  const std::string url = Get().web.http_url("big.bin");
  Compare(state, url, [&](const std::string& to) { return vt::BaixeArquivoHTTP(url, to, "", "", "", 0); });
}

void Ftp(benchmark::State& state) {
  auto& s = Get();
  const std::string port = std::to_string(s.ftp->port());
  const std::string source = "ftppassivo:127.0.0.1:" + port + "\\big.bin";
  Compare(state, "ftp://127.0.0.1:" + port + "/big.bin",
          [&](const std::string& to) { return vt::TransfiraArquivoFTP(source, to, "bench", "bench"); });
}

BENCHMARK(Http)->Name("Http_BaixeArquivoHTTP_vs_curl")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Ftp)->Name("Ftp_TransfiraArquivoFTP_vs_curl")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
