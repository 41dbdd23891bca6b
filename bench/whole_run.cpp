// Whole runs of the real vtLoader executable against the reference peer (vtPeer) on 127.0.0.1,
// each installation in a temporary directory of its own, without a display (console view). A
// run is timed from the start of the process to its end, so what the user waits for (loading,
// settings, probe, connect, login, verification, log) is in it. The two sides of a comparison
// run interleaved, round after round, in this one process run; a row reports the median of its
// rounds (CheckVsRead: the fastest, see there). Each run is checked by its log, so that a run that failed early cannot pass for a
// fast one.
//
// A row that stands for a target reports the counters "figure" and "target" (met when figure <=
// target); tools/bench.sh prints them as a table at the end.
//
//   TcpVsNoUpdate        one current file over plain TCP / the same installation with
//                        PodeAtualizar=N (no connection)
//   HttpVsTcp            the same run over direct HTTP / over plain TCP
//   BalancerHttpVsTcp    the same run through the balancer over HTTP / over TCP
//   MemoryPerEntry       peak resident memory (KiB) per entry above the peak at 1k entries, with
//                        100k requirements and 100k history records, every file current by size
//                        and date
//   TenStartsTime,       ten starts in a row with 10k requirements (the log kept between them):
//   TenStartsMemory      tenth / first, in time and in peak memory; the tenth start is a start
//                        with the log of nine starts in place
//   HistoryWithoutSizeAndDate,
//   HistoryWithoutSizeAndDateWritten
//                        history records without size and date (each filled in by the run):
//                        the time per record from 1k to 10k records / from 100 to 1k, and the
//                        bytes written to the disk per record at 10k / at 1k
//   CheckVsRead          10k files of 32 KiB (in the page cache): what the /check run adds to the
//                        run by size and date / reading the same files, each side's fastest
//                        of its interleaved rounds
//   LogAtCapVsNoLog      one current file: a start with vtVerify.log at its default cap (runs of
//                        this same start) / a start with no log
//   MemoryPerUpdate      peak resident memory (KiB) per requirement above the peak at 1k
//                        requirements, with 20k, every file older than required (each needs an
//                        update)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "connection/uvtFuncoes.h"
#include "loader/uvtUpdLog.h"
#include "loader/verification/aCRC32.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/TestProcess.h"

