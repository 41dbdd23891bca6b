#include "gui/win32/Win32Ui.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "os/windows/win.h"
#include "rtl/Exception.h"

#include <commctrl.h>
#include <commdlg.h>

namespace gui {
namespace {

using os::windows::Narrow;
using os::windows::Wide;

constexpr UINT_PTR kTimerId = 1;
// A pressed flat button, a shade darker than the button face.
constexpr COLORREF kPressedFace = 0xD8D8D8;
// Asks the window thread's task window to run a task.
constexpr UINT kRunTask = WM_APP + 1;
constexpr wchar_t kTaskWindowClass[] = L"vtStatusViewTasks";

// A window text with CR LF line breaks (what an edit control needs), in UTF-16.
std::wstring WindowText(const std::string& text) {
  const std::string lines = WithLfLineBreaks(text);
  std::string out;
  out.reserve(lines.size() + lines.size() / 16);
  for (const char c : lines) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return Wide(out);
}

// A GDI object (font, bitmap, brush, pen).
template <typename H>
struct GdiObjectTraits {
  using Value = H;
  static Value Empty() { return nullptr; }
  static bool Valid(Value h) { return h != nullptr; }
  static void Close(Value h) { ::DeleteObject(h); }
};
template <typename H>
using GdiObject = os::windows::UniqueHandle<GdiObjectTraits<H>>;

// A memory device context with one bitmap selected into it for its lifetime.
class MemoryDc {
 public:
  MemoryDc(HDC like, HBITMAP bitmap) : dc_(::CreateCompatibleDC(like)) {
    if (dc_ != nullptr) old_ = ::SelectObject(dc_, bitmap);
  }
  ~MemoryDc() {
    if (dc_ == nullptr) return;
    ::SelectObject(dc_, old_);
    ::DeleteDC(dc_);
  }
  MemoryDc(const MemoryDc&) = delete;
  MemoryDc& operator=(const MemoryDc&) = delete;
  HDC Get() const { return dc_; }

 private:
  HDC dc_;
  HGDIOBJ old_ = nullptr;
};

// Selects a GDI object into a device context for its lifetime.
class Selected {
 public:
  Selected(HDC dc, HGDIOBJ object) : dc_(dc), old_(::SelectObject(dc, object)) {}
  ~Selected() { ::SelectObject(dc_, old_); }
  Selected(const Selected&) = delete;
  Selected& operator=(const Selected&) = delete;

 private:
  HDC dc_;
  HGDIOBJ old_;
};

// Draws into an off-screen bitmap of the rectangle's size, then copies it in one step: no
// half-drawn frame is ever seen.
template <typename Draw>
void DrawBuffered(HDC target, const RECT& area, Draw draw) {
  const int width = area.right - area.left;
  const int height = area.bottom - area.top;
  if (width <= 0 || height <= 0) return;
  GdiObject<HBITMAP> bitmap(::CreateCompatibleBitmap(target, width, height));
  MemoryDc buffer(target, bitmap.Get());
  if (bitmap.Get() == nullptr || buffer.Get() == nullptr) {
    draw(target);
    return;
  }
  ::SetViewportOrgEx(buffer.Get(), -area.left, -area.top, nullptr);
  draw(buffer.Get());
  ::SetViewportOrgEx(buffer.Get(), 0, 0, nullptr);
  ::BitBlt(target, area.left, area.top, width, height, buffer.Get(), 0, 0, SRCCOPY);
}

void Fill(HDC dc, const RECT& area, COLORREF color) {
  const GdiObject<HBRUSH> brush(::CreateSolidBrush(color));
  ::FillRect(dc, &area, brush.Get());
}

// The picture as a device-independent bitmap (blue, green, red, unused per pixel).
GdiObject<HBITMAP> BitmapOf(const Image& image) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = image.width;
  info.bmiHeader.biHeight = -image.height;  // rows from the top
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  GdiObject<HBITMAP> bitmap(::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (bitmap.Get() == nullptr) return bitmap;
  auto* out = static_cast<std::uint8_t*>(bits);
  const std::size_t pixels = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  for (std::size_t i = 0; i < pixels && 3 * i + 2 < image.rgb.size(); ++i) {
    out[4 * i] = image.rgb[3 * i + 2];
    out[4 * i + 1] = image.rgb[3 * i + 1];
    out[4 * i + 2] = image.rgb[3 * i];
    out[4 * i + 3] = 0;
  }
  ::GdiFlush();
  return bitmap;
}

[[noreturn]] void CannotCreate() {
  throw rtl::Exception("The status window cannot be created: " + os::windows::LastError().Message());
}

UINT TextFormat(const Widget& w) {
  UINT format = DT_NOPREFIX;
  if (w.align == HAlign::kCenter) format |= DT_CENTER;
  if (w.align == HAlign::kRight) format |= DT_RIGHT;
  if (w.word_wrap) format |= DT_WORDBREAK;
  return format;
}

// What one widget is on screen: its child window (none for what the window paints itself) and
// the values last given to it, so that only changes reach the system.
struct Child {
  const Widget* widget = nullptr;  // the model's, read only while the program's thread waits
  Widget look;                     // its values at the last update, which the window draws
  HWND hwnd = nullptr;
  RECT place{};
  bool shown = false;
  std::wstring text;
  std::wstring tip;
  HFONT font = nullptr;
  int position = -1;
  int maximum = -1;
};

ATOM StatusClass();
ATOM TaskClass();
void Dispatch(MSG& msg);

[[noreturn]] void CannotReach() {
  throw rtl::Exception("The status window cannot be reached: " + os::windows::LastError().Message());
}

// A kernel event that the calling thread waits for.
os::windows::Handle NewEvent(bool manual_reset) {
  os::windows::Handle event(::CreateEventW(nullptr, manual_reset, FALSE, nullptr));
  if (!event) CannotReach();
  return event;
}

// The program thread's own messages (a window it made itself); false when it is asked to end
// (WM_QUIT, left for the loops outside to see).
bool ServeOwnMessages() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      ::PostQuitMessage(static_cast<int>(msg.wParam));
      return false;
    }
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return true;
}

