#pragma once
// The loader's status window: task line, progress bar, version line and, after a failure, the
// run's log with buttons to show it, save it and close the window. The window's behaviour is
// kept here as plain values; a view of the user interface (gui/) draws them, so nothing here
// depends on a toolkit. The version number routines of the same unit are in
// ufvtUpdLoaderStatusVersao.h.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/StatusView.h"
#include "loader/ufvtUpdLoaderStatusVersao.h"
#include "os/process.h"

namespace vt {

class TfvtUpdLoaderStatus : private gui::StatusEvents {
 public:
  // The window class name that another loader looks for.
  static constexpr const char* kClassName = "TfvtUpdLoaderStatus";

  // Created hidden, without owner, on the current user interface (gui::CurrentUi()).
  // Raises vt::EJPEG when the logo resource is not a valid JPEG.
  TfvtUpdLoaderStatus();
  // The same on the given user interface (tests).
  explicit TfvtUpdLoaderStatus(gui::Ui& ui);
  ~TfvtUpdLoaderStatus() override;
  TfvtUpdLoaderStatus(const TfvtUpdLoaderStatus&) = delete;
  TfvtUpdLoaderStatus& operator=(const TfvtUpdLoaderStatus&) = delete;

  // Task line := pTarefa + "..." (an empty text empties it); the progress bar one step further,
  // never beyond its maximum; then pending window messages are processed.
  void AtualizeTarefa(const std::string& pTarefa);
  // Version line := pVersao; then pending window messages are processed.
  void AtualizeVersao(const std::string& pVersao);
  // Details text := pLog. A text that is not blank shows the details and close buttons, hides
  // the progress bar and stops the animation; a blank one does the opposite.
  void AtualizeLogErro(const std::string& pLog);

  void Show();
  void Hide();
  // Shows the window and returns when it is closed (the close button).
  void ShowModal();
  // Closes the window: ends the modal display; the window is not destroyed.
  void Close();
  bool Visible() const { return visible_; }
  // Processes pending window messages (of every window of the user interface).
  void ProcessMessages();

  // Client area size.
  int ClientWidth() const { return state_.client_width; }
  int ClientHeight() const { return state_.client_height; }
  const std::string& Caption() const { return state_.caption; }

  // Event handlers (the view calls them through OnAction; public so that the loader's tests
  // can press the buttons).
  void pbDetalhesClick();
  void pbFecharClick();
  // Asks for a file (proposing GetPrefixoArquivoLog + ".txt") and writes the details text to
  // it: Windows-1252, every line followed by CR LF, an existing file replaced. Raises
  // rtl::EFCreateError when the file cannot be written; cancelling does nothing.
  void pbSalvarDetClick();
  void TimerFreezeTimer();

  // "LOG_" + the executable's name up to its first "." in upper case + "_" + today as YYYYMMDD.
  std::string GetPrefixoArquivoLog() const;

  // True when another loader held the window class when this window tried to take it (two
  // loaders started at the same instant, both past the check for a running one).
  bool ClasseDeOutroLoader() const { return FbClasseDeOutroLoader; }

  int32_t FormHeight() const { return FFormHeight; }
  bool NovoLayout() const { return FbNovoLayout; }

  // Components, in declaration order.
  gui::Widget Borda;
  gui::Widget lbTarefa;
  gui::Widget lbVersao;
  gui::Widget pbDetalhes;
  gui::Widget mmLog;
  gui::Widget imLogoProjeto;
  gui::Widget imLogoVeltrane;
  gui::Widget pbFechar;
  gui::Widget shPbDetalhes;
  gui::Widget shPbFechar;
  gui::Widget lbTitulo;
  struct TTimer {
    int Interval = 1000;
    bool Enabled = true;
  } TimerFreeze;
  gui::Widget ShapeBarra;
  gui::Widget barra_loader;
  gui::Widget shSalvarDet;
  gui::Widget pbSalvarDet;
  struct TSaveDialog {
    std::string InitialDir;  // the installation folder
    std::string Filter;
    std::string DefaultExt;
    std::string FileName;  // the name proposed, then the one chosen
  } SaveDialog;
  gui::Widget pbProgresso;

 private:
  void OnAction(gui::Action action, const gui::Widget* widget) override;

  void FormCreate();
  void FormClose();
  void MostreDetalhes();
  void EscondaDetalhes();
  void CarregueLogo();
  void ApliqueNovoLayout();

  void SetClientHeight(int height);
  // Hands the current values to the view.
  void Refresh();

  gui::Ui& ui_;
  std::vector<gui::Widget*> componentes_;  // stacking order, first drawn first
  gui::WindowState state_;
  std::unique_ptr<gui::StatusView> view_;
  std::unique_ptr<os::WindowClassRegistration> registration_;
  bool visible_ = false;
  bool modal_ = false;

  int32_t FFormHeight = 0;
  bool FbNovoLayout = false;
  bool FbClasseDeOutroLoader = false;
};

}  // namespace vt
