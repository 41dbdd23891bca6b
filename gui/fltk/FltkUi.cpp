#include "gui/fltk/FltkUi.h"

// Before the X headers, which define Status as a macro.
#include "os/posix/paths.h"
#include "rtl/Language.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Native_File_Chooser.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Secret_Input.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Display.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace gui {
namespace {

Fl_Color ToFl(std::uint32_t color) { return fl_rgb_color(RedOf(color), GreenOf(color), BlueOf(color)); }

// FLTK reads '@' (symbols) and '&' (shortcut underline) in labels; the window's texts are plain.
// Line breaks of any kind become LF.
std::string PlainLabel(const std::string& text) {
  const std::string lines = WithLfLineBreaks(text);
  std::string out;
  out.reserve(lines.size());
  for (const char c : lines) {
    if (c == '@' || c == '&') out.push_back(c);
    out.push_back(c);
  }
  return out;
}

Fl_Font FontOf(const Font& font) { return font.bold ? FL_HELVETICA_BOLD : FL_HELVETICA; }

TextMetrics MetricsOf(Fl_Font font) {
  TextMetrics metrics;
  metrics.width = [font](int font_px, const std::string& text) {
    fl_font(font, font_px);
    return static_cast<int>(std::ceil(fl_width(text.c_str())));
  };
  metrics.line_height = [font](int font_px) {
    fl_font(font, font_px);
    return fl_height();
  };
  return metrics;
}

Fl_Align AlignOf(const Widget& w) {
  Fl_Align align = FL_ALIGN_INSIDE | FL_ALIGN_CLIP;
  if (w.align == HAlign::kLeft) align |= FL_ALIGN_LEFT;
  if (w.align == HAlign::kRight) align |= FL_ALIGN_RIGHT;
  if (w.layout == VAlign::kTop) align |= FL_ALIGN_TOP;
  if (w.layout == VAlign::kBottom) align |= FL_ALIGN_BOTTOM;
  if (w.word_wrap) align |= FL_ALIGN_WRAP;
  return align;
}

// A rectangle with a fill and a 1-pixel outline.
class ShapeBox : public Fl_Box {
 public:
  ShapeBox(int x, int y, int w, int h) : Fl_Box(x, y, w, h) {}
  std::uint32_t fill = kColorWhite;
  std::uint32_t pen = kColorBlack;

 protected:
  void draw() override {
    fl_color(ToFl(fill));
    fl_rectf(x(), y(), w(), h());
    fl_color(ToFl(pen));
    fl_rect(x(), y(), w(), h());
  }
};

// A picture shown unscaled from the widget's top left corner, cut at its edges (a box's label
// would be inset by FLTK's label margin).
class PictureBox : public Fl_Box {
 public:
  PictureBox(int x, int y, int w, int h) : Fl_Box(x, y, w, h) {}

 protected:
  void draw() override {
    if (image() == nullptr) return;
    fl_push_clip(x(), y(), w(), h());
    image()->draw(x(), y());
    fl_pop_clip();
  }
};

// Repaints a window while the thread that owns it is busy in a long step and handles no events
// (the loader calls its server on the main thread): a thread of its own, on an X connection of
// its own, answers the window's exposures with a copy of the last frame the window drew. The
// frame is kept in a pixmap on the server; the lock orders every request on that pixmap and on
// the window between the two connections.
class ExposureAnswer {
 public:
  ExposureAnswer() : own_(XOpenDisplay(DisplayString(fl_display))) {
    if (own_ != nullptr) thread_ = std::thread([this] { Run(); });
  }

  ~ExposureAnswer() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (shadow_ != 0) XFreePixmap(fl_display, shadow_);
    if (copy_gc_ != nullptr) XFreeGC(fl_display, copy_gc_);
    if (own_gc_ != nullptr) XFreeGC(own_, own_gc_);
    if (own_ != nullptr) XCloseDisplay(own_);
  }
  ExposureAnswer(const ExposureAnswer&) = delete;
  ExposureAnswer& operator=(const ExposureAnswer&) = delete;

