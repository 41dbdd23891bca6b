/*
 * Drives the loader's status window first through a user interface that records what it is given,
 * then through the console interface writing to string streams. The window pushes its whole state
 * to the view on each change through Update, and the tests read both the form's widgets and the
 * recorded snapshots. During ShowModal the recording view replays a script of clicks as events
 * back into the window, which ends the display through EndModal. The fixture's Start sets up the
 * fake host, so anything read at start, such as the language file, must be in place before it.
 */
#include "loader/ufvtUpdLoaderStatus.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "gui/ConsoleUi.h"
#include "gui/StatusView.h"
#include "loader/uvtUpdUtil.h"
#include "os/files.h"
#include "os/os.h"
#include "rtl/Exception.h"
#include "tests/loader/LoaderFixture.h"
#include "tests/support/ScopedEnv.h"

namespace vt {
namespace {

// A user interface that draws nothing: it keeps what the window handed over, and plays the
// user's part from a script (buttons clicked during the modal display, the file chosen in the
// save dialog).
class RecordingUi : public gui::Ui {
 public:
  // One record per Update call, holding only the task label, the progress position and the client
  // height at that moment.
  struct Snapshot {
    std::string task;
    int progress = 0;
    int client_height = 0;
  };

  // Owned by the form through OpenStatusView; it reports back into RecordingUi and sends user
  // actions to the window's StatusEvents.
  class View : public gui::StatusView {
   public:
    View(RecordingUi& ui, gui::StatusEvents& events) : ui_(ui), events_(events) {}

    // Keeps the whole state so ShowModal can look widgets up by name, and appends a snapshot, so
    // updates.back() is the latest state handed over.
    void Update(const gui::WindowState& state) override {
      state_ = state;
      Snapshot s;
      s.client_height = state.client_height;
      for (const gui::Widget* w : state.widgets) {
        if (w->name == "lbTarefa") s.task = w->text;
        if (w->name == "pbProgresso") s.progress = w->position;
      }
      ui_.updates.push_back(s);
    }
    void Show() override { ui_.calls.push_back("Show"); }
    void Hide() override { ui_.calls.push_back("Hide"); }
    void ShowModal() override {
      ui_.calls.push_back("ShowModal");
      modal_ = true;
      // The script may leave the window open: a real user would have to close it; here the
      // script running out ends the modal display so that a faulty test cannot hang.
      while (modal_ && !ui_.clicks.empty()) {
        const std::string name = ui_.clicks.front();
        ui_.clicks.pop_front();
        // The names "timer" and "close-window" are not widgets; they stand for a timer tick and
        // for closing the window from outside.
        if (name == "timer") {
          events_.OnAction(gui::Action::kTimer, nullptr);
          continue;
        }
        if (name == "close-window") {
          events_.OnAction(gui::Action::kCloseWindow, nullptr);
          continue;
        }
        // The last widget with the given name wins; a name that is missing or hidden fails the
        // assertion, which also returns from ShowModal at once.
        const gui::Widget* target = nullptr;
        for (const gui::Widget* w : state_.widgets) {
          if (w->name == name) target = w;
        }
        ASSERT_NE(target, nullptr) << name;
        // Only what the user can see can be clicked.
        ASSERT_TRUE(target->visible) << name;
        events_.OnAction(gui::Action::kClick, target);
      }
      // True only when EndModal cleared the flag during the loop; false when the script ran out
      // with the window still open.
      ui_.modal_ended_by_window = !modal_;
      modal_ = false;
    }
    void EndModal() override { modal_ = false; }
    std::optional<std::string> AskSaveFileName(const std::string& folder, const std::string& proposed,
                                               const std::string& filter, const std::string& extension) override {
      ui_.folders.push_back(folder);
      ui_.proposed_names.push_back(proposed);
      ui_.filter = filter;
      ui_.default_extension = extension;
      // An empty answer queue acts as a cancelled dialog.
      if (ui_.save_answers.empty()) return std::nullopt;
      std::optional<std::string> answer = ui_.save_answers.front();
      ui_.save_answers.pop_front();
      return answer;
    }

    gui::WindowState state_;

   private:
    RecordingUi& ui_;
    gui::StatusEvents& events_;
    bool modal_ = false;
  };

