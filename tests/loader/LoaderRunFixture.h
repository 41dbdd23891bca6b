#pragma once
// Fixture of the loader run on the in-memory os: the loader is C:\App\loader.exe, the host facet
// names the workstation, and the user interface is a recorder that keeps every task line,
// every message box and the modal displays instead of drawing anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/StatusView.h"
#include "loader/ufvtUpdLoaderStatusVersao.h"
#include "loader/uvtUpdConfig.h"
#include "loader/uvtUpdLoader.h"
#include "os/fake/host.h"
#include "rtl/Encoding.h"
#include "tests/loader/LoaderFixture.h"

namespace vt::testing {

// What the recording user interface saw.
struct TRegistroUi {
  int janelas = 0;                  // status windows opened
  std::vector<std::string> tarefas;  // task line texts, each time it changed
  std::vector<std::string> versoes;
  std::string detalhes;              // last details text
  int modais = 0;
  int mostradas = 0;
  std::vector<std::string> mensagens;  // message boxes: the text
  std::vector<std::string> desfechos;  // the run's outcome reports
  std::function<void()> ao_abrir_janela;  // called as a status window opens
};

class RecordingUi : public gui::Ui {
 public:
  explicit RecordingUi(TRegistroUi& registro) : registro_(registro) {}

  std::unique_ptr<gui::StatusView> OpenStatusView(gui::StatusEvents&) override {
    ++registro_.janelas;
    if (registro_.ao_abrir_janela) registro_.ao_abrir_janela();
    return std::make_unique<View>(registro_);
  }
  void ProcessMessages() override {}
  void ShowError(const std::string&, const std::string& text) override { registro_.mensagens.push_back(text); }
  void ReportOutcome(const std::string& text) override { registro_.desfechos.push_back(text); }

 private:
  class View : public gui::StatusView {
   public:
    explicit View(TRegistroUi& registro) : registro_(registro) {}
    void Update(const gui::WindowState& state) override {
      for (const gui::Widget* w : state.widgets) {
        if (w->name == "lbTarefa" && w->text != tarefa_) {
          tarefa_ = w->text;
          registro_.tarefas.push_back(tarefa_);
        } else if (w->name == "lbVersao" && w->text != versao_) {
          versao_ = w->text;
          registro_.versoes.push_back(versao_);
        } else if (w->name == "mmLog") {
          registro_.detalhes = w->text;
        }
      }
    }
    void Show() override { ++registro_.mostradas; }
    void Hide() override {}
    void ShowModal() override { ++registro_.modais; }
    void EndModal() override {}
    std::optional<std::string> AskSaveFileName(const std::string&, const std::string&, const std::string&,
                                               const std::string&) override {
      return std::nullopt;
    }

   private:
    TRegistroUi& registro_;
    std::string tarefa_ = "Tarefa ...";
    std::string versao_ = "Versão";
  };

  TRegistroUi& registro_;
};

class LoaderRunFixture : public LoaderFixture {
 public:
  using Mensagens = std::vector<std::string>;
  // What the run's handler puts in front of every message box text.
  static inline const std::string kPrefixoErro = "Houve um erro durante o carregamento do sistema. ";
 protected:
  LoaderRunFixture() {
    host_.computer_name = "estacao01";
    host_.lookup = os::HostLookup{"estacao01.empresa.local", {{10, 1, 2, 3}}};
    host_.user_name = "maria";
    host_.versions["C:\\App\\loader.exe"] = os::ExeVersion{5, 1, 0, 0};
    fake_.Services().host = &host_;
    fake_.files.AddFile("C:\\App\\LOADERAPP.exe", "sistema");
    fake_.files.AddFile("C:\\App\\vtExec.exe", "atualizador");
  }

  // The loader names its version file process-wide; later tests start without one.
  ~LoaderRunFixture() override { DefinaArquivoVersao(""); }

  void Cfg(const std::string& psConteudo) { fake_.files.AddFile("C:\\App\\vtCFG.ini", psConteudo); }

  // One process: the units start, the loader is made, runs once with check mode as the program
  // block decides it, and is freed; the units stop.
  void Execute(const std::vector<std::string>& pParametros = {}) {
    fake_.processes.SetArguments(pParametros);
    Start();
    {
      TvtUpdLoader oLoader;
      oLoader.Execute(PrimeiroParametroMaiusculo() == "/CHECK");
      cdSistema_ = oLoader.vtCdSistema();
      cdLocalUpdate_ = oLoader.vtCdLocalUpdate();
      podeAtualizar_ = oLoader.vtPodeAtualizar();
    }
    falhaAoSalvar_ = TvtUpdLoader::FalhaAoSalvarLog();
    Stop();
  }

  // The saved log file, as UTF-8 lines.
  std::vector<std::string> Linhas() const {
    std::vector<std::string> linhas;
    const std::optional<std::string> bytes = fake_.files.Content("C:\\App\\log\\vtVerify.log");
    if (!bytes) return linhas;
    const std::string texto = rtl::AnsiToUtf8(*bytes);
    size_t inicio = 0;
    while (inicio < texto.size()) {
      size_t fim = texto.find("\r\n", inicio);
      if (fim == std::string::npos) fim = texto.size();
      linhas.push_back(texto.substr(inicio, fim - inicio));
      inicio = fim + 2;
    }
    return linhas;
  }
  std::string Log() const {
    std::string texto;
    for (const std::string& l : Linhas()) texto += l + "\n";
    return texto;
  }
  // Number of log lines whose text (after the stamp) is exactly psTexto.
  int Conte(const std::string& psTexto) const {
    const std::vector<std::string> linhas = Linhas();
    return static_cast<int>(std::count_if(linhas.begin(), linhas.end(), [&](const std::string& l) {
      return l.size() >= psTexto.size() + 3 && l.compare(l.size() - psTexto.size(), psTexto.size(), psTexto) == 0 &&
             l.compare(l.size() - psTexto.size() - 3, 3, " : ") == 0;
    }));
  }
  // Lines containing the text.
  int ConteContendo(const std::string& psTexto) const {
    const std::vector<std::string> linhas = Linhas();
    return static_cast<int>(std::count_if(linhas.begin(), linhas.end(),
                                          [&](const std::string& l) { return l.find(psTexto) != std::string::npos; }));
  }

  const std::vector<os::fake::FakeProcesses::StartedProgram>& Iniciados() const {
    return fake_.processes.Started();
  }

  os::fake::FakeHost host_;
  TRegistroUi ui_;
  RecordingUi recorder_{ui_};
  gui::ScopedUi scopedUi_{recorder_};
  int32_t cdSistema_ = 0;
  int32_t cdLocalUpdate_ = 0;
  bool podeAtualizar_ = false;
  std::exception_ptr falhaAoSalvar_;
};

}  // namespace vt::testing
