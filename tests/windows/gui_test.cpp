// The Win32 user interface on a real window system (under Wine: an X display, e.g. xvfb-run):
// the status window takes the state's client size and place, its controls show the state's
// texts and values and paint the shapes and pictures, clicks, the timer, Escape and closing
// reach the events, EndModal ends the modal display, the window keeps answering while the
// program's thread waits in a long call, and the system's message box and save dialog answer as
// the user does. Also the platform's JPEG decode of the logo.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "gui/win32/Win32Ui.h"
#include "loader/Picture.h"
#include "loader/Resources.h"
#include "os/http.h"
#include "os/net.h"
#include "os/os.h"
#include "os/windows/win.h"

#include <commctrl.h>

namespace gui {
namespace {

using os::windows::Narrow;
using os::windows::Wide;

class Recorder : public StatusEvents {
 public:
  void OnAction(Action action, const Widget* widget) override {
    actions.emplace_back(action, widget);
    if (then) then(action, widget);
  }
  std::vector<std::pair<Action, const Widget*>> actions;
  std::function<void(Action, const Widget*)> then;
};

Widget Make(const char* name, WidgetKind kind, int left, int top, int width, int height) {
  Widget w;
  w.name = name;
  w.kind = kind;
  w.left = left;
  w.top = top;
  w.width = width;
  w.height = height;
  w.font = Font{"Tahoma", 13, false, 0x4A4A4A};
  return w;
}

std::string TextOf(HWND hwnd) {
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(hwnd)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(::GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
  return Narrow(text);
}

// The first window of the given thread that `match` accepts, null when there is none. Tests in
// other processes may show windows on the same display at the same time: only this process's
// own count.
HWND ThreadWindow(DWORD thread, const std::function<bool(HWND hwnd, const std::wstring& window_class)>& match) {
  std::pair<decltype(&match), HWND> search{&match, nullptr};
  ::EnumThreadWindows(
      thread,
      [](HWND hwnd, LPARAM data) -> BOOL {
        auto& [accept, found] = *reinterpret_cast<decltype(search)*>(data);
        wchar_t name[64] = {};
        ::GetClassNameW(hwnd, name, 64);
        if (!(*accept)(hwnd, name)) return TRUE;
        found = hwnd;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.second;
}

// The tooltip control that belongs to the given window.
HWND TooltipsOf(HWND owner) {
  return ThreadWindow(::GetWindowThreadProcessId(owner, nullptr), [&](HWND hwnd, const std::wstring& window_class) {
    return window_class == TOOLTIPS_CLASSW && ::GetWindow(hwnd, GW_OWNER) == owner;
  });
}

// The first visible dialog of the given thread (a message box, a file dialog), waited for up to
// ten seconds; null when none came.
HWND DialogOf(DWORD thread) {
  for (int i = 0; i < 200; ++i) {
    const HWND found = ThreadWindow(thread, [](HWND hwnd, const std::wstring& window_class) {
      return window_class == L"#32770" && ::IsWindowVisible(hwnd);
    });
    if (found != nullptr) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return nullptr;
}

// The Win32 interface of the test process, opened once; a test that needs it fails without it.
Win32Ui* SharedUi() {
  static std::unique_ptr<Win32Ui> ui = Win32Ui::Open();
  return ui.get();
}

class Win32ViewTest : public testing::Test {
 protected:
  void SetUp() override {
    ui_ = SharedUi();
    ASSERT_NE(ui_, nullptr) << "no window can be made here (under Wine: run with an X display)";
    background_ = Make("background", WidgetKind::kShape, 0, 0, 448, 265);
    background_.fill = 0xFFFFFF;
    frame_ = Make("frame", WidgetKind::kShape, 20, 20, 40, 30);
    frame_.fill = 0x0000FF;  // red
    frame_.pen = 0x00FF00;   // green
    picture_ = Make("picture", WidgetKind::kImage, 300, 20, 100, 100);
    auto image = std::make_shared<Image>();
    image->width = 2;
    image->height = 1;
    image->rgb = {0x10, 0x20, 0x30, 0xC0, 0xB0, 0xA0};
    picture_.picture = image;
    task_ = Make("task", WidgetKind::kLabel, 5, 110, 436, 31);
    task_.text = "Carregando o sistema...";
    task_.align = HAlign::kCenter;
    task_.layout = VAlign::kBottom;
    task_.word_wrap = true;
    task_.transparent = true;
    version_ = Make("version", WidgetKind::kLabel, 20, 240, 33, 13);
    version_.text = "Versão 5.1";
    version_.auto_size = true;
    version_.transparent = true;
    details_ = Make("details", WidgetKind::kButton, 146, 209, 74, 22);
    details_.text = "Detalhes >>";
    details_.hint = "Mostra os detalhes";
    details_.show_hint = true;
    hidden_ = Make("hidden", WidgetKind::kButton, 226, 209, 76, 22);
    hidden_.text = "Fechar";
    hidden_.visible = false;
    memo_ = Make("memo", WidgetKind::kMemo, 5, 265, 438, 0);
    memo_.text = "primeira\nsegunda\r\nterceira";
    progress_ = Make("progress", WidgetKind::kProgress, 52, 150, 343, 9);
    progress_.smooth = true;
    progress_.position = 3;
    progress_.maximum = 8;
    state_.caption = "Teste da janela";
    state_.client_width = 448;
    state_.client_height = 265;
    state_.widgets = {&background_, &frame_, &picture_, &task_, &version_, &details_, &hidden_, &memo_, &progress_};
    view_ = ui_->OpenStatusView(events_);
    view_->Update(state_);
  }

  // The test's status window (the only one of the window thread).
  HWND Window() const {
    return ThreadWindow(ui_->WindowThreadId(),
                        [](HWND, const std::wstring& window_class) { return window_class == kStatusWindowClass; });
  }

  HWND Control(const Widget& w) const {
    for (std::size_t i = 0; i < state_.widgets.size(); ++i) {
      if (state_.widgets[i] == &w) return ::GetDlgItem(Window(), kFirstControlId + static_cast<int>(i));
    }
    return nullptr;
  }

  // The colour the window shows at a client point.
  COLORREF PixelAt(int x, int y) const {
    const HDC dc = ::GetDC(Window());
    const COLORREF color = ::GetPixel(dc, x, y);
    ::ReleaseDC(Window(), dc);
    return color;
  }

  Win32Ui* ui_ = nullptr;
  Recorder events_;
  Widget background_, frame_, picture_, task_, version_, details_, hidden_, memo_, progress_;
  WindowState state_;
  std::unique_ptr<StatusView> view_;
};

TEST_F(Win32ViewTest, WindowTakesTheStateSizePlaceAndValues) {
  view_->Show();
  ui_->ProcessMessages();
  const HWND window = Window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(::IsWindowVisible(window));
  EXPECT_EQ(TextOf(window), "Teste da janela");
  // Borderless: the window is its client area, centred on the screen.
  RECT client{};
  RECT frame{};
  ::GetClientRect(window, &client);
  ::GetWindowRect(window, &frame);
  EXPECT_EQ(client.right, 448);
  EXPECT_EQ(client.bottom, 265);
  EXPECT_EQ(frame.right - frame.left, 448);
  EXPECT_EQ(frame.left, (::GetSystemMetrics(SM_CXSCREEN) - 448) / 2);
  EXPECT_EQ(frame.top, (::GetSystemMetrics(SM_CYSCREEN) - 265) / 2);
  EXPECT_EQ((::GetWindowLongW(window, GWL_STYLE) & (WS_CAPTION | WS_THICKFRAME)), 0);

  EXPECT_EQ(TextOf(Control(task_)), "Carregando o sistema...");
  EXPECT_EQ(TextOf(Control(version_)), "Versão 5.1");
  EXPECT_EQ(TextOf(Control(details_)), "Detalhes >>");
  EXPECT_TRUE(::IsWindowVisible(Control(details_)));
  EXPECT_FALSE(::IsWindowVisible(Control(hidden_)));
  // The memo holds its lines with the platform's line breaks; collapsed to no height, it is hidden.
  EXPECT_EQ(TextOf(Control(memo_)), "primeira\r\nsegunda\r\nterceira");
  EXPECT_FALSE(::IsWindowVisible(Control(memo_)));
  EXPECT_EQ(::SendMessageW(Control(progress_), PBM_GETPOS, 0, 0), 3);
  EXPECT_EQ(::SendMessageW(Control(progress_), PBM_GETRANGE, FALSE, 0), 8);

  // The hint of the button that shows hints is its tooltip; the other button has none.
  const HWND tips = TooltipsOf(window);
  ASSERT_NE(tips, nullptr);
  EXPECT_EQ(::SendMessageW(tips, TTM_GETTOOLCOUNT, 0, 0), 1);
  wchar_t tip[80] = {};
  TOOLINFOW tool{};
  tool.cbSize = TTTOOLINFOW_V2_SIZE;
  tool.hwnd = window;
  tool.uId = reinterpret_cast<UINT_PTR>(Control(details_));
  tool.lpszText = tip;
  ::SendMessageW(tips, TTM_GETTEXTW, 80, reinterpret_cast<LPARAM>(&tool));
  EXPECT_EQ(Narrow(tip), "Mostra os detalhes");

  // What the window paints itself: the frame's outline and fill, the picture unscaled.
  EXPECT_EQ(PixelAt(20, 20), 0x00FF00u);
  EXPECT_EQ(PixelAt(40, 35), 0x0000FFu);
  EXPECT_EQ(PixelAt(300, 20), 0x302010u);  // red 0x10, green 0x20, blue 0x30
  EXPECT_EQ(PixelAt(301, 20), 0xA0B0C0u);
  EXPECT_EQ(PixelAt(302, 20), 0xFFFFFFu);  // beyond the picture: what lies behind
  // The transparent label shows the shape behind it where it has no text.
  EXPECT_EQ(PixelAt(6, 111), 0xFFFFFFu);

  // New values: a taller window keeps its corner, texts and position change, hidden shows.
  task_.text = "Verificando arquivos...";
  details_.show_hint = false;
  progress_.position = 4;
  hidden_.visible = true;
  memo_.height = 100;
  state_.client_height = 395;
  view_->Update(state_);
  ui_->ProcessMessages();
  RECT taller{};
  ::GetWindowRect(window, &taller);
  EXPECT_EQ(taller.bottom - taller.top, 395);
  EXPECT_EQ(taller.left, frame.left);
  EXPECT_EQ(taller.top, frame.top);
  EXPECT_EQ(TextOf(Control(task_)), "Verificando arquivos...");
  EXPECT_EQ(::SendMessageW(Control(progress_), PBM_GETPOS, 0, 0), 4);
  EXPECT_TRUE(::IsWindowVisible(Control(hidden_)));
  EXPECT_TRUE(::IsWindowVisible(Control(memo_)));
  EXPECT_EQ(::SendMessageW(tips, TTM_GETTOOLCOUNT, 0, 0), 0);

  view_->Hide();
  EXPECT_FALSE(::IsWindowVisible(window));
}

// The font the view makes for a label font at a given height (Win32Ui.cpp).
HFONT LabelFont(const Font& font, int height_px) {
  return ::CreateFontW(-height_px, 0, 0, 0, font.bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                       Wide(font.name).c_str());
}

// What a centred, bottom-placed label on white must show when every line of `text` is whole: the
// shared layout's lines in the font it chose, drawn on white as DrawText draws them. Also how
// tall DrawText finds those lines, which must fit the label.
std::vector<COLORREF> WholeLines(HDC like, const Widget& label, const std::string& text, int& drawn_height) {
  const HDC dc = ::CreateCompatibleDC(like);
  const HBITMAP bitmap = ::CreateCompatibleBitmap(like, label.width, label.height);
  const HGDIOBJ old_bitmap = ::SelectObject(dc, bitmap);
  TextMetrics metrics;
  metrics.width = [&](int px, const std::string& line) {
    const HFONT font = LabelFont(label.font, px);
    const HGDIOBJ old = ::SelectObject(dc, font);
    const std::wstring wide = Wide(line);
    SIZE size{};
    ::GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
    ::SelectObject(dc, old);
    ::DeleteObject(font);
    return static_cast<int>(size.cx);
  };
  metrics.line_height = [&](int px) {
    const HFONT font = LabelFont(label.font, px);
    const HGDIOBJ old = ::SelectObject(dc, font);
    TEXTMETRICW tm{};
    ::GetTextMetricsW(dc, &tm);
    ::SelectObject(dc, old);
    ::DeleteObject(font);
    return static_cast<int>(tm.tmHeight);
  };
  const WrappedLabel wrapped = FitWrappedLabel(text, label.width, label.height, label.font.height_px, metrics);
  std::wstring lines;
  for (std::size_t i = 0; i < wrapped.lines.size(); ++i) lines += (i == 0 ? L"" : L"\r\n") + Wide(wrapped.lines[i]);
  RECT all{0, 0, label.width, label.height};
  ::FillRect(dc, &all, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
  const HFONT font = LabelFont(label.font, wrapped.font_px);
  const HGDIOBJ old_font = ::SelectObject(dc, font);
  ::SetTextColor(dc, label.font.color);
  ::SetBkMode(dc, TRANSPARENT);
  RECT extent = all;
  ::DrawTextW(dc, lines.c_str(), static_cast<int>(lines.size()), &extent, DT_CENTER | DT_NOPREFIX | DT_CALCRECT);
  drawn_height = extent.bottom - extent.top;
  RECT box = all;
  box.top += label.height - drawn_height;
  ::DrawTextW(dc, lines.c_str(), static_cast<int>(lines.size()), &box, DT_CENTER | DT_NOPREFIX);
  std::vector<COLORREF> pixels;
  for (int y = 0; y < label.height; ++y) {
    for (int x = 0; x < label.width; ++x) pixels.push_back(::GetPixel(dc, x, y));
  }
  ::SelectObject(dc, old_font);
  ::DeleteObject(font);
  ::SelectObject(dc, old_bitmap);
  ::DeleteObject(bitmap);
  ::DeleteDC(dc);
  return pixels;
}

// A long server address on the task line stays whole within the label: broken between its parts
// (a host name wider than the label between its characters) and in a smaller font when it needs
// more lines than the label holds, never run past or cut at an edge of the label. The label lies
// on white; its ink is every other pixel of its rows, and the label shows exactly its whole lines
// (no line lost below it, as DrawText's own wrapping loses the third).
TEST_F(Win32ViewTest, ALongAddressStaysWholeWithinTheTaskLine) {
  const char* const tasks[] = {
      "Tentando conectar no servidor de aplicação do endereço "
      "http://servidor-de-aplicacao.matriz.exemplo.com.br:8080/scripts/vtserver/vtserver.dll...",
      "Tentando conectar no servidor de aplicação do endereço "
      "https://balanceador.filial-sudeste.exemplo.com.br:8443/aplicacoes/producao/scripts/vtserver/vtserver.dll...",
      "Atualizando \\\\servidor-de-arquivos\\compartilhamento\\sistemas\\producao\\modulos\\relatorios.dll...",
      "Tentando conectar no endereço "
      "http://servidor-de-aplicacao-principal.matriz-regional-sudeste.exemplo.com.br:8080/scripts/vtserver.dll...",
  };
  view_->Show();
  for (const char* task : tasks) {
    task_.text = task;
    view_->Update(state_);
    ui_->ProcessMessages();
    ::UpdateWindow(Window());
    // The rows from above the label down to the progress bar, inside the background's outline.
    constexpr int kTop = 100;
    constexpr int kBottom = 150;
    int left = 448, right = -1, top = kBottom, bottom = -1;
    const HDC dc = ::GetDC(Window());
    for (int y = kTop; y < kBottom; ++y) {
      for (int x = 1; x < 447; ++x) {
        if (::GetPixel(dc, x, y) == 0xFFFFFFu) continue;
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
    int drawn_height = 0;
    const std::vector<COLORREF> whole = WholeLines(dc, task_, task, drawn_height);
    int differing = 0;
    for (int y = 0; y < task_.height; ++y) {
      for (int x = 0; x < task_.width; ++x) {
        differing += ::GetPixel(dc, task_.left + x, task_.top + y) == whole[y * task_.width + x] ? 0 : 1;
      }
    }
    ::ReleaseDC(Window(), dc);
    std::printf("[ address  ] ink from (%d, %d) to (%d, %d); whole lines %d px high, %d pixels differ\n", left,
                top, right, bottom, drawn_height, differing);
    EXPECT_LE(drawn_height, task_.height) << task;
    EXPECT_EQ(differing, 0) << task << ": the label does not show its whole lines";
    ASSERT_GE(right, 0) << task << ": nothing was drawn";
    // Ink on an edge of the label, or outside it, is a line that ran past it and was cut there.
    EXPECT_GT(left, task_.left) << task;
    EXPECT_LT(right, task_.Right() - 1) << task;
    EXPECT_GT(top, task_.top) << task;
    EXPECT_LT(bottom, task_.Bottom()) << task;
  }
  view_->Hide();
}

TEST_F(Win32ViewTest, AutoSizedLabelFollowsItsText) {
  view_->Show();
  RECT place{};
  ::GetWindowRect(Control(version_), &place);
  const int short_width = place.right - place.left;
  EXPECT_GT(short_width, 33);  // the design width is narrower than "Versão 5.1"
  version_.text = "Versão do loader: 5.1.0.0";
  view_->Update(state_);
  ::GetWindowRect(Control(version_), &place);
  EXPECT_GT(place.right - place.left, short_width);
  POINT corner{place.left, place.top};
  ::ScreenToClient(Window(), &corner);
  EXPECT_EQ(corner.x, 20);
  EXPECT_EQ(corner.y, 240);
}

// The user's actions reach the events during the modal display, which ends with EndModal and
// hides the window; closing never destroys the window.
TEST_F(Win32ViewTest, ModalDisplayReportsClicksTimerAndClosing) {
  const HWND button = Control(details_);
  ASSERT_NE(button, nullptr);
  // A click with the mouse (pressed and released over the button), then the close requests.
  ::PostMessageW(button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  ::PostMessageW(button, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
  ::PostMessageW(Window(), WM_KEYDOWN, VK_ESCAPE, 0);
  ::PostMessageW(Window(), WM_CLOSE, 0, 0);
  events_.then = [&](Action action, const Widget*) {
    if (action == Action::kTimer) view_->EndModal();
  };
  state_.timer_interval_ms = 50;
  state_.timer_enabled = true;
  view_->Update(state_);
  const auto start = std::chrono::steady_clock::now();
  view_->ShowModal();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ASSERT_EQ(events_.actions.size(), 4u);
  EXPECT_EQ(events_.actions[0], std::make_pair(Action::kClick, static_cast<const Widget*>(&details_)));
  EXPECT_EQ(events_.actions[1], std::make_pair(Action::kCloseWindow, static_cast<const Widget*>(nullptr)));
  EXPECT_EQ(events_.actions[2], std::make_pair(Action::kCloseWindow, static_cast<const Widget*>(nullptr)));
  EXPECT_EQ(events_.actions[3], std::make_pair(Action::kTimer, static_cast<const Widget*>(nullptr)));
  EXPECT_NE(Window(), nullptr);
  EXPECT_FALSE(::IsWindowVisible(Window()));

  // A button clicked by the keyboard or the accessibility interface (BM_CLICK) counts too; the
  // timer stops when the state disables it.
  events_.actions.clear();
  state_.timer_enabled = false;
  view_->Update(state_);
  view_->Show();
  ::SendMessageW(button, BM_CLICK, 0, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  ui_->ProcessMessages();
  ASSERT_EQ(events_.actions.size(), 1u);
  EXPECT_EQ(events_.actions[0], std::make_pair(Action::kClick, static_cast<const Widget*>(&details_)));
}

// While the program's thread waits in a long call to a silent server and serves no messages,
// the window still answers: the system's hung-window test (true after 5 s without an answer on
// Windows, 10 s under Wine) stays false, it moves when asked, and what the user did meanwhile
// waits for the program's thread and reaches the events only when that takes it.
TEST_F(Win32ViewTest, WindowAnswersWhileTheProgramWaitsInALongCall) {
  view_->Show();
  ui_->ProcessMessages();
  const HWND window = Window();
  ASSERT_NE(window, nullptr);
  RECT before{};
  ::GetWindowRect(window, &before);
  // Takes the connection and never answers.
  const std::unique_ptr<os::Listener> silent = os::Current().Net().Listen("127.0.0.1", 0, 4);
  int hung = 0;
  int checks = 0;
  bool answered = false;
  size_t actions_during_call = 0;
  std::thread checker([&] {
    ::PostMessageW(window, WM_CLOSE, 0, 0);
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(10500)) {
      ++checks;
      if (::IsHungAppWindow(window)) ++hung;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    DWORD_PTR result = 0;
    answered = ::SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 2000, &result) != 0;
    // Asynchronous: a window that does not answer stays where it is instead of holding the test.
    ::SetWindowPos(window, nullptr, before.left + 40, before.top + 30, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS);
    ::SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 2000, &result);
    actions_during_call = events_.actions.size();
  });
  os::http::Request call;
  call.method = "POST";
  call.url = "http://127.0.0.1:" + std::to_string(silent->LocalAddress().port) + "/scripts/vtserver";
  call.proxy_mode = os::http::Proxy::kNone;
  call.deadline_ms = 12000;
  class Nothing : public os::http::Receiver {
    bool OnBody(const uint8_t*, size_t) override { return true; }
  } nothing;
  const os::http::Outcome outcome = os::http::Client().Perform(call, nothing);
  checker.join();
  EXPECT_EQ(outcome.end, os::http::Outcome::End::kFailed) << "the server never answers";
  EXPECT_GT(checks, 20);
  EXPECT_EQ(hung, 0) << "of " << checks << " checks";
  EXPECT_TRUE(answered);
  RECT after{};
  ::GetWindowRect(window, &after);
  EXPECT_EQ(after.left, before.left + 40);
  EXPECT_EQ(after.top, before.top + 30);
  EXPECT_EQ(actions_during_call, 0u);
  ui_->ProcessMessages();
  ASSERT_EQ(events_.actions.size(), 1u);
  EXPECT_EQ(events_.actions[0], std::make_pair(Action::kCloseWindow, static_cast<const Widget*>(nullptr)));
}

// A handler's failure leaves the dispatch that ran it, not the system's code around it.
TEST_F(Win32ViewTest, HandlerFailureLeavesTheLoop) {
  events_.then = [](Action, const Widget*) { throw std::runtime_error("handler failed"); };
  view_->Show();
  ::PostMessageW(Window(), WM_CLOSE, 0, 0);
  EXPECT_THROW(ui_->ProcessMessages(), std::runtime_error);
  EXPECT_THROW(
      {
        ::PostMessageW(Window(), WM_CLOSE, 0, 0);
        view_->ShowModal();
      },
      std::runtime_error);
  EXPECT_FALSE(::IsWindowVisible(Window()));
}

TEST_F(Win32ViewTest, SaveDialogGivesTheChosenPathOrNothing) {
  wchar_t temp[MAX_PATH];
  ASSERT_NE(::GetTempPathW(MAX_PATH, temp), 0u);
  const std::string folder = Narrow(temp);
  const DWORD me = ui_->WindowThreadId();  // where the dialogs are
  struct Case {
    const char* typed;  // null: the user cancels; empty: the user presses Save at once
    std::string expected;
  } cases[] = {{nullptr, ""},
               {"", folder + "LOG_X_20240131.txt"},  // the proposed name in the folder given
               {"relatorio", folder + "relatorio.txt"},
               {"notas.log", folder + "notas.log"}};
  view_->Show();
  for (const Case& c : cases) {
    std::thread user([&] {
      const HWND dialog = DialogOf(me);
      if (dialog == nullptr) return;
      if (c.typed == nullptr) {
        ::PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        return;
      }
      if (*c.typed != '\0') {
        // The file name box of the dialog (edt1 inside cmb13 on the Explorer style).
        const std::wstring name = Wide(folder + c.typed);
        HWND box = ::GetDlgItem(dialog, 0x47C);
        if (box == nullptr) box = ::GetDlgItem(dialog, 0x480);
        ::SendMessageW(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(name.c_str()));
      }
      ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    });
    const std::optional<std::string> chosen =
        view_->AskSaveFileName(folder, "LOG_X_20240131.txt", "Todos arquivos (*.*)|*.*|Arquivos texto (*.txt)|*.txt",
                               "*.txt");
    user.join();
    if (c.typed == nullptr) {
      EXPECT_FALSE(chosen.has_value());
    } else {
      ASSERT_TRUE(chosen.has_value()) << c.typed;
      EXPECT_EQ(*chosen, c.expected);
    }
  }
}

TEST_F(Win32ViewTest, MessageBoxShowsTheTextUntilConfirmed) {
  const DWORD me = ui_->WindowThreadId();  // where the dialogs are
  std::string shown_caption;
  std::string shown_text;
  std::thread user([&] {
    const HWND box = DialogOf(me);
    if (box == nullptr) return;
    shown_caption = TextOf(box);
    shown_text = TextOf(::GetDlgItem(box, 0xFFFF));  // the message box's text
    ::PostMessageW(box, WM_COMMAND, IDOK, 0);
  });
  ui_->ShowError("vtLoader teste", "Houve um erro.\rO arquivo não existe.");
  user.join();
  EXPECT_EQ(shown_caption, "vtLoader teste");
  EXPECT_EQ(shown_text, "Houve um erro.\r\nO arquivo não existe.");
}

// Where a window can be made, the process's user interface is the Win32 one.
TEST(Win32CurrentUi, IsTheWindowsOne) { EXPECT_NE(dynamic_cast<Win32Ui*>(&CurrentUi()), nullptr); }

TEST(Win32FileFilter, PairsBecomeNulSeparated) {
  using namespace std::string_literals;
  EXPECT_EQ(Win32FileFilter("Todos arquivos (*.*)|*.*|Arquivos texto (*.txt)|*.txt"),
            L"Todos arquivos (*.*)\0*.*\0Arquivos texto (*.txt)\0*.txt\0\0"s);
  EXPECT_EQ(Win32FileFilter("Texto|*.txt"), L"Texto\0*.txt\0\0"s);
}

}  // namespace
}  // namespace gui

namespace vt {
namespace {

std::span<const std::uint8_t> Logo() {
  const EmbeddedResource* logo = FindEmbeddedResource("JPEG", "LOGO_NOVOSTYLENEV");
  return logo != nullptr ? logo->data : std::span<const std::uint8_t>();
}

// The platform's decoder gives what libjpeg gives on Linux: 448 by 263 pixels, the same colours
// within the rounding of two decoders (pixels read with libjpeg: (10, 10) is 23, 53, 87 and
// (100, 200) is 246, 247, 249).
TEST(DecodeJPEGWindows, LogoAsOnLinux) {
  ASSERT_FALSE(Logo().empty());
  const TPicture picture = DecodeJPEG(Logo());
  ASSERT_EQ(picture.Width(), 448);
  ASSERT_EQ(picture.Height(), 263);
  ASSERT_EQ(picture.Pixels().size(), 448u * 263u * 3u);
  const struct {
    int x, y;
    int rgb[3];
  } points[] = {{10, 10, {23, 53, 87}}, {100, 200, {246, 247, 249}}};
  for (const auto& p : points) {
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(picture.Pixels()[(static_cast<std::size_t>(p.y) * 448 + p.x) * 3 + c], p.rgb[c], 4)
          << p.x << "," << p.y << " channel " << c;
    }
  }
}

// Data that is no JPEG image raises EJPEG, also a picture the platform decodes in another format.
TEST(DecodeJPEGWindows, WhatIsNoJpegRaises) {
  static const std::uint8_t kGif[] = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0};
  static const std::uint8_t kPng[] = {
      0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
      0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xDE, 0x00, 0x00, 0x00,
      0x0C, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0xC9,
      0xFE, 0x92, 0xEF, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  std::vector<std::uint8_t> huge(Logo().begin(), Logo().end());
  // Baseline frame header: FF C0, length (2), precision (1), height (2), width (2): 65000 squared.
  std::size_t sof = 0;
  while (sof + 8 < huge.size() && !(huge[sof] == 0xFF && huge[sof + 1] == 0xC0)) ++sof;
  ASSERT_LT(sof + 8, huge.size());
  for (std::size_t i = 5; i <= 8; i += 2) {
    huge[sof + i] = 0xFD;
    huge[sof + i + 1] = 0xE8;
  }
  const struct {
    const char* name;
    std::span<const std::uint8_t> data;
    const char* says;
  } cases[] = {{"empty", {}, ""},
               {"gif", kGif, ""},
               {"png", kPng, "Not a JPEG image"},
               {"huge", huge, "JPEG image too large (65000 x 65000)"}};
  for (const auto& c : cases) {
    try {
      DecodeJPEG(c.data);
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const EJPEG& e) {
      EXPECT_FALSE(e.Message().empty()) << c.name;
      EXPECT_NE(e.Message().find(c.says), std::string::npos) << c.name << ": " << e.Message();
    }
  }
}

}  // namespace
}  // namespace vt