  // Keeps the frame just drawn into `frame` (FLTK's connection) as what `window` shows.
  void Keep(Window window, Drawable frame, int width, int height) {
    if (own_ == nullptr || window == 0 || width <= 0 || height <= 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (shadow_ == 0 || width != width_ || height != height_) {
      if (shadow_ != 0) XFreePixmap(fl_display, shadow_);
      shadow_ = XCreatePixmap(fl_display, window, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              static_cast<unsigned>(fl_visual->depth));
      if (copy_gc_ == nullptr) copy_gc_ = XCreateGC(fl_display, shadow_, 0, nullptr);
      width_ = width;
      height_ = height;
    }
    XCopyArea(fl_display, frame, shadow_, copy_gc_, 0, 0, static_cast<unsigned>(width),
              static_cast<unsigned>(height), 0, 0);
    XSync(fl_display, False);
    if (window != window_) {
      window_ = window;
      XSelectInput(own_, window_, ExposureMask);
      if (own_gc_ == nullptr) own_gc_ = XCreateGC(own_, shadow_, 0, nullptr);
      XSync(own_, False);
    }
  }

  // The window is about to go: nothing is copied into it any more.
  void Forget() {
    std::lock_guard<std::mutex> lock(mutex_);
    window_ = 0;
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      bool copied = false;
      while (XPending(own_) > 0) {
        XEvent event;
        XNextEvent(own_, &event);
        if (event.type != Expose || event.xexpose.window != window_ || window_ == 0) continue;
        const XExposeEvent& e = event.xexpose;
        XCopyArea(own_, shadow_, window_, own_gc_, e.x, e.y, static_cast<unsigned>(e.width),
                  static_cast<unsigned>(e.height), e.x, e.y);
        copied = true;
      }
      // Done before the lock is given back, so the window cannot go away under the copy.
      if (copied) XSync(own_, False);
      wake_.wait_for(lock, std::chrono::milliseconds(20), [this] { return stop_; });
    }
  }

  Display* own_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  Window window_ = 0;
  Pixmap shadow_ = 0;
  int width_ = 0;
  int height_ = 0;
  GC copy_gc_ = nullptr;
  GC own_gc_ = nullptr;
};

// The status window: double-buffered by FLTK, and every frame kept for the exposure answer.
class StatusWindow : public Fl_Double_Window {
 public:
  StatusWindow(int width, int height) : Fl_Double_Window(width, height) {}

  void hide() override {
    answer_.Forget();
    Fl_Double_Window::hide();
  }

 protected:
  void draw() override {
    Fl_Double_Window::draw();
    // fl_window is the drawable FLTK just drew the whole frame into (its back buffer).
    answer_.Keep(fl_xid(this), fl_window, w(), h());
  }

 private:
  ExposureAnswer answer_;
};

// Places a window in the centre of the screen.
void CentreOnScreen(Fl_Window& window) {
  window.position(Fl::x() + (Fl::w() - window.w()) / 2, Fl::y() + (Fl::h() - window.h()) / 2);
}

class FltkView : public StatusView {
 public:
  explicit FltkView(StatusEvents& events) : events_(events) {}

  ~FltkView() override {
    Fl::remove_timeout(&FltkView::TimerTick, this);
    // The widgets refer to the text buffers and images below: they go first.
    if (window_) window_->hide();
    window_.reset();
  }

  void Update(const WindowState& state) override {
    if (!window_) Build(state);
    window_->copy_label(state.caption.c_str());
    window_->color(ToFl(state.color));
    state_color_ = state.color;  // an opaque label's background
    if (window_->w() != state.client_width || window_->h() != state.client_height) {
      // The window keeps its top left corner, as a form does when its height changes.
      window_->size(state.client_width, state.client_height);
    }
    for (auto& [widget, fl] : widgets_) Sync(*widget, *fl);
    if (state.timer_enabled && state.timer_interval_ms > 0) {
      if (!timer_running_) {
        timer_interval_ = state.timer_interval_ms / 1000.0;
        Fl::add_timeout(timer_interval_, &FltkView::TimerTick, this);
        timer_running_ = true;
      }
    } else if (timer_running_) {
      Fl::remove_timeout(&FltkView::TimerTick, this);
      timer_running_ = false;
    }
    window_->redraw();
  }

