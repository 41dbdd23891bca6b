// The verification on a real installation directory, in one run:
//   SizeAndDate/N     N requirements of action 1 against an N-record history (each object's
//                     record at another position, the list reversed), every file current by size
//                     and date. Compare time_per_record at 1000 and at 50000: a history scan per
//                     requirement would grow it fifty-fold. peak_rss_mib: the process's peak
//                     resident memory after the run (VmHWM).
//   CrcReference      CalculeCRCArquivo over 64 files of 16 MiB (1 GiB, in the page cache).
//   CrcVerification   the same files verified in check mode (one CRC per file); compare its
//                     bytes_per_second with CrcReference.
//   HistoryFillIn     size-and-date mode against a history whose records lack size and date (each
//                     one is filled in): 1,000 and 10,000 records interleaved in every round;
//                     per_record_us_1k, per_record_us_10k (medians) and the ratio of their
//                     fastest rounds, the figure (target <= 2).
//   CheckVsRead       10,000 files of 32 KiB in the page cache, three sides interleaved in every
//                     round: reading each file through the os facet, CalculeCRCArquivo of each,
//                     and the whole verification in check mode; median ratios crc_over_read and
//                     the check's over the read, the figure (target <= 1.2).
// A row that stands for a target reports the counters "figure" and "target" (met when figure <=
// target); tools/bench.sh prints them as a table at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "loader/uvtUpdIni.h"
#include "loader/uvtUpdLog.h"
#include "loader/verification/aCRC32.h"
#include "loader/verification/uvtUpdFileUtilCRC.h"
#include "loader/verification/uvtUpdVerificacao.h"
#include "os/files.h"
#include "os/os.h"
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

// An installation of n files of the given size, each current by its CRC.
struct InstalacaoCrc {
  InstalacaoCrc(int arquivos, size_t tamanho) : inst(5060) {
    std::string conteudo(tamanho, '\0');
    uint32_t x = 12345;
    for (auto& c : conteudo) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    for (int i = 0; i < arquivos; ++i) {
      std::memcpy(conteudo.data(), &i, sizeof i);  // every file differs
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

// Shared by the two CRC benchmarks (made once: the library calls each benchmark several times).
// It holds the loader's units, of which one set runs at a time, so the benchmarks that make
// their own installation free it first.
std::optional<InstalacaoCrc>& InstalacaoCompartilhada() {
  static std::optional<InstalacaoCrc> instalacao;
  return instalacao;
}

InstalacaoCrc& Crc() {
  std::optional<InstalacaoCrc>& instalacao = InstalacaoCompartilhada();
  if (!instalacao) instalacao.emplace(kArquivosCrc, kTamanhoCrc);
  return *instalacao;
}

void LibereCrc() { InstalacaoCompartilhada().reset(); }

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

double Mediana(std::vector<double> valores) {
  std::sort(valores.begin(), valores.end());
  return valores.empty() ? 0 : valores[valores.size() / 2];
}

// The fastest round: the one that other work on the machine held up least.
double Menor(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

// Seconds that f takes.
template <typename F>
double Segundos(F&& f) {
  const auto inicio = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
}

// One verification run over the requirements; true when it asks for the updater.
bool Verifique(const std::string& requisitos, bool crc) {
  vt::TvtUpdLog log;
  vt::TvtUpdLog resultado;
  vt::TvtUpdVerificacao v(&log, &resultado, 7, &vt::UpdIniGlobal());
  return v.EhNecessarioAtualizarSistema(requisitos, crc, false);
}

void HistoryFillIn(benchmark::State& state) {
  constexpr int kPequeno = 1000;
  constexpr int kGrande = 10000;
  LibereCrc();
  InstallFixture inst(5060);
  std::string requisitos[2];
  std::string historicos[2];
  for (int i = 0; i < kGrande; ++i) {
    const std::string nome = Nome(i);
    inst.Write("bin/" + nome, "conteudo " + nome);
    vt::testing::Requisito r;
    r.nmObjeto = nome;
    r.nmLocalDestino = "bin\\";
    r.nuCRC = "1";  // a CRC is named: size and date are compared, and filled in when missing
    vt::testing::Historico h;
    h.nmObjeto = nome;
    for (int lado = 0; lado < 2; ++lado) {
      if (lado == 0 && i >= kPequeno) continue;
      requisitos[lado] += r.Linha(16) + "\r\n";
      historicos[lado] += h.Linha() + "\r\n";
    }
  }
  std::vector<double> custo[2];
  for (auto _ : state) {
    double porRegistro[2];
    for (int lado = 0; lado < 2; ++lado) {
      inst.Write("log/vtExec.hst", historicos[lado]);
      const double t = Segundos([&] {
        if (Verifique(requisitos[lado], false)) state.SkipWithError("a current installation needs an update");
      });
      porRegistro[lado] = t / (lado == 0 ? kPequeno : kGrande);
      custo[lado].push_back(porRegistro[lado] * 1e6);
      state.SetIterationTime(t);
    }
  }
  state.counters["per_record_us_1k"] = Mediana(custo[0]);
  state.counters["per_record_us_10k"] = Mediana(custo[1]);
  // The 1k side lasts a few milliseconds, which other work on the machine stretches by more than
  // a tenth now and then: each side's fastest round holds still from one run to the next.
  state.counters["figure"] = Menor(custo[1]) / Menor(custo[0]);
  state.counters["target"] = 2;
  state.SetLabel("time per record with the history filled in, 10k / 1k");
}
BENCHMARK(HistoryFillIn)->Iterations(61)->UseManualTime()->Unit(benchmark::kMillisecond);

void CheckVsRead(benchmark::State& state) {
  LibereCrc();
  const InstalacaoCrc c(10000, 32 * 1024);
  const std::vector<std::string>& caminhos = c.caminhos;
  std::vector<unsigned char> buffer(vt::kTamanhoBufferCRC32);
  const auto leia = [&] {
    size_t total = 0;
    for (const std::string& caminho : caminhos) {
      auto aberto = os::Current().Files().Open(caminho, os::OpenMode::kRead);
      if (!aberto) state.SkipWithError("a file cannot be opened");
      while (aberto) {  // to the first short read: the facet reads in full before the end
        auto n = aberto.Value()->Read(buffer.data(), buffer.size());
        if (!n) break;
        total += n.Value();
        if (n.Value() < buffer.size()) break;
      }
    }
    benchmark::DoNotOptimize(total);
  };
  const auto crc = [&] {
    for (const std::string& caminho : caminhos) benchmark::DoNotOptimize(vt::CalculeCRCArquivo(caminho));
  };
  const auto verifique = [&] {
    if (Verifique(c.requisitos, true)) state.SkipWithError("CRCs differ");
  };
  leia();  // everything in the page cache before the first round
  std::vector<double> crcSobreLeitura;
  std::vector<double> verificacaoSobreLeitura;
  for (auto _ : state) {
    const double tLeitura = Segundos(leia);
    const double tCrc = Segundos(crc);
    const double tVerificacao = Segundos(verifique);
    crcSobreLeitura.push_back(tCrc / tLeitura);
    verificacaoSobreLeitura.push_back(tVerificacao / tLeitura);
    state.SetIterationTime(tLeitura + tCrc + tVerificacao);
  }
  state.counters["crc_over_read"] = Mediana(crcSobreLeitura);
  state.counters["figure"] = Mediana(verificacaoSobreLeitura);
  state.counters["target"] = 1.2;
  state.SetLabel("verification in check mode / reading the files");
}
BENCHMARK(CheckVsRead)->Iterations(25)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
