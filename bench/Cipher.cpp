// Payload cipher against OpenSSL, side by side: the buffer cipher (AES-256 ECB over 1 MiB) and
// SHA-256 over 1 MiB.
//
// The figure that counts is against OpenSSL as shipped, both sides with the processor's AES and
// SHA instructions. Beside it, software against software: our plain code against OpenSSL with
// those instructions masked (OPENSSL_ia32cap, default kSoftwareMask: AES-NI, PCLMULQDQ and the
// SHA extensions off; VT_BENCH_OPENSSL_MASK replaces it).
// OpenSSL reads the mask once, when the library is loaded, so the masked figure comes from the
// program run again with the mask set; it hands its ratios back through a file.
//
// Each ratio (our bytes per second over OpenSSL's) is the median of rounds in which the two
// sides run in turn, interleaved, so that both meet the same machine load. The Google Benchmark
// rows that follow the table are for information.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "connection/transport/uvtAES_256.h"

namespace {

constexpr const char* kSoftwareMask = "~0x200000200000000:~0x20000000";
constexpr const char* kMaskedRunVariable = "VT_BENCH_CIPHER_MASKED";  // the file for the ratios
constexpr size_t kSize = 1 << 20;

std::vector<uint8_t> Data() {
  std::vector<uint8_t> data(kSize);
  uint32_t x = 12345;
  for (auto& b : data) {
    x = x * 1103515245 + 12345;
    b = static_cast<uint8_t>(x >> 16);
  }
  return data;
}

const uint8_t kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

void BM_CipherBuffer(benchmark::State& state, vt::TAesDirection direction) {
  std::vector<uint8_t> data = Data();
  for (auto _ : state) {
    vt::CipherBuffer(kKey, 256, data.data(), data.data(), static_cast<int32_t>(data.size()), direction);
    benchmark::DoNotOptimize(data.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}

// One key set-up per buffer, as the buffer cipher does.
void BM_OpenSsl_Aes256Ecb(benchmark::State& state, int encrypt) {
  std::vector<uint8_t> data = Data();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    EVP_CipherInit_ex(ctx, EVP_aes_256_ecb(), nullptr, kKey, nullptr, encrypt);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int written = 0;
    EVP_CipherUpdate(ctx, data.data(), &written, data.data(), static_cast<int>(data.size()));
    benchmark::DoNotOptimize(data.data());
    benchmark::ClobberMemory();
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}

void BM_Sha256Buffer(benchmark::State& state) {
  const std::vector<uint8_t> data = Data();
  uint8_t digest[32];
  vt::Sha256Context context;
  for (auto _ : state) {
    vt::Sha256Buffer(context, data.data(), data.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}

void BM_OpenSsl_Sha256(benchmark::State& state) {
  const std::vector<uint8_t> data = Data();
  uint8_t digest[32];
  unsigned int length = 0;
  for (auto _ : state) {
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}

BENCHMARK_CAPTURE(BM_CipherBuffer, Encipher_1MiB, vt::TAesDirection::Encipher);
BENCHMARK_CAPTURE(BM_OpenSsl_Aes256Ecb, Encrypt_1MiB, 1);
BENCHMARK_CAPTURE(BM_CipherBuffer, Decipher_1MiB, vt::TAesDirection::Decipher);
BENCHMARK_CAPTURE(BM_OpenSsl_Aes256Ecb, Decrypt_1MiB, 0);
BENCHMARK(BM_Sha256Buffer);
BENCHMARK(BM_OpenSsl_Sha256);

// Interleaved rounds: each round times a few passes of ours, then as many of OpenSSL's.
constexpr int kRounds = 15;
constexpr int kPassesPerRound = 20;

double Seconds(const std::function<void()>& pass) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kPassesPerRound; ++i) pass();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double MedianRatio(const std::function<void()>& ours, const std::function<void()>& theirs) {
  ours();  // warm caches and the library's lazy set-up
  theirs();
  std::vector<double> ratios;
  for (int round = 0; round < kRounds; ++round) {
    const double our_time = Seconds(ours);
    const double their_time = Seconds(theirs);
    ratios.push_back(their_time / our_time);
  }
  std::nth_element(ratios.begin(), ratios.begin() + kRounds / 2, ratios.end());
  return ratios[kRounds / 2];
}

struct Comparison {
  std::string name;
  double ratio;
};

std::vector<Comparison> Compare() {
  std::vector<uint8_t> data = Data();
  uint8_t digest[32];
  unsigned int length = 0;
  vt::Sha256Context context;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const auto openssl_ecb = [&](int encrypt) {
    EVP_CipherInit_ex(ctx, EVP_aes_256_ecb(), nullptr, kKey, nullptr, encrypt);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int written = 0;
    EVP_CipherUpdate(ctx, data.data(), &written, data.data(), static_cast<int>(data.size()));
  };
  const auto ours_ecb = [&](vt::TAesDirection direction) {
    vt::CipherBuffer(kKey, 256, data.data(), data.data(), static_cast<int32_t>(data.size()), direction);
  };
  std::vector<Comparison> out;
  out.push_back({"AES-256 ECB encipher 1 MiB", MedianRatio([&] { ours_ecb(vt::TAesDirection::Encipher); },
                                                          [&] { openssl_ecb(1); })});
  out.push_back({"AES-256 ECB decipher 1 MiB", MedianRatio([&] { ours_ecb(vt::TAesDirection::Decipher); },
                                                          [&] { openssl_ecb(0); })});
  out.push_back({"SHA-256 1 MiB",
                 MedianRatio([&] { vt::Sha256Buffer(context, data.data(), data.size(), digest); },
                             [&] { EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr); })});
  EVP_CIPHER_CTX_free(ctx);
  benchmark::DoNotOptimize(digest);
  return out;
}

std::string Quote(const std::string& text) {
  std::string out(1, '\'');
  for (char c : text) {
    if (c == '\'')
      out.append("'\\''");
    else
      out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

std::map<std::string, double> ReadRatios(const std::filesystem::path& file) {
  std::map<std::string, double> ratios;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) ratios[line.substr(0, tab)] = std::stod(line.substr(tab + 1));
  }
  return ratios;
}

int RunRows(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* file = std::getenv(kMaskedRunVariable); file != nullptr) {
    vt::UseProcessorCrypto({});
    std::ofstream out(file);
    for (const Comparison& c : Compare()) out << c.name << '\t' << c.ratio << '\n';
    return out ? 0 : 1;
  }

  const char* chosen = std::getenv("VT_BENCH_OPENSSL_MASK");
  const std::string mask = chosen != nullptr ? chosen : kSoftwareMask;
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("vt_cipher_masked_" + std::to_string(std::random_device{}()));
  const std::string command = std::string(kMaskedRunVariable) + "=" + Quote(file.string()) +
                              " OPENSSL_ia32cap=" + Quote(mask) + " " + Quote(argv[0]);
  const int status = std::system(command.c_str());
  const std::map<std::string, double> masked = ReadRatios(file);
  std::filesystem::remove(file);
  const vt::TProcessorCrypto ours = vt::ProcessorCryptoInUse();

  std::printf("ours / OpenSSL, bytes per second, median of %d interleaved rounds\n", kRounds);
  std::printf("shipped: ours with the processor's AES instructions %s, SHA instructions %s\n",
              ours.Aes ? "on" : "absent", ours.Sha ? "on" : "absent");
  std::printf("masked: our plain code, OpenSSL with OPENSSL_ia32cap=%s\n", mask.c_str());
  std::printf("%-32s %18s %18s\n", "", "OpenSSL as shipped", "OpenSSL masked");
  for (const Comparison& c : Compare()) {
    const auto m = masked.find(c.name);
    if (m != masked.end())
      std::printf("ratio %-26s %18.2f %18.2f\n", c.name.c_str(), c.ratio, m->second);
    else
      std::printf("ratio %-26s %18.2f %18s\n", c.name.c_str(), c.ratio, "(failed)");
  }
  std::printf("\n");
  std::fflush(stdout);
  const int rows = RunRows(argc, argv);
  return status != 0 || masked.empty() ? 1 : rows;
}
