// Payload cipher against OpenSSL, side by side: the buffer cipher (AES-256 ECB over 1 MiB) and
// SHA-256 over 1 MiB.
//
// Software against software: OpenSSL reads its processor-capability mask (OPENSSL_ia32cap) once,
// when the library is loaded, so the program runs itself again with the mask set
// (default kSoftwareMask: AES-NI, PCLMULQDQ and the SHA extensions off; VT_BENCH_OPENSSL_MASK
// replaces it). That run prints the ratios that count. Then this process, unmasked, prints the
// same figures against OpenSSL with the processor's AES and SHA instructions, for information.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "connection/transport/uvtAES_256.h"

namespace {

constexpr const char* kSoftwareMask = "~0x200000200000000:~0x20000000";
constexpr const char* kPartVariable = "VT_BENCH_CIPHER_MASKED";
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

// Prints ours / OpenSSL after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) rates_[run.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    Ratio("AES-256 ECB encipher", "BM_CipherBuffer/Encipher_1MiB", "BM_OpenSsl_Aes256Ecb/Encrypt_1MiB");
    Ratio("AES-256 ECB decipher", "BM_CipherBuffer/Decipher_1MiB", "BM_OpenSsl_Aes256Ecb/Decrypt_1MiB");
    Ratio("SHA-256", "BM_Sha256Buffer", "BM_OpenSsl_Sha256");
  }

 private:
  void Ratio(const char* what, const std::string& ours, const std::string& theirs) {
    auto a = rates_.find(ours);
    auto b = rates_.find(theirs);
    if (a == rates_.end() || b == rates_.end() || b->second <= 0) return;
    std::printf("ratio %-22s ours / OpenSSL = %.2f\n", what, a->second / b->second);
  }
  std::map<std::string, double> rates_;
};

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

int Run(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv(kPartVariable) != nullptr) return Run(argc, argv);

  const char* chosen = std::getenv("VT_BENCH_OPENSSL_MASK");
  const std::string mask = chosen != nullptr ? chosen : kSoftwareMask;
  std::string command(kPartVariable);
  command.append("=1 OPENSSL_ia32cap=").append(Quote(mask));
  for (int i = 0; i < argc; ++i) command.append(" ").append(Quote(argv[i]));
  std::printf("== software against software: OpenSSL with OPENSSL_ia32cap=%s ==\n", mask.c_str());
  std::fflush(stdout);
  const int status = std::system(command.c_str());
  std::printf("\n== for information: OpenSSL with the processor's AES and SHA instructions ==\n");
  std::fflush(stdout);
  const int own = Run(argc, argv);
  return status != 0 ? 1 : own;
}