  // The form owns the returned view; last_view is a borrowed pointer, valid only while that form
  // lives.
  std::unique_ptr<gui::StatusView> OpenStatusView(gui::StatusEvents& events) override {
    auto view = std::make_unique<View>(*this, events);
    last_view = view.get();
    return view;
  }
  // Counted so tests can check that each task or version update, and each timer tick, processes
  // messages once.
  void ProcessMessages() override { ++process_messages; }
  void ShowError(const std::string& caption, const std::string& text) override {
    errors.push_back(caption + "|" + text);
  }

  View* last_view = nullptr;
  std::vector<Snapshot> updates;
  std::vector<std::string> calls;
  int process_messages = 0;
  std::vector<std::string> errors;
  // The script for ShowModal, consumed from the front; what is left afterwards shows which clicks
  // never ran.
  std::deque<std::string> clicks;
  std::deque<std::optional<std::string>> save_answers;
  std::vector<std::string> folders;
  std::vector<std::string> proposed_names;
  std::string filter;
  std::string default_extension;
  bool modal_ended_by_window = false;
};

class StatusWindowTest : public testing::LoaderFixture {
 protected:
  void SetUp() override { Start(); }

  RecordingUi ui_;
};

TEST_F(StatusWindowTest, CreationLaysTheWindowOut) {
  TfvtUpdLoaderStatus form(ui_);
  EXPECT_FALSE(form.Visible());
  EXPECT_EQ(form.Caption(), "Carregando o Sistema");
  EXPECT_EQ(form.ClientWidth(), 448);
  EXPECT_EQ(form.ClientHeight(), 265);
  EXPECT_EQ(form.FormHeight(), 265);
  EXPECT_TRUE(form.NovoLayout());

  // These stay hidden until an error log arrives.
  for (const gui::Widget* w : {&form.pbDetalhes, &form.shPbDetalhes, &form.pbFechar, &form.shPbFechar,
                               &form.pbSalvarDet, &form.shSalvarDet, &form.lbTitulo}) {
    EXPECT_FALSE(w->visible) << w->name;
  }
  EXPECT_EQ(form.mmLog.height, 0);
  EXPECT_TRUE(form.pbProgresso.visible);
  EXPECT_EQ(form.pbProgresso.position, 0);
  EXPECT_EQ(form.pbProgresso.maximum, 8);

  EXPECT_EQ(form.lbTarefa.top, 110);
  EXPECT_EQ(form.lbTarefa.layout, gui::VAlign::kBottom);
  EXPECT_EQ(form.lbTarefa.font.name, "Segoe UI");
  EXPECT_EQ(form.lbTarefa.font.height_px, 13);
  EXPECT_EQ(form.lbTarefa.font.color, 0x4A4A4Au);
  EXPECT_EQ(form.lbVersao.left, 20);
  EXPECT_EQ(form.lbVersao.top, 240);
  EXPECT_EQ(form.lbVersao.align, gui::HAlign::kLeft);
  EXPECT_EQ(form.lbTitulo.font.color, 0x4A4A4Au);

  EXPECT_EQ(form.pbFechar.text, "Fechar");
  EXPECT_EQ(form.pbFechar.hint, "Fecha o aplicativo");
  EXPECT_EQ(form.pbDetalhes.text, "Detalhes >>");
  EXPECT_EQ(form.pbDetalhes.hint, "Mostra os detalhes do erro ocorrido");
  EXPECT_EQ(form.pbSalvarDet.text, "Salvar...");
  EXPECT_EQ(form.pbSalvarDet.hint, "Salva os detalhes do erro ocorrido em um arquivo a ser selecionado");
  EXPECT_EQ(form.TimerFreeze.Interval, 1000);
  EXPECT_TRUE(form.TimerFreeze.Enabled);

  // The compiled-in logo, handed to the view unscaled at (1, 1).
  ASSERT_NE(form.imLogoProjeto.picture, nullptr);
  EXPECT_EQ(form.imLogoProjeto.picture->width, 448);
  EXPECT_EQ(form.imLogoProjeto.picture->height, 263);
  EXPECT_EQ(form.imLogoProjeto.left, 1);
  EXPECT_EQ(form.imLogoProjeto.top, 1);

  // The view received the window at creation, in a stacking order with the picture behind the
  // texts and buttons.
  ASSERT_NE(ui_.last_view, nullptr);
  const auto& widgets = ui_.last_view->state_.widgets;
  // Position of a widget in the stacking list, or the list size if it is absent.
  auto index = [&](const gui::Widget& w) { return std::find(widgets.begin(), widgets.end(), &w) - widgets.begin(); };
  EXPECT_EQ(widgets.size(), 16u);
  EXPECT_LT(index(form.imLogoProjeto), index(form.lbTarefa));
  EXPECT_LT(index(form.shPbDetalhes), index(form.pbDetalhes));
  EXPECT_LT(index(form.imLogoProjeto), index(form.pbProgresso));
}

TEST_F(StatusWindowTest, SpanishCaptions) {
  // The language setting is read at start, so the file goes in between Stop and Start; with this
  // setting the captions come out in Spanish.
  Stop();
  fake_.files.AddFile("C:\\App\\vtCFG.ini", "[Geral]\r\nLingua=10\r\n");
  Start();
  TfvtUpdLoaderStatus form(ui_);
  EXPECT_EQ(form.pbDetalhes.text, "Detalles >>");
  EXPECT_EQ(form.pbFechar.text, "Cerrar");
  EXPECT_EQ(form.pbSalvarDet.text, "Grabar...");
  // The toggle keeps the language on both of its texts.
  form.pbDetalhesClick();
  EXPECT_EQ(form.pbDetalhes.text, "Detalles <<");
  form.pbDetalhesClick();
  EXPECT_EQ(form.pbDetalhes.text, "Detalles >>");
}

TEST_F(StatusWindowTest, TaskLinesAdvanceTheProgressUpToItsMaximum) {
  TfvtUpdLoaderStatus form(ui_);
  // An empty task still advances the progress and is shown without the dots.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Carregando o sistema", "Carregando o sistema..."},
      {"", ""},
      {"Aguardando o encerramento da aplicação", "Aguardando o encerramento da aplicação..."},
  };
  int expected_progress = 0;
  for (const auto& [task, shown] : cases) {
    const int messages_before = ui_.process_messages;
    form.AtualizeTarefa(task);
    ++expected_progress;
    EXPECT_EQ(form.lbTarefa.text, shown);
    EXPECT_EQ(form.pbProgresso.position, expected_progress);
    // The view saw the new line before the messages were processed, so it can repaint.
    ASSERT_FALSE(ui_.updates.empty());
    EXPECT_EQ(ui_.updates.back().task, shown);
    EXPECT_EQ(ui_.updates.back().progress, expected_progress);
    EXPECT_EQ(ui_.process_messages, messages_before + 1);
  }
  // Three steps so far plus seven more makes ten, but the position stops at the maximum of 8 while
  // the text keeps changing.
  for (int i = 0; i < 7; ++i) form.AtualizeTarefa("Passo " + std::to_string(i));
  EXPECT_EQ(form.pbProgresso.position, 8);
  EXPECT_EQ(form.pbProgresso.maximum, 8);
  EXPECT_EQ(form.lbTarefa.text, "Passo 6...");
}

TEST_F(StatusWindowTest, VersionLine) {
  TfvtUpdLoaderStatus form(ui_);
  const int messages_before = ui_.process_messages;
  form.AtualizeVersao("Versão do loader: 5.1.0.0");
  EXPECT_EQ(form.lbVersao.text, "Versão do loader: 5.1.0.0");
  // The version line leaves the progress where it was.
  EXPECT_EQ(form.pbProgresso.position, 0);
  EXPECT_EQ(ui_.process_messages, messages_before + 1);
}

TEST_F(StatusWindowTest, ErrorLogShowsOrHidesTheButtons) {
  struct Case {
    std::string log;
    bool buttons;
  };
  // Text made only of blanks, tabs and line breaks counts as empty; any other character, even "x"
  // with no line break, shows the buttons.
  const std::vector<Case> cases = {{"Erro: falhou\r\n", true}, {"   \t\r\n", false}, {"", false}, {"x", true}};
  TfvtUpdLoaderStatus form(ui_);
  for (const Case& c : cases) {
    // Re-armed before each case so the check below reflects this call: showing the buttons stops
    // the loader bar, an empty log leaves it running.
    form.barra_loader.active = true;
    form.AtualizeLogErro(c.log);
    EXPECT_EQ(form.mmLog.text, c.log);
    for (const gui::Widget* w : {&form.pbDetalhes, &form.shPbDetalhes, &form.pbFechar, &form.shPbFechar}) {
      EXPECT_EQ(w->visible, c.buttons) << w->name << " for \"" << c.log << "\"";
    }
    EXPECT_EQ(form.pbProgresso.visible, !c.buttons);
    EXPECT_EQ(form.barra_loader.active, !c.buttons);
    // The details area itself stays collapsed until the user asks for it.
    EXPECT_EQ(form.mmLog.height, 0);
    EXPECT_FALSE(form.pbSalvarDet.visible);
  }
}

TEST_F(StatusWindowTest, DetailsAreaExpandsAndCollapses) {
  TfvtUpdLoaderStatus form(ui_);
  form.AtualizeLogErro("Erro\r\n");
  // Two rounds show that the toggle returns to the same layout each time, with tag 1 meaning
  // expanded.
  for (int round = 0; round < 2; ++round) {
    form.pbDetalhesClick();
    EXPECT_EQ(form.pbDetalhes.tag, 1);
    EXPECT_EQ(form.pbDetalhes.text, "Detalhes <<");
    // Expanding adds 130 to the 265-pixel client height: the log runs from 265 to 365, the save
    // button sits 3 below it and its shape one pixel higher.
    EXPECT_EQ(form.ClientHeight(), 395);
    EXPECT_EQ(form.mmLog.top, 265);
    EXPECT_EQ(form.mmLog.Bottom(), 365);
    EXPECT_EQ(form.mmLog.left, 5);
    EXPECT_EQ(form.pbSalvarDet.top, 368);
    EXPECT_EQ(form.shSalvarDet.top, 367);
    EXPECT_TRUE(form.pbSalvarDet.visible);
    EXPECT_TRUE(form.shSalvarDet.visible);
    EXPECT_EQ(form.Borda.height, 395);
    // Buttons anchored to the top stay where they were.
    EXPECT_EQ(form.pbDetalhes.top, 209);
    EXPECT_EQ(ui_.updates.back().client_height, 395);

    form.pbDetalhesClick();
    EXPECT_EQ(form.pbDetalhes.tag, 0);
    EXPECT_EQ(form.pbDetalhes.text, "Detalhes >>");
    EXPECT_EQ(form.ClientHeight(), 265);
    EXPECT_EQ(form.mmLog.height, 0);
    EXPECT_EQ(form.pbSalvarDet.top, 238);
    EXPECT_FALSE(form.pbSalvarDet.visible);
    EXPECT_EQ(form.Borda.height, 265);
    EXPECT_EQ(ui_.updates.back().client_height, 265);
  }
}

TEST_F(StatusWindowTest, SaveWritesTheDetailsAsAnsiLinesWithCrLf) {
  // Xyz.Loader.exe gives XYZ in the proposed name, followed by the clock's date as year, month and
  // day.
  fake_.processes.SetExecutablePath("C:\\App\\Xyz.Loader.exe");
  fake_.clock.SetNow(os::DateTime{2024, 1, 31, 23, 59, 59, 0});
  fake_.files.AddDirectory("C:\\Logs");
  // An existing file is replaced, not appended to.
  fake_.files.AddFile("C:\\Logs\\saida.txt", "conteúdo antigo que deve sumir");
  TfvtUpdLoaderStatus form(ui_);
  form.AtualizeLogErro("Linha ação\nSegunda\r\nÚltima");

  ui_.save_answers.push_back("C:\\Logs\\saida.txt");
  form.pbSalvarDetClick();
  ASSERT_EQ(ui_.proposed_names.size(), 1u);
  EXPECT_EQ(ui_.proposed_names[0], "LOG_XYZ_20240131.txt");
  EXPECT_EQ(ui_.folders, std::vector<std::string>{"C:\\App\\"}) << "the dialog opens in the installation folder";
  EXPECT_EQ(ui_.filter, "Todos arquivos (*.*)|*.*|Arquivos texto (*.txt)|*.txt");
  EXPECT_EQ(ui_.default_extension, "*.txt");
  // Bare LF and CRLF both end a line with CRLF, a last line without a break gets one, and each
  // accented letter becomes a single byte.
  EXPECT_EQ(fake_.files.Content("C:\\Logs\\saida.txt"),
            std::string("Linha a\xE7\xE3o\r\nSegunda\r\n\xDAltima\r\n"));
  EXPECT_EQ(form.SaveDialog.FileName, "C:\\Logs\\saida.txt");

  // The name follows the clock at the click, not at creation.
  fake_.clock.Advance(2000);
  ui_.save_answers.push_back(std::nullopt);  // cancelled: nothing written
  const std::vector<std::string> before = fake_.files.Paths();
  form.pbSalvarDetClick();
  ASSERT_EQ(ui_.proposed_names.size(), 2u);
  EXPECT_EQ(ui_.proposed_names[1], "LOG_XYZ_20240201.txt");
  EXPECT_EQ(fake_.files.Paths(), before);
}

// Outside the modal display the write failure reaches the caller as an exception; inside it, the
// window reports the failure instead, as the next test shows.
TEST_F(StatusWindowTest, SaveFailureRaisesTheFileError) {
  TfvtUpdLoaderStatus form(ui_);
  form.AtualizeLogErro("Erro\r\n");
  ui_.save_answers.push_back("Q:\\sem\\acesso.txt");
  fake_.files.FailOn(os::fake::FileOp::kWrite, "Q:\\sem\\acesso.txt", os::kErrorAccessDenied);
  EXPECT_THROW(form.pbSalvarDetClick(), rtl::EFCreateError);
}

TEST_F(StatusWindowTest, ModalDisplayAfterAFailure) {
  fake_.files.AddDirectory("C:\\Logs");
  TfvtUpdLoaderStatus form(ui_);
  form.Show();
  EXPECT_TRUE(form.Visible());
  form.AtualizeLogErro("Erro: algo\r\n");
  form.Hide();
  EXPECT_FALSE(form.Visible());

  // The user opens the details, tries to save where it cannot (reported, the window stays),
  // saves again somewhere else, ticks the timer, then closes.
  fake_.files.FailOn(os::fake::FileOp::kWrite, "C:\\Logs\\negado.txt", os::kErrorAccessDenied);
  // One answer per save click, in order: the first write fails, the second succeeds.
  ui_.save_answers = {"C:\\Logs\\negado.txt", "C:\\Logs\\ok.txt"};
  // pbFechar ends the modal display, so the final pbDetalhes is left in the queue.
  ui_.clicks = {"pbDetalhes", "pbSalvarDet", "pbSalvarDet", "timer", "pbFechar", "pbDetalhes"};
  const int messages_before = ui_.process_messages;
  form.ShowModal();
  EXPECT_TRUE(ui_.modal_ended_by_window);
  EXPECT_FALSE(form.Visible());
  // The click after the close never happened.
  EXPECT_EQ(ui_.clicks, std::deque<std::string>{"pbDetalhes"});
  // The failed save is shown through ShowError naming the path, and the modal loop goes on.
  ASSERT_EQ(ui_.errors.size(), 1u);
  EXPECT_NE(ui_.errors[0].find("C:\\Logs\\negado.txt"), std::string::npos) << ui_.errors[0];
  EXPECT_EQ(fake_.files.Content("C:\\Logs\\ok.txt"), std::string("Erro: algo\r\n"));
  EXPECT_EQ(ui_.process_messages, messages_before + 1);  // the timer tick
  // Show and Hide reach the view directly; ShowModal is recorded once however many clicks it
  // replays.
  EXPECT_EQ(ui_.calls, (std::vector<std::string>{"Show", "Hide", "ShowModal"}));
  // Closing did not destroy anything: the window can still be updated.
  form.AtualizeTarefa("depois");
  EXPECT_EQ(form.lbTarefa.text, "depois...");
}

TEST_F(StatusWindowTest, ClosingTheWindowFromOutsideEndsTheModalDisplay) {
  TfvtUpdLoaderStatus form(ui_);
  form.AtualizeLogErro("Erro\r\n");
  // close-window is sent as the window-close action, which ends the display before pbFechar is
  // reached.
  ui_.clicks = {"close-window", "pbFechar"};
  form.ShowModal();
  EXPECT_TRUE(ui_.modal_ended_by_window);
  EXPECT_EQ(ui_.clicks.size(), 1u);
}

// The window class is registered for exactly the form's lifetime and is looked up without regard
// to case.
TEST_F(StatusWindowTest, WindowClassExistsWhileTheWindowDoes) {
  EXPECT_FALSE(fake_.processes.WindowClassExists("TfvtUpdLoaderStatus"));
  {
    TfvtUpdLoaderStatus form(ui_);
    EXPECT_TRUE(fake_.processes.WindowClassExists("TfvtUpdLoaderStatus"));
    EXPECT_TRUE(fake_.processes.WindowClassExists("tfvtupdloaderstatus"));
  }
  EXPECT_FALSE(fake_.processes.WindowClassExists("TfvtUpdLoaderStatus"));
}

// A class already registered by another loader neither blocks the form nor is removed when the
// form goes.
TEST_F(StatusWindowTest, WindowClassOfAnotherLoaderDoesNotStopTheWindow) {
  fake_.processes.AddWindowClass("TfvtUpdLoaderStatus");
  {
    TfvtUpdLoaderStatus form(ui_);
    form.AtualizeTarefa("x");
  }
  EXPECT_TRUE(fake_.processes.WindowClassExists("TfvtUpdLoaderStatus"));
}

// Runs on the default process services, outside the fixture, with a console interface writing to
// string streams.
TEST(StatusWindowPosix, WindowClassIsSeenByTheSystem) {
  test::WindowMarkScope scope;
  os::Processes& processes = *os::Os::Default().processes;
  ASSERT_FALSE(processes.WindowClassExists(TfvtUpdLoaderStatus::kClassName));
  std::ostringstream out;
  std::ostringstream err;
  std::istringstream in;
  gui::ConsoleUi console(out, err, in, false);
  {
    TfvtUpdLoaderStatus form(console);
    EXPECT_TRUE(processes.WindowClassExists(TfvtUpdLoaderStatus::kClassName));
  }
  EXPECT_FALSE(processes.WindowClassExists(TfvtUpdLoaderStatus::kClassName));
}

// --- the console view ---

class ConsoleStatusTest : public StatusWindowTest {
 protected:
  // Task and version lines go to out_, the error log and messages to err_.
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(ConsoleStatusTest, PrintsEachNewTaskAndVersionLine) {
  std::istringstream in;
  gui::ConsoleUi console(out_, err_, in, false);
  TfvtUpdLoaderStatus form(console);
  // Lines are printed as they come, before Show as well as after.
  form.AtualizeTarefa("Carregando o sistema");
  form.AtualizeVersao("Versão do loader: 5.1.0.0");
  form.Show();
  form.AtualizeTarefa("Aguardando o encerramento da aplicação");
  // A task equal to the last one printed is not printed again; a CR inside a task splits it into
  // two lines, with the dots only at the end.
  form.AtualizeTarefa("Aguardando o encerramento da aplicação");  // same text: printed once
  form.AtualizeTarefa("Erro ao carregar o sistema.\rFavor entrar em contato com o administrador do sistema");
  EXPECT_EQ(out_.str(),
            "Carregando o sistema...\n"
            "Versão do loader: 5.1.0.0\n"
            "Aguardando o encerramento da aplicação...\n"
            "Erro ao carregar o sistema.\n"
            "Favor entrar em contato com o administrador do sistema...\n");
  EXPECT_EQ(err_.str(), "");
}

TEST_F(ConsoleStatusTest, ModalDisplayPrintsTheLogAndReturnsWithoutInput) {
  // Input that is not a terminal is never read, even when it holds something.
  std::istringstream in("2\n");
  gui::ConsoleUi console(out_, err_, in, false);
  TfvtUpdLoaderStatus form(console);
  form.AtualizeLogErro("linha 1\r\nlinha 2");
  form.Hide();
  form.ShowModal();
  // The log's CRLF breaks become plain newlines, and a last line without a break gets one.
  EXPECT_EQ(err_.str(), "linha 1\nlinha 2\n");
  EXPECT_FALSE(form.Visible());
  // The read position is still at the start: nothing was consumed.
  EXPECT_EQ(in.tellg(), 0);
}

// The run's outcome is the terminal's last line: one line, whatever breaks its text holds.
TEST_F(ConsoleStatusTest, OutcomeIsPrintedAsOneLine) {
  std::istringstream in;
  gui::ConsoleUi console(out_, err_, in, false);
  // CRLF, lone CR and lone LF each become one space.
  console.ReportOutcome("vtLoader: nada foi iniciado: Houve um erro.\r\nMotivo: a\rb\nc");
  EXPECT_EQ(out_.str(), "vtLoader: nada foi iniciado: Houve um erro. Motivo: a b c\n");
  EXPECT_EQ(err_.str(), "");
}

TEST_F(ConsoleStatusTest, InteractiveModalOffersTheVisibleButtons) {
  fake_.files.AddDirectory("C:\\Logs");
  // Details, then save (typing a name without extension), then close.
  std::istringstream in("1\n3\nC:\\Logs\\detalhes\n2\n");
  gui::ConsoleUi console(out_, err_, in, true);
  TfvtUpdLoaderStatus form(console);
  form.AtualizeLogErro("Erro: x\r\n");
  form.ShowModal();
  // The name typed without an extension is saved with .txt added.
  EXPECT_EQ(fake_.files.Content("C:\\Logs\\detalhes.txt"), std::string("Erro: x\r\n"));
  const std::string shown = err_.str();
  EXPECT_NE(shown.find("[1] Detalhes >>  [2] Fechar\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("[1] Detalhes <<  [2] Fechar  [3] Salvar...\n"), std::string::npos) << shown;
  // The save prompt offers the proposed name before the cursor.
  EXPECT_NE(shown.find("LOG_LOADER_20241209.txt > "), std::string::npos) << shown;
  // All four answers were consumed.
  EXPECT_TRUE(in.eof() || in.peek() == std::char_traits<char>::eof());
}

// An empty answer takes the proposed name in the installation folder, wherever the process runs.
TEST_F(ConsoleStatusTest, EmptyAnswerSavesTheProposedNameInTheInstallationFolder) {
  fake_.files.AddDirectory("C:\\App");
  // The blank third line answers the save prompt.
  std::istringstream in("1\n3\n\n2\n");
  gui::ConsoleUi console(out_, err_, in, true);
  TfvtUpdLoaderStatus form(console);
  form.AtualizeLogErro("Erro: x\r\n");
  form.ShowModal();
  const std::string expected = GetDiretorioExecutavel() + "LOG_LOADER_20241209.txt";
  EXPECT_NE(err_.str().find(expected + " > "), std::string::npos) << err_.str();
  EXPECT_EQ(fake_.files.Content(expected), std::string("Erro: x\r\n"));
}

TEST_F(ConsoleStatusTest, InteractiveModalEndsWhenInputEnds) {
  std::istringstream in("1\n");
  gui::ConsoleUi console(out_, err_, in, true);
  TfvtUpdLoaderStatus form(console);
  form.AtualizeLogErro("Erro\r\n");
  form.ShowModal();  // returns: the input ran out
  EXPECT_FALSE(form.Visible());
  // The details click made before the input ended still took effect.
  EXPECT_EQ(form.pbDetalhes.tag, 1);
}

TEST_F(ConsoleStatusTest, MessageBoxGoesToTheErrorStream) {
  std::istringstream in;
  gui::ConsoleUi console(out_, err_, in, false);
  // MessageBoxError goes through the current interface, which ScopedUi sets to the console for
  // this scope.
  gui::ScopedUi scoped(console);
  gui::MessageBoxError("vtLoader", "Houve um erro durante o carregamento do sistema. X");
  EXPECT_EQ(err_.str(), "vtLoader: Houve um erro durante o carregamento do sistema. X\n");
  EXPECT_EQ(&gui::CurrentUi(), &console);
}

}  // namespace
}  // namespace vt