  void Show() override {
    window_->show();
    Fl::flush();
  }

  void Hide() override {
    window_->hide();
    Fl::flush();
  }

  void ShowModal() override {
    modal_ = true;
    window_->set_modal();
    window_->show();
    while (modal_ && window_->shown()) Fl::wait();
    modal_ = false;
    window_->hide();
    window_->set_non_modal();
    Fl::flush();
  }

  void EndModal() override { modal_ = false; }

  std::optional<std::string> AskSaveFileName(const std::string& folder, const std::string& proposed_name,
                                             const std::string& filter,
                                             const std::string& default_extension) override {
    Fl_Native_File_Chooser chooser(Fl_Native_File_Chooser::BROWSE_SAVE_FILE);
    const std::string title = rtl::InLanguage("Salvar como", "Guardar como");
    chooser.title(title.c_str());
    const std::string fl_filter = FltkFileFilter(filter);
    chooser.filter(fl_filter.c_str());
    // Without a folder the dialog opens on a list of recent files, where a name cannot be saved.
    const os::Result<std::string> native_folder = os::posix::ToNativePath(folder);
    if (native_folder.Ok()) chooser.directory(native_folder.Value().c_str());
    chooser.preset_file(proposed_name.c_str());
    if (chooser.show() != 0 || chooser.filename() == nullptr) return std::nullopt;
    std::string chosen = chooser.filename();
    if (chosen.empty()) return std::nullopt;
    // A name typed without an extension gets the dialog's default one.
    const std::size_t slash = chosen.find_last_of('/');
    const std::size_t dot = chosen.find_last_of('.');
    std::string ext = default_extension;
    if (ext.rfind("*", 0) == 0) ext.erase(0, 1);
    if (!ext.empty() && ext.front() != '.') ext.insert(0, ".");
    if (ext.size() > 1 && (dot == std::string::npos || (slash != std::string::npos && dot < slash))) {
      chosen += ext;
    }
    // A native absolute path is a path from the root of the current drive, which is the POSIX
    // root's drive here.
    return chosen;
  }

 private:
  static void TimerTick(void* data) {
    auto* self = static_cast<FltkView*>(data);
    self->events_.OnAction(Action::kTimer, nullptr);
    if (self->timer_running_) Fl::repeat_timeout(self->timer_interval_, &FltkView::TimerTick, self);
  }

  static void ButtonClicked(Fl_Widget*, void* data) {
    auto* entry = static_cast<std::pair<FltkView*, const Widget*>*>(data);
    entry->first->events_.OnAction(Action::kClick, entry->second);
  }

  static void WindowClosed(Fl_Widget*, void* data) {
    static_cast<FltkView*>(data)->events_.OnAction(Action::kCloseWindow, nullptr);
  }