// A task of the program's thread for the window thread: the work, what it threw, and the event
// set when it has run.
struct Task {
  const std::function<void()>* work;
  std::exception_ptr failure;
  HANDLE done;
};

LRESULT CALLBACK TaskProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunTask) {
    auto* task = reinterpret_cast<Task*>(lparam);
    try {
      (*task->work)();
    } catch (...) {
      task->failure = std::current_exception();
    }
    ::SetEvent(task->done);
    return 0;
  }
  if (message == WM_CLOSE) {
    ::PostQuitMessage(0);
    return 0;
  }
  return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

// The thread that owns the status windows and serves their messages, as the platform expects of
// a window's thread (it paints, moves, and answers the system's hung-window test) whatever the
// program's thread is doing: the loader makes its calls to the server on that thread, and they
// may wait for minutes. The program's thread changes the windows through Run; what the user
// does waits here until that thread takes it (ProcessMessages, ShowModal), so every event
// handler still runs on the program's thread, between its steps, as before.
class WindowThread {
 public:
  WindowThread() : ready_(NewEvent(false)) {}
  ~WindowThread() {
    if (!thread_.joinable()) return;
    ::PostMessageW(tasks_, WM_CLOSE, 0, 0);
    thread_.join();
  }
  WindowThread(const WindowThread&) = delete;
  WindowThread& operator=(const WindowThread&) = delete;

  // Starts the thread; false when no window can be made there (Wine without an X display).
  bool Start() {
    std::promise<bool> started;
    std::future<bool> result = started.get_future();
    thread_ = std::thread([this, &started] { Serve(started); });
    if (result.get()) return true;
    thread_.join();
    return false;
  }

  DWORD Id() const { return id_; }

  // Runs `work` on the window thread, after every message posted to its windows before, and
  // returns when it has run; what it throws is thrown here. Messages sent to this thread's own
  // windows meanwhile are served.
  void Run(const std::function<void()>& work) {
    if (::GetCurrentThreadId() == id_) return work();
    const os::windows::Handle done = NewEvent(true);
    Task task{&work, nullptr, done.Get()};
    if (!::PostMessageW(tasks_, kRunTask, 0, reinterpret_cast<LPARAM>(&task))) CannotReach();
    HANDLE handle = done.Get();
    for (;;) {
      const DWORD woke = ::MsgWaitForMultipleObjects(1, &handle, FALSE, INFINITE, QS_SENDMESSAGE);
      if (woke == WAIT_OBJECT_0 + 1) {
        MSG msg;
        ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        continue;
      }
      // The task refers to this frame: it is waited for whatever the wait reported.
      if (woke != WAIT_OBJECT_0) ::WaitForSingleObject(handle, INFINITE);
      break;
    }
    if (task.failure) std::rethrow_exception(task.failure);
  }

