// Semicolon tables and the settings file.
//
// - Requirements: setting Data and scanning every record; history: loading vtExec.hst and
//   scanning every record. The cost per record at 100,000 records must stay within 1.5x the
//   cost per record at 1,000 (no step that grows with the square of the table).
// - Balancer list: getEnderecoVTBalanceadorVT4 (1,000 addresses, GUID scheme) on a settings
//   object that has read its file, against one parse of the same settings file; at most 3x.
//
// The *Ratio benchmarks time both sides in the same run and report each ratio as the counter
// "figure" beside its "target" (met when figure <= target); tools/bench.sh prints them as a
// table at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "loader/uvtUpdIni.h"
#include "loader/uvtUpdUnidades.h"
#include "loader/verification/uvtUpdDadosHistorico.h"
#include "loader/verification/uvtUpdDadosRequisitos.h"
#include "os/fake/FakeOs.h"
#include "os/os.h"
#include "bench/SettingsFile.h"
#include "rtl/IniFiles.h"

namespace {

constexpr char kHistorico[] = "C:\\App\\log\\vtExec.hst";

std::string TextoRequisitos(int registros) {
  std::string texto;
  texto.reserve(static_cast<size_t>(registros) * 160);
  for (int i = 0; i < registros; ++i) {
    const std::string n = std::to_string(i);
    texto += "42;" + n + ";arquivo" + n + ".dll;bin\\modulos;pacotes\\v5;" + n +
             ";1;FTP:ftp.exemplo.test/upd;usuario;S3nh4Cifrada;-873187034;HTTP://b.exemplo.test/upd;"
             "C:\\Updates;S;N;S\r\n";
  }
  return texto;
}

std::string TextoHistorico(int registros) {
  std::string texto;
  texto.reserve(static_cast<size_t>(registros) * 100);
  for (int i = 0; i < registros; ++i) {
    const std::string n = std::to_string(i);
    texto += "42;ESTACAO01;ARQUIVO" + n + ".DLL;" + n + ";1;C:\\App\\bin\\arquivo" + n +
             ".dll;1048576;09/12/2024 14:05:03\r\n";
  }
  return texto;
}

// The in-memory os with the loader's units started; shared by every benchmark of the run.
struct Ambiente {
  Ambiente() {
    fake.files.AddFile("C:\\App\\vtCFG.ini", bench::BalancerSettingsFile());
    fake.files.AddDirectory("C:\\App\\log");
    unidades = std::make_unique<vt::TvtUpdUnidades>();
  }
  os::fake::FakeOs fake;
  os::ScopedOs scoped{fake.Services()};
  std::unique_ptr<vt::TvtUpdUnidades> unidades;
};

Ambiente& Os() {
  static Ambiente ambiente;
  return ambiente;
}

size_t VarraRequisitos(const std::string& texto) {
  vt::TvtUpdDadosRequisitos tabela(5060);
  tabela.Data(texto);
  size_t soma = 0;
  for (tabela.First(); !tabela.Eof(); tabela.Next()) {
    soma += tabela.GetFieldValue("nmObjeto").size() + tabela.GetFieldValue("nuCRC").size() +
            tabela.GetFieldValue("flDisponivel3").size();
  }
  return soma;
}

size_t VarraHistorico() {
  vt::TvtUpdDadosHistorico tabela;
  tabela.LoadFromFile(kHistorico);
  size_t soma = 0;
  for (tabela.First(); !tabela.Eof(); tabela.Next()) {
    soma += tabela.GetFieldValue("nmObjeto").size() + tabela.GetFieldValue("dtHrArquivo").size();
  }
  return soma;
}

// As in the run: the settings object has read the server settings (the file is parsed) before
// it is asked for the balancer list.
std::string PrimeiraLeitura() {
  vt::TvtUpdIni ini(nullptr);
  return ini.getGuidServidorVt4();
}

std::string LeiaBalanceadores() {
  vt::TvtUpdIni ini(nullptr);
  return ini.getGuidServidorVt4() + ini.getEnderecoVTBalanceadorVT4();
}

// Seconds per call: the best of five rounds of `vezes` calls, so that other load on the machine
// disturbs both sides of a ratio alike.
template <typename F>
double Segundos(F&& f, int vezes) {
  double melhor = 1e300;
  for (int rodada = 0; rodada < 5; ++rodada) {
    const auto inicio = std::chrono::steady_clock::now();
    for (int i = 0; i < vezes; ++i) benchmark::DoNotOptimize(f());
    melhor = std::min(melhor, std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count() / vezes);
  }
  return melhor;
}

void BM_RequisitosDataScan(benchmark::State& state) {
  const int registros = static_cast<int>(state.range(0));
  const std::string texto = TextoRequisitos(registros);
  for (auto _ : state) benchmark::DoNotOptimize(VarraRequisitos(texto));
  state.SetItemsProcessed(state.iterations() * registros);
  state.counters["per_record"] = benchmark::Counter(
      static_cast<double>(registros), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RequisitosDataScan)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_HistoricoLoadScan(benchmark::State& state) {
  const int registros = static_cast<int>(state.range(0));
  Os().fake.files.AddFile(kHistorico, TextoHistorico(registros));
  for (auto _ : state) benchmark::DoNotOptimize(VarraHistorico());
  state.SetItemsProcessed(state.iterations() * registros);
  state.counters["per_record"] = benchmark::Counter(
      static_cast<double>(registros), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_HistoricoLoadScan)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ScalingRatio(benchmark::State& state) {
  const std::string pequeno = TextoRequisitos(1000);
  const std::string grande = TextoRequisitos(100000);
  const std::string historicoPequeno = TextoHistorico(1000);
  const std::string historicoGrande = TextoHistorico(100000);
  double requisitos = 0;
  double historico = 0;
  for (auto _ : state) {
    VarraRequisitos(grande);  // warm the allocator for both sizes
    const double porRegistroPequeno = Segundos([&] { return VarraRequisitos(pequeno); }, 50) / 1000;
    const double porRegistroGrande = Segundos([&] { return VarraRequisitos(grande); }, 1) / 100000;
    requisitos = porRegistroGrande / porRegistroPequeno;
    Os().fake.files.AddFile(kHistorico, historicoPequeno);
    const double hPequeno = Segundos(VarraHistorico, 50) / 1000;
    Os().fake.files.AddFile(kHistorico, historicoGrande);
    const double hGrande = Segundos(VarraHistorico, 1) / 100000;
    historico = hGrande / hPequeno;
  }
  state.counters["figure requirements"] = requisitos;
  state.counters["target requirements"] = 1.5;
  state.counters["figure history"] = historico;
  state.counters["target history"] = 1.5;
  state.SetLabel("time per record at 100k / at 1k");
}
BENCHMARK(BM_ScalingRatio)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_BalanceadorList(benchmark::State& state) {
  Os();
  for (auto _ : state) benchmark::DoNotOptimize(LeiaBalanceadores());
  state.SetLabel("fresh TvtUpdIni: first read, then the list of 1,000 addresses");
}
BENCHMARK(BM_BalanceadorList)->Unit(benchmark::kMicrosecond);

void BM_ParseSettings(benchmark::State& state) {
  const std::string bytes = bench::BalancerSettingsFile();
  for (auto _ : state) {
    rtl::TIniDocument documento(bytes);
    benchmark::DoNotOptimize(documento);
  }
  state.SetLabel("one parse of the same file");
}
BENCHMARK(BM_ParseSettings)->Unit(benchmark::kMicrosecond);

void BM_BalanceadorRatio(benchmark::State& state) {
  Os();
  const std::string bytes = bench::BalancerSettingsFile();
  double razao = 0;
  double total = 0;
  for (auto _ : state) {
    const double lista = Segundos(LeiaBalanceadores, 100);
    const double primeira = Segundos(PrimeiraLeitura, 100);
    const double parse = Segundos([&] { return rtl::TIniDocument(bytes).Lines().size(); }, 100);
    razao = (lista - primeira) / parse;
    total = lista / parse;
  }
  // The list on a settings object that has read its file, against one parse of that file.
  state.counters["figure"] = razao;
  state.counters["target"] = 3;
  state.SetLabel("balancer list of a read settings object / one parse");
  // A fresh object's first read (which parses the file) and the list together.
  state.counters["first_read_and_list_vs_parse"] = total;
}
BENCHMARK(BM_BalanceadorRatio)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