namespace {

namespace fs = std::filesystem;
using testsupport::MeasuredRun;

const char* const kGuid = "{6A1D1F34-0C1B-4A53-9E2B-3C4D5E6F7A8B}";
const char* const kGuidBalanceador = "{28B2C08A-2AAC-4ECC-8E8E-0DEF8BF8A5D5}";
// Log texts (Windows-1252) that show how a run ended.
const char* const kAtualizado = "O sistema j\xE1 est\xE1 atualizado.";
const char* const kSemAtualizacao = "N\xE3o pode atualizar a esta\xE7\xE3o";
const char* const kPreenchido = "Dados gravados com sucesso.";
const char* const kCrcIguais = "CRCs iguais.";
const char* const kOutroLoader = "O vtLoader j\xE1 est\xE1 executando.";
const char* const kAtualizar = "O Sistema deve ser atualizado. Atualizando o sistema...";
// What the loader writes between two runs in vtVerify.log.
const std::string kDivisoria = "\r\n" + std::string(54, '=') + "\r\n\r\n";

double Mediana(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The fastest round: the one that other work on the machine held up least.
double Menor(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

// "a\b" in the scenario's escaped form.
std::string Escape(const std::string& texto) {
  std::string saida;
  for (const char c : texto) {
    if (c == '\\') {
      saida += "\\\\";
    } else if (c == '\r') {
      saida += "\\r";
    } else if (c == '\n') {
      saida += "\\n";
    } else {
      saida += c;
    }
  }
  return saida;
}

// The application server answering the requirements text; it is its own balancer too, naming
// itself (TCP and HTTP) as the application server.
class Servidor {
 public:
  explicit Servidor(const std::string& requisitos)
      : peer_(VT_PEER_EXE, Cenario(requisitos, ""), {"--http-port", "0"}) {}

  std::string Tcp() const { return peer_.Address(); }
  std::string Http() const { return "http://127.0.0.1:" + std::to_string(peer_.HttpPort()) + "/vt"; }

  static std::string Cenario(const std::string& requisitos, const std::string& resposta) {
    return std::string("[server]\nguid = ") + kGuid + "\nlogin.code = 3\nalias = BASE\nversionada = false\n" +
           "requisitos.5 = " + Escape(requisitos) + "\nbalanceadores.v2 =\n" + resposta;
  }

 private:
  vt::test::PeerProcess peer_;
};

// The same, with a balancer that sends the loader to it.
class ServidorBalanceado {
 public:
  explicit ServidorBalanceado(const std::string& requisitos)
      : servidor_(requisitos),
        balanceador_(VT_PEER_EXE,
                     "[balancer]\nreply = a;k1;" + std::string(kGuid) + ";" + servidor_.Tcp() + ";" +
                         servidor_.Http() + ";;;s1\n",
                     {"--http-port", "0"}) {}

  std::string Tcp() const { return balanceador_.Address(); }
  std::string Http() const { return "http://127.0.0.1:" + std::to_string(balanceador_.HttpPort()) + "/vt"; }

 private:
  Servidor servidor_;
  vt::test::PeerProcess balanceador_;
};

// One installation: the loader, stand-ins for the business system and the updater, vtCFG.ini,
// the library folder and the history. The settings and the history are put back before every
// run, so that each run starts from the same files.
class Instalacao {
 public:
  explicit Instalacao(const std::string& configuracao) {
    fs::copy_file(VT_LOADER_EXE, dir_ / "vtLoader");
    fs::permissions(dir_ / "vtLoader", fs::perms::owner_all);
    for (const char* nome : {"VTLOADERAPP.exe", "vtExec.exe"}) {
      testsupport::WriteFile(dir_ / nome, "#!/bin/sh\nexit 0\n");
      fs::permissions(dir_ / nome, fs::perms::owner_all);
    }
    fs::create_directories(dir_ / "log");
    fs::create_directories(dir_ / "bin");
    Guarde("vtCFG.ini", "[VTUPDATE]\r\nCdSistema=7\r\nLocalUpdate=1\r\n" + configuracao);
  }

  std::string Caminho(const std::string& relativo) const { return dir_ / relativo; }
  // Writes the file and puts it back before every run.
  void Guarde(const std::string& relativo, std::string conteudo) {
    testsupport::WriteFile(dir_ / relativo, conteudo);
    guardados_[relativo] = std::move(conteudo);
  }
  std::string Log() const { return testsupport::ReadFile(dir_ / "log/vtVerify.log"); }

  // One run; the log of earlier runs is removed first unless it is to be kept. Throws when the
  // run failed or its log lacks any of the texts. A run that met another loader's window (a test
  // elsewhere on this machine holds it) ended at once: it is made again, for up to ten seconds.
  MeasuredRun Rode(const std::vector<const char*>& esperados, const std::vector<std::string>& parametros = {},
                   bool manterLog = false, bool memoria = false) {
    std::vector<std::string> argv = {dir_ / "vtLoader"};
    argv.insert(argv.end(), parametros.begin(), parametros.end());
    for (int tentativa = 0;; ++tentativa) {
      for (const auto& [relativo, conteudo] : guardados_) testsupport::WriteFile(dir_ / relativo, conteudo);
      if (!manterLog) fs::remove(dir_ / "log/vtVerify.log");
      const MeasuredRun run = testsupport::RunMeasured(argv, memoria);
      if (run.status != 0) throw std::runtime_error("vtLoader ended with status " + std::to_string(run.status));
      const std::string log = Log();
      const std::string novo = log.substr(0, log.find(kDivisoria));  // the newest run first
      if (novo.find(kOutroLoader) != std::string::npos && tentativa < 100) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      for (const char* texto : esperados) {
        if (novo.find(texto) == std::string::npos) {
          throw std::runtime_error(std::string("the run did not log \"") + texto + "\" in " + dir_.path());
        }
      }
      return run;
    }
  }

 private:
  testsupport::TempDir dir_;
  std::map<std::string, std::string> guardados_;
};

// The settings after a first start: the loader has written the server's remote-call settings.
const char* const kRpc = "\r\n[RPC]\r\nControlarReconexao=0\r\nConsultarDispIDLocal=0\r\n";

std::string Servidores(const std::string& chave, const std::string& endereco) {
  return std::string("\r\n[Servidor]\r\nGUIDServidor=") + kGuid + "\r\n" + chave + "=" + endereco + "\r\n" + kRpc;
}

std::string Balanceadores(const std::string& chave, const std::string& endereco) {
  return std::string("\r\n[Servidor]\r\nGUIDServidor=") + kGuid + "\r\n\r\n[vtBalanceador]\r\nGUID=" +
         kGuidBalanceador + "\r\n" + chave + "1=" + endereco + "\r\n" + kRpc;
}

std::string Nome(int i) {
  char nome[32];
  std::snprintf(nome, sizeof nome, "f%06d.dll", i);
  return nome;
}

std::string Maiusculas(std::string texto) {
  for (char& c : texto) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return texto;
}

// The stamp every library file gets, and the date text the loader reads from it (learnt from a
// run that fills in one history record, so that the time zone and the regional settings are the
// loader's own).
const fs::file_time_type kQuando = fs::file_time_type::clock::from_sys(
    std::chrono::sys_seconds{std::chrono::sys_days{std::chrono::year{2024} / 5 / 17}});

const std::string& Computador() {
  static const std::string nome = Maiusculas(vt::PegarNomeHost());
  return nome;
}

std::string LinhaRequisito(int i, const std::string& crc) {
  return "7;" + std::to_string(i) + ";" + Nome(i) + ";bin\\;;10;1;;;;" + crc + ";;;S;N;N\r\n";
}

std::string LinhaHistorico(int i, const std::string& tamanho, const std::string& dataHora) {
  return "7;" + Computador() + ";" + Maiusculas(Nome(i)) + ";10;1;;" + tamanho + ";" + dataHora + "\r\n";
}

const std::string& DataHoraDosArquivos() {
  static const std::string dataHora = [] {
    Servidor servidor(LinhaRequisito(0, "1"));
    Instalacao inst(Servidores("enderecoIP", servidor.Tcp()));
    testsupport::WriteFile(inst.Caminho("bin/" + Nome(0)), "x");
    fs::last_write_time(inst.Caminho("bin/" + Nome(0)), kQuando);
    inst.Guarde("log/vtExec.hst", LinhaHistorico(0, "", ""));
    inst.Rode({kPreenchido});
    const std::string hst = testsupport::ReadFile(inst.Caminho("log/vtExec.hst"));
    return hst.substr(hst.rfind(';') + 1, hst.find('\r') - hst.rfind(';') - 1);
  }();
  return dataHora;
}

struct Biblioteca {
  std::string requisitos;
  std::string historico;
};

// n library files of the given size, each required (action 1) and current in the history.
// crcReal: the requirement's nuCRC is the file's CRC-32 (else "1", any CRC, which makes a run
// without /check compare the size and the date). comTamanhoData: the history records carry them.
Biblioteca Prepare(Instalacao& inst, int n, size_t tamanho, bool crcReal, bool comTamanhoData) {
  Biblioteca b;
  std::string conteudo(tamanho, '\0');
  uint32_t x = 12345;
  for (char& c : conteudo) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  const std::string dataHora = comTamanhoData ? DataHoraDosArquivos() : "";
  for (int i = 0; i < n; ++i) {
    if (tamanho >= 4) std::memcpy(conteudo.data(), &i, 4);
    const std::string arquivo = inst.Caminho("bin/" + Nome(i));
    testsupport::WriteFile(arquivo, conteudo);
    fs::last_write_time(arquivo, kQuando);
    const std::string crc =
        crcReal ? std::to_string(static_cast<int32_t>(
                      vt::CRC32Final(vt::CRC32Update(conteudo.data(), vt::CRC32Init(), conteudo.size()))))
                : "1";
    b.requisitos += LinhaRequisito(i, crc);
    b.historico += LinhaHistorico(i, comTamanhoData ? std::to_string(tamanho) : "", dataHora);
  }
  inst.Guarde("log/vtExec.hst", b.historico);
  return b;
}

// Runs both sides `rodadas` times, interleaved after one unmeasured run of each; the median of the
// ratios of the rounds, and each side's median time.
struct Comparacao {
  double razao = 0;
  double a = 0;
  double b = 0;
};

Comparacao Compare(const std::function<MeasuredRun()>& ladoA, const std::function<MeasuredRun()>& ladoB,
                   int rodadas) {
  ladoA();
  ladoB();
  std::vector<double> razoes;
  std::vector<double> tempoA;
  std::vector<double> tempoB;
  for (int r = 0; r < rodadas; ++r) {
    tempoA.push_back(ladoA().seconds);
    tempoB.push_back(ladoB().seconds);
    razoes.push_back(tempoA.back() / tempoB.back());
  }
  return {Mediana(razoes), Mediana(tempoA), Mediana(tempoB)};
}

void Relate(benchmark::State& state, const Comparacao& c, double alvo, const char* nomeA, const char* nomeB,
            const char* rotulo) {
  state.SetLabel(rotulo);
  state.counters["figure"] = c.razao;
  state.counters["target"] = alvo;
  state.counters[std::string(nomeA) + "_ms"] = c.a * 1000;
  state.counters[std::string(nomeB) + "_ms"] = c.b * 1000;
  state.SetIterationTime(c.a);
}

// A row whose run failed ends with the reason, and the servers and folders made so far go.
template <void (*Corpo)(benchmark::State&)>
void Linha(benchmark::State& state) {
  try {
    Corpo(state);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

// Rounds of the one-file comparisons: a start takes tens of milliseconds and moves with the
// machine's load by more than a tenth, so a steady median needs many.
constexpr int kRodadas = 121;

// One current file, as a workstation starts every day.
struct UmArquivo {
  explicit UmArquivo(const std::string& configuracao) : inst(configuracao) { Prepare(inst, 1, 8, false, true); }
  Instalacao inst;
};

std::string RequisitosDeUm() { return LinhaRequisito(0, "1"); }

void TcpVsNoUpdate(benchmark::State& state) {
  Servidor servidor(RequisitosDeUm());
  UmArquivo tcp(Servidores("enderecoIP", servidor.Tcp()));
  UmArquivo semAtualizacao("PodeAtualizar=N\r\n" + Servidores("enderecoIP", servidor.Tcp()));
  for (auto _ : state) {
    Relate(state,
           Compare([&] { return tcp.inst.Rode({kAtualizado}); },
                   [&] { return semAtualizacao.inst.Rode({kSemAtualizacao}); }, kRodadas),
           1.3, "tcp", "no_update", "1 file: plain TCP / PodeAtualizar=N");
  }
}
BENCHMARK(Linha<TcpVsNoUpdate>)->Name("TcpVsNoUpdate")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// One file over HTTP against the same over TCP, the settings naming the server directly or the
// balancer (TServidor: Servidor or ServidorBalanceado).
template <typename TServidor>
void WebContraTcp(benchmark::State& state, std::string (*configuracao)(const std::string&, const std::string&),
                  const char* chaveUrl, const char* chaveIp, int rodadas, const char* rotulo) {
  TServidor servidor(RequisitosDeUm());
  UmArquivo http(configuracao(chaveUrl, servidor.Http()));
  UmArquivo tcp(configuracao(chaveIp, servidor.Tcp()));
  for (auto _ : state) {
    Relate(state,
           Compare([&] { return http.inst.Rode({kAtualizado}); }, [&] { return tcp.inst.Rode({kAtualizado}); },
                   rodadas),
           1.5, "http", "tcp", rotulo);
  }
}

void HttpVsTcp(benchmark::State& state) {
  WebContraTcp<Servidor>(state, Servidores, "enderecoURL", "enderecoIP", kRodadas, "1 file: direct HTTP / plain TCP");
}
BENCHMARK(Linha<HttpVsTcp>)->Name("HttpVsTcp")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BalancerHttpVsTcp(benchmark::State& state) {
  WebContraTcp<ServidorBalanceado>(state, Balanceadores, "EnderecoURL", "EnderecoIP", kRodadas,
                                   "1 file through the balancer: HTTP / TCP");
}
BENCHMARK(Linha<BalancerHttpVsTcp>)->Name("BalancerHttpVsTcp")
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// n files prepared as Prepare makes them, served over TCP by a server of their own.
struct Lote {
  Lote(int n, size_t tamanho, bool crcReal, bool comTamanhoData)
      : inst(""), biblioteca(Prepare(inst, n, tamanho, crcReal, comTamanhoData)), servidor(biblioteca.requisitos) {
    inst.Guarde("vtCFG.ini",
                "[VTUPDATE]\r\nCdSistema=7\r\nLocalUpdate=1\r\n" + Servidores("enderecoIP", servidor.Tcp()));
  }
  Instalacao inst;
  Biblioteca biblioteca;
  Servidor servidor;
};

void MemoryPerEntry(benchmark::State& state) {
  constexpr int kBase = 1000;
  constexpr int kGrande = 100000;
  Lote base(kBase, 0, false, true);
  Lote grande(kGrande, 0, false, true);
  for (auto _ : state) {
    std::vector<double> porEntrada;
    std::vector<double> picoBase;
    std::vector<double> picoGrande;
    double tempo = 0;
    for (int r = 0; r < 3; ++r) {
      picoBase.push_back(static_cast<double>(base.inst.Rode({kAtualizado}, {}, false, true).peak_rss_kib));
      const MeasuredRun run = grande.inst.Rode({kAtualizado}, {}, false, true);
      tempo = run.seconds;
      picoGrande.push_back(static_cast<double>(run.peak_rss_kib));
      porEntrada.push_back((picoGrande.back() - picoBase.back()) / (kGrande - kBase));
    }
    state.counters["figure"] = Mediana(porEntrada);
    state.counters["target"] = 1.0;
    state.counters["peak_1k_mib"] = Mediana(picoBase) / 1024;
    state.counters["peak_100k_mib"] = Mediana(picoGrande) / 1024;
    state.SetIterationTime(tempo);
  }
  state.SetLabel("KiB per entry above the peak at 1k");
}
BENCHMARK(Linha<MemoryPerEntry>)->Name("MemoryPerEntry")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Ten starts in a row with 10k requirements. What one start leaves to the next is the log (the
// settings and the history are put back before every run), so the tenth start is a start with
// the log of the nine before it in place. A start of this size moves with the machine's load by
// more than the target allows, so, as in the other comparisons, the first start (no log) and the
// tenth run in turns, round after round, and the figures are the medians of the rounds' ratios.
struct DezPartidas {
  double tempo = 0;
  double memoria = 0;
  double primeiro_s = 0;
  double decimo_s = 0;
  double primeiro_mib = 0;
  double decimo_mib = 0;
};

const DezPartidas& Dez() {
  static const DezPartidas dez = [] {
    Lote lote(10000, 0, false, true);
    for (int i = 0; i < 9; ++i) lote.inst.Rode({kAtualizado}, {}, i > 0);
    // Put back as a link: a start replaces the log with a new file, so the nine starts' log
    // stays as the ninth start left it, on the disk, with nothing new for the disk to write.
    const std::string log = lote.inst.Caminho("log/vtVerify.log");
    const std::string logDeNove = lote.inst.Caminho("log/nove-partidas.log");
    fs::rename(log, logDeNove);
    std::vector<double> tempo, memoria, t1, t10, m1, m10;
    for (int rodada = 0; rodada < 31; ++rodada) {
      const MeasuredRun primeiro = lote.inst.Rode({kAtualizado}, {}, false, true);
      fs::remove(log);
      fs::create_hard_link(logDeNove, log);
      const MeasuredRun decimo = lote.inst.Rode({kAtualizado}, {}, true, true);
      t1.push_back(primeiro.seconds);
      t10.push_back(decimo.seconds);
      m1.push_back(static_cast<double>(primeiro.peak_rss_kib) / 1024);
      m10.push_back(static_cast<double>(decimo.peak_rss_kib) / 1024);
      tempo.push_back(t10.back() / t1.back());
      memoria.push_back(m10.back() / m1.back());
    }
    return DezPartidas{Mediana(tempo), Mediana(memoria), Mediana(t1), Mediana(t10), Mediana(m1), Mediana(m10)};
  }();
  return dez;
}

void TenStartsTime(benchmark::State& state) {
  for (auto _ : state) {
    const DezPartidas& d = Dez();
    state.counters["figure"] = d.tempo;
    state.counters["target"] = 1.1;
    state.counters["first_ms"] = d.primeiro_s * 1000;
    state.counters["tenth_ms"] = d.decimo_s * 1000;
    state.SetIterationTime(d.decimo_s);
  }
  state.SetLabel("10k requirements: tenth start / first, time");
}
BENCHMARK(Linha<TenStartsTime>)->Name("TenStartsTime")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void TenStartsMemory(benchmark::State& state) {
  for (auto _ : state) {
    const DezPartidas& d = Dez();
    state.counters["figure"] = d.memoria;
    state.counters["target"] = 1.1;
    state.counters["first_mib"] = d.primeiro_mib;
    state.counters["tenth_mib"] = d.decimo_mib;
    state.SetIterationTime(d.decimo_s);
  }
  state.SetLabel("10k requirements: tenth start / first, peak memory");
}
BENCHMARK(Linha<TenStartsMemory>)->Name("TenStartsMemory")
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Rounds of 100, 1k and 10k records until 31 are done or a minute has gone (the quadratic
// form takes that long); the times per record from each size's fastest round (a difference of
// two runs, which other work on the machine moves by more than a tenth in a median), the medians
// of what each run wrote.
struct Historico {
  double porRegistro1k = 0;
  double porRegistro10k = 0;
  double escrito1k = 0;
  double escrito10k = 0;
  double rodada10k = 0;
};

const Historico& SemTamanhoData() {
  static const Historico h = [] {
    // The history records lack the size and the date: the run fills every one in.
    Lote cem(100, 8, false, false);
    Lote mil(1000, 8, false, false);
    Lote dezMil(10000, 8, false, false);
    std::vector<double> t100, t1k, t10k, e1k, e10k;
    const auto fim = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    do {
      t100.push_back(cem.inst.Rode({kPreenchido, kAtualizado}).seconds);
      const MeasuredRun r1k = mil.inst.Rode({kPreenchido, kAtualizado});
      const MeasuredRun r10k = dezMil.inst.Rode({kPreenchido, kAtualizado});
      t1k.push_back(r1k.seconds);
      t10k.push_back(r10k.seconds);
      e1k.push_back(static_cast<double>(r1k.written_kib));
      e10k.push_back(static_cast<double>(r10k.written_kib));
    } while (t10k.size() < 31 && std::chrono::steady_clock::now() < fim);
    return Historico{(Menor(t1k) - Menor(t100)) / 900, (Menor(t10k) - Menor(t1k)) / 9000, Mediana(e1k) / 1000,
                     Mediana(e10k) / 10000, Mediana(t10k)};
  }();
  return h;
}

void HistoryWithoutSizeAndDate(benchmark::State& state) {
  for (auto _ : state) {
    const Historico& h = SemTamanhoData();
    state.counters["figure"] = h.porRegistro10k / h.porRegistro1k;
    state.counters["target"] = 2.0;
    state.counters["per_record_1k_us"] = h.porRegistro1k * 1e6;
    state.counters["per_record_10k_us"] = h.porRegistro10k * 1e6;
    state.counters["run_10k_ms"] = h.rodada10k * 1000;
    state.SetIterationTime(h.rodada10k);
  }
  state.SetLabel("whole run: time per record 1k..10k / 100..1k");
}
BENCHMARK(Linha<HistoryWithoutSizeAndDate>)->Name("HistoryWithoutSizeAndDate")
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Where syncs cost much per record, they hide the rewrites from the time; the bytes written do not.
void HistoryWithoutSizeAndDateWritten(benchmark::State& state) {
  for (auto _ : state) {
    const Historico& h = SemTamanhoData();
    state.counters["figure"] = h.escrito10k / h.escrito1k;
    state.counters["target"] = 2.0;
    state.counters["written_per_record_1k_kib"] = h.escrito1k;
    state.counters["written_per_record_10k_kib"] = h.escrito10k;
    state.SetIterationTime(h.rodada10k);
  }
  state.SetLabel("whole run: disk bytes written per record at 10k / at 1k");
}
BENCHMARK(Linha<HistoryWithoutSizeAndDateWritten>)->Name("HistoryWithoutSizeAndDateWritten")
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Reads every file through, as the reference for the CRC checks.
double LeiaTodos(const std::vector<std::string>& caminhos) {
  const auto inicio = std::chrono::steady_clock::now();
  std::vector<char> buffer(1 << 16);
  size_t total = 0;
  for (const std::string& caminho : caminhos) {
    std::FILE* f = std::fopen(caminho.c_str(), "rb");
    if (f == nullptr) throw std::runtime_error("cannot read " + caminho);
    while (const size_t n = std::fread(buffer.data(), 1, buffer.size(), f)) total += n;
    std::fclose(f);
  }
  benchmark::DoNotOptimize(total);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
}

void CheckVsRead(benchmark::State& state) {
  constexpr int kArquivos = 10000;
  Lote lote(kArquivos, 32 << 10, true, true);
  Instalacao& inst = lote.inst;
  std::vector<std::string> caminhos;
  for (int i = 0; i < kArquivos; ++i) caminhos.push_back(inst.Caminho("bin/" + Nome(i)));
  for (auto _ : state) {
    LeiaTodos(caminhos);
    inst.Rode({kAtualizado}, {"/check"});
    inst.Rode({kAtualizado});
    std::vector<double> crc, tamanho, leitura;
    for (int r = 0; r < 51; ++r) {
      crc.push_back(inst.Rode({kCrcIguais, kAtualizado}, {"/check"}).seconds);
      tamanho.push_back(inst.Rode({kAtualizado}).seconds);
      leitura.push_back(LeiaTodos(caminhos));
    }
    // The figure is a difference of two runs of a third of a second over a read of a tenth of
    // one: each side's fastest round (the run that other work on the machine held up least)
    // holds still from one benchmark run to the next, where a median of differences does not.
    state.counters["figure"] = (Menor(crc) - Menor(tamanho)) / Menor(leitura);
    state.counters["target"] = 1.2;
    state.counters["check_run_ms"] = Mediana(crc) * 1000;
    state.counters["size_date_run_ms"] = Mediana(tamanho) * 1000;
    state.counters["read_ms"] = Mediana(leitura) * 1000;
    state.SetIterationTime(Mediana(crc));
  }
  state.SetLabel("(check run - size/date run) / reading the files, fastest rounds");
}
BENCHMARK(Linha<CheckVsRead>)->Name("CheckVsRead")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The log as a workstation has it once it is full: runs of this same start, divided as the loader
// divides them, up to the default cap, so that the start drops the oldest run as it saves its own.
// It is put back before each start as a link (a start replaces the log with a new file).
void LogAtCapVsNoLog(benchmark::State& state) {
  Servidor servidor(RequisitosDeUm());
  UmArquivo um(Servidores("enderecoIP", servidor.Tcp()));
  Instalacao& inst = um.inst;
  inst.Rode({kAtualizado});
  const std::string execucao = inst.Log();
  std::string cheio = execucao;
  while (cheio.size() + kDivisoria.size() + execucao.size() <= vt::TvtUpdLog::kTamanhoMaximoLogPadrao) {
    cheio += kDivisoria + execucao;
  }
  const std::string log = inst.Caminho("log/vtVerify.log");
  const std::string logCheio = inst.Caminho("log/cheio.log");
  testsupport::WriteFile(logCheio, cheio);
  const auto comLogCheio = [&] {
    fs::remove(log);
    fs::create_hard_link(logCheio, log);
    const MeasuredRun run = inst.Rode({kAtualizado}, {}, true);
    if (fs::file_size(log) > vt::TvtUpdLog::kTamanhoMaximoLogPadrao) throw std::runtime_error("the log passed its cap");
    return run;
  };
  for (auto _ : state) {
    Relate(state, Compare(comLogCheio, [&] { return inst.Rode({kAtualizado}); }, kRodadas), 1.3, "log_at_cap",
           "no_log", "1 file: a start with the log at its cap / with no log");
  }
  state.counters["cap_mib"] = static_cast<double>(vt::TvtUpdLog::kTamanhoMaximoLogPadrao) / (1 << 20);
  state.counters["run_kib"] = static_cast<double>(execucao.size()) / 1024;
}
BENCHMARK(Linha<LogAtCapVsNoLog>)->Name("LogAtCapVsNoLog")
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// n requirements of files that are in place with an older version (control number 9 in the
// history, 10 required), so that each one needs an update; the loader saves the changes for the
// updater and starts it (a stand-in that ends at once).
struct TudoParaAtualizar {
  explicit TudoParaAtualizar(int n) : inst(""), servidor(Requisitos(n)) {
    inst.Guarde("vtCFG.ini",
                "[VTUPDATE]\r\nCdSistema=7\r\nLocalUpdate=1\r\n" + Servidores("enderecoIP", servidor.Tcp()));
    std::string historico;
    for (int i = 0; i < n; ++i) {
      testsupport::WriteFile(inst.Caminho("bin/" + Nome(i)), "");
      historico += "7;" + Computador() + ";" + Maiusculas(Nome(i)) + ";9;1;;;\r\n";
    }
    inst.Guarde("log/vtExec.hst", historico);
  }
  static std::string Requisitos(int n) {
    std::string requisitos;
    for (int i = 0; i < n; ++i) requisitos += LinhaRequisito(i, "1");
    return requisitos;
  }
  Instalacao inst;
  Servidor servidor;
};

void MemoryPerUpdate(benchmark::State& state) {
  constexpr int kBase = 1000;
  constexpr int kGrande = 20000;
  TudoParaAtualizar base(kBase);
  TudoParaAtualizar grande(kGrande);
  for (auto _ : state) {
    std::vector<double> porRequisito, picoBase, picoGrande;
    double tempo = 0;
    for (int r = 0; r < 3; ++r) {
      picoBase.push_back(static_cast<double>(base.inst.Rode({kAtualizar}, {}, false, true).peak_rss_kib));
      const MeasuredRun run = grande.inst.Rode({kAtualizar}, {}, false, true);
      tempo = run.seconds;
      picoGrande.push_back(static_cast<double>(run.peak_rss_kib));
      porRequisito.push_back((picoGrande.back() - picoBase.back()) / (kGrande - kBase));
    }
    state.counters["figure"] = Mediana(porRequisito);
    state.counters["target"] = 1.0;
    state.counters["peak_1k_mib"] = Mediana(picoBase) / 1024;
    state.counters["peak_20k_mib"] = Mediana(picoGrande) / 1024;
    state.SetIterationTime(tempo);
  }
  state.SetLabel("KiB per requirement above the peak at 1k, every one needing an update");
}
BENCHMARK(Linha<MemoryPerUpdate>)->Name("MemoryPerUpdate")
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
