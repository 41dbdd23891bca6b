// The settings code reads a balancer list with 1,000 profile reads. Compares those 1,000 reads in
// an already-parsed document with one parse of the same file; the reads should cost at most a
// few parses.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/SettingsFile.h"
#include "rtl/IniFiles.h"

namespace {

std::vector<std::string> BalancerKeys() {
  std::vector<std::string> keys;
  for (int i = 1; i <= 500; ++i) {
    keys.push_back("EnderecoIP" + std::to_string(i));
    keys.push_back("EnderecoURL" + std::to_string(i));
  }
  return keys;
}

void BM_ParseOnce(benchmark::State& state) {
  const std::string bytes = bench::BalancerSettingsFile();
  for (auto _ : state) {
    rtl::TIniDocument doc(bytes);
    benchmark::DoNotOptimize(doc);
  }
  state.SetLabel("one parse of a 1,000-key file");
}
BENCHMARK(BM_ParseOnce);

void BM_Read1000Keys(benchmark::State& state) {
  const rtl::TIniDocument doc(bench::BalancerSettingsFile());
  const std::vector<std::string> keys = BalancerKeys();
  for (auto _ : state) {
    for (const auto& key : keys) {
      std::string value = doc.ReadString("vtBalanceador", key, "");
      benchmark::DoNotOptimize(value);
    }
  }
  state.SetLabel("1,000 ReadString calls on the parsed document");
}
BENCHMARK(BM_Read1000Keys);

// The same 1,000 reads through TIniFile on a real file: each read checks the file's size and
// time before it trusts the parse it keeps.
void BM_TIniFileRead1000Keys(benchmark::State& state) {
  const std::filesystem::path native = std::filesystem::temp_directory_path() / "bench_IniFiles_vtCFG.ini";
  {
    std::ofstream out(native, std::ios::binary | std::ios::trunc);
    out << bench::BalancerSettingsFile();
  }
  std::string logical = "Z:" + native.string();
  for (char& c : logical) {
    if (c == '/') c = '\\';
  }
  const std::vector<std::string> keys = BalancerKeys();
  rtl::TIniFile ini(logical);
  for (auto _ : state) {
    for (const auto& key : keys) {
      std::string value = ini.ReadString("vtBalanceador", key, "");
      benchmark::DoNotOptimize(value);
    }
  }
  if (ini.ReadString("vtBalanceador", "EnderecoIP1", "").empty()) state.SkipWithError("file not read");
  std::filesystem::remove(native);
  state.SetLabel("1,000 TIniFile::ReadString calls on a file");
}
BENCHMARK(BM_TIniFileRead1000Keys);

// The balancer rewrite: erase the section, then write 1,000 keys one by one. Every write is a
// read, a parse and an atomic replace of the file (flushed to the disk).
void BM_TIniFileWrite1000Keys(benchmark::State& state) {
  const std::filesystem::path native = std::filesystem::temp_directory_path() / "bench_IniFiles_write.ini";
  std::string logical = "Z:" + native.string();
  for (char& c : logical) {
    if (c == '/') c = '\\';
  }
  const std::vector<std::string> keys = BalancerKeys();
  for (auto _ : state) {
    {
      std::ofstream out(native, std::ios::binary | std::ios::trunc);
      out << "[VTUPDATE]\r\nLocalUpdate=3\r\n";
    }
    rtl::TIniFile ini(logical);
    ini.EraseSection("vtBalanceador");
    for (const auto& key : keys) ini.WriteString("vtBalanceador", key, "IP:10.0.0.1:211");
  }
  std::filesystem::remove(native);
  state.SetLabel("erase + 1,000 TIniFile::WriteString calls on a file");
}
BENCHMARK(BM_TIniFileWrite1000Keys)->Unit(benchmark::kMillisecond)->Iterations(1);

// The loader's balancer rewrite of 500 addresses on a real file: erase the section, then write the
// keys one by one (one atomic replace each) or the whole section at once (one replace).
std::vector<std::pair<std::string, std::string>> Rewrite500() {
  std::vector<std::pair<std::string, std::string>> values;
  for (int i = 1; i <= 500; ++i) values.emplace_back("Endereco" + std::to_string(i), "IP:10.1.0." + std::to_string(i % 250) + ":211");
  return values;
}

template <typename Write>
void RewriteBalancers(benchmark::State& state, Write&& write) {
  const std::filesystem::path native = std::filesystem::temp_directory_path() / "bench_IniFiles_rewrite.ini";
  std::string logical = "Z:" + native.string();
  for (char& c : logical) {
    if (c == '/') c = '\\';
  }
  const auto values = Rewrite500();
  for (auto _ : state) {
    {
      std::ofstream out(native, std::ios::binary | std::ios::trunc);
      out << bench::BalancerSettingsFile();
    }
    rtl::TIniFile ini(logical);
    ini.EraseSection("vtBalanceador");
    write(ini, values);
  }
  std::filesystem::remove(native);
}

void BM_BalancerRewriteKeyByKey500(benchmark::State& state) {
  RewriteBalancers(state, [](rtl::TIniFile& ini, const auto& values) {
    for (const auto& [key, value] : values) ini.WriteString("vtBalanceador", key, value);
  });
  state.SetLabel("erase + 500 WriteString calls (one file replace each)");
}
BENCHMARK(BM_BalancerRewriteKeyByKey500)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_BalancerRewriteSection500(benchmark::State& state) {
  RewriteBalancers(state, [](rtl::TIniFile& ini, const auto& values) { ini.WriteSection("vtBalanceador", values); });
  state.SetLabel("erase + one WriteSection of 500 keys");
}
BENCHMARK(BM_BalancerRewriteSection500)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