  // Window thread: an action of a view for the program's thread. A timer that still waits is
  // not repeated, as the system's timer message is not.
  void Post(const void* view, StatusEvents& events, Action action, const Widget* widget) {
    {
      std::lock_guard lock(lock_);
      const bool waiting = std::any_of(pending_.begin(), pending_.end(), [&](const Pending& p) {
        return p.view == view && p.action == Action::kTimer;
      });
      if (action == Action::kTimer && waiting) return;
      pending_.push_back({view, &events, action, widget});
    }
    ::SetEvent(ready_.Get());
  }

  // A failure on the window thread, thrown on the program's thread when it takes the actions.
  void PostFailure(std::exception_ptr failure) {
    {
      std::lock_guard lock(lock_);
      if (!failure_) failure_ = std::move(failure);
    }
    ::SetEvent(ready_.Get());
  }

  // Drops what waits for a view: all of it (the view goes), or one kind (its timer stopped).
  void Forget(const void* view, std::optional<Action> action = std::nullopt) {
    std::lock_guard lock(lock_);
    std::erase_if(pending_, [&](const Pending& p) { return p.view == view && (!action || p.action == *action); });
  }

  // Program's thread: hands the oldest waiting action to its view's events; false when none
  // waits.
  bool DeliverOne() {
    Pending next;
    {
      std::lock_guard lock(lock_);
      if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
      if (pending_.empty()) return false;
      next = pending_.front();
      pending_.pop_front();
    }
    next.events->OnAction(next.action, next.widget);
    return true;
  }

  // Set when an action is posted, or by Wake.
  HANDLE Ready() const { return ready_.Get(); }
  void Wake() { ::SetEvent(ready_.Get()); }

 private:
  struct Pending {
    const void* view = nullptr;
    StatusEvents* events = nullptr;
    Action action = Action::kTimer;
    const Widget* widget = nullptr;
  };

  void Serve(std::promise<bool>& started) {
    id_ = ::GetCurrentThreadId();
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    // Under Wine without an X display no window can be made: this is where it shows.
    const HWND trial = ::CreateWindowExW(0, MAKEINTATOM(StatusClass()), L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                         instance, nullptr);
    tasks_ = TaskClass() == 0 ? nullptr
                              : ::CreateWindowExW(0, MAKEINTATOM(TaskClass()), L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                                  nullptr, instance, nullptr);
    if (tasks_ == nullptr || trial == nullptr) {
      if (tasks_ != nullptr) ::DestroyWindow(tasks_);
      if (trial != nullptr) ::DestroyWindow(trial);
      started.set_value(false);
      return;
    }
    ::DestroyWindow(trial);
    started.set_value(true);
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) Dispatch(msg);
    ::DestroyWindow(tasks_);
  }

  std::thread thread_;
  DWORD id_ = 0;
  HWND tasks_ = nullptr;  // message-only: runs the program thread's tasks
  os::windows::Handle ready_;
  std::mutex lock_;
  std::deque<Pending> pending_;
  std::exception_ptr failure_;
};

namespace {

class Win32View : public StatusView {
 public:
  Win32View(StatusEvents& events, WindowThread& thread) : events_(events), thread_(thread) {}

  ~Win32View() override {
    // What the window posted until it went is dropped after it.
    struct Forget {
      Win32View& view;
      ~Forget() { view.thread_.Forget(&view); }
    } forget{*this};
    if (hwnd_ == nullptr) return;
    try {
      thread_.Run([this] {
        // Nothing reaches this object from the window once it starts going.
        os::windows::ForgetDialogOwner(hwnd_);
        ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        ::KillTimer(hwnd_, kTimerId);
        ::DestroyWindow(hwnd_);
        fonts_.clear();
        pictures_.clear();
        back_.Reset();
      });
    } catch (...) {
      // The window thread is gone, and its windows with it.
    }
  }

  void Update(const WindowState& state) override {
    thread_.Run([&] { Apply(state); });
  }

