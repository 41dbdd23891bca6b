// The verification on a real installation directory, in one run:
//   SizeAndDate/N     N requirements of action 1 against an N-record history (each object's
//                     record at another position, the list reversed), every file current by size
//                     and date. Compare time_per_record at 1000 and at 50000: a history scan per
//                     requirement would grow it fifty-fold. peak_rss_mib: the process's peak
//                     resident memory after the run (VmHWM).
//   CrcReference      CalculeCRCArquivo over 64 files of 16 MiB (1 GiB, in the page cache).
//   CrcVerification   the same files verified in check mode (one CRC per file); compare its
//                     bytes_per_second with CrcReference.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "loader/uvtUpdIni.h"
#include "loader/uvtUpdLog.h"
#include "loader/verification/aCRC32.h"
#include "loader/verification/uvtUpdFileUtilCRC.h"
#include "loader/verification/uvtUpdVerificacao.h"
#include "tests/loader/verification/InstallFixture.h"
#include "tests/loader/verification/Requisito.h"

namespace {

using vt::testing::InstallFixture;

// Peak resident memory of the process in MiB (VmHWM of /proc/self/status), 0 when unknown.
double PicoMemoriaMiB() {
  std::ifstream status("/proc/self/status");
  std::string linha;
  while (std::getline(status, linha)) {
    if (linha.rfind("VmHWM:", 0) == 0) return std::stod(linha.substr(6)) / 1024.0;
  }
  return 0;
}

std::string Nome(int i) {
  std::string n = std::to_string(i);
  return "f" + std::string(6 - n.size(), '0') + n + ".dll";
}

void SizeAndDate(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  InstallFixture inst(5060);
  const auto quando = std::chrono::file_clock::from_sys(
      std::chrono::sys_seconds{std::chrono::sys_days{std::chrono::year{2024} / 5 / 17}});
  std::string requisitos;
  std::vector<std::string> historico(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const std::string nome = Nome(i);
    inst.Write("bin/" + nome, "conteudo " + nome);
    std::filesystem::last_write_time(inst.Native("bin/" + nome), quando);
    vt::testing::Requisito r;
    r.nmObjeto = nome;
    r.nmLocalDestino = "bin\\";
    r.nuSeqObjeto = std::to_string(i);
    r.nuCRC = "1";  // a CRC is named: size and date are compared
    requisitos += r.Linha(16) + "\r\n";
    vt::testing::Historico h;
    h.nmObjeto = nome;
    h.tmArquivo = std::to_string(("conteudo " + nome).size());
    h.dtHrArquivo = "17/05/2024 00:00:00";
    historico[static_cast<size_t>(n - 1 - i)] = h.Linha() + "\r\n";  // object i is record n-1-i
  }
  std::string hst;
  for (const auto& linha : historico) hst += linha;
  inst.Write("log/vtExec.hst", hst);

  for (auto _ : state) {
    vt::TvtUpdLog log;
    vt::TvtUpdLog resultado;
    vt::TvtUpdVerificacao v(&log, &resultado, 7, &vt::UpdIniGlobal());
    const bool precisa = v.EhNecessarioAtualizarSistema(requisitos, false, false);
    if (precisa) state.SkipWithError("a current installation needs an update");
    benchmark::DoNotOptimize(log.Count());
  }
  state.counters["time_per_record"] = benchmark::Counter(
      static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["peak_rss_mib"] = PicoMemoriaMiB();
}
BENCHMARK(SizeAndDate)->Arg(1000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int kArquivosCrc = 64;
constexpr size_t kTamanhoCrc = size_t{16} << 20;

// One installation with the files, shared by the two CRC benchmarks.
struct InstalacaoCrc {
  InstalacaoCrc() : inst(5060) {
    std::string conteudo(kTamanhoCrc, '\0');
    uint32_t x = 12345;
    for (auto& c : conteudo) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    for (int i = 0; i < kArquivosCrc; ++i) {
      conteudo[0] = static_cast<char>(i);
      const std::string nome = Nome(i);
      inst.Write("bin/" + nome, conteudo);
      caminhos.push_back(inst.Dir() + "bin\\" + nome);
      vt::testing::Requisito r;
      r.nmObjeto = nome;
      r.nmLocalDestino = "bin\\";
      r.nuCRC = std::to_string(
          static_cast<int32_t>(vt::CRC32Final(vt::CRC32Update(conteudo.data(), vt::CRC32Init(), conteudo.size()))));
      requisitos += r.Linha(16) + "\r\n";
      vt::testing::Historico h;
      h.nmObjeto = nome;
      hst += h.Linha() + "\r\n";
    }
    inst.Write("log/vtExec.hst", hst);
  }
  InstallFixture inst;
  std::vector<std::string> caminhos;
  std::string requisitos;
  std::string hst;
};

InstalacaoCrc& Crc() {
  static InstalacaoCrc instalacao;
  return instalacao;
}

void CrcReference(benchmark::State& state) {
  InstalacaoCrc& c = Crc();
  for (auto _ : state) {
    for (const auto& caminho : c.caminhos) benchmark::DoNotOptimize(vt::CalculeCRCArquivo(caminho));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kArquivosCrc * static_cast<int64_t>(kTamanhoCrc));
}
BENCHMARK(CrcReference)->Unit(benchmark::kMillisecond)->UseRealTime();

void CrcVerification(benchmark::State& state) {
  InstalacaoCrc& c = Crc();
  for (auto _ : state) {
    vt::TvtUpdLog log;
    vt::TvtUpdLog resultado;
    vt::TvtUpdVerificacao v(&log, &resultado, 7, &vt::UpdIniGlobal());
    if (v.EhNecessarioAtualizarSistema(c.requisitos, true, false)) state.SkipWithError("CRCs differ");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kArquivosCrc * static_cast<int64_t>(kTamanhoCrc));
}
BENCHMARK(CrcVerification)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
