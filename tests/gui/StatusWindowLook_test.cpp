// What a user sees of the status window on a virtual X server, read back from the screen: the
// task line and the version line stand out from the picture behind them (contrast of at least
// 4.5 to 1) during a task, after a failure and with the details expanded; and the window keeps
// its picture when another window passes over it while the loader is busy in a long step.
// With VT_SCREENSHOT_DIR set, the screenshots are left there as PPM files.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>
#include <thread>

#include "loader/ufvtUpdLoaderStatus.h"
#include "tests/gui/FltkDisplay.h"
#include "tests/loader/LoaderFixture.h"

namespace vt {
namespace {

using testsupport::Rgb;
using testsupport::Screenshot;
using testsupport::VirtualDisplay;

struct Box {
  int left, top, width, height;
};

// Where the layout puts the task line and the version line (client coordinates).
constexpr Box kTaskLine{5, 110, 436, 31};
constexpr Box kVersionLine{17, 238, 300, 18};

struct Contrast {
  int text_pixels = 0;
  Rgb ink;              // the text's own colour: its pixel that differs most from what is behind it
  double lowest = 0;    // the ink against the least contrasting pixel behind or beside the text
  Rgb lowest_behind;
};

std::string Hex(const Rgb& c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", c.r, c.g, c.b);
  return text;
}

// Compares the same box without and with its text: the pixels that changed are the text, the
// pixels of the empty box within two pixels of them are what the text is read against.
Contrast Measure(const Screenshot& empty, const Screenshot& written, const Box& box) {
  Contrast c;
  double best = 0;
  std::vector<std::pair<int, int>> text;
  for (int y = box.top; y < box.top + box.height; ++y) {
    for (int x = box.left; x < box.left + box.width; ++x) {
      if (empty.At(x, y) == written.At(x, y)) continue;
      text.emplace_back(x, y);
      const double ratio = testsupport::ContrastRatio(empty.At(x, y), written.At(x, y));
      if (ratio > best) {
        best = ratio;
        c.ink = written.At(x, y);
      }
    }
  }
  c.text_pixels = static_cast<int>(text.size());
  c.lowest = 21;
  for (const auto& [tx, ty] : text) {
    for (int y = std::max(box.top, ty - 2); y <= std::min(box.top + box.height - 1, ty + 2); ++y) {
      for (int x = std::max(box.left, tx - 2); x <= std::min(box.left + box.width - 1, tx + 2); ++x) {
        const double ratio = testsupport::ContrastRatio(c.ink, empty.At(x, y));
        if (ratio < c.lowest) {
          c.lowest = ratio;
          c.lowest_behind = empty.At(x, y);
        }
      }
    }
  }
  return c;
}

class StatusWindowLook : public testsupport::WithFltkDisplay<testing::LoaderFixture> {
 protected:
  void SetUp() override {
    WithFltkDisplay::SetUp();
    Start();
  }