  void Build(const WindowState& state) {
    window_ = std::make_unique<StatusWindow>(state.client_width, state.client_height);
    window_->border(state.border ? 1 : 0);
    if (state.centred) CentreOnScreen(*window_);
    window_->resizable(nullptr);  // the window's model places every widget itself
    window_->callback(&FltkView::WindowClosed, this);
    window_->begin();
    for (const Widget* w : state.widgets) {
      Fl_Widget* fl = nullptr;
      switch (w->kind) {
        case WidgetKind::kShape:
          fl = new ShapeBox(w->left, w->top, w->width, w->height);
          break;
        case WidgetKind::kLabel:
          fl = new Fl_Box(w->left, w->top, w->width, w->height);
          break;
        case WidgetKind::kButton: {
          auto* button = new Fl_Button(w->left, w->top, w->width, w->height);
          button->box(FL_FLAT_BOX);
          button->down_box(FL_FLAT_BOX);
          button->visible_focus(0);
          clicks_.push_back(std::make_unique<std::pair<FltkView*, const Widget*>>(this, w));
          button->callback(&FltkView::ButtonClicked, clicks_.back().get());
          fl = button;
          break;
        }
        case WidgetKind::kMemo: {
          auto* memo = new Fl_Text_Display(w->left, w->top, w->width, w->height);
          buffers_.push_back(std::make_unique<Fl_Text_Buffer>());
          memo->buffer(buffers_.back().get());
          memo->scrollbar_align(FL_ALIGN_RIGHT);
          memo->wrap_mode(Fl_Text_Display::WRAP_AT_BOUNDS, 0);
          fl = memo;
          break;
        }
        case WidgetKind::kImage:
          fl = new PictureBox(w->left, w->top, w->width, w->height);
          break;
        case WidgetKind::kProgress: {
          auto* progress = new Fl_Progress(w->left, w->top, w->width, w->height);
          progress->box(FL_THIN_DOWN_BOX);
          progress->selection_color(fl_rgb_color(0x06, 0xB0, 0x25));
          fl = progress;
          break;
        }
        case WidgetKind::kAnimation:
          fl = new Fl_Box(w->left, w->top, w->width, w->height);
          fl->box(FL_FLAT_BOX);
          break;
      }
      widgets_.emplace_back(w, fl);
    }
    window_->end();
  }

  void Sync(const Widget& w, Fl_Widget& fl) {
    int left = w.left;
    int width = w.width;
    if (w.kind == WidgetKind::kLabel) {
      std::string text = WithLfLineBreaks(w.text);
      int font_px = w.font.height_px;
      Fl_Align align = AlignOf(w);
      if (w.word_wrap && !w.auto_size) {
        // Broken here rather than by FLTK, which breaks at blanks only: an address breaks
        // between its parts, and a smaller font keeps every line within the label.
        const WrappedLabel wrapped = FitWrappedLabel(text, w.width, w.height, font_px, MetricsOf(FontOf(w.font)));
        text = wrapped.Text();
        font_px = wrapped.font_px;
        align &= ~FL_ALIGN_WRAP;
      }
      fl.labelfont(FontOf(w.font));
      fl.labelsize(font_px);
      fl.labelcolor(ToFl(w.font.color));
      fl.box(w.transparent ? FL_NO_BOX : FL_FLAT_BOX);
      fl.color(ToFl(state_color_));
      fl.copy_label(PlainLabel(text).c_str());
      fl.align(align);
      if (w.auto_size) {
        int mw = 0;
        int mh = 0;
        fl_font(FontOf(w.font), w.font.height_px);
        const std::string label = PlainLabel(w.text);
        fl_measure(label.c_str(), mw, mh, 0);
        // FLTK insets a left- or right-aligned label by 3 pixels on each side.
        if (w.align != HAlign::kCenter) mw += 6;
        if (w.align == HAlign::kRight) left = w.Right() - mw;
        width = mw;
      }
    } else if (w.kind == WidgetKind::kButton) {
      fl.labelfont(FontOf(w.font));
      fl.labelsize(w.font.height_px);
      fl.labelcolor(ToFl(w.font.color));
      fl.color(ToFl(kColorButtonFace));
      fl.copy_label(PlainLabel(w.text).c_str());
      fl.copy_tooltip(w.show_hint && !w.hint.empty() ? w.hint.c_str() : nullptr);
    } else if (w.kind == WidgetKind::kShape) {
      auto& shape = static_cast<ShapeBox&>(fl);
      shape.fill = w.fill;
      shape.pen = w.pen;
    } else if (w.kind == WidgetKind::kMemo) {
      auto& memo = static_cast<Fl_Text_Display&>(fl);
      const std::string text = WithLfLineBreaks(w.text);
      const char* current = memo.buffer()->text();
      if (current == nullptr || text != current) memo.buffer()->text(text.c_str());
      std::free(const_cast<char*>(current));
      memo.textfont(FontOf(w.font));
      memo.textsize(w.font.height_px);
    } else if (w.kind == WidgetKind::kImage) {
      if (w.picture.get() != picture_source_[&w]) {
        picture_source_[&w] = w.picture.get();
        std::unique_ptr<Fl_RGB_Image>& image = images_[&w];
        fl.image(nullptr);
        image.reset();
        if (w.picture && w.picture->width > 0 && w.picture->height > 0) {
          image = std::make_unique<Fl_RGB_Image>(w.picture->rgb.data(), w.picture->width,
                                                 w.picture->height, 3);
          fl.image(image.get());
        }
        pictures_[&w] = w.picture;  // keeps the pixels alive for the image
      }
    } else if (w.kind == WidgetKind::kProgress) {
      auto& progress = static_cast<Fl_Progress&>(fl);
      progress.minimum(0);
      progress.maximum(static_cast<float>(w.maximum));
      progress.value(static_cast<float>(w.position));
    } else if (w.kind == WidgetKind::kAnimation) {
      fl.color(ToFl(kColorButtonFace));
    }
    fl.resize(left, w.top, width, w.height);
    // A widget of no height (the collapsed details area) takes no room on screen.
    if (w.visible && w.height > 0 && w.width > 0) {
      fl.show();
    } else {
      fl.hide();
    }
  }

