// The FLTK view on a virtual X server: the window appears where and as large as the model says,
// a click on the details button reaches the model, the close button ends the modal display, and
// the message box is centred and sized to its text.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "gui/fltk/FltkUi.h"
#include "loader/ufvtUpdLoaderStatus.h"
#include "os/posix/paths.h"
#include "tests/gui/FltkDisplay.h"
#include "tests/loader/LoaderFixture.h"
#include "tests/support/TestProcess.h"

// Fontconfig (through FLTK's Xft fonts) keeps process-wide caches that it never frees; they are
// not leaks of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace vt {
namespace {

using testsupport::PlaceOf;
using testsupport::VirtualDisplay;
using testsupport::WindowPlace;

class FltkViewTest : public testsupport::WithFltkDisplay<testing::LoaderFixture> {
 protected:

  // Runs `modal` while `user` acts from beside; a modal display still open ten seconds after the
  // user is done is ended by stopping the X server, rather than leaving the test waiting.
  void Beside(const std::function<void()>& user, const std::function<void()>& modal) {
    std::atomic<bool> returned{false};
    std::thread person([&] {
      user();
      for (int i = 0; i < 100 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (!returned) display_->Stop();
    });
    modal();
    returned = true;
    person.join();
  }

  // A window of that name on the screen other than `other`, once there is one (empty after 30 s).
  std::string VisibleWindow(const std::string& name, const std::string& other) {
    std::string found;
    testsupport::WaitUntil(
        [&] {
          std::istringstream ids(display_->XDoTool({"search", "--onlyvisible", "--name", name}));
          for (std::string id; std::getline(ids, id);) {
            if (!id.empty() && id != other) found = id;
          }
          return !found.empty();
        },
        std::chrono::seconds(30));
    return found;
  }
};

TEST_F(FltkViewTest, WindowOnAVirtualDisplay) {
  Start();
  TfvtUpdLoaderStatus form(*ui_);
  form.AtualizeTarefa("Carregando o sistema");
  form.AtualizeVersao("Versão do loader: 5.1.0.0");
  form.Show();
  form.ProcessMessages();

  const std::string window = display_->FindWindow("Carregando o Sistema");
  ASSERT_FALSE(window.empty());
  const WindowPlace shown = PlaceOf(*display_, window);
  EXPECT_EQ(shown.width, 448);
  EXPECT_EQ(shown.height, 265);
  EXPECT_EQ(shown.x, (VirtualDisplay::kWidth - 448) / 2);
  EXPECT_EQ(shown.y, (VirtualDisplay::kHeight - 265) / 2);

  form.AtualizeLogErro("Erro: teste\r\n");
  form.Hide();

  // The user's part runs beside the modal display: expand the details, look, close.
  WindowPlace expanded;
  Beside(
      [&] {
        // The modal display shows the window anew, as a new X window.
        VisibleWindow("Carregando o Sistema", window);
        display_->XDoTool({"mousemove", std::to_string(shown.x + 146 + 20), std::to_string(shown.y + 209 + 10),
                           "click", "1"});
        // Expanded, it grows.
        testsupport::WaitUntil(
            [&] {
              expanded = PlaceOf(*display_, VisibleWindow("Carregando o Sistema", window));
              return expanded.height != shown.height;
            },
            std::chrono::seconds(30));
        display_->XDoTool({"mousemove", std::to_string(shown.x + 226 + 20), std::to_string(shown.y + 209 + 10),
                           "click", "1"});
      },
      [&] { form.ShowModal(); });

  EXPECT_EQ(form.pbDetalhes.tag, 1);
  EXPECT_EQ(form.ClientHeight(), 395);
  EXPECT_EQ(expanded.height, 395);
  EXPECT_EQ(expanded.width, 448);
  EXPECT_FALSE(form.Visible());
}

// The message box waits for its single button (Return presses it); it is centred on the screen
// and as large as its text needs: a long text wraps into a taller box, not a wider one.
TEST_F(FltkViewTest, MessageBoxIsCentredAndSizedToItsText) {
  const std::string curto = "Houve um erro durante o carregamento do sistema. X";
  std::string longo = "Houve um erro durante o carregamento do sistema. ";
  for (int i = 0; i < 6; ++i) longo += "O arquivo \"C:\\App\\vtCFG.ini\" não existe. ";
  WindowPlace places[2];
  const std::string* texts[2] = {&curto, &longo};
  for (int i = 0; i < 2; ++i) {
    std::string box;
    Beside(
        [&] {
          box = display_->FindWindow("vtLoader teste");
          places[i] = PlaceOf(*display_, box);
          if (!testsupport::ScreenshotDirectory().empty()) {
            display_->Grab(places[i].x, places[i].y, places[i].width, places[i].height)
                .SavePpm(testsupport::ScreenshotDirectory() + "/message-box-" + std::to_string(i) + ".ppm");
          }
          display_->XDoTool({"key", "--window", box, "Return"});
        },
        [&] { ui_->ShowError("vtLoader teste", *texts[i]); });
    ASSERT_FALSE(box.empty());
    const WindowPlace& p = places[i];
    EXPECT_NEAR(p.x, (VirtualDisplay::kWidth - p.width) / 2, 1) << "box " << i;
    EXPECT_NEAR(p.y, (VirtualDisplay::kHeight - p.height) / 2, 1) << "box " << i;
    EXPECT_LE(p.width, 520) << "box " << i;
  }
  // The short text takes one line: its box is narrower than the wrapped long one, not as tall.
  EXPECT_LT(places[0].width, places[1].width);
  EXPECT_LT(places[0].height, places[1].height);
  EXPECT_GT(places[1].height, places[0].height + 3 * 14);
}

// The save dialog opens in the folder it is given with the proposed name, so that Save pressed at
// once saves there (a dialog without a folder shows recent files and refuses the name).
TEST_F(FltkViewTest, SaveDialogOpensInTheFolderWithTheProposedName) {
  Start();
  testsupport::TempDir folder;
  struct Ignore : gui::StatusEvents {
    void OnAction(gui::Action, const gui::Widget*) override {}
  } ignore;
  const std::unique_ptr<gui::StatusView> view = ui_->OpenStatusView(ignore);
  std::optional<std::string> chosen;
  std::string dialog;
  Beside(
      [&] {
        dialog = display_->FindWindow("^Salvar como$");
        display_->XDoTool({"windowfocus", "--sync", dialog});
        display_->XDoTool({"key", "Return"});
      },
      [&] {
        chosen = view->AskSaveFileName(os::posix::ToLogicalPath(folder.path()) + "\\", "LOG_X_20240131.txt",
                                       "Todos arquivos (*.*)|*.*|Arquivos texto (*.txt)|*.txt", "*.txt");
      });
  EXPECT_FALSE(dialog.empty());
  ASSERT_TRUE(chosen.has_value()) << "Save was refused";
  EXPECT_EQ(*chosen, folder / "LOG_X_20240131.txt");
}

// FLTK puts each pattern after its description itself: a description naming its pattern
// already would show it twice.
TEST(FltkFileFilter, EachPatternShownOnce) {
  EXPECT_EQ(gui::FltkFileFilter("Todos arquivos (*.*)|*.*|Arquivos texto (*.txt)|*.txt"),
            "Todos arquivos\t*.*\nArquivos texto\t*.txt\n");
  EXPECT_EQ(gui::FltkFileFilter("Texto|*.txt"), "Texto\t*.txt\n");
  // Only the pattern of its own entry is taken off.
  EXPECT_EQ(gui::FltkFileFilter("Texto (*.doc)|*.txt"), "Texto (*.doc)\t*.txt\n");
}

}  // namespace
}  // namespace vt