  void Show() override {
    thread_.Run([this] {
      ::ShowWindow(hwnd_, SW_SHOWNORMAL);
      ::RedrawWindow(hwnd_, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    });
  }

  void Hide() override {
    thread_.Run([this] { ::ShowWindow(hwnd_, SW_HIDE); });
  }

  void ShowModal() override {
    struct Ending {
      Win32View& view;
      ~Ending() {
        view.modal_ = false;
        try {
          view.Hide();
        } catch (...) {
          // The window thread is gone, and its windows with it.
        }
      }
    } ending{*this};
    if (hwnd_ == nullptr) return;  // nothing to show: no state was given
    modal_ = true;
    Show();
    while (modal_) {
      if (thread_.DeliverOne()) continue;
      HANDLE ready = thread_.Ready();
      const DWORD woke = ::MsgWaitForMultipleObjects(1, &ready, FALSE, INFINITE, QS_ALLINPUT);
      // The process is asked to end: the loops outside must see the request too.
      if (woke == WAIT_FAILED || (woke == WAIT_OBJECT_0 + 1 && !ServeOwnMessages())) break;
    }
  }

  void EndModal() override {
    modal_ = false;
    // Wakes the modal loop should it be waiting.
    thread_.Wake();
  }

  std::optional<std::string> AskSaveFileName(const std::string& folder, const std::string& proposed_name,
                                             const std::string& filter,
                                             const std::string& default_extension) override {
    std::optional<std::string> chosen;
    thread_.Run([&] { chosen = AskHere(folder, proposed_name, filter, default_extension); });
    return chosen;
  }

  // The window's messages (through StatusProc).
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
      case WM_PAINT:
        Paint();
        return 0;
      case WM_ERASEBKGND:
        return 1;  // WM_PAINT covers every pixel
      case WM_DRAWITEM:
        DrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
        return TRUE;
      case WM_COMMAND:
        if (HIWORD(wparam) == BN_CLICKED) {
          if (const Child* child = ChildById(LOWORD(wparam)); child && child->look.kind == WidgetKind::kButton) {
            thread_.Post(this, events_, Action::kClick, child->widget);
          }
        }
        return 0;
      case WM_TIMER:
        if (wparam == kTimerId) thread_.Post(this, events_, Action::kTimer, nullptr);
        return 0;
      case WM_CLOSE:
        // The window's owner decides; the window itself is never destroyed by a close.
        thread_.Post(this, events_, Action::kCloseWindow, nullptr);
        return 0;
      case WM_CTLCOLORSTATIC:
        // The read-only memo: the text colour of its font on the window colour, like an edit.
        if (const Child* child = ChildByWindow(reinterpret_cast<HWND>(lparam));
            child && child->look.kind == WidgetKind::kMemo) {
          const HDC dc = reinterpret_cast<HDC>(wparam);
          ::SetTextColor(dc, child->look.font.color);
          ::SetBkColor(dc, ::GetSysColor(COLOR_WINDOW));
          return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_WINDOW));
        }
        break;
      default:
        break;
    }
    return ::DefWindowProcW(hwnd_, message, wparam, lparam);
  }

  HWND Window() const { return hwnd_; }
  void Fail(std::exception_ptr failure) { thread_.PostFailure(std::move(failure)); }

 private:
  // Window thread, while the program's thread waits in Update: the model's values are read here
  // only.
  void Apply(const WindowState& state) {
    if (hwnd_ == nullptr) Build(state);
    state_ = state;
    const std::wstring caption = Wide(state.caption);
    if (caption != caption_) {
      caption_ = caption;
      ::SetWindowTextW(hwnd_, caption_.c_str());
    }
    const RECT frame = Frame(state);
    RECT now{};
    ::GetWindowRect(hwnd_, &now);
    if (now.right - now.left != frame.right - frame.left || now.bottom - now.top != frame.bottom - frame.top) {
      // The window keeps its top left corner, as a form does when its height changes.
      ::SetWindowPos(hwnd_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    for (Child& child : children_) {
      if (child.hwnd != nullptr) Sync(child);
    }
    SyncTimer();
    Render();
    ::InvalidateRect(hwnd_, nullptr, FALSE);
    // Labels show the window's painting behind their text.
    for (const Child& child : children_) {
      if (child.look.kind == WidgetKind::kLabel) ::InvalidateRect(child.hwnd, nullptr, FALSE);
    }
  }

  // Window thread: the save dialog, owned by the status window.
  std::optional<std::string> AskHere(const std::string& folder, const std::string& proposed_name,
                                     const std::string& filter, const std::string& default_extension) {
    const std::wstring filters = Win32FileFilter(filter);
    // The dialog appends the extension without its dot to a name typed without one.
    std::string extension = default_extension;
    extension.erase(0, std::min(extension.find_first_not_of("*."), extension.size()));
    const std::wstring wide_extension = Wide(extension);
    std::vector<wchar_t> file(32768, L'\0');
    const std::wstring proposed = Wide(proposed_name);
    std::copy_n(proposed.begin(), std::min(proposed.size(), file.size() - 1), file.begin());
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = hwnd_;
    dialog.lpstrFilter = filters.c_str();
    dialog.nFilterIndex = 1;
    const std::wstring wide_folder = Wide(folder);
    dialog.lpstrInitialDir = wide_folder.empty() ? nullptr : wide_folder.c_str();
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    dialog.lpstrDefExt = wide_extension.empty() ? nullptr : wide_extension.c_str();
    // The loader's own paths do not depend on the current directory; the dialog leaves it alone.
    dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    if (!::GetSaveFileNameW(&dialog) || file[0] == L'\0') return std::nullopt;
    return Narrow(file.data());
  }

  // The whole window's rectangle for the state's client area, placed on the screen.
  static RECT Frame(const WindowState& state) {
    const DWORD style = Style(state);
    RECT frame{0, 0, state.client_width, state.client_height};
    ::AdjustWindowRectEx(&frame, style, FALSE, 0);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    int x = 0;
    int y = 0;
    if (state.centred) {
      x = (::GetSystemMetrics(SM_CXSCREEN) - width) / 2;
      y = (::GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    }
    return RECT{x, y, x + width, y + height};
  }

  static DWORD Style(const WindowState& state) {
    return WS_POPUP | WS_CLIPCHILDREN | (state.border ? WS_CAPTION | WS_SYSMENU : 0);
  }

  void Build(const WindowState& state) {
    const RECT frame = Frame(state);
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    hwnd_ = ::CreateWindowExW(0, MAKEINTATOM(StatusClass()), L"", Style(state), frame.left, frame.top,
                              frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, instance, this);
    if (hwnd_ == nullptr) CannotCreate();
    // The platform's dialogs that the program's steps show (credentials) open over the window.
    os::windows::SetDialogOwner(hwnd_);
    children_.resize(state.widgets.size());
    for (std::size_t i = 0; i < state.widgets.size(); ++i) {
      Child& child = children_[i];
      child.widget = state.widgets[i];
      const wchar_t* window_class = nullptr;
      DWORD style = WS_CHILD | WS_CLIPSIBLINGS;
      DWORD ex_style = 0;
      switch (child.widget->kind) {
        case WidgetKind::kLabel:
          window_class = L"STATIC";
          style |= SS_OWNERDRAW;
          break;
        case WidgetKind::kButton:
          window_class = L"BUTTON";
          style |= BS_OWNERDRAW | WS_TABSTOP;
          break;
        case WidgetKind::kMemo:
          window_class = L"EDIT";
          style |= ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL;
          ex_style = WS_EX_CLIENTEDGE;
          break;
        case WidgetKind::kProgress:
          window_class = PROGRESS_CLASSW;
          if (child.widget->smooth) style |= PBS_SMOOTH;
          break;
        case WidgetKind::kShape:
        case WidgetKind::kImage:
        case WidgetKind::kAnimation:
          continue;  // painted by the window
      }
      child.hwnd = ::CreateWindowExW(ex_style, window_class, L"", style, 0, 0, 0, 0, hwnd_,
                                     reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstControlId + i)), instance,
                                     nullptr);
      if (child.hwnd == nullptr) CannotCreate();
    }
  }

  // Text measured as DrawText lays it out, in the given font at any height.
  TextMetrics MetricsOn(HDC dc, const Font& font) {
    TextMetrics metrics;
    metrics.width = [this, dc, font](int font_px, const std::string& text) {
      Font sized = font;
      sized.height_px = font_px;
      const Selected selected(dc, FontOf(sized));
      const std::wstring wide = Wide(text);
      SIZE size{};
      ::GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
      return static_cast<int>(size.cx);
    };
    metrics.line_height = [this, dc, font](int font_px) {
      Font sized = font;
      sized.height_px = font_px;
      const Selected selected(dc, FontOf(sized));
      TEXTMETRICW text_metrics{};
      ::GetTextMetricsW(dc, &text_metrics);
      return static_cast<int>(text_metrics.tmHeight);
    };
    return metrics;
  }

  HFONT FontOf(const Font& font) {
    auto key = std::make_tuple(font.name, font.height_px, font.bold);
    auto found = fonts_.find(key);
    if (found == fonts_.end()) {
      // A negative height asks for the character height rather than the cell height.
      found = fonts_
                  .emplace(std::move(key),
                           GdiObject<HFONT>(::CreateFontW(-font.height_px, 0, 0, 0, font.bold ? FW_BOLD : FW_NORMAL,
                                                          FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                                          CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                                          DEFAULT_PITCH | FF_DONTCARE, Wide(font.name).c_str())))
                  .first;
    }
    return found->second.Get();
  }

  // An auto-sized label's box: its text's extent on one line (or wrapped within its width),
  // keeping the right edge of a right-aligned label.
  RECT LabelPlace(const Widget& w, const std::wstring& text) {
    RECT place{w.left, w.top, w.Right(), w.Bottom()};
    if (!w.auto_size) return place;
    const HDC dc = ::GetDC(hwnd_);
    RECT extent{0, 0, w.word_wrap ? w.width : 0, 0};
    {
      const Selected font(dc, FontOf(w.font));
      ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &extent, TextFormat(w) | DT_CALCRECT);
    }
    ::ReleaseDC(hwnd_, dc);
    const int width = extent.right - extent.left;
    if (w.align == HAlign::kRight) place.left = place.right - width;
    place.right = place.left + width;
    place.bottom = place.top + (extent.bottom - extent.top);
    return place;
  }

  void Sync(Child& child) {
    child.look = *child.widget;
    const Widget& w = child.look;
    const HFONT font = FontOf(w.font);
    if (font != child.font) {
      child.font = font;
      ::SendMessageW(child.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }
    const std::wstring text = w.kind == WidgetKind::kProgress ? std::wstring() : WindowText(w.text);
    if (text != child.text) {
      child.text = text;
      ::SetWindowTextW(child.hwnd, text.c_str());
    }
    if (w.kind == WidgetKind::kProgress && (w.maximum != child.maximum || w.position != child.position)) {
      child.maximum = w.maximum;
      child.position = w.position;
      ::SendMessageW(child.hwnd, PBM_SETRANGE32, 0, w.maximum);
      ::SendMessageW(child.hwnd, PBM_SETPOS, static_cast<WPARAM>(w.position), 0);
    }
    if (w.kind == WidgetKind::kButton) SyncTip(child);
    const RECT place = w.kind == WidgetKind::kLabel ? LabelPlace(w, text) : RECT{w.left, w.top, w.Right(), w.Bottom()};
    // A widget of no height (the collapsed details area) takes no room on screen.
    const bool shown = w.visible && place.right > place.left && place.bottom > place.top;
    if (!::EqualRect(&place, &child.place) || shown != child.shown) {
      child.place = place;
      child.shown = shown;
      ::SetWindowPos(child.hwnd, nullptr, place.left, place.top, place.right - place.left, place.bottom - place.top,
                     SWP_NOZORDER | SWP_NOACTIVATE | (shown ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
    }
  }

  // A button's hint as its tooltip, while hints are shown.
  void SyncTip(Child& child) {
    const Widget& w = child.look;
    const std::wstring tip = w.show_hint ? Wide(w.hint) : std::wstring();
    if (tip == child.tip) return;
    if (tips_ == nullptr) {
      tips_ = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr,
                                ::GetModuleHandleW(nullptr), nullptr);
      if (tips_ == nullptr) return;
    }
    TOOLINFOW tool{};
    // The size comctl32 5 knows (the program has no manifest asking for version 6).
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = hwnd_;
    tool.uId = reinterpret_cast<UINT_PTR>(child.hwnd);
    if (!child.tip.empty()) ::SendMessageW(tips_, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    child.tip = tip;
    if (tip.empty()) return;
    tool.lpszText = child.tip.data();
    ::SendMessageW(tips_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  }

  void SyncTimer() {
    const bool wanted = state_.timer_enabled && state_.timer_interval_ms > 0;
    if (wanted && timer_interval_ != state_.timer_interval_ms) {
      timer_interval_ = state_.timer_interval_ms;
      ::SetTimer(hwnd_, kTimerId, static_cast<UINT>(timer_interval_), nullptr);
    } else if (!wanted && timer_interval_ != 0) {
      timer_interval_ = 0;
      ::KillTimer(hwnd_, kTimerId);
      thread_.Forget(this, Action::kTimer);
    }
  }

  // Paints what has no window of its own (background, shapes, pictures, the animation strip),
  // in stacking order, into the bitmap that WM_PAINT and the labels copy from.
  void Render() {
    const HDC screen = ::GetDC(hwnd_);
    if (back_.Get() == nullptr || back_width_ != state_.client_width || back_height_ != state_.client_height) {
      back_ = GdiObject<HBITMAP>(::CreateCompatibleBitmap(screen, state_.client_width, state_.client_height));
      back_width_ = state_.client_width;
      back_height_ = state_.client_height;
    }
    {
      MemoryDc dc(screen, back_.Get());
      if (dc.Get() != nullptr && back_.Get() != nullptr) {
        Fill(dc.Get(), RECT{0, 0, back_width_, back_height_}, state_.color);
        for (const Widget* w : state_.widgets) {
          if (w->visible && w->width > 0 && w->height > 0) RenderWidget(dc.Get(), *w);
        }
      }
    }
    ::ReleaseDC(hwnd_, screen);
  }

  void RenderWidget(HDC dc, const Widget& w) {
    switch (w.kind) {
      case WidgetKind::kShape: {
        const GdiObject<HPEN> pen(::CreatePen(PS_SOLID, 1, w.pen));
        const GdiObject<HBRUSH> brush(::CreateSolidBrush(w.fill));
        const Selected with_pen(dc, pen.Get());
        const Selected with_brush(dc, brush.Get());
        ::Rectangle(dc, w.left, w.top, w.Right(), w.Bottom());
        break;
      }
      case WidgetKind::kImage: {
        if (!w.picture || w.picture->width <= 0 || w.picture->height <= 0) break;
        auto& [source, bitmap] = pictures_[&w];
        if (source != w.picture) {
          source = w.picture;
          bitmap = BitmapOf(*w.picture);
        }
        MemoryDc picture(dc, bitmap.Get());
        // Unscaled from the top left corner, clipped to the widget's box.
        ::BitBlt(dc, w.left, w.top, std::min(w.width, w.picture->width), std::min(w.height, w.picture->height),
                 picture.Get(), 0, 0, SRCCOPY);
        break;
      }
      case WidgetKind::kAnimation:
        // No clip is ever assigned: an empty strip.
        Fill(dc, RECT{w.left, w.top, w.Right(), w.Bottom()}, kColorButtonFace);
        break;
      default:
        break;
    }
  }

  void Paint() {
    PAINTSTRUCT paint;
    const HDC dc = ::BeginPaint(hwnd_, &paint);
    MemoryDc back(dc, back_.Get());
    if (back_.Get() != nullptr && back.Get() != nullptr) {
      ::BitBlt(dc, paint.rcPaint.left, paint.rcPaint.top, paint.rcPaint.right - paint.rcPaint.left,
               paint.rcPaint.bottom - paint.rcPaint.top, back.Get(), paint.rcPaint.left, paint.rcPaint.top, SRCCOPY);
    } else {
      Fill(dc, paint.rcPaint, state_.color);
    }
    ::EndPaint(hwnd_, &paint);
  }

  void DrawItem(const DRAWITEMSTRUCT& item) {
    const Child* child = ChildById(item.CtlID);
    if (child == nullptr) return;
    DrawBuffered(item.hDC, item.rcItem, [&](HDC dc) {
      if (item.CtlType == ODT_BUTTON) {
        DrawButton(dc, *child, item);
      } else {
        DrawLabel(dc, *child, item.rcItem);
      }
    });
  }

  void DrawLabel(HDC dc, const Child& child, const RECT& area) {
    const Widget& w = child.look;
    if (w.transparent && back_.Get() != nullptr) {
      MemoryDc back(dc, back_.Get());
      ::BitBlt(dc, area.left, area.top, area.right - area.left, area.bottom - area.top, back.Get(), child.place.left,
               child.place.top, SRCCOPY);
    } else {
      Fill(dc, area, state_.color);
    }
    Font font = w.font;
    UINT format = TextFormat(w);
    std::wstring text = child.text;
    if (w.word_wrap && !w.auto_size) {
      // Broken here rather than by DrawText, which breaks within an address where it likes and
      // cuts the lines that do not fit: a smaller font keeps every line within the label.
      const WrappedLabel wrapped =
          FitWrappedLabel(w.text, area.right - area.left, area.bottom - area.top, font.height_px, MetricsOn(dc, font));
      text = WindowText(wrapped.Text());
      font.height_px = wrapped.font_px;
      format &= ~static_cast<UINT>(DT_WORDBREAK);
    }
    const Selected selected(dc, FontOf(font));
    ::SetTextColor(dc, w.font.color);
    ::SetBkMode(dc, TRANSPARENT);
    RECT box = area;
    if (w.layout != VAlign::kTop) {
      RECT extent = area;
      ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &extent, format | DT_CALCRECT);
      const int spare = (area.bottom - area.top) - (extent.bottom - extent.top);
      if (spare > 0) box.top += w.layout == VAlign::kBottom ? spare : spare / 2;
    }
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box, format);
  }

  void DrawButton(HDC dc, const Child& child, const DRAWITEMSTRUCT& item) {
    const Widget& w = child.look;
    const bool pressed = (item.itemState & ODS_SELECTED) != 0;
    Fill(dc, item.rcItem, pressed ? kPressedFace : kColorButtonFace);
    RECT box = item.rcItem;
    if (pressed) ::OffsetRect(&box, 1, 1);
    const Selected font(dc, FontOf(w.font));
    ::SetTextColor(dc, (item.itemState & ODS_DISABLED) != 0 ? ::GetSysColor(COLOR_GRAYTEXT) : w.font.color);
    ::SetBkMode(dc, TRANSPARENT);
    ::DrawTextW(dc, child.text.c_str(), static_cast<int>(child.text.size()), &box,
                DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    if ((item.itemState & ODS_FOCUS) != 0 && (item.itemState & ODS_NOFOCUSRECT) == 0) {
      RECT focus = item.rcItem;
      ::InflateRect(&focus, -2, -2);
      ::DrawFocusRect(dc, &focus);
    }
  }

  const Child* ChildById(UINT id) const {
    if (id < static_cast<UINT>(kFirstControlId)) return nullptr;
    const std::size_t index = id - kFirstControlId;
    return index < children_.size() && children_[index].hwnd != nullptr ? &children_[index] : nullptr;
  }

  const Child* ChildByWindow(HWND hwnd) const {
    return ChildById(static_cast<UINT>(::GetDlgCtrlID(hwnd)));
  }

  StatusEvents& events_;
  WindowThread& thread_;
  // Made by the window thread while the program's thread waits for it, read by both after.
  HWND hwnd_ = nullptr;
  HWND tips_ = nullptr;  // owned by the window
  WindowState state_;
  std::wstring caption_;
  std::vector<Child> children_;  // one per widget, in the state's order
  std::map<std::tuple<std::string, int, bool>, GdiObject<HFONT>> fonts_;
  std::map<const Widget*, std::pair<std::shared_ptr<const Image>, GdiObject<HBITMAP>>> pictures_;
  GdiObject<HBITMAP> back_;
  int back_width_ = 0;
  int back_height_ = 0;
  int timer_interval_ = 0;  // 0: no timer running
  std::atomic<bool> modal_{false};  // the program's thread
};

LRESULT CALLBACK StatusProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* view = reinterpret_cast<Win32View*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (view == nullptr || view->Window() != hwnd) return ::DefWindowProcW(hwnd, message, wparam, lparam);
  // No exception may unwind through the system's dispatch: it is thrown on the program's thread.
  try {
    return view->Handle(message, wparam, lparam);
  } catch (...) {
    view->Fail(std::current_exception());
    return 0;
  }
}

ATOM TaskClass() {
  static const ATOM atom = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &TaskProc;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = kTaskWindowClass;
    return ::RegisterClassExW(&window_class);
  }();
  return atom;
}