  StatusEvents& events_;
  std::unique_ptr<StatusWindow> window_;
  std::vector<std::pair<const Widget*, Fl_Widget*>> widgets_;  // owned by the window
  std::vector<std::unique_ptr<std::pair<FltkView*, const Widget*>>> clicks_;
  std::vector<std::unique_ptr<Fl_Text_Buffer>> buffers_;
  std::map<const Widget*, const Image*> picture_source_;
  std::map<const Widget*, std::shared_ptr<const Image>> pictures_;
  std::map<const Widget*, std::unique_ptr<Fl_RGB_Image>> images_;
  std::uint32_t state_color_ = kColorButtonFace;
  bool modal_ = false;
  bool timer_running_ = false;
  double timer_interval_ = 1.0;
};

}  // namespace

std::unique_ptr<FltkUi> FltkUi::Open() {
  const char* display_name = std::getenv("DISPLAY");
  if (display_name == nullptr || *display_name == '\0') return nullptr;
  // FLTK ends the process when it cannot open the display; open it first and hand it over.
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  fl_open_display(display);
  return std::unique_ptr<FltkUi>(new FltkUi());
}

std::unique_ptr<StatusView> FltkUi::OpenStatusView(StatusEvents& events) {
  return std::make_unique<FltkView>(events);
}

void FltkUi::ProcessMessages() { Fl::check(); }

namespace {

// What a dialog ended with: still open, OK, or Cancel (also the window closed).
enum class DialogEnd { kOpen, kOk, kCancel };

void DialogOk(Fl_Widget*, void* end) { *static_cast<DialogEnd*>(end) = DialogEnd::kOk; }
void DialogCancel(Fl_Widget*, void* end) { *static_cast<DialogEnd*>(end) = DialogEnd::kCancel; }

// Shows a dialog modally until one of its buttons or its closing sets `end`.
void RunDialog(Fl_Double_Window& window, DialogEnd& end, Fl_Widget& focus) {
  window.callback(&DialogCancel, &end);
  window.set_modal();
  window.show();
  focus.take_focus();
  while (end == DialogEnd::kOpen && window.shown()) Fl::wait();
  window.hide();
  Fl::flush();
}

}  // namespace

std::string FltkFileFilter(const std::string& filter) {
  std::string out;
  std::size_t start = 0;
  std::string description;
  for (int field = 0; start <= filter.size(); ++field) {
    std::size_t bar = filter.find('|', start);
    if (bar == std::string::npos) bar = filter.size();
    const std::string text = filter.substr(start, bar - start);
    start = bar + 1;
    if (field % 2 == 0) {
      description = text;
      continue;
    }
    const std::string shown = " (" + text + ")";
    if (description.size() > shown.size() &&
        description.compare(description.size() - shown.size(), shown.size(), shown) == 0) {
      description.erase(description.size() - shown.size());
    }
    out += description + "\t" + text + "\n";
  }
  return out;
}

