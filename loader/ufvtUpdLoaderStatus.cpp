/*
 * Keeps the loader's status window as plain widget values, and Refresh hands the whole state_ to
 * the view after each change. The constructor lays the widgets out and opens the view with this
 * object as its event sink. FormCreate then translates texts, collapses the details and loads the
 * logo, and ApliqueNovoLayout restyles the texts. The view reports clicks, the timer and closing
 * through OnAction, which picks the handler. Showing or hiding details resizes the client area,
 * moving or stretching the bottom-anchored widgets.
 */
#include "loader/ufvtUpdLoaderStatus.h"

#include <algorithm>
#include <cstdio>

#include "loader/Picture.h"
#include "loader/uvtUpdTranslator.h"
#include "loader/uvtUpdUtil.h"
#include "os/os.h"
#include "os/regional.h"
#include "rtl/Classes.h"
#include "rtl/SysUtils.h"

namespace vt {
namespace {

// Design-time client size; FormCreate records this height as FFormHeight, the height without
// details.
constexpr int kClientWidth = 448;
constexpr int kClientHeight = 265;
// The layout's dark grey text colour (hexadecimal 4A4A4A).
constexpr std::uint32_t kCinzaEscuro = 0x4A4A4A;
// Design-time teal of the title, in the platform's blue-green-red order.
constexpr std::uint32_t kVerdeAzulado = 0x808040;
// 10 points at 96 dots per inch.
constexpr int kDezPontosEmPixels = 13;

// Sets position, size and anchors plus the form's default 11-pixel font; callers then set the
// rest.
gui::Widget Componente(const char* name, gui::WidgetKind kind, int left, int top, int width,
                       int height, unsigned anchors = gui::kAnchorLeft | gui::kAnchorTop) {
  gui::Widget w;
  w.name = name;
  w.kind = kind;
  w.left = left;
  w.top = top;
  w.width = width;
  w.height = height;
  w.anchors = anchors;
  w.font.name = "MS Sans Serif";
  w.font.height_px = 11;
  return w;
}

}  // namespace

TfvtUpdLoaderStatus::TfvtUpdLoaderStatus() : TfvtUpdLoaderStatus(gui::CurrentUi()) {}

TfvtUpdLoaderStatus::TfvtUpdLoaderStatus(gui::Ui& ui) : ui_(ui) {
  using gui::WidgetKind;
  constexpr unsigned kL = gui::kAnchorLeft;
  constexpr unsigned kT = gui::kAnchorTop;
  constexpr unsigned kR = gui::kAnchorRight;
  constexpr unsigned kB = gui::kAnchorBottom;

  // Design-time layout.
  Borda = Componente("Borda", WidgetKind::kShape, 0, 0, kClientWidth, kClientHeight, kL | kT | kR | kB);

  lbTarefa = Componente("lbTarefa", WidgetKind::kLabel, 5, 147, 436, 31, kL | kT | kR);
  lbTarefa.align = gui::HAlign::kCenter;
  lbTarefa.word_wrap = true;
  lbTarefa.transparent = true;
  lbTarefa.text = "Tarefa ...";

  lbVersao = Componente("lbVersao", WidgetKind::kLabel, 407, 117, 33, 13, kT | kR);
  lbVersao.auto_size = true;
  lbVersao.align = gui::HAlign::kRight;
  lbVersao.transparent = true;
  lbVersao.text = "Versão";

  pbDetalhes = Componente("pbDetalhes", WidgetKind::kButton, 146, 209, 74, 22, kT | kR);
  pbDetalhes.hint = "Mostra os detalhes do erro ocorrido";
  pbDetalhes.show_hint = true;
  pbDetalhes.text = "Detalhes >>";
  pbDetalhes.align = gui::HAlign::kCenter;

  mmLog = Componente("mmLog", WidgetKind::kMemo, 4, 6, 440, 81, kL | kT | kR);

  imLogoProjeto = Componente("imLogoProjeto", WidgetKind::kImage, 1, 1, 446, 264);
  imLogoVeltrane = Componente("imLogoVeltrane", WidgetKind::kImage, -3, 204, 4, 49);
  imLogoVeltrane.auto_size = true;

  pbFechar = Componente("pbFechar", WidgetKind::kButton, 226, 209, 76, 22, kT | kR);
  pbFechar.show_hint = true;
  pbFechar.text = "Fechar";
  pbFechar.align = gui::HAlign::kCenter;
  pbFechar.visible = false;

  shPbDetalhes = Componente("shPbDetalhes", WidgetKind::kShape, 145, 208, 76, 24, kT | kR);
  shPbFechar = Componente("shPbFechar", WidgetKind::kShape, 225, 208, 78, 24, kT | kR);

  lbTitulo = Componente("lbTitulo", WidgetKind::kLabel, 371, 99, 69, 16, kT | kR);
  lbTitulo.align = gui::HAlign::kRight;
  lbTitulo.transparent = true;
  lbTitulo.text = "Verificador";
  lbTitulo.font = gui::Font{"Arial", 13, true, kVerdeAzulado};

  ShapeBarra = Componente("ShapeBarra", WidgetKind::kShape, 54, 178, 340, 11, kL | kT | kR);
  barra_loader = Componente("barra_loader", WidgetKind::kAnimation, 58, 180, 330, 7);

  shSalvarDet = Componente("shSalvarDet", WidgetKind::kShape, 340, 237, 102, 24, kR | kB);
  shSalvarDet.visible = false;
  pbSalvarDet = Componente("pbSalvarDet", WidgetKind::kButton, 341, 238, 100, 22, kR | kB);
  pbSalvarDet.show_hint = true;
  pbSalvarDet.text = "Salvar detalhes...";
  pbSalvarDet.align = gui::HAlign::kCenter;
  pbSalvarDet.visible = false;

  SaveDialog.Filter = "Todos arquivos (*.*)|*.*|Arquivos texto (*.txt)|*.txt";
  SaveDialog.DefaultExt = "*.txt";

  pbProgresso = Componente("pbProgresso", WidgetKind::kProgress, 52, 150, 343, 9);
  pbProgresso.smooth = true;
  pbProgresso.visible = false;

  state_.caption = "Carregando o Sistema";
  state_.client_width = kClientWidth;
  state_.client_height = kClientHeight;
  state_.border = false;
  state_.centred = true;
  state_.color = gui::kColorButtonFace;
  state_.font = gui::Font{"MS Sans Serif", 11, false, gui::kColorBlack};
  // Stacking order: picture at the back, then frames, texts and buttons, then the controls that
  // have windows of their own (always above the others on the platform).
  componentes_ = {&Borda,      &imLogoProjeto, &imLogoVeltrane, &shPbDetalhes, &shPbFechar,
                  &ShapeBarra, &shSalvarDet,   &lbTitulo,       &lbTarefa,     &lbVersao,
                  &pbDetalhes, &pbFechar,      &pbSalvarDet,    &mmLog,        &barra_loader,
                  &pbProgresso};
  // The order of componentes_ gives each widget its index in state_.widgets, and widgets earlier
  // in it are drawn first.
  state_.widgets.assign(componentes_.begin(), componentes_.end());

  // The view must exist before the first Refresh, which calls view_->Update; its clicks come back
  // through OnAction.
  view_ = ui_.OpenStatusView(*this);
  FormCreate();
  Refresh();

  // Another loader recognises a running one by this class, which one process at a time holds.
  // Held already, it tells of a loader started at the same instant (ClasseDeOutroLoader); any
  // other failure leaves this window without the mark.
  os::Result<std::unique_ptr<os::WindowClassRegistration>> registration =
      os::Current().Process().RegisterWindowClass(kClassName);
  // On success the registration lives until the destructor; any failure leaves registration_ null.
  if (registration) registration_ = std::move(registration.Value());
  // Only the held-class error sets the flag; every other failure leaves it false.
  FbClasseDeOutroLoader = registration.Code() == os::kErrorClassHeld;
}

TfvtUpdLoaderStatus::~TfvtUpdLoaderStatus() {
  // Releases the view before the class registration; the members' default destruction order would
  // do the reverse.
  view_.reset();
  registration_.reset();
}

void TfvtUpdLoaderStatus::FormCreate() {
  // MostreDetalhes places the memo at this height and EscondaDetalhes shrinks back to it.
  FFormHeight = state_.client_height;

  pbDetalhes.visible = false;
  pbFechar.visible = false;
  shPbDetalhes.visible = false;
  shPbFechar.visible = false;

  // Button texts and hints come from the translation table by message number.
  pbFechar.text = GetMensagemTraduzida(89);
  pbFechar.hint = GetMensagemTraduzida(90);
  pbDetalhes.text = GetMensagemTraduzida(6);
  pbSalvarDet.text = GetMensagemTraduzida(91);
  pbSalvarDet.hint = GetMensagemTraduzida(92);

  // Client height still equals FFormHeight here, so SetClientHeight returns at once and only the
  // memo and save controls change.
  EscondaDetalhes();
  CarregueLogo();
}

void TfvtUpdLoaderStatus::CarregueLogo() {
  FbNovoLayout = false;
  TPicture picture;
  CarregueJPEGDoRecurso("LOGO_NOVOSTYLENEV", picture);
  if (!picture.Empty()) {
    // The decoded rows reach the view as a gui::Image of the same width and height; an empty
    // result leaves imLogoProjeto without a picture.
    auto image = std::make_shared<gui::Image>();
    image->width = picture.Width();
    image->height = picture.Height();
    image->rgb = picture.Pixels();
    imLogoProjeto.picture = std::move(image);
  }
  ApliqueNovoLayout();
}

void TfvtUpdLoaderStatus::ApliqueNovoLayout() {
  FbNovoLayout = true;
  for (gui::Widget* w : {&pbDetalhes, &pbFechar, &pbSalvarDet, &lbTitulo, &lbTarefa, &lbVersao, &mmLog}) {
    w->font.name = "Segoe UI";
  }

  lbTitulo.font.color = kCinzaEscuro;
  lbTitulo.visible = false;

  lbTarefa.font.height_px = kDezPontosEmPixels;
  lbTarefa.font.bold = false;
  lbTarefa.font.color = kCinzaEscuro;
  // With bottom vertical alignment, one line of task text sits at the label's lower edge, 110 + 31
  // = 141.
  lbTarefa.top = 110;
  lbTarefa.layout = gui::VAlign::kBottom;

  lbVersao.font.color = kCinzaEscuro;
  lbVersao.top = 240;
  lbVersao.left = 20;
  lbVersao.align = gui::HAlign::kLeft;

  pbProgresso.visible = true;
  // Each AtualizeTarefa advances one step, so from the eighth call on the bar stays full at 8.
  pbProgresso.position = 0;
  pbProgresso.maximum = 8;
}

void TfvtUpdLoaderStatus::SetClientHeight(int height) {
  // Bottom-anchored widgets follow the change: anchored top and bottom they stretch, bottom only
  // they move. From 265 to 395 (delta 130), Borda grows to 395 and pbSalvarDet moves from 238 to
  // 368.
  const int delta = height - state_.client_height;
  if (delta == 0) return;
  state_.client_height = height;
  for (gui::Widget* w : componentes_) {
    if ((w->anchors & gui::kAnchorBottom) == 0) continue;
    if ((w->anchors & gui::kAnchorTop) != 0) {
      w->height += delta;
    } else {
      w->top += delta;
    }
  }
}

void TfvtUpdLoaderStatus::MostreDetalhes() {
  // Memo of 100 pixels below the original height; the window grows by it plus a button height and
  // 8 pixels: 265 + 100 + 22 + 8 = 395.
  mmLog.height = 100;
  mmLog.top = FFormHeight;
  mmLog.left = 5;
  SetClientHeight(FFormHeight + 100 + pbDetalhes.height + 8);
  pbSalvarDet.visible = true;
  shSalvarDet.visible = true;
}

void TfvtUpdLoaderStatus::EscondaDetalhes() {
  // The memo takes no room; SetClientHeight moves the bottom-anchored widgets back by the same
  // delta.
  mmLog.height = 0;
  SetClientHeight(FFormHeight);
  pbSalvarDet.visible = false;
  shSalvarDet.visible = false;
}

void TfvtUpdLoaderStatus::AtualizeTarefa(const std::string& pTarefa) {
  lbTarefa.text = pTarefa.empty() ? std::string() : pTarefa + "...";
  pbProgresso.position = std::min(pbProgresso.position + 1, pbProgresso.maximum);
  // Refresh hands the change to the view; ProcessMessages then runs pending events before the
  // caller continues.
  Refresh();
  ProcessMessages();
}

void TfvtUpdLoaderStatus::AtualizeVersao(const std::string& pVersao) {
  lbVersao.text = pVersao;
  Refresh();
  ProcessMessages();
}

void TfvtUpdLoaderStatus::AtualizeLogErro(const std::string& pLog) {
  mmLog.text = pLog;
  // Blank means empty after trimming, so a log holding only whitespace counts as no error.
  const bool comErro = !rtl::Trim(pLog).empty();
  pbDetalhes.visible = comErro;
  shPbDetalhes.visible = comErro;
  pbFechar.visible = comErro;
  shPbFechar.visible = comErro;
  pbProgresso.visible = !comErro;
  if (comErro) barra_loader.active = false;
  Refresh();
  ProcessMessages();
}

void TfvtUpdLoaderStatus::Show() {
  visible_ = true;
  Refresh();
  view_->Show();
}

void TfvtUpdLoaderStatus::Hide() {
  visible_ = false;
  Refresh();
  view_->Hide();
}

void TfvtUpdLoaderStatus::ShowModal() {
  visible_ = true;
  // While modal_ is set, FormClose ends the modal display through EndModal instead of hiding; both
  // flags drop once view_->ShowModal returns.
  modal_ = true;
  Refresh();
  view_->ShowModal();
  modal_ = false;
  visible_ = false;
}

void TfvtUpdLoaderStatus::Close() { FormClose(); }

void TfvtUpdLoaderStatus::FormClose() {
  // Closing ends the modal display and hides the window; the loader destroys it later.
  if (modal_) {
    // Modal display takes precedence over plain visibility; when neither is set, closing does
    // nothing.
    view_->EndModal();
  } else if (visible_) {
    Hide();
  }
}

void TfvtUpdLoaderStatus::ProcessMessages() { ui_.ProcessMessages(); }

void TfvtUpdLoaderStatus::pbDetalhesClick() {
  // tag is 0 initially (details hidden) and 1 while they are shown; each click flips it.
  if (pbDetalhes.tag == 1) {
    pbDetalhes.text = GetMensagemTraduzida(6);
    pbDetalhes.tag = 0;
    EscondaDetalhes();
  } else {
    pbDetalhes.text = GetMensagemTraduzida(5);
    pbDetalhes.tag = 1;
    MostreDetalhes();
  }
  Refresh();
}

void TfvtUpdLoaderStatus::pbFecharClick() { Close(); }

std::string TfvtUpdLoaderStatus::GetPrefixoArquivoLog() const {
  const os::DateTime hoje = os::Current().Region().LocalNow();
  char data[16];
  std::snprintf(data, sizeof data, "%04d%02d%02d", hoje.year % 10000, hoje.month % 100, hoje.day % 100);
  return "LOG_" + GetNomeExecutavelSemExtensao() + "_" + data;
}

void TfvtUpdLoaderStatus::pbSalvarDetClick() {
  // Proposes the executable's folder and today's log name; a cancelled dialog returns before
  // anything is written.
  SaveDialog.InitialDir = GetDiretorioExecutavel();
  SaveDialog.FileName = GetPrefixoArquivoLog() + ".txt";
  std::optional<std::string> escolhido = view_->AskSaveFileName(SaveDialog.InitialDir, SaveDialog.FileName,
                                                                SaveDialog.Filter, SaveDialog.DefaultExt);
  if (!escolhido) return;
  SaveDialog.FileName = *escolhido;
  rtl::TStringList linhas;
  // Errors from SaveToFile propagate to OnAction, which shows them in a message box.
  linhas.SetText(mmLog.text);
  linhas.SetEncoding(rtl::TextEncoding::Ansi);
  linhas.SaveToFile(SaveDialog.FileName);
}

void TfvtUpdLoaderStatus::TimerFreezeTimer() { ProcessMessages(); }

void TfvtUpdLoaderStatus::Refresh() {
  // The timer's interval and enabled flag travel in state_, so the view learns of them at each
  // refresh.
  state_.timer_interval_ms = TimerFreeze.Interval;
  state_.timer_enabled = TimerFreeze.Enabled;
  view_->Update(state_);
}

void TfvtUpdLoaderStatus::OnAction(gui::Action action, const gui::Widget* widget) {
  // A failing handler is reported and the window stays as it is, as the platform does for an
  // exception escaping an event handler.
  try {
    switch (action) {
      case gui::Action::kClick:
        // Matched by address against the member widgets; clicks on any other widget are ignored.
        if (widget == &pbDetalhes) pbDetalhesClick();
        if (widget == &pbFechar) pbFecharClick();
        if (widget == &pbSalvarDet) pbSalvarDetClick();
        break;
      case gui::Action::kTimer:
        TimerFreezeTimer();
        break;
      case gui::Action::kCloseWindow:
        Close();
        break;
    }
  } catch (const rtl::Exception& e) {
    // Other exception types are not caught here; the message box is titled with the window
    // caption.
    ui_.ShowError(state_.caption, e.Message());
  }
}

}  // namespace vt