  // The window's client area as it is on the screen now (the window is centred).
  Screenshot Shot(TfvtUpdLoaderStatus& form, const std::string& name) {
    // The window handles what the server sends meanwhile (mapping, exposures) and draws.
    for (int i = 0; i < 15; ++i) {
      form.ProcessMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const int left = (VirtualDisplay::kWidth - form.ClientWidth()) / 2;
    const int top = (VirtualDisplay::kHeight - form.FormHeight()) / 2;
    Screenshot shot = display_->Grab(left, top, form.ClientWidth(), form.ClientHeight());
    if (!testsupport::ScreenshotDirectory().empty()) shot.SavePpm(testsupport::ScreenshotDirectory() + "/" + name + ".ppm");
    return shot;
  }

  // Writes the text into the line (through `write`), measures it against the same line empty,
  // prints the figure and checks it.
  void ExpectReadable(TfvtUpdLoaderStatus& form, const std::string& state, const Box& box,
                      const std::function<void(const std::string&)>& write, const std::string& text) {
    write("");
    const Screenshot empty = Shot(form, state + "-empty");
    write(text);
    const Screenshot written = Shot(form, state);
    const Contrast c = Measure(empty, written, box);
    std::printf("[ contrast ] %s: text %s, lowest against %s: %.2f:1 (%d text pixels)\n", state.c_str(),
                Hex(c.ink).c_str(), Hex(c.lowest_behind).c_str(), c.lowest, c.text_pixels);
    EXPECT_GT(c.text_pixels, 100) << state << ": no text was drawn";
    EXPECT_GE(c.lowest, 4.5) << state << ": text " << Hex(c.ink) << " against " << Hex(c.lowest_behind);
  }
};

TEST_F(StatusWindowLook, TaskAndVersionLinesReadDuringATaskAfterAFailureAndExpanded) {
  TfvtUpdLoaderStatus form(*ui_);
  const auto task = [&](const std::string& text) { form.AtualizeTarefa(text); };
  const auto version = [&](const std::string& text) { form.AtualizeVersao(text); };
  form.AtualizeTarefa("Carregando o sistema");
  form.Show();

  ExpectReadable(form, "task", kTaskLine, task, "Buscando os requisitos do servidor de aplicação");
  ExpectReadable(form, "version", kVersionLine, version, "Versão do loader: 5.1.0.0");

  form.AtualizeLogErro("Erro: teste\r\n");
  const std::string failure = "Erro ao carregar o sistema.\rFavor entrar em contato com o administrador do sistema.";
  ExpectReadable(form, "failure", kTaskLine, task, failure);

  form.pbDetalhesClick();
  ASSERT_EQ(form.ClientHeight(), 395);
  ExpectReadable(form, "expanded", kTaskLine, task, failure);
  form.Hide();
}

// A long server address on the task line stays whole within the label: broken between its parts
// and in a smaller font when it needs more lines than the label holds, never run past or cut at
// an edge of the label.
TEST_F(StatusWindowLook, ALongAddressStaysWholeWithinTheTaskLine) {
  TfvtUpdLoaderStatus form(*ui_);
  form.Show();
  const std::string tasks[] = {
      "Tentando conectar no servidor de aplicação do endereço "
      "http://servidor-de-aplicacao.matriz.exemplo.com.br:8080/scripts/vtserver/vtserver.dll",
      "Tentando conectar no servidor de aplicação do endereço "
      "https://balanceador.filial-sudeste.exemplo.com.br:8443/aplicacoes/producao/scripts/vtserver/vtserver.dll",
      "Atualizando \\\\servidor-de-arquivos\\compartilhamento\\sistemas\\producao\\modulos\\relatorios.dll",
  };
  int shot = 0;
  for (const std::string& task : tasks) {
    form.AtualizeTarefa("");
    const Screenshot empty = Shot(form, "address-empty");
    form.AtualizeTarefa(task);
    const Screenshot written = Shot(form, "address-" + std::to_string(++shot));
    int left = written.width, right = -1, top = written.height, bottom = -1;
    // Above the progress bar, which each task moves on.
    for (int y = 0; y < form.pbProgresso.top; ++y) {
      for (int x = 0; x < written.width; ++x) {
        if (empty.At(x, y) == written.At(x, y)) continue;
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
    std::printf("[ address  ] %d: ink from (%d, %d) to (%d, %d)\n", shot, left, top, right, bottom);
    ASSERT_GE(right, 0) << task << ": nothing was drawn";
    // Ink on an edge of the label is a line that ran past it and was cut there.
    EXPECT_GT(left, kTaskLine.left) << task;
    EXPECT_LT(right, kTaskLine.left + kTaskLine.width - 1) << task;
    EXPECT_GT(top, kTaskLine.top) << task;
    EXPECT_LT(bottom, kTaskLine.top + kTaskLine.height) << task;
  }
  form.Hide();
}

// The picture fills the window from (1, 1), as the layout places it: no band of background at
// its left or top edge. The top left corner holds no text, so the screen shows the picture's own
// pixels there.
TEST_F(StatusWindowLook, PictureStartsAtTheLayoutsCorner) {
  TfvtUpdLoaderStatus form(*ui_);
  ASSERT_NE(form.imLogoProjeto.picture, nullptr);
  const gui::Image& picture = *form.imLogoProjeto.picture;
  form.Show();
  const Screenshot shot = Shot(form, "picture-corner");
  constexpr Box kCorner{1, 1, 80, 90};
  int differing = 0;
  for (int y = kCorner.top; y < kCorner.top + kCorner.height; ++y) {
    for (int x = kCorner.left; x < kCorner.left + kCorner.width; ++x) {
      const std::size_t at = (static_cast<std::size_t>(y - 1) * picture.width + (x - 1)) * 3;
      const Rgb expected{picture.rgb[at], picture.rgb[at + 1], picture.rgb[at + 2]};
      if (!(shot.At(x, y) == expected)) ++differing;
    }
  }
  EXPECT_EQ(differing, 0) << "pixels of the corner that are not the picture's (first at "
                          << Hex(shot.At(1, 1)) << " on screen)";
  form.Hide();
}

// A long step (here: the main thread asleep, as in a server call) handles no window events. A
// window laid over the status window and taken away again must not leave its hole behind.
TEST_F(StatusWindowLook, WindowExposedDuringALongStepIsRepainted) {
  TfvtUpdLoaderStatus form(*ui_);
  form.AtualizeTarefa("Buscando os requisitos do servidor de aplicação");
  form.AtualizeVersao("Versão do loader: 5.1.0.0");
  form.Show();
  form.ProcessMessages();
  const Screenshot before = Shot(form, "before-cover");

  const int left = (VirtualDisplay::kWidth - form.ClientWidth()) / 2;
  const int top = (VirtualDisplay::kHeight - form.ClientHeight()) / 2;
  Screenshot after;
  std::thread other_program([&] {
    display_->CoverAndUncover(left + 40, top + 60, 300, 150);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    after = display_->Grab(left, top, form.ClientWidth(), form.ClientHeight());
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the long step
  other_program.join();
  if (!testsupport::ScreenshotDirectory().empty()) after.SavePpm(testsupport::ScreenshotDirectory() + "/after-cover.ppm");
  form.ProcessMessages();

  ASSERT_EQ(after.pixels.size(), before.pixels.size());
  int changed = 0;
  for (std::size_t i = 0; i < before.pixels.size(); ++i) changed += before.pixels[i] == after.pixels[i] ? 0 : 1;
  std::printf("[ repaint  ] %d of %zu pixels differ after the cover went\n", changed, before.pixels.size());
  EXPECT_EQ(changed, 0);
  form.Hide();
}

}  // namespace
}  // namespace vt