void FltkUi::ShowError(const std::string& caption, const std::string& text) {
  // The box grows with its text up to a readable line length, then wraps.
  constexpr int kMargin = 12;
  constexpr int kIcon = 44;
  constexpr int kFontSize = 14;
  constexpr int kMaxTextWidth = 420;
  constexpr int kButtonWidth = 80;
  constexpr int kButtonHeight = 26;
  constexpr int kLabelInset = 3;  // FLTK insets a left-aligned label on each side
  const std::string label = PlainLabel(text);
  fl_font(FL_HELVETICA, kFontSize);
  int text_width = kMaxTextWidth;
  int text_height = 0;
  fl_measure(label.c_str(), text_width, text_height, 0);
  // A word longer than a line, or a text longer than the screen, is cut rather than pushing the
  // button off the screen.
  text_width = std::min(text_width, Fl::w() - 5 * kMargin - kIcon - 2 * kLabelInset);
  const int body_height = std::min(std::max(kIcon, text_height), Fl::h() - 6 * kMargin - kButtonHeight);
  const int width = std::max(3 * kMargin + kIcon + text_width + 2 * kLabelInset, 2 * kMargin + kButtonWidth);
  const int height = 3 * kMargin + body_height + kButtonHeight;

  Fl_Double_Window window(width, height);
  window.copy_label(caption.c_str());
  CentreOnScreen(window);
  window.begin();
  // The children belong to the window, which deletes them.
  auto* icon = new Fl_Box(kMargin, kMargin, kIcon, kIcon, "!");
  icon->box(FL_THIN_UP_BOX);
  icon->color(FL_RED);
  icon->labelcolor(FL_WHITE);
  icon->labelfont(FL_HELVETICA_BOLD);
  icon->labelsize(30);
  auto* message = new Fl_Box(2 * kMargin + kIcon, kMargin, text_width + 2 * kLabelInset, body_height);
  message->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT | FL_ALIGN_WRAP | FL_ALIGN_CLIP);
  message->labelsize(kFontSize);
  message->copy_label(label.c_str());
  auto* ok = new Fl_Return_Button(width - kMargin - kButtonWidth, height - kMargin - kButtonHeight, kButtonWidth,
                                  kButtonHeight, "OK");
  DialogEnd end = DialogEnd::kOpen;
  ok->callback(&DialogOk, &end);
  window.end();
  RunDialog(window, end, *ok);
}

std::optional<Credentials> FltkUi::AskCredentials(const CredentialsQuestion& question) {
  constexpr int kWidth = 400;
  constexpr int kHeight = 170;
  Fl_Double_Window window(kWidth, kHeight);
  const CredentialsTexts texts = TextsOf(question);
  window.copy_label(texts.caption.c_str());
  CentreOnScreen(window);
  DialogEnd end = DialogEnd::kOpen;
  window.begin();
  // The children belong to the window, which deletes them.
  auto* message = new Fl_Box(10, 8, kWidth - 20, 48);
  message->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_WRAP | FL_ALIGN_CLIP);
  message->labelsize(13);
  message->copy_label(PlainLabel(texts.question).c_str());
  auto* user = new Fl_Input(100, 62, kWidth - 110, 26);
  user->copy_label(texts.user_name.c_str());
  auto* password = new Fl_Secret_Input(100, 94, kWidth - 110, 26);
  password->copy_label(texts.password.c_str());
  auto* ok = new Fl_Return_Button(kWidth - 190, kHeight - 38, 85, 28, "OK");
  ok->callback(&DialogOk, &end);
  auto* cancel = new Fl_Button(kWidth - 95, kHeight - 38, 85, 28);
  cancel->copy_label(texts.cancel.c_str());
  cancel->callback(&DialogCancel, &end);
  window.end();
  RunDialog(window, end, *user);
  if (end != DialogEnd::kOk) return std::nullopt;
  return Credentials{user->value(), password->value()};
}

}  // namespace gui