ATOM StatusClass() {
  static const ATOM atom = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &StatusProc;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    window_class.lpszClassName = kStatusWindowClass;
    return ::RegisterClassExW(&window_class);
  }();
  return atom;
}

// One message on its way: Escape anywhere in a status window asks it to close.
void Dispatch(MSG& msg) {
  if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) {
    const HWND root = ::GetAncestor(msg.hwnd, GA_ROOT);
    if (root != nullptr && ::GetClassLongPtrW(root, GCW_ATOM) == StatusClass()) {
      ::SendMessageW(root, WM_CLOSE, 0, 0);
      return;
    }
  }
  ::TranslateMessage(&msg);
  ::DispatchMessageW(&msg);
}

}  // namespace

Win32Ui::Win32Ui() = default;
Win32Ui::~Win32Ui() = default;

std::unique_ptr<Win32Ui> Win32Ui::Open() {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_BAR_CLASSES};
  ::InitCommonControlsEx(&controls);
  if (StatusClass() == 0) return nullptr;
  std::unique_ptr<Win32Ui> ui(new Win32Ui());
  ui->thread_ = std::make_unique<WindowThread>();
  if (!ui->thread_->Start()) return nullptr;
  return ui;
}

std::unique_ptr<StatusView> Win32Ui::OpenStatusView(StatusEvents& events) {
  return std::make_unique<Win32View>(events, *thread_);
}

void Win32Ui::ProcessMessages() {
  // What was posted to the windows before has reached them, and what the user did waits here.
  thread_->Run([] {});
  if (!ServeOwnMessages()) return;
  while (thread_->DeliverOne()) {
  }
}

void Win32Ui::ShowError(const std::string& caption, const std::string& text) {
  // Task-modal without an owner, on the windows' thread: centred on the screen, the status
  // windows wait for it.
  thread_->Run([&] {
    ::MessageBoxW(nullptr, WindowText(text).c_str(), Wide(caption).c_str(),
                  MB_OK | MB_ICONERROR | MB_TASKMODAL | MB_SETFOREGROUND);
  });
}

unsigned long Win32Ui::WindowThreadId() const { return thread_->Id(); }

std::wstring Win32FileFilter(const std::string& filter) {
  std::string pairs = filter;
  std::replace(pairs.begin(), pairs.end(), '|', '\0');
  pairs.append(2, '\0');
  return Wide(pairs);
}

}  // namespace gui
