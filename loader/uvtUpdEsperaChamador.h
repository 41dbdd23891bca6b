#pragma once
// Waits until no process runs a given executable (the business system), so that its files are
// not replaced under a running program.
#include <cstdint>
#include <functional>
#include <string>

namespace os {
class ProgramFinder;
}

namespace vt {

// Progress report: one text.
using TLogEvent = std::function<void(const std::string& psLog)>;

class TvtUpdEsperaChamador {
 public:
  explicit TvtUpdEsperaChamador(std::string psLocalExecutavel);

  // Polls the process list until no process runs the executable (os::Processes::FindProgram:
  // its image, or on POSIX a script's interpreter or Wine running it; paths compared without
  // regard to case by the platform's rule, os::SameImagePath), pausing 300 ms after each poll
  // that finds it, at most 400 polls. Each such poll reports "Aguardando o encerramento da
  // aplicação" (+ "..." with the flag) to OnLog and processes pending window messages. Raises
  // rtl::Exception naming the file when it still runs after the last pause.
  void AguardarAteEncerramentoAplicacao();

  // The file-based test: True when the file is missing or the polls are used up; otherwise one
  // more poll: pause, then True when the file can be opened for writing.
  bool ChamadorEncerrado();

  const TLogEvent& OnLog() const { return FoLogEvent; }
  void SetOnLog(TLogEvent value) { FoLogEvent = std::move(value); }
  bool ColocarReticenciasEmMensagensLog() const { return FbColocarReticenciasEmMensagensLog; }
  void SetColocarReticenciasEmMensagensLog(bool value) { FbColocarReticenciasEmMensagensLog = value; }

  const std::string& LocalExecutavel() const { return FLocalExecutavel; }
  int32_t TempoEspera() const { return FTempoEspera; }
  int32_t CiclosEspera() const { return FCiclosEspera; }

 private:
  bool AplicacaoEmExecucao(os::ProgramFinder& poExecutavel) const;

  std::string FLocalExecutavel;
  int32_t FTempoEspera = 300;
  int32_t FCiclosEspera = 400;
  int32_t FCicloAtual = 0;
  TLogEvent FoLogEvent;
  bool FbColocarReticenciasEmMensagensLog = false;
};

}  // namespace vt
